// Resource bytes of the Windows program: its own .rc resources, found by type name and id.
#include <windows.h>

#include "resource_data.h"

bool FindResourceBytes(const wchar_t* type, int id, ResourceBytes& out) {
    if (type == nullptr || id <= 0 || id > 0xFFFF) return false;
    // The executable's resources stay mapped while it runs: the bytes need no copy and no release.
    HMODULE module = GetModuleHandleW(nullptr);
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(id), type);
    if (found == nullptr) return false;
    HGLOBAL loaded = LoadResource(module, found);
    if (loaded == nullptr) return false;
    const DWORD size = SizeofResource(module, found);
    const void* bytes = LockResource(loaded);
    if (bytes == nullptr || size == 0) return false;
    out.data = static_cast<const unsigned char*>(bytes);
    out.size = size;
    return true;
}
