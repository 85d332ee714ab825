// Values of the build-time settings, passed in as compile definitions.
#include "settings.h"

namespace settings {
const char* const kEndpoints[3] = {STUB_SETTING_ENDPOINT_0, STUB_SETTING_ENDPOINT_1, STUB_SETTING_ENDPOINT_2};
const char* const kHelpUrl = STUB_SETTING_HELP_URL;
const char* const kCaBundle = STUB_SETTING_CA_BUNDLE;
const char* const kInstallerSigners = STUB_SETTING_INSTALLER_SIGNERS;
}  // namespace settings
