// The session-wide single-instance guard: an abstract Unix socket. Its name holds the
// guard's name, the user and the login session; the kernel frees it when the process ends.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/linux/backend.h"
#include "platform/platform.h"

namespace platform {
namespace backend {

std::string LoginSession() {
    std::ifstream file("/proc/self/sessionid");
    std::string id;
    // 4294967295 is the kernel's "no login session" (a process started outside any login).
    if (file >> id && !id.empty() && id != "4294967295") return id;
    return "-";
}

std::string SingleInstanceAddress(uint32_t userId, const std::string& session) {
    return "rbgiglzbewxj6980738v90b4pt8xclnoww." + std::to_string(userId) + "." + session;
}

bool AcquireSingleInstanceIn(const std::string& session) {
    const std::string name = SingleInstanceAddress(static_cast<uint32_t>(getuid()), session);
    // CLOEXEC: a program started later (the installer) must not inherit the guard.
    const int socketFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socketFd < 0) return true;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const size_t length = std::min(name.size(), sizeof address.sun_path - 1);
    std::memcpy(address.sun_path + 1, name.data(), length);  // sun_path[0] == 0: the abstract namespace
    const socklen_t size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
    if (bind(socketFd, reinterpret_cast<const sockaddr*>(&address), size) == 0) {
        return true;  // the descriptor stays open for the rest of the process: it is the guard
    }
    const int error = errno;
    close(socketFd);
    return error != EADDRINUSE;
}

}  // namespace backend

bool AcquireSingleInstance() { return backend::AcquireSingleInstanceIn(backend::LoginSession()); }

}  // namespace platform
