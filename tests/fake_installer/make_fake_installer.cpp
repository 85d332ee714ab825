// Where the build put the fake-installer program, for tests that make copies of it.
#include "fake_installer/make_fake_installer.h"

namespace fake_installer {

std::string ProgramPath() { return FAKE_INSTALLER_PROGRAM; }

bool Make(const std::string& out, const Options& options) { return MakeFrom(ProgramPath(), out, options); }

}  // namespace fake_installer
