// A Windows build's programs under Wine, as the end-to-end tests run them: through
// scripts/wine-run.sh, in a prefix of the tests' own, with host paths as the program sees them.
#pragma once

#include <string>
#include <vector>

namespace wine {

// Whether an executable of that name is on PATH.
bool OnPath(const std::string& program);

// Why `programs` of the Windows build in `build` cannot run here (`option` is the CMake option
// that names the build); empty when they can.
std::string WhyNotRunnable(const std::string& build, const std::string& option,
                           const std::vector<std::string>& programs);

// A host path as a program under Wine names it: drive Z: is the host's root.
std::string WindowsPath(const std::string& hostPath);

// The Downloads folder, on the host, of the user running the tests in that prefix.
std::string UserDownloads(const std::string& prefix);

// The command that makes `prefix` when it is new, so that no program's first start pays for it;
// `launcher` goes before the runner (a locale or a user for it). Ends with 0 when the prefix is ready.
std::string PrepareCommand(const std::string& runner, const std::string& prefix, const std::string& launcher = "");

}  // namespace wine
