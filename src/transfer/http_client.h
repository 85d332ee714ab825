// The three HTTP request profiles (configuration fetch, installer download, event report),
// their callbacks and the built-in trust anchor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include <curl/curl.h>

#include "platform/platform.h"

// GlobalSign Root CA - R3, PEM; the only root trusted by flag-set installer downloads.
extern const char kTrustAnchorPem[];

// Configuration fetch: GET with a 2-second limit, no redirects. Returns the body
// bytes that arrived (kept up to kConfigBodyLimit), empty when none did.
constexpr size_t kConfigBodyLimit = 1024 * 1024;
std::string FetchUrlToString(const std::string& url);

// Progress state of one installer transfer, owned by the call that performs it:
// the window that receives UWM_PROGRESS and the last per-cent value posted to it.
struct ProgressData {
    platform::Window window = nullptr;
    int lastPosted = -1;
};

// Installer download: sets the profile's options on `curl` in their order.
// `file` may be null (nothing can be written; the transfer then ends with 23).
// `progress` and `debugText` must outlive the transfer.
// Returns the first option failure, else CURLE_OK; a null handle gives 43.
int SetInstallerDownloadOptions(CURL* curl, const std::string& url, int64_t resumeOffset, std::FILE* file,
                                uint8_t verifyFlag, ProgressData* progress, std::string* debugText);

// Event report: one GET of `url`; 0 when the request was delivered.
int PerformReport(const std::string& url);

// Callbacks (library signatures).
// WriteToFile: fwrite into the FILE* (nothing, and 0, without one).
size_t WriteToFile(char* data, size_t size, size_t count, void* file);
// AppendToString: appends to the std::string* up to kConfigBodyLimit bytes in all;
// a piece that would pass the limit is cut there and reported short, ending the transfer.
size_t AppendToString(char* data, size_t size, size_t count, void* target);
// CollectDebugText: appends the library's informational text to the std::string*.
int CollectDebugText(CURL* handle, curl_infotype type, char* data, size_t size, void* buffer);
// ProgressCallback: `progress` is a ProgressData*; posts UWM_PROGRESS when the
// per-cent value differs from the last one posted for that transfer. Never aborts.
int ProgressCallback(void* progress, double downloadTotal, double downloadNow, double uploadTotal, double uploadNow);
// SslContextCallback: adds the trust anchor to the context's certificate store; 42 on failure.
CURLcode SslContextCallback(CURL* handle, void* tlsContext, void* userData);

// Per-cent value posted for a transfer state: truncated toward zero; -1 when nothing is posted.
int ProgressPercent(double downloadTotal, double downloadNow);

// Test seams: replace the built-in anchor (null restores it) and the default
// trust store of default-trust transfers (empty restores the build setting).
void SetTrustAnchorForTesting(const char* pem);
void SetDefaultCaBundleForTesting(const std::string& path);
