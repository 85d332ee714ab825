// The GTK host's start-up: OpenGL is off while the toolkit starts, and programs started later see
// the environment as it was.
#include <dirent.h>
#include <sys/types.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "fake_installer/make_fake_installer.h"
#include "platform/platform.h"
#include "support/temp_folder.h"
#include "support/text_file.h"
#include "support/wait_for.h"
#include "toolkit/hosts/gtk/gtk_host.h"

namespace fs = std::filesystem;

namespace {

using test_support::ReadText;
using test_support::ScratchFolder;
using test_support::WaitFor;
using test_support::WriteText;

// Pid of the process running the executable at `path`, 0 when none.
pid_t FindProcessOf(const std::string& path) {
    pid_t found = 0;
    DIR* proc = opendir("/proc");
    while (const dirent* item = readdir(proc)) {
        const std::string entry = std::string("/proc/") + item->d_name;
        std::error_code ignored;
        if (fs::read_symlink(entry + "/exe", ignored).string() == path) found = static_cast<pid_t>(std::atoi(item->d_name));
    }
    closedir(proc);
    return found;
}

// The variable as the process's environment held it while the start-up ran; "-" for none.
std::string g_seenDuringStartup;
bool RecordStartup() {
    const char* value = std::getenv(tk::gtk::kToolkitGlVariable);
    g_seenDuringStartup = value != nullptr ? value : "-";
    return true;
}

// NAME=value entries of a running process's environment.
std::vector<std::string> EnvironmentOf(pid_t pid) {
    const std::string block = ReadText("/proc/" + std::to_string(pid) + "/environ");
    std::vector<std::string> entries;
    for (size_t start = 0, end; start < block.size(); start = end + 1) {
        end = block.find('\0', start);
        if (end == std::string::npos) end = block.size();
        entries.push_back(block.substr(start, end - start));
    }
    return entries;
}

TEST(ToolkitStartup, OpenGlIsOffWhileItRunsAndAProgramStartedLaterGetsTheEnvironmentAsItWas) {
    const std::string name = tk::gtk::kToolkitGlVariable;
    const struct {
        const char* before;  // null: not set
    } cases[] = {{nullptr}, {"always"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before != nullptr ? c.before : "not set");
        if (c.before != nullptr) {
            setenv(name.c_str(), c.before, 1);
        } else {
            unsetenv(name.c_str());
        }
        g_seenDuringStartup.clear();
        EXPECT_TRUE(tk::gtk::RunToolkitStartup(RecordStartup));
        EXPECT_EQ(g_seenDuringStartup, "disable");
        const char* after = std::getenv(name.c_str());
        EXPECT_EQ(after != nullptr ? std::string(after) : "-", c.before != nullptr ? c.before : "-");

        ScratchFolder dir;
        const std::string path = dir / ("stub_env_" + std::to_string(getpid()) + ".exe");
        fake_installer::Options options;
        options.runMs = 0;
        options.until = dir / "release";
        ASSERT_TRUE(fake_installer::Make(path, options));
        ASSERT_EQ(platform::StartResult::ProcessStarted, platform::ShellOpenFile(platform::WideFromNarrow(path)));
        pid_t pid = 0;
        WaitFor([&] { return (pid = FindProcessOf(path)) != 0; });
        const std::vector<std::string> environment = EnvironmentOf(pid);
        WriteText(dir / "release", "");
        const auto entry = std::find_if(environment.begin(), environment.end(), [&](const std::string& e) {
            return e.rfind(name + "=", 0) == 0;
        });
        if (c.before != nullptr) {
            ASSERT_NE(entry, environment.end());
            EXPECT_EQ(*entry, name + "=" + c.before);
        } else {
            EXPECT_EQ(entry, environment.end()) << *entry;
        }
        WaitFor([&] { return FindProcessOf(path) == 0; });
    }
    unsetenv(name.c_str());
}

}  // namespace
