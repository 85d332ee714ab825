// Whole-file locks between copies of the program: a byte-range lock over every offset, which
// the system also enforces against other writers.
#include <windows.h>

#include <io.h>

#include <cstdio>

#include "platform/platform.h"

namespace platform {

bool LockFileForWriting(std::FILE* file) {
    if (file == nullptr) return false;
    const intptr_t handle = _get_osfhandle(_fileno(file));
    if (handle == -1) return false;
    OVERLAPPED from{};
    if (LockFileEx(reinterpret_cast<HANDLE>(handle), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                   MAXDWORD, &from)) {
        return true;  // released when the file is closed
    }
    return GetLastError() != ERROR_LOCK_VIOLATION;
}

}  // namespace platform
