// A forward proxy on 127.0.0.1 for the tests: requests in absolute form ("GET http://...") are
// forwarded, CONNECT opens a tunnel, and an optional challenge asks for proxy authentication.
// It reaches loopback targets only and records every request that came to it.
//
//   fixture::ForwardProxy proxy;
//   int port = proxy.Listen();
//   proxy.RequireAuthorization("NTLM");   // optional: 407 until the client authenticates
//   ... proxy.Requests() ...
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace fixture {

struct ProxyRequest {
    std::string method;         // "GET", "CONNECT", ...
    std::string target;         // as sent: "http://127.0.0.1:8080/a?b" or "127.0.0.1:8443"
    std::string authorization;  // the Proxy-Authorization value, empty when none
    std::string user;           // the user name of a completed NTLM handshake, else empty
    int status = 0;             // the proxy's own answer: 407, 502, 200 for a tunnel; 0 when forwarded
};

class ForwardProxy {
public:
    ForwardProxy();
    ~ForwardProxy();  // stops and joins everything
    ForwardProxy(const ForwardProxy&) = delete;
    ForwardProxy& operator=(const ForwardProxy&) = delete;

    // Listens on 127.0.0.1:port (0: an ephemeral port); the bound port, or -1.
    int Listen(int port = 0);

    // Requests without credentials of this scheme ("NTLM", "Negotiate", "Basic") get 407 with
    // "Proxy-Authenticate: <scheme>" on a connection kept open for the next try. NTLM is taken
    // through its handshake (a challenge for the client's first message; its answer is accepted
    // and its user name recorded). Empty (the default): no challenge.
    void RequireAuthorization(const std::string& scheme);

    std::vector<ProxyRequest> Requests() const;
    void ClearRequests();

    // Closes the listener and every open connection; idempotent.
    void Stop();

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

}  // namespace fixture
