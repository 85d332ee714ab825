// Advisory whole-file locks between copies of the program.
#include <sys/file.h>

#include <cerrno>
#include <cstdio>

#include "platform/platform.h"

namespace platform {

bool LockFileForWriting(std::FILE* file) {
    if (file == nullptr) return false;
    // The lock belongs to the open file and ends with its last descriptor.
    if (flock(fileno(file), LOCK_EX | LOCK_NB) == 0) return true;
    return errno != EWOULDBLOCK;
}

}  // namespace platform
