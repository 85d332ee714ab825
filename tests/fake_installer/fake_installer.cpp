// A stand-in installer. A copy made with --make runs for the time its trailer names,
// optionally until a release file appears, then writes its marker file and ends; or, with a
// hand-over path, it starts its successor there after that time and ends at once.
//   fake-installer --make OUT [--run-ms N] [--marker PATH] [--until PATH]
//                  [--exit-code N] [--pad BYTES] [--tag TEXT] [--hand-over PATH]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <spawn.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>  // environ
#endif

#include "fake_installer/make_fake_installer.h"

namespace {

std::string OwnPath() {
#ifdef _WIN32
    char buffer[MAX_PATH * 4] = {};
    const DWORD n = GetModuleFileNameA(nullptr, buffer, sizeof buffer);
    return std::string(buffer, n);
#else
    return "/proc/self/exe";  // opens the running file even after it was deleted
#endif
}

void PauseMs(unsigned ms) {
#ifdef _WIN32
    Sleep(ms);
#else
    timespec span{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&span, &span) != 0) {
    }
#endif
}

bool Exists(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    std::fclose(file);
    return true;
}

int Make(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: fake-installer --make OUT [--run-ms N] [--marker PATH] [--until PATH]"
                             " [--exit-code N] [--pad BYTES] [--tag TEXT] [--hand-over PATH]\n");
        return 2;
    }
    fake_installer::Options options;
    for (int i = 3; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const char* value = argv[i + 1];
        if (key == "--run-ms") options.runMs = static_cast<unsigned>(std::strtoul(value, nullptr, 10));
        else if (key == "--marker") options.marker = value;
        else if (key == "--until") options.until = value;
        else if (key == "--exit-code") options.exitCode = std::atoi(value);
        else if (key == "--pad") options.padBytes = std::strtoul(value, nullptr, 10);
        else if (key == "--tag") options.tag = value;
        else if (key == "--hand-over") options.handOver = value;
        else {
            std::fprintf(stderr, "fake-installer: unknown option %s\n", key.c_str());
            return 2;
        }
    }
    if (!fake_installer::MakeFrom(OwnPath(), argv[2], options)) {
        std::fprintf(stderr, "fake-installer: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}

// Writes the successor at `path` and starts it; false when either fails.
bool HandOver(fake_installer::Options options) {
    const std::string path = options.handOver;
    options.handOver.clear();
    if (!fake_installer::MakeFrom(OwnPath(), path, options)) return false;
#ifdef _WIN32
    std::string commandLine = "\"" + path + "\"";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(path.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
        return false;
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
#else
    if (chmod(path.c_str(), 0755) != 0) return false;
    char* const argv[] = {const_cast<char*>(path.c_str()), nullptr};
    pid_t child = 0;
    // Returns once the successor runs its own program; this copy then ends, and the
    // successor is taken over by the system.
    return posix_spawn(&child, path.c_str(), nullptr, nullptr, argv, environ) == 0;
#endif
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--make") == 0) return Make(argc, argv);

    fake_installer::Options options;
    if (!fake_installer::ReadOptions(OwnPath(), options)) {
        std::fprintf(stderr, "fake-installer: this copy carries no options; make one with --make\n");
        return 2;
    }
    PauseMs(options.runMs);
    if (!options.handOver.empty()) return HandOver(options) ? options.exitCode : 3;
    while (!options.until.empty() && !Exists(options.until)) PauseMs(20);
    if (!options.marker.empty()) {
        FILE* marker = std::fopen(options.marker.c_str(), "wb");
        if (marker != nullptr) {
            std::fputs("done\n", marker);
            std::fclose(marker);
        }
    }
    return options.exitCode;
}
