// The three HTTP request profiles (configuration fetch, installer download, event report),
// their callbacks and the built-in trust anchor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include <curl/curl.h>

#include "platform/platform.h"

// GlobalSign Root CA - R3, PEM; the only root trusted by anchor-only installer downloads.
extern const char kTrustAnchorPem[];

// Configuration fetch: GET with a 2-second limit, no redirects. Returns the body
// bytes that arrived (kept up to kConfigBodyLimit), empty when none did.
constexpr size_t kConfigBodyLimit = 1024 * 1024;
std::string FetchUrlToString(const std::string& url);

// A transfer that moves fewer than kStallBytesPerSecond bytes a second for kStallSeconds in a row
// has stalled and ends with 28; the rate is far below any real link, and a server that drips its
// headers a line a second stays under it.
constexpr long kStallBytesPerSecond = 100;
constexpr long kStallSeconds = 60;

// Event reports: each attempt ends within kReportTimeoutSeconds, so that three endpoints fit
// inside the success watchdog. The connection phase (TLS handshake included) may take most of
// it: under load, and under Wine, a first handshake can take seconds.
constexpr long kReportConnectTimeoutSeconds = 8;
constexpr long kReportTimeoutSeconds = 9;

// Progress state of one installer transfer, owned by the call that performs it:
// the window that receives UWM_PROGRESS and the last per-cent value posted to it, and the
// number of body bytes this transfer may bring (negative: no limit); a transfer that passes
// it is aborted with `overLimit` set. `resumeOffset` bytes are held already; they count
// towards the per-cent value once the answer (read from `curl`) continues them; `wholeAnswer` is
// set once a whole file sent instead has taken their place, and the figure is then its own.
struct ProgressData {
    platform::Window window = nullptr;
    int lastPosted = -1;
    int64_t byteLimit = -1;
    bool overLimit = false;
    CURL* curl = nullptr;
    int64_t resumeOffset = 0;
    bool wholeAnswer = false;
};

// Installer download: sets the profile's options on `curl` in their order.
// `file` may be null (nothing can be written; the transfer then ends with 23).
// `progress` and `debugText` must outlive the transfer.
// Returns the first option failure, else CURLE_OK; a null handle gives 43.
int SetInstallerDownloadOptions(CURL* curl, const std::string& url, int64_t resumeOffset, std::FILE* file,
                                uint8_t trustAnchorOnly, ProgressData* progress, std::string* debugText);

// Event report: one GET of `url`; 0 when the request was delivered, which an answer with a
// status of 400 or more is not (22). The answer's body is thrown away.
int PerformReport(const std::string& url);

// Callbacks (library signatures).
// WriteToFile: fwrite into the FILE* (nothing, and 0, without one).
size_t WriteToFile(char* data, size_t size, size_t count, void* file);
// AppendToString: appends to the std::string* up to kConfigBodyLimit bytes in all;
// a piece that would pass the limit is cut there and reported short, ending the transfer.
size_t AppendToString(char* data, size_t size, size_t count, void* target);
// CollectDebugText: appends the library's informational text to the std::string*.
int CollectDebugText(CURL* handle, curl_infotype type, char* data, size_t size, void* buffer);
// ProgressCallback: `progress` is a ProgressData*; posts UWM_PROGRESS when the per-cent value
// of the whole file differs from the last one posted for that transfer. Aborts only a
// transfer that has passed its byte limit.
int ProgressCallback(void* progress, double downloadTotal, double downloadNow, double uploadTotal, double uploadNow);
// SslContextCallback: adds the trust anchor to the context's certificate store; 42 on failure.
CURLcode SslContextCallback(CURL* handle, void* tlsContext, void* userData);

// Per-cent value of the whole file posted for a transfer state, (held + now) / (held + total)
// with `held` bytes continued from an earlier attempt: truncated toward zero; -1 when nothing is
// posted (no total announced yet).
int ProgressPercent(double downloadTotal, double downloadNow, int64_t held = 0);
