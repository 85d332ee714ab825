// Files and folders on Linux: the profile is $HOME (else the passwd entry), the
// program's path comes from /proc/self/exe, and links are reported, never followed into.
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/backend.h"
#include "platform/platform.h"

namespace platform {
namespace {

std::string PasswdHome() {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    while (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
        buffer.resize(buffer.size() * 2);
    }
    return found != nullptr && found->pw_dir != nullptr ? std::string(found->pw_dir) : std::string();
}

// Opens without following a link and without waiting on a pipe; -1 on failure.
int OpenNoFollow(const char* path, int flags, mode_t mode = 0) {
    int descriptor;
    do {
        descriptor = open(path, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
    } while (descriptor < 0 && errno == EINTR);
    return descriptor;
}

// True while another open file (a HeldFile here or in another copy) holds a lock on it.
bool IsHeld(int descriptor) {
    if (flock(descriptor, LOCK_EX | LOCK_NB) == 0) return false;
    return errno == EWOULDBLOCK;
}

bool RenameNoReplace(const char* source, const char* target) {
    if (renameat2(AT_FDCWD, source, AT_FDCWD, target, RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL) return false;
    // A file system without the flag: nothing may be at the target for the plain rename.
    struct stat info {};
    if (lstat(target, &info) == 0) {
        errno = EEXIST;
        return false;
    }
    return rename(source, target) == 0;
}

bool SourceMissing(const char* source) {
    struct stat info {};
    return lstat(source, &info) != 0 && errno == ENOENT;
}

// The UTF-8 name of a wide path; false (errno ENOENT) for an empty one or one without a form.
bool NativeName(const std::wstring& path, std::string& name) {
    name = NarrowFromWide(path);
    if (!name.empty()) return true;
    errno = ENOENT;
    return false;
}

bool DeleteNamed(const std::string& path) {
    // Only a regular file can be held; nothing else is opened (opening a device may act).
    struct stat named {};
    const bool regular = lstat(path.c_str(), &named) == 0 && S_ISREG(named.st_mode);
    const int descriptor = regular ? OpenNoFollow(path.c_str(), O_RDONLY) : -1;
    struct stat info {};
    if (descriptor >= 0 && fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode) && IsHeld(descriptor)) {
        close(descriptor);
        errno = EBUSY;
        return false;
    }
    // The exclusive lock, where taken, lasts until the name is gone.
    const bool deleted = unlink(path.c_str()) == 0;
    const int error = errno;
    if (descriptor >= 0) close(descriptor);
    errno = error;
    return deleted;
}

}  // namespace

namespace backend {

bool WildcardMatch(const char* pattern, const char* name) {
    // Greedy match with one backtrack point: the last '*' seen.
    const char* star = nullptr;
    const char* resume = nullptr;
    while (*name != '\0') {
        if (*pattern == '*') {
            star = pattern++;
            resume = name;
        } else if (*pattern == '?' || *pattern == *name) {
            ++pattern;
            ++name;
        } else if (star != nullptr) {
            pattern = star + 1;
            name = ++resume;
        } else {
            return false;
        }
    }
    while (*pattern == '*') ++pattern;
    return *pattern == '\0';
}

std::string ReadLinkText(const std::string& path) {
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t n = readlink(path.c_str(), buffer.data(), buffer.size());
        if (n < 0) return std::string();
        if (static_cast<size_t>(n) < buffer.size()) return std::string(buffer.data(), static_cast<size_t>(n));
        buffer.resize(buffer.size() * 2);  // possibly cut off: try again with more room
    }
}

}  // namespace backend

std::wstring ProfileFolder() {
    const char* home = std::getenv("HOME");
    // A relative $HOME would name a folder under whatever the current one is.
    std::string folder = home != nullptr && *home == '/' ? std::string(home) : PasswdHome();
    if (folder.empty() || folder[0] != '/') return std::wstring();
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return WideFromNarrow(folder);
}

std::wstring ProgramPath() { return WideFromNarrow(backend::ReadLinkText("/proc/self/exe")); }

bool PathExists(const std::wstring& path) {
    const std::string narrow = NarrowFromWide(path);
    struct stat info {};
    return !narrow.empty() && stat(narrow.c_str(), &info) == 0;
}

bool CreateFolder(const std::wstring& path) {
    const std::string narrow = NarrowFromWide(path);
    return !narrow.empty() && mkdir(narrow.c_str(), 0777) == 0;
}

std::vector<DirEntry> FindEntries(const std::wstring& wideFolder, const std::wstring& widePattern) {
    std::vector<DirEntry> entries;
    std::string folder;
    const std::string pattern = NarrowFromWide(widePattern);
    if (!NativeName(wideFolder, folder) || pattern.empty()) return entries;
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return entries;
    std::string prefix = folder;
    if (prefix.back() != '/') prefix += '/';
    while (const dirent* item = readdir(dir)) {
        if (!backend::WildcardMatch(pattern.c_str(), item->d_name)) continue;
        DirEntry entry;
        entry.name = WideFromNarrow(item->d_name);
        // A name that is no UTF-8 has no wide form to hand on: no path could name it again.
        if (entry.name.empty()) continue;
        const std::string full = prefix + item->d_name;
        struct stat info {};
        if (lstat(full.c_str(), &info) == 0) {
            entry.isLink = S_ISLNK(info.st_mode);
            entry.isRegular = S_ISREG(info.st_mode);
            // A link to a folder is still a folder (as a directory link is on Windows);
            // the isLink flag is what keeps the search out of it.
            if (entry.isLink) {
                struct stat target {};
                const bool known = stat(full.c_str(), &target) == 0;
                entry.isDirectory = known && S_ISDIR(target.st_mode);
                entry.isRegular = known && S_ISREG(target.st_mode);
            } else {
                entry.isDirectory = S_ISDIR(info.st_mode);
            }
        }
        entries.push_back(entry);
    }
    closedir(dir);
    return entries;
}

std::FILE* OpenFile(const std::wstring& path, const char* mode) {
    const std::string narrow = NarrowFromWide(path);
    if (narrow.empty()) {
        errno = ENOENT;
        return nullptr;
    }
    return std::fopen(narrow.c_str(), mode);
}

bool DeleteFileAt(const std::wstring& widePath) {
    std::string path;
    return NativeName(widePath, path) && DeleteNamed(path);
}

int64_t FileSizeAt(const std::wstring& widePath) {
    std::string path;
    struct stat info {};
    if (!NativeName(widePath, path) || stat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) return -1;
    return static_cast<int64_t>(info.st_size);
}

std::FILE* OpenTemporaryFile(const std::wstring& path) {
    const std::string narrow = NarrowFromWide(path);
    if (narrow.empty()) {
        errno = ENOENT;
        return nullptr;
    }
    // Anything but a folder or a plain file of its own loses the name before anything opens it
    // (opening a device may act); the check on the descriptor covers a swap in between.
    struct stat named {};
    if (lstat(narrow.c_str(), &named) == 0 && !S_ISDIR(named.st_mode) &&
        (!S_ISREG(named.st_mode) || named.st_nlink != 1) && unlink(narrow.c_str()) != 0) {
        return nullptr;
    }
    int descriptor = OpenNoFollow(narrow.c_str(), O_RDWR | O_APPEND | O_CREAT, 0666);
    struct stat info {};
    const bool usable = descriptor >= 0 && fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 1;
    if (!usable) {
        // A link (ELOOP), a pipe, device or socket, or a file with a second name: not ours to
        // write into. A folder, or a file we may not open, stays and fails the download.
        const bool replace = descriptor >= 0 || errno == ELOOP || errno == ENXIO || errno == EOPNOTSUPP;
        const int error = errno;
        if (descriptor >= 0) close(descriptor);
        if (!replace || unlink(narrow.c_str()) != 0) {
            if (!replace) errno = error;
            return nullptr;
        }
        descriptor = OpenNoFollow(narrow.c_str(), O_RDWR | O_APPEND | O_CREAT | O_EXCL, 0666);
        if (descriptor < 0) return nullptr;
    }
    const int flags = fcntl(descriptor, F_GETFL);
    if (flags >= 0) fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK);
    std::FILE* file = fdopen(descriptor, "ab+");
    if (file == nullptr) {
        const int error = errno;
        close(descriptor);
        errno = error;
    }
    return file;
}

int64_t OpenFileSize(std::FILE* file) {
    struct stat info {};
    if (file == nullptr || fstat(fileno(file), &info) != 0) return -1;
    return static_cast<int64_t>(info.st_size);
}

bool EmptyOpenFile(std::FILE* file) {
    if (file == nullptr || std::fflush(file) != 0) return false;
    return ftruncate(fileno(file), 0) == 0;
}

MoveResult MoveFileOnto(const std::wstring& wideSource, const std::wstring& wideTarget) {
    std::string source, target;
    if (!NativeName(wideSource, source)) return MoveResult::SourceGone;
    if (!NativeName(wideTarget, target)) return MoveResult::Blocked;
    // rename() would replace whatever file holds the name, held or not: never replace, and
    // delete only what is found in the way.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (RenameNoReplace(source.c_str(), target.c_str())) return MoveResult::Moved;
        const int error = errno;
        if (SourceMissing(source.c_str())) {
            errno = ENOENT;
            return MoveResult::SourceGone;
        }
        errno = error;
        if (error != EEXIST || attempt == 1 || !DeleteNamed(target)) return MoveResult::Blocked;
    }
    return MoveResult::Blocked;
}

bool HeldFile::Open(const std::wstring& widePath) {
    Close();
    std::string path;
    if (!NativeName(widePath, path)) return false;
    // Links are followed here (a link to an installer is one); what is at their end must be
    // a regular file, which the open descriptor shows. A pipe does not block the open, and
    // nothing but a regular file is opened at all (opening a device may act).
    struct stat named {};
    if (stat(path.c_str(), &named) != 0) return false;
    if (!S_ISREG(named.st_mode)) {
        errno = EINVAL;
        return false;
    }
    int descriptor;
    do {
        descriptor = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0) return false;
    struct stat info {};
    if (fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(descriptor);
        errno = EINVAL;
        return false;
    }
    // Shared: several holders may read; a writer or deleter of this program asks for it alone.
    // A file system without locks still gets the file held open.
    if (flock(descriptor, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        close(descriptor);
        errno = EBUSY;
        return false;
    }
    m_handle = descriptor;
    m_path = widePath;
    return true;
}

void HeldFile::Close() {
    if (m_handle != kNone) close(static_cast<int>(m_handle));
    m_handle = kNone;
    m_path.clear();
}

int64_t HeldFile::Size() const {
    struct stat info {};
    if (m_handle == kNone || fstat(static_cast<int>(m_handle), &info) != 0) return -1;
    return static_cast<int64_t>(info.st_size);
}

int64_t HeldFile::ReadAt(int64_t offset, void* buffer, size_t length) const {
    if (m_handle == kNone || offset < 0) return -1;
    ssize_t n;
    do {
        n = pread(static_cast<int>(m_handle), buffer, length, static_cast<off_t>(offset));
    } while (n < 0 && errno == EINTR);
    return static_cast<int64_t>(n);
}

uint32_t LastError() { return static_cast<uint32_t>(errno); }

}  // namespace platform
