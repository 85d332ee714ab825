// The three HTTP request profiles (configuration fetch, installer download, event report),
// their callbacks and the built-in trust anchor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/platform.h"

typedef void CURL;

// GlobalSign Root CA - R3, PEM; the only root trusted by flag-set installer downloads.
extern const char kTrustAnchorPem[];

// Configuration fetch: GET with a 2-second limit, no redirects. Returns the body
// bytes that arrived (kept up to kConfigBodyLimit), empty when none did.
constexpr size_t kConfigBodyLimit = 1024 * 1024;
std::string FetchUrlToString(const std::string& url);

// Installer download: sets the profile's options on `curl` in their order.
// `file` may be null (nothing can be written; the transfer then ends with 23).
// Returns the first option failure, else CURLE_OK; a null handle gives 43.
int SetInstallerDownloadOptions(CURL* curl, const std::string& url, int64_t resumeOffset, std::FILE* file,
                                uint8_t verifyFlag, platform::Window window, std::string* debugText);

// Event report: one GET of `url`; 0 when the request was delivered.
int PerformReport(const std::string& url);

// Callbacks (library signatures).
size_t WriteToFile(char* data, size_t size, size_t count, void* file);
size_t AppendToString(char* data, size_t size, size_t count, void* target);
int CollectDebugText(CURL* handle, int type, char* data, size_t size, void* buffer);
int ProgressCallback(void* window, double downloadTotal, double downloadNow, double uploadTotal, double uploadNow);
int SslContextCallback(CURL* handle, void* tlsContext, void* userData);

// Per-cent value posted for a transfer state: truncated toward zero; -1 when nothing is posted.
int ProgressPercent(double downloadTotal, double downloadNow);

// Test seams: replace the built-in anchor (null restores it) and the default
// trust store of default-trust transfers (empty restores the build setting).
void SetTrustAnchorForTesting(const char* pem);
void SetDefaultCaBundleForTesting(const std::string& path);
