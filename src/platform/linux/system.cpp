// System identification on Linux: no Windows version exists, so 0.0 is reported;
// the architecture comes from uname in the Win32 numbering.
#include <pthread.h>
#include <signal.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include <string>

#include "platform/linux/backend.h"
#include "platform/platform.h"

namespace platform {
namespace backend {

uint16_t ArchitectureFromMachine(const std::string& machine) {
    if (machine == "x86_64" || machine == "amd64") return 9;
    if (machine == "aarch64" || machine == "arm64") return 12;
    if (machine == "ia64") return 6;
    if (machine.compare(0, 3, "arm") == 0) return 5;
    return 0;  // x86 and everything unknown
}

}  // namespace backend

bool GetOsVersion(OsVersion& out) {
    out = OsVersion{};
    return false;
}

uint16_t NativeArchitecture() {
    utsname names{};
    if (uname(&names) != 0) return 0;
    return backend::ArchitectureFromMachine(names.machine);
}

void WriteStandardOutput(const std::string& text) {
    // A pipe whose reader has gone gives EPIPE here instead of a signal that ends the process.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    sigset_t saved;
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &saved);
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(STDOUT_FILENO, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EPIPE) {
            const timespec now{};
            sigtimedwait(&pipeSignal, nullptr, &now);  // the signal this write raised, taken back
        }
        if (n <= 0) break;  // closed or not there: the rest is dropped
        done += static_cast<size_t>(n);
    }
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
}

// Shared objects are found by the loader's own rules, which never include the program's folder.
void RestrictLibrarySearch() {}

}  // namespace platform
