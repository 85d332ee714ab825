// Files and folders on Win32: the profile from the shell, the program's path, the C runtime's
// narrow directory search, and reparse points flagged so the search never enters them.
#include <windows.h>
#include <io.h>
#include <shlobj.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace platform {
namespace {

constexpr DWORD kProfileUnits = 1024;
constexpr DWORD kModuleUnits = 260;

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
    return folder;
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

std::vector<DirEntry> FindEntries(const std::string& folder, const std::string& pattern) {
    std::vector<DirEntry> entries;
    const std::string prefix = folder + kPathSeparator;
    _finddata_t data{};
    const intptr_t search = _findfirst((prefix + pattern).c_str(), &data);
    if (search == -1) return entries;
    do {
        DirEntry entry;
        entry.name = data.name;
        entry.isDirectory = (data.attrib & _A_SUBDIR) != 0;
        // _finddata_t has no reparse bit: a junction or symbolic link shows up as a plain
        // folder or file there, so ask the file system.
        const DWORD attributes = GetFileAttributesA((prefix + entry.name).c_str());
        entry.isLink = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        entries.push_back(entry);
    } while (_findnext(search, &data) == 0);
    _findclose(search);
    return entries;
}

std::FILE* OpenFile(const std::wstring& path, const char* mode) {
    std::wstring wideMode;
    for (const char* c = mode; *c != '\0'; ++c) wideMode += static_cast<wchar_t>(static_cast<unsigned char>(*c));
    return _wfopen(path.c_str(), wideMode.c_str());
}

bool DeleteFileAt(const std::string& path) { return DeleteFileA(path.c_str()) != 0; }

uint32_t LastError() { return GetLastError(); }

}  // namespace platform
