// Files and folders on Linux: the profile is $HOME (else the passwd entry), the
// program's path comes from /proc/self/exe, and links are reported, never followed into.
#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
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
    std::string folder = home != nullptr && *home != '\0' ? std::string(home) : PasswdHome();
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

std::vector<DirEntry> FindEntries(const std::string& folder, const std::string& pattern) {
    std::vector<DirEntry> entries;
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return entries;
    std::string prefix = folder;
    if (!prefix.empty() && prefix.back() != '/') prefix += '/';
    while (const dirent* item = readdir(dir)) {
        if (!backend::WildcardMatch(pattern.c_str(), item->d_name)) continue;
        DirEntry entry;
        entry.name = item->d_name;
        const std::string full = prefix + entry.name;
        struct stat info {};
        if (lstat(full.c_str(), &info) == 0) {
            entry.isLink = S_ISLNK(info.st_mode);
            // A link to a folder is still a folder (as a directory link is on Windows);
            // the isLink flag is what keeps the search out of it.
            if (entry.isLink) {
                struct stat target {};
                entry.isDirectory = stat(full.c_str(), &target) == 0 && S_ISDIR(target.st_mode);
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

bool DeleteFileAt(const std::string& path) { return unlink(path.c_str()) == 0; }

uint32_t LastError() { return static_cast<uint32_t>(errno); }

}  // namespace platform
