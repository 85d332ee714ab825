// The table of report outcomes and the meanings of errids.
#include "store/outcomes.h"

#include <cstdlib>

namespace store {

namespace {

// An md5error's detail is "size|digest|path"; a file this small is a page put in the
// installer's place (a captive portal's sign-in, a proxy's notice), not an installer.
constexpr int64_t kLargestPageBytes = 64 * 1024;

int64_t DetailSize(const std::string& detail) {
    const size_t bar = detail.find('|');
    const std::string size = detail.substr(0, bar);
    if (size.empty() || size.size() > 18 || size.find_first_not_of("0123456789") != std::string::npos) return -1;
    return std::strtoll(size.c_str(), nullptr, 10);
}

}  // namespace

const char* UserSideCause(const std::string& kind, bool hasErrorId, int64_t errorId, const std::string& detail) {
    if (kind == "md5error") {
        // Not 0: the file could not be named on the user's disk (8002, no pinned signature, is the file's).
        if (hasErrorId && errorId != 0 && errorId != 8002) return "local disk";
        if (hasErrorId && errorId == 0) {
            const int64_t size = DetailSize(detail);
            if (size >= 0 && size < kLargestPageBytes) return "captive portal";
        }
        return nullptr;
    }
    if (kind != "urlerror" || !hasErrorId) return nullptr;
    switch (errorId) {
        case 5:   // could not resolve the proxy
        case 97:  // proxy handshake
            return "proxy";
        case 6: return "DNS";
        case 28: return "time-out";
        case 52:  // nothing came back
        case 55:  // send failed
        case 56:  // receive failed
            return "reset";
        case 35:  // TLS handshake failed
        case 60:  // the peer's certificate did not verify
            return "TLS interception";
        case 47: return "captive portal";  // redirected round and round
        case 23: return "local disk";
        case 22:
            // An HTTP error: the proxy's 407 is the user's, any other status the mirror's.
            return detail.find("407") != std::string::npos ? "authenticating proxy" : nullptr;
        default: return nullptr;
    }
}

Outcome OutcomeOf(const std::string& kind, bool hasErrorId, int64_t errorId, const std::string& detail) {
    if (kind == "success" || kind == "successlocal") return Outcome::Success;
    if (UserSideCause(kind, hasErrorId, errorId, detail) != nullptr) return Outcome::Network;
    if (kind == "urlerror" || kind == "md5error" || kind == "installerror") return Outcome::Failure;
    // jsonerror and downloaderror are the endpoint's, not the release's.
    return Outcome::Network;
}

bool JudgesMirror(const std::string& kind, bool hasErrorId, int64_t errorId, const std::string& detail) {
    if (kind == "success") return true;
    if (kind != "urlerror" && kind != "md5error") return false;
    return UserSideCause(kind, hasErrorId, errorId, detail) == nullptr;
}

std::string ErrorIdMeaning(const std::string& kind, int64_t errorId) {
    if (kind == "md5error") {
        if (errorId == 0) return "digest does not match";
        if (errorId == 8002) return "no signature by a pinned key";
        if (errorId == 8001) return "file could not be named";
        return "file could not be named (system error " + std::to_string(errorId) + ")";
    }
    if (kind != "urlerror") return std::string();
    switch (errorId) {
        case 1: return "CURLE_UNSUPPORTED_PROTOCOL";
        case 3: return "CURLE_URL_MALFORMAT";
        case 5: return "CURLE_COULDNT_RESOLVE_PROXY";
        case 6: return "CURLE_COULDNT_RESOLVE_HOST";
        case 7: return "CURLE_COULDNT_CONNECT";
        case 16: return "CURLE_HTTP2";
        case 18: return "CURLE_PARTIAL_FILE";
        case 22: return "CURLE_HTTP_RETURNED_ERROR";
        case 23: return "CURLE_WRITE_ERROR";
        case 26: return "CURLE_READ_ERROR";
        case 27: return "CURLE_OUT_OF_MEMORY";
        case 28: return "CURLE_OPERATION_TIMEDOUT";
        case 33: return "CURLE_RANGE_ERROR";
        case 35: return "CURLE_SSL_CONNECT_ERROR";
        case 42: return "CURLE_ABORTED_BY_CALLBACK";
        case 47: return "CURLE_TOO_MANY_REDIRECTS";
        case 52: return "CURLE_GOT_NOTHING";
        case 55: return "CURLE_SEND_ERROR";
        case 56: return "CURLE_RECV_ERROR";
        case 58: return "CURLE_SSL_CERTPROBLEM";
        case 60: return "CURLE_PEER_FAILED_VERIFICATION";
        case 61: return "CURLE_BAD_CONTENT_ENCODING";
        case 63: return "CURLE_FILESIZE_EXCEEDED";
        case 77: return "CURLE_SSL_CACERT_BADFILE";
        case 92: return "CURLE_HTTP2_STREAM";
        case 97: return "CURLE_PROXY";
        default: return std::string();
    }
}

}  // namespace store
