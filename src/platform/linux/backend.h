// Internals of the Linux backend that its tests reach directly: the pieces whose
// inputs come from the machine (uname, the login session) are testable with chosen inputs.
#pragma once

#include <cstdint>
#include <string>

namespace platform {
namespace backend {

// Win32 architecture number for a uname machine name.
uint16_t ArchitectureFromMachine(const std::string& machine);

// The login session the single-instance guard is scoped to: the kernel's login
// (audit) session id, or "-" when the process belongs to none, which makes the
// guard one per user.
std::string LoginSession();
// The folder that holds the guard: $XDG_RUNTIME_DIR when it is a folder of this user that no
// one else can write, else a 0700 folder in the user's cache; empty when neither is usable.
std::string GuardFolder();
// The guard's lock file in `folder` for one login session.
std::string SingleInstanceLockPath(const std::string& folder, const std::string& session);
// Locks the guard of the current user in `session`; false only when another
// process holds it. The lock stays until the process ends.
bool AcquireSingleInstanceIn(const std::string& session);

// The target of a symbolic link; empty when it cannot be read.
std::string ReadLinkText(const std::string& path);

// '*' and '?' wildcard match on whole names, case-sensitive.
bool WildcardMatch(const char* pattern, const char* name);

// Starts argv[0] (looked up in PATH when `searchPath`) detached in a new session; with
// `program` (an open descriptor), that file is run instead of any name's, argv[0] being only its
// name. False when the program could not be executed; true once it has been.
bool SpawnDetached(const char* const* argv, bool searchPath, int program = -1);

}  // namespace backend
}  // namespace platform
