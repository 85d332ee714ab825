// Build-time settings (CMake cache variables STUB_ENDPOINTS, STUB_HELP_URL, STUB_CA_BUNDLE,
// STUB_INSTALLER_SIGNERS, STUB_VERSION, STUB_PUBLISHER, STUB_PRODUCT_NAME).
// They live in their own small library so that a program can be linked with other values
// (the end-to-end copy of the program points at loopback servers) without rebuilding the rest.
#pragma once

namespace settings {
extern const char* const kEndpoints[3];  // configuration endpoints, in endpoint order
extern const char* const kHelpUrl;       // help page of the error view
extern const char* const kCaBundle;      // CA bundle of default-trust transfers; "" = library default
extern const char* const kInstallerSigners;  // ';'-separated SHA-256 pins of signing keys; "" = no check
// What the Windows program's version resource says (UTF-8): four '.'-separated numbers, the
// publisher (company name) and the product name.
extern const char* const kVersion;
extern const char* const kPublisher;
extern const char* const kProductName;
}  // namespace settings

#define STUB_ENDPOINT_0 (::settings::kEndpoints[0])
#define STUB_ENDPOINT_1 (::settings::kEndpoints[1])
#define STUB_ENDPOINT_2 (::settings::kEndpoints[2])
#define STUB_HELP_URL (::settings::kHelpUrl)
#define STUB_CA_BUNDLE (::settings::kCaBundle)
#define STUB_INSTALLER_SIGNERS (::settings::kInstallerSigners)
