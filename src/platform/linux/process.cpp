// Processes on Linux: names from /proc, detached program starts for the shell-open
// and browser calls, the immediate process end and the debugger line.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>
#include <string>
#include <vector>

#include "platform/linux/backend.h"
#include "platform/platform.h"

namespace platform {
namespace {

bool IsNumber(const char* text) {
    if (*text == '\0') return false;
    for (; *text != '\0'; ++text) {
        if (*text < '0' || *text > '9') return false;
    }
    return true;
}

void WriteAll(int descriptor, const char* data, size_t length) {
    while (length > 0) {
        const ssize_t n = write(descriptor, data, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data += n;
        length -= static_cast<size_t>(n);
    }
}

}  // namespace

namespace backend {

bool SpawnDetached(const char* const* argv, bool searchPath, int program) {
    // The grandchild reports a failed exec through this pipe; a successful exec
    // closes it (CLOEXEC), so end-of-file means the program runs.
    int channel[2];
    if (pipe2(channel, O_CLOEXEC) != 0) return false;
    sigset_t none;
    sigemptyset(&none);

    const pid_t child = fork();
    if (child < 0) {
        const int error = errno;
        close(channel[0]);
        close(channel[1]);
        errno = error;
        return false;
    }
    if (child == 0) {
        // Only async-signal-safe calls from here on: the parent may have other threads.
        close(channel[0]);
        setsid();
        const pid_t grandchild = fork();
        if (grandchild != 0) {
            if (grandchild < 0) {
                const int error = errno;
                WriteAll(channel[1], reinterpret_cast<const char*>(&error), sizeof error);
            }
            _exit(0);  // orphans the grandchild, which the system then reaps
        }
        sigprocmask(SIG_SETMASK, &none, nullptr);
        // The started program gets the standard streams only, as the shell would give it; the
        // channel and the program's descriptor are close-on-exec.
        unsigned low = static_cast<unsigned>(channel[1]);
        unsigned high = program >= 0 ? static_cast<unsigned>(program) : low;
        if (high < low) std::swap(low, high);
        if (low > 3) close_range(3, low - 1, 0);
        if (high > low + 1) close_range(low + 1, high - 1, 0);
        close_range(high + 1, ~0U, 0);
        char* const* args = const_cast<char* const*>(argv);
        if (program >= 0) {
            // A script's interpreter reads it through the descriptor's name, which must then
            // outlive the exec; a binary's descriptor ends with it.
            char start[2] = {};
            if (pread(program, start, sizeof start, 0) == 2 && start[0] == '#' && start[1] == '!') {
                fcntl(program, F_SETFD, 0);
            }
            fexecve(program, args, environ);
        } else if (searchPath) {
            execvp(argv[0], args);
        } else {
            execv(argv[0], args);
        }
        const int error = errno;
        WriteAll(channel[1], reinterpret_cast<const char*>(&error), sizeof error);
        _exit(127);
    }

    close(channel[1]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int error = 0;
    ssize_t n;
    do {
        n = read(channel[0], &error, sizeof error);
    } while (n < 0 && errno == EINTR);
    close(channel[0]);
    if (n > 0) {
        errno = error;
        return false;
    }
    return true;
}

}  // namespace backend

uint32_t CurrentProcessId() { return static_cast<uint32_t>(getpid()); }

void ExitProcessNow(int exitCode) {
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(exitCode);
}

void DebugOutput(const char* text) {
    std::string line = "[debug] ";
    line += text != nullptr ? text : "";
    if (line.back() != '\n') line += '\n';
    WriteAll(STDERR_FILENO, line.data(), line.size());  // one write, so lines of threads do not mix
}

bool ListProcessNames(std::vector<std::wstring>& names) {
    names.clear();
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return false;
    static const char kDeleted[] = " (deleted)";
    const size_t deletedLength = sizeof kDeleted - 1;
    while (const dirent* item = readdir(proc)) {
        if (!IsNumber(item->d_name)) continue;
        // The executable's own name: comm would be cut to 15 characters.
        std::string target = backend::ReadLinkText(std::string("/proc/") + item->d_name + "/exe");
        if (target.empty()) continue;  // gone, a kernel thread, a zombie, or another user's
        if (target.size() > deletedLength &&
            target.compare(target.size() - deletedLength, deletedLength, kDeleted) == 0) {
            target.resize(target.size() - deletedLength);
        }
        const size_t slash = target.rfind('/');
        const std::wstring name = WideFromNarrow(slash == std::string::npos ? target : target.substr(slash + 1));
        if (!name.empty()) names.push_back(name);
    }
    closedir(proc);
    return true;
}

void DebugOutput(const std::wstring& text) { DebugOutput(NarrowFromWide(text).c_str()); }

StartResult ShellOpenFile(const std::wstring& widePath, const HeldFile* held) {
    const std::string path = NarrowFromWide(widePath);
    struct stat info {};
    if (path.empty() || stat(path.c_str(), &info) != 0) return StartResult::Failed;
    const int descriptor = held != nullptr && held->IsOpen() ? static_cast<int>(held->Handle()) : -1;
    if (held != nullptr) {
        // The name must still lead to the file that was checked: a file renamed onto it since
        // is not started, nor is the checked one under a name that is now another file's.
        struct stat checked {};
        if (descriptor < 0 || fstat(descriptor, &checked) != 0 || checked.st_dev != info.st_dev ||
            checked.st_ino != info.st_ino) {
            errno = ESTALE;
            return StartResult::Failed;
        }
    }
    // A downloaded file arrives without the execute bit; opening it means running it.
    if ((info.st_mode & S_IXUSR) == 0) {
        const mode_t mode = (info.st_mode & 07777) | S_IXUSR;
        if (descriptor >= 0) fchmod(descriptor, mode); else chmod(path.c_str(), mode);
    }
    const char* argv[] = {path.c_str(), nullptr};
    // The spawn knows when the program's exec succeeded: a process then runs, however short.
    return backend::SpawnDetached(argv, false, descriptor) ? StartResult::ProcessStarted : StartResult::Failed;
}

void OpenUrl(const std::wstring& url) {
    const std::string narrow = NarrowFromWide(url);
    if (narrow.empty()) return;
    const char* argv[] = {"xdg-open", narrow.c_str(), nullptr};
    backend::SpawnDetached(argv, true);
}

}  // namespace platform
