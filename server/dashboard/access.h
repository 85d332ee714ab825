// Who may see the dashboard: a client that sends the token (Authorization: Bearer), or a browser
// that signed in once with it and holds the cookie it got then. The cookie carries its expiry and
// an HMAC of it under the token, so every process that knows the token accepts it and none keeps
// state; a new token ends every cookie made under the old one.
#pragma once

#include <cstdint>
#include <string>

#include "http/listener.h"

namespace dashboard {

constexpr char kCookieName[] = "stub_dashboard";

class Access {
public:
    // Reads the token (surrounding white space dropped; at least 16 characters) from a file only
    // its owner may read: one open to the group or the world is refused. The token never appears
    // in a message.
    bool LoadToken(const std::string& path, std::string& error);
    bool Enabled() const { return !m_token.empty(); }

    bool TokenMatches(const std::string& candidate) const;
    bool Authorized(const http::Request& request, int64_t nowSeconds) const;
    // The Set-Cookie value for a browser that signed in now.
    std::string MakeCookie(int64_t nowSeconds, bool secure) const;

private:
    std::string Mac(const std::string& expiry) const;
    std::string m_token;
};

}  // namespace dashboard
