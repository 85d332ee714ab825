// The three request profiles on libcurl's easy interface, and their callbacks.
// Each request creates, uses and cleans up its own handle; nothing outlives a call.

// The installer profile uses the classic progress option; its deprecation note only
// points at a newer option, so the warning is switched off for this file.
#define CURL_DISABLE_DEPRECATION 1

#include "transfer/http_client.h"

#ifndef STUB_NO_TEST_SEAMS
#include "common/test_seams.h"
#endif

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <atomic>
#include <climits>
#include <new>

#include "common/notifications.h"
#include "platform/platform.h"
#include "settings.h"

namespace {

std::atomic<const char*> g_anchorOverride{nullptr};
std::atomic<long> g_stallSecondsOverride{0};

platform::Mutex g_bundleLock;
std::string g_bundleOverride;

// The CA bundle of default-trust transfers; empty: the TLS library's own default.
std::string DefaultCaBundle() {
    platform::LockGuard guard(g_bundleLock);
    if (!g_bundleOverride.empty()) return g_bundleOverride;
    return STUB_CA_BUNDLE;
}

// Default trust with a configured bundle: that file, and no CA folder beside it,
// so the bundle is the whole store.
CURLcode SetDefaultTrust(CURL* curl) {
    std::string bundle = DefaultCaBundle();
    // No bundle: the TLS library's default trust. On Windows the library has no bundle file or
    // CA folder of its own, so that is the system's root store (the flag is ignored elsewhere).
    if (bundle.empty()) return curl_easy_setopt(curl, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
    CURLcode first = curl_easy_setopt(curl, CURLOPT_CAINFO, bundle.c_str());
    CURLcode second = curl_easy_setopt(curl, CURLOPT_CAPATH, static_cast<char*>(nullptr));
    return first != CURLE_OK ? first : second;
}

// The proxy the system's settings name for this URL. A request they send direct goes direct:
// where the settings decide (Windows) the library is told so, as it would otherwise follow the
// proxy environment variables; on Linux those variables are the settings, and the library
// applies them itself.
CURLcode SetSystemProxy(CURL* curl, const std::string& url) {
    const std::string proxy = platform::ProxyForUrl(url);
    if (proxy.empty()) {
        if (!platform::ProxyChosenBySystem()) return CURLE_OK;
        return curl_easy_setopt(curl, CURLOPT_PROXY, "");  // an empty proxy: no proxy, whatever the environment says
    }
    CURLcode results[] = {
        curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str()),
        // The system's bypass list has been applied already; no variable overrides its choice.
        curl_easy_setopt(curl, CURLOPT_NOPROXY, ""),
        // A proxy that asks who we are gets the logged-on user's credentials through the
        // system's security package (Negotiate or NTLM): never a prompt, nothing stored by us.
        curl_easy_setopt(curl, CURLOPT_PROXYAUTH, static_cast<unsigned long>(CURLAUTH_NEGOTIATE | CURLAUTH_NTLM)),
        curl_easy_setopt(curl, CURLOPT_PROXYUSERPWD, ":"),
    };
    for (CURLcode result : results)
        if (result != CURLE_OK) return result;
    return CURLE_OK;
}

// Every profile speaks http and https only, also where a redirect points: a URL from an answer
// must not read local files or send its bytes to a local service of another protocol.
CURLcode AllowWebOnly(CURL* curl) {
    CURLcode first = curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    CURLcode second = curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    return first != CURLE_OK ? first : second;
}

long StallSeconds() {
    const long override = g_stallSecondsOverride.load();
    return override > 0 ? override : kStallSeconds;
}

size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

}  // namespace

#ifndef STUB_NO_TEST_SEAMS  // a release build links no test seam
void SetStallSecondsForTesting(long seconds) { g_stallSecondsOverride = seconds; }

void SetTrustAnchorForTesting(const char* pem) { g_anchorOverride = pem; }

void SetDefaultCaBundleForTesting(const std::string& path) {
    platform::LockGuard guard(g_bundleLock);
    g_bundleOverride = path;
}
#endif

size_t WriteToFile(char* data, size_t size, size_t count, void* file) {
    if (file == nullptr) return 0;
    return std::fwrite(data, size, count, static_cast<std::FILE*>(file));
}

// No exception may leave a callback: it would unwind through the library's frames.
size_t AppendToString(char* data, size_t size, size_t count, void* target) {
    std::string* body = static_cast<std::string*>(target);
    size_t bytes = size * count;
    size_t room = body->size() < kConfigBodyLimit ? kConfigBodyLimit - body->size() : 0;
    try {
        if (bytes > room) {
            // A configuration answer is a few hundred bytes; anything this long is kept
            // only up to the limit, and the short count ends the transfer.
            body->append(data, room);
            return room;
        }
        body->append(data, bytes);
    } catch (const std::bad_alloc&) {
        return 0;  // a failed write: the transfer ends with its error
    }
    return bytes;
}

int CollectDebugText(CURL*, curl_infotype type, char* data, size_t size, void* buffer) {
    try {
        if (type == CURLINFO_TEXT && buffer != nullptr) static_cast<std::string*>(buffer)->append(data, size);
    } catch (const std::bad_alloc&) {
        // the text is only a diagnostic
    }
    return 0;
}

int ProgressPercent(double downloadTotal, double downloadNow, int64_t held) {
    if (downloadTotal > -0.1 && downloadTotal < 0.1) return -1;
    // The bar shows the whole file: after a resume it goes on from where the last attempt left it.
    const double before = held > 0 ? static_cast<double>(held) : 0.0;
    double percent = (before + downloadNow) / (before + downloadTotal) * 100.0;
    // Keeps the conversion defined whatever the library reports.
    if (!(percent > -1.0) || percent >= static_cast<double>(INT_MAX)) return -1;
    return static_cast<int>(percent);
}

int ProgressCallback(void* progress, double downloadTotal, double downloadNow, double, double) {
    ProgressData* state = static_cast<ProgressData*>(progress);
    if (state == nullptr) return 0;
    // An answer without a length (or one that runs past it) is stopped once it passes the limit.
    if (state->byteLimit >= 0 && downloadNow > static_cast<double>(state->byteLimit)) {
        state->overLimit = true;
        return 1;
    }
    if (state->window == nullptr) return 0;
    // A resumed request shows a figure only once the answer continues the part held (206), or
    // once a whole file sent instead has taken the part's place (then of the whole file alone).
    int64_t held = state->resumeOffset > 0 ? state->resumeOffset : 0;
    if (held > 0 && state->wholeAnswer) {
        held = 0;
    } else if (held > 0) {
        long status = 0;
        if (state->curl == nullptr || curl_easy_getinfo(state->curl, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK ||
            status != 206) {
            return 0;
        }
    }
    int percent = ProgressPercent(downloadTotal, downloadNow, held);
    // The library calls this many times a second; only a new value is worth a message.
    if (percent < 0 || percent == state->lastPosted) return 0;
    state->lastPosted = percent;
    platform::Post(state->window, UWM_PROGRESS, 0, percent);
    return 0;
}

CURLcode SslContextCallback(CURL*, void* tlsContext, void*) {
    const char* anchor = g_anchorOverride.load();
    if (anchor == nullptr) anchor = kTrustAnchorPem;
    ERR_clear_error();
    X509* certificate = nullptr;
    bool ok = false;
    BIO* stream = BIO_new_mem_buf(anchor, -1);
    if (stream != nullptr) certificate = PEM_read_bio_X509(stream, nullptr, nullptr, nullptr);
    if (certificate != nullptr) {
        X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(tlsContext));
        if (store != nullptr && X509_STORE_add_cert(store, certificate) == 1) {
            ok = true;
        } else if (store != nullptr) {
            unsigned long code = ERR_peek_last_error();
            if (!ERR_SYSTEM_ERROR(code) && ERR_GET_LIB(code) == ERR_LIB_X509 &&
                ERR_GET_REASON(code) == X509_R_CERT_ALREADY_IN_HASH_TABLE) {
                ERR_clear_error();
                ok = true;
            }
        }
    }
    if (ok) {
        X509_free(certificate);
        BIO_free(stream);
        ERR_clear_error();
        return CURLE_OK;
    }
    unsigned long code = ERR_peek_last_error();
    std::fputs("error adding certificate\n", stderr);
    if (code != 0) {
        char text[256];
        ERR_error_string_n(code, text, sizeof text);
        std::fprintf(stderr, "%s\n", text);
    }
    X509_free(certificate);
    BIO_free(stream);
    ERR_clear_error();
    return CURLE_ABORTED_BY_CALLBACK;
}

std::string FetchUrlToString(const std::string& url) {
    std::string body;
    CURL* curl = curl_easy_init();
    if (curl == nullptr) return body;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 2L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, AppendToString);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    AllowWebOnly(curl);
    SetDefaultTrust(curl);
    SetSystemProxy(curl, url);
    curl_easy_perform(curl);  // whatever arrived is the answer; the result is not looked at
    curl_easy_cleanup(curl);
    return body;
}

int SetInstallerDownloadOptions(CURL* curl, const std::string& url, int64_t resumeOffset, std::FILE* file,
                                uint8_t trustAnchorOnly, ProgressData* progress, std::string* debugText) {
    CURLcode first = CURLE_OK;
    auto keep = [&first](CURLcode result) {
        if (first == CURLE_OK) first = result;
    };
    keep(curl_easy_setopt(curl, CURLOPT_URL, url.c_str()));
    // Asked for as a plain range, not as a resume: the library would end a resume answered with
    // the whole file before its first byte, and take any 416 for a finished file.
    const std::string range = resumeOffset > 0 ? std::to_string(static_cast<long long>(resumeOffset)) + "-" : "";
    keep(curl_easy_setopt(curl, CURLOPT_RANGE, range.empty() ? static_cast<const char*>(nullptr) : range.c_str()));
    keep(curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteToFile));
    keep(curl_easy_setopt(curl, CURLOPT_WRITEDATA, file));
    if (trustAnchorOnly != 0) {
        keep(curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, SslContextCallback));
        keep(curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L));
        keep(curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 1L));
        keep(curl_easy_setopt(curl, CURLOPT_CAINFO, static_cast<char*>(nullptr)));
        // The library may also be built with a CA folder; clearing it leaves the
        // built-in anchor as the only root.
        keep(curl_easy_setopt(curl, CURLOPT_CAPATH, static_cast<char*>(nullptr)));
    } else {
        keep(SetDefaultTrust(curl));
    }
    keep(curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 15L));
    keep(curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L));
    keep(curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 4L));
    keep(AllowWebOnly(curl));
    keep(curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, kStallBytesPerSecond));
    keep(curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, StallSeconds()));
    // A length announced beyond the limit fails the transfer before any byte is written.
    if (progress != nullptr && progress->byteLimit >= 0) {
        keep(curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(progress->byteLimit)));
    }
    keep(curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L));
    keep(curl_easy_setopt(curl, CURLOPT_PROGRESSFUNCTION, ProgressCallback));
    keep(curl_easy_setopt(curl, CURLOPT_PROGRESSDATA, progress));
    keep(curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L));
    keep(curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, CollectDebugText));
    keep(curl_easy_setopt(curl, CURLOPT_DEBUGDATA, debugText));
    keep(SetSystemProxy(curl, url));
    return first;
}

int PerformReport(const std::string& url) {
    CURL* curl = curl_easy_init();
    if (curl == nullptr) return CURLE_FAILED_INIT;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    AllowWebOnly(curl);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kReportConnectTimeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, kReportTimeoutSeconds);
    // An error page is an endpoint that did not take the report.
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    // The answer is not read; the library's default would copy it to standard output.
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Discard);
    SetDefaultTrust(curl);
    SetSystemProxy(curl, url);
    CURLcode result = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    return result;
}
