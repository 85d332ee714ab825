// Token and cookie checks of the dashboard.
#include "dashboard/access.h"

#include <sys/stat.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace dashboard {

namespace {
// Twelve hours, 43200 seconds. MakeCookie puts it both into the signed expiry and into Max-Age, so
// the browser and Authorized agree on when the sign-in ends.
constexpr int64_t kCookieSeconds = 12 * 3600;

// CRYPTO_memcmp takes the same time wherever the first difference lies, so timing does not tell
// how much of a guess was right. Texts of unequal length are refused first, which also keeps the
// comparison inside both buffers.
bool SameText(const std::string& a, const std::string& b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}
}  // namespace

bool Access::LoadToken(const std::string& path, std::string& error) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > 4096) {
        error = "dashboard token file " + path + " is not a readable small file";
        return false;
    }
    if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
        error = "dashboard token file " + path + " may be read by others (mode " + mode +
                "): make it readable by its owner alone (chmod 600)";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    std::string token = text.str();
    const size_t begin = token.find_first_not_of(" \t\r\n");
    const size_t end = token.find_last_not_of(" \t\r\n");
    token = begin == std::string::npos ? std::string() : token.substr(begin, end - begin + 1);
    if (token.size() < 16) {
        error = "dashboard token file " + path + " holds no token of at least 16 characters";
        return false;
    }
    for (const char c : token) {
        if (static_cast<unsigned char>(c) < 0x21 || static_cast<unsigned char>(c) > 0x7E) {
            error = "dashboard token file " + path + ": the token is printable ASCII without spaces";
            return false;
        }
    }
    m_token = token;
    return true;
}

bool Access::TokenMatches(const std::string& candidate) const { return Enabled() && SameText(candidate, m_token); }

// Authorized recomputes this from the expiry text in the cookie, so message and hex form must stay
// the same on both sides. SHA-256 gives 32 bytes, hence 64 lower-case digits.
std::string Access::Mac(const std::string& expiry) const {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    const std::string message = std::string("dashboard cookie until ") + expiry;
    HMAC(EVP_sha256(), m_token.data(), static_cast<int>(m_token.size()),
         reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest, &length);
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 15];
    }
    return hex;
}

// At 1700000000 the value starts "stub_dashboard=1700043200." followed by the HMAC of
// "1700043200". The attributes after the first ';' are for the browser and are not signed.
std::string Access::MakeCookie(int64_t nowSeconds, bool secure) const {
    const std::string expiry = std::to_string(nowSeconds + kCookieSeconds);
    return std::string(kCookieName) + "=" + expiry + "." + Mac(expiry) + "; Max-Age=" + std::to_string(kCookieSeconds) +
           "; Path=/dashboard; HttpOnly; SameSite=Strict" + (secure ? "; Secure" : "");
}

bool Access::Authorized(const http::Request& request, int64_t nowSeconds) const {
    if (!Enabled()) return false;
    // A wrong or malformed Authorization header does not end the check; the cookie may still let
    // the request in.
    if (const std::string* authorization = request.Header("authorization")) {
        if (authorization->size() > 7 && authorization->compare(0, 7, "Bearer ") == 0 &&
            TokenMatches(authorization->substr(7)))
            return true;
    }
    const std::string* cookies = request.Header("cookie");
    if (cookies == nullptr) return false;
    const std::string name = std::string(kCookieName) + "=";
    size_t at = 0;
    // The name can also turn up inside another cookie's name, as in "xstub_dashboard=", so the
    // search goes on until a match stands at the start or after a space or ';' and its value
    // passes.
    while ((at = cookies->find(name, at)) != std::string::npos) {
        if (at == 0 || (*cookies)[at - 1] == ' ' || (*cookies)[at - 1] == ';') {
            size_t end = cookies->find(';', at);
            if (end == std::string::npos) end = cookies->size();
            const std::string value = cookies->substr(at + name.size(), end - at - name.size());
            const size_t dot = value.find('.');
            // At least one and at most 12 characters before the dot: with the digit check this
            // means std::stoll gets a number, and one that fits in 64 bits.
            if (dot != std::string::npos && dot > 0 && dot <= 12) {
                const std::string expiry = value.substr(0, dot);
                bool digits = true;
                for (const char c : expiry) digits = digits && c >= '0' && c <= '9';
                // The expiry is compared strictly, so a cookie is refused from its expiry second
                // on. The HMAC is computed only for a well-formed expiry still in the future.
                if (digits && std::stoll(expiry) > nowSeconds && SameText(value.substr(dot + 1), Mac(expiry)))
                    return true;
            }
        }
        at += name.size();
    }
    return false;
}

}  // namespace dashboard
