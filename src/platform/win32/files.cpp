// Files and folders on Win32: the profile from the shell, the program's path, the directory
// search, and reparse points flagged so the search never enters them. Every call that takes a
// name takes its wide form: a user's folder may hold characters no ANSI code page has.
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <shlobj.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace platform {
namespace {

constexpr DWORD kProfileUnits = 1024;
constexpr DWORD kModuleUnits = 260;
constexpr DWORD kNotRegular = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_REPARSE_POINT;

HANDLE AsHandle(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

bool IsLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

// "X:\..." or a UNC name ("\\server\share", "\\?\..."): a path that names the same place
// whatever the current folder and drive are.
bool IsFullPath(const std::wstring& path) {
    if (path.size() >= 3 && IsLetter(path[0]) && path[1] == L':' && (path[2] == L'\\' || path[2] == L'/')) return true;
    return path.size() >= 3 && path[0] == L'\\' && path[1] == L'\\';
}

// A file on a disk, not a folder; without `allowLink`, not a reparse point either, and with
// this one name only.
bool IsPlainFile(HANDLE file, bool allowLink) {
    if (GetFileType(file) != FILE_TYPE_DISK) return false;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file, &info)) return false;
    const DWORD refused = allowLink ? (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE) : kNotRegular;
    if ((info.dwFileAttributes & refused) != 0) return false;
    return allowLink || info.nNumberOfLinks == 1;
}

bool IsSourceMissing(const std::wstring& source) {
    const DWORD error = GetLastError();
    const bool missing = GetFileAttributesW(source.c_str()) == INVALID_FILE_ATTRIBUTES &&
                         (GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND);
    SetLastError(missing ? static_cast<DWORD>(ERROR_FILE_NOT_FOUND) : error);
    return missing;
}

}  // namespace

std::wstring ProfileFolder() {
    LPITEMIDLIST item = nullptr;
    if (FAILED(SHGetSpecialFolderLocation(nullptr, CSIDL_PROFILE, &item)) || item == nullptr) {
        return std::wstring();
    }
    std::vector<wchar_t> buffer(kProfileUnits, L'\0');
    const bool found = SHGetPathFromIDListW(item, buffer.data()) != FALSE;
    CoTaskMemFree(item);
    if (!found) return std::wstring();
    std::wstring folder(buffer.data());
    while (!folder.empty() && folder.back() == L'\\') folder.pop_back();
    return IsFullPath(folder) ? folder : std::wstring();
}

std::wstring ProgramPath() {
    std::vector<wchar_t> buffer(kModuleUnits, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), kModuleUnits);
    // A full buffer means the path was cut short; a cut path would name the wrong folder.
    if (length == 0 || length >= kModuleUnits) return std::wstring();
    return std::wstring(buffer.data(), length);
}

bool PathExists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool CreateFolder(const std::wstring& path) { return CreateDirectoryW(path.c_str(), nullptr) != 0; }

std::vector<DirEntry> FindEntries(const std::wstring& folder, const std::wstring& pattern) {
    std::vector<DirEntry> entries;
    // An empty folder would make the pattern a name in the root of the current drive.
    if (folder.empty()) return entries;
    const std::wstring prefix = folder + kWidePathSeparator;
    WIN32_FIND_DATAW data{};
    HANDLE search = FindFirstFileW((prefix + pattern).c_str(), &data);
    if (search == INVALID_HANDLE_VALUE) return entries;
    do {
        DirEntry entry;
        entry.name = data.cFileName;
        entry.isDirectory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        // Asked again by name: the listing can show a host pipe or device (Wine) as a plain file,
        // and the attributes of the name itself are the ones the later opens meet.
        const DWORD attributes = GetFileAttributesW((prefix + entry.name).c_str());
        entry.isLink = attributes != INVALID_FILE_ATTRIBUTES &&
                       ((attributes | data.dwFileAttributes) & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        entry.isRegular = attributes != INVALID_FILE_ATTRIBUTES && !entry.isDirectory &&
                          (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
        entries.push_back(entry);
    } while (FindNextFileW(search, &data));
    FindClose(search);
    return entries;
}

std::FILE* OpenFile(const std::wstring& path, const char* mode) {
    std::wstring wideMode;
    for (const char* c = mode; *c != '\0'; ++c) wideMode += static_cast<wchar_t>(static_cast<unsigned char>(*c));
    return _wfopen(path.c_str(), wideMode.c_str());
}

bool DeleteFileAt(const std::wstring& path) { return !path.empty() && DeleteFileW(path.c_str()) != 0; }

int64_t FileSizeAt(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (path.empty() || !GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return -1;
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return -1;
    return static_cast<int64_t>((static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
}

std::FILE* OpenTemporaryFile(const std::wstring& path) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Looked at by name first as well: a system that follows a link on open anyway (Wine)
        // still shows it as a reparse point here.
        const DWORD attributes = GetFileAttributesW(path.c_str());
        bool replace = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        if (!replace) {
            HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                                      nullptr);
            if (file == INVALID_HANDLE_VALUE) return nullptr;
            if (IsPlainFile(file, false)) {
                const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_APPEND | _O_BINARY);
                if (descriptor == -1) {
                    CloseHandle(file);
                    return nullptr;
                }
                std::FILE* stream = _fdopen(descriptor, "ab+");
                if (stream == nullptr) _close(descriptor);
                return stream;
            }
            CloseHandle(file);
        }
        // A link or a file with a second name: only the name goes, never what it leads to.
        if (attempt == 1 || !DeleteFileW(path.c_str())) return nullptr;
    }
    return nullptr;
}

int64_t OpenFileSize(std::FILE* file) {
    if (file == nullptr) return -1;
    const intptr_t handle = _get_osfhandle(_fileno(file));
    LARGE_INTEGER size{};
    if (handle == -1 || !GetFileSizeEx(AsHandle(handle), &size)) return -1;
    return static_cast<int64_t>(size.QuadPart);
}

bool EmptyOpenFile(std::FILE* file) {
    if (file == nullptr || std::fflush(file) != 0) return false;
    const intptr_t handle = _get_osfhandle(_fileno(file));
    LARGE_INTEGER start{};
    return handle != -1 && SetFilePointerEx(AsHandle(handle), start, nullptr, FILE_BEGIN) &&
           SetEndOfFile(AsHandle(handle));
}

MoveResult MoveFileOnto(const std::wstring& source, const std::wstring& target) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (MoveFileExW(source.c_str(), target.c_str(), 0)) return MoveResult::Moved;
        const DWORD error = GetLastError();
        if (IsSourceMissing(source)) return MoveResult::SourceGone;
        SetLastError(error);
        const bool inTheWay = error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS;
        // A folder, or a file held by a running installer or a HeldFile, cannot be deleted.
        if (!inTheWay || attempt == 1 || !DeleteFileW(target.c_str())) return MoveResult::Blocked;
    }
    return MoveResult::Blocked;
}

bool HeldFile::Open(const std::wstring& path) {
    Close();
    if (path.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
    }
    // Others may read (the shell starting the file does), but neither write, rename nor delete.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    if (!IsPlainFile(file, true)) {
        CloseHandle(file);
        SetLastError(ERROR_BAD_FILE_TYPE);
        return false;
    }
    m_handle = reinterpret_cast<intptr_t>(file);
    m_path = path;
    return true;
}

void HeldFile::Close() {
    if (m_handle != kNone) CloseHandle(AsHandle(m_handle));
    m_handle = kNone;
    m_path.clear();
}

int64_t HeldFile::Size() const {
    LARGE_INTEGER size{};
    if (m_handle == kNone || !GetFileSizeEx(AsHandle(m_handle), &size)) return -1;
    return static_cast<int64_t>(size.QuadPart);
}

int64_t HeldFile::ReadAt(int64_t offset, void* buffer, size_t length) const {
    if (m_handle == kNone || offset < 0) return -1;
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset));
    at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
    const DWORD asked = length > 0x40000000u ? 0x40000000u : static_cast<DWORD>(length);
    DWORD got = 0;
    if (!ReadFile(AsHandle(m_handle), buffer, asked, &got, &at)) {
        return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
    }
    return static_cast<int64_t>(got);
}

uint32_t LastError() { return GetLastError(); }

}  // namespace platform
