// The session-wide single-instance guard: an exclusive lock on a file in a folder that only the
// user can write, so no other user can take it first. The kernel drops the lock when the
// process ends.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/linux/backend.h"
#include "platform/platform.h"

namespace platform {
namespace backend {

namespace {

constexpr const char kGuardName[] = "rbgiglzbewxj6980738v90b4pt8xclnoww";

// A real folder (not a link) of this user that no one else may write into.
bool OwnedPrivately(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == getuid() &&
           (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

std::string LoginSession() {
    std::ifstream file("/proc/self/sessionid");
    std::string id;
    // 4294967295 is the kernel's "no login session" (a process started outside any login).
    if (file >> id && !id.empty() && id != "4294967295") return id;
    return "-";
}

std::string GuardFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/' && OwnedPrivately(runtime)) return runtime;
    const std::string profile = NarrowFromWide(ProfileFolder());
    if (profile.empty()) return std::string();
    const std::string cache = profile + "/.cache";
    mkdir(cache.c_str(), 0700);  // usually there already
    const std::string folder = cache + "/" + kGuardName;
    mkdir(folder.c_str(), 0700);
    return OwnedPrivately(folder) ? folder : std::string();
}

std::string SingleInstanceLockPath(const std::string& folder, const std::string& session) {
    return folder + "/" + kGuardName + "." + session + ".lock";
}

bool AcquireSingleInstanceIn(const std::string& session) {
    const std::string folder = GuardFolder();
    if (folder.empty()) return true;  // nowhere safe to keep the guard: this copy runs
    // CLOEXEC: a program started later (the installer) must not inherit the guard.
    const int fd = open(SingleInstanceLockPath(folder, session).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW,
                        0600);
    if (fd < 0) return true;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;  // the descriptor stays open: it is the guard
    const int error = errno;
    close(fd);
    return error != EWOULDBLOCK;
}

}  // namespace backend

bool AcquireSingleInstance() { return backend::AcquireSingleInstanceIn(backend::LoginSession()); }

}  // namespace platform
