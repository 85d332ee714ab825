/*
 * Answers what a test needs before it starts a Windows program under Wine: whether it can run
 * here, how its paths are spelled, and the shell command that readies a prefix. The functions keep
 * no state and start nothing themselves; they read PATH, USER and the file system and return
 * strings.
 */
#include "support/wine_prefix.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace wine {

bool OnPath(const std::string& program) {
    const char* path = getenv("PATH");
    const std::string dirs = path ? path : "";
    // The bound is <= so that the last folder is handled too; for "a:b" start goes 0, 2, 4 and the
    // loop ends. An empty entry is skipped, not read as the current folder.
    for (size_t start = 0; start <= dirs.size();) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        const std::string dir = dirs.substr(start, end - start);
        if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

std::string WhyNotRunnable(const std::string& build, const std::string& option,
                           const std::vector<std::string>& programs) {
    // The checks go from the build to its programs to Wine, and the first obstacle found is the
    // one reported.
    if (build.empty()) return "no Windows build named (configure with -D" + option + "=<build folder>)";
    for (const std::string& program : programs)
        if (!std::filesystem::exists(program)) return program + " is missing (build that preset first)";
    if (!OnPath("wine")) return "wine is not installed";
    return std::string();
}

std::string WindowsPath(const std::string& hostPath) {
    // For example "/tmp/a.exe" becomes "Z:\tmp\a.exe"; the path has to be absolute for the drive
    // prefix to fit.
    std::string windows = "Z:" + hostPath;
    std::replace(windows.begin(), windows.end(), '/', '\\');
    return windows;
}

std::string UserDownloads(const std::string& prefix) {
    const char* user = getenv("USER");
    return prefix + "/drive_c/users/" + (user ? user : "root") + "/Downloads/";
}

std::string PrepareCommand(const std::string& runner, const std::string& prefix, const std::string& launcher) {
    return (launcher.empty() ? "" : launcher + " ") + runner + " --prefix " + prefix + " cmd /c exit >/dev/null 2>&1";
}

}  // namespace wine
