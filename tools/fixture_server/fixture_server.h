// Scriptable HTTP/HTTPS server on 127.0.0.1 for the tests, the benchmark and the demo,
// and the test certificates it (and its clients) use.
//
//   fixture::Server server;
//   int port = server.ListenHttp();                       // ephemeral port on 127.0.0.1
//   server.AddRoute(fixture::Route::Text("/a/client.php", "{...}"));
//   fixture::Route file = fixture::Route::Bytes("/setup.exe", bytes);
//   file.breakAfterBytes = 1000; file.limit = 1;           // only the first request breaks
//   server.AddRoute(file);
//   ... server.WaitForRequests(2, 10000); server.Requests() ...
//
// Hostile answers: stall after N bytes (pauseAfterBytes with a long pauseMs), accept and
// stay silent (a long delayMs), drip headers (headerDripMs), an endless body (endlessBody,
// chunked or under a huge announcedLength), a redirect to another scheme (redirectTo holding
// a whole URL such as "ftp://127.0.0.1:21/x").
//
// Every connection carries one request and is closed after the answer, so each
// request is recorded once, in arrival order. Paths without a route get a 404 page.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace fixture {

// One scripted answer. A request matches when its path equals `path` and, if
// `queryContains` is not empty, its raw query holds that text; the first
// matching route in insertion order answers.
struct Route {
    std::string path;
    std::string queryContains;

    // Body: `body` bytes, or the file at `bodyFile` (read when the request
    // arrives, streamed in pieces) when that is not empty.
    std::string body;
    std::string bodyFile;
    std::string contentType = "application/octet-stream";
    int status = 200;  // ranges are honoured only for 200

    // Behaviours. They apply to the first `limit` matching requests (-1: to all);
    // later requests get the plain answer (status, body and ranges as above).
    int delayMs = 0;                // wait before the status line
    bool chunked = false;           // no Content-Length: chunked transfer coding
    bool ignoreRange = false;       // answer 200 with the whole body whatever Range says
    int64_t breakAfterBytes = -1;   // close the connection after this many body bytes
    bool dropConnection = false;    // close the connection without any answer
    int redirectHops = 0;           // answer with N 302 redirects, the last to `redirectTo`
    std::string redirectTo;         // path (with query, if any) the last hop points to
    int64_t pauseAfterBytes = -1;   // after this many body bytes, wait pauseMs once
    int pauseMs = 0;
    int64_t bytesPerSecond = 0;     // pace the body (0: as fast as the socket takes it)
    int headerDripMs = 0;           // status line, then one more header line every N ms, never ending
    bool endlessBody = false;       // body bytes for ever (chunked, or under announcedLength)
    int64_t announcedLength = -1;   // Content-Length sent instead of the body's own (-1: the real one)
    int limit = -1;
    // A server's limit: a longer request target (path and query) gets 414, whatever `limit`
    // says (-1: no limit). The request is recorded all the same.
    int64_t maxTargetBytes = -1;

    static Route Text(const std::string& path, const std::string& body,
                      const std::string& contentType = "application/json");
    static Route Bytes(const std::string& path, const std::string& bytes);
    static Route File(const std::string& path, const std::string& fileOnDisk);
};

struct Request {
    std::string method;
    std::string path;   // without the query
    std::string query;  // raw text after '?', empty when none
    std::string range;  // value of the Range header, empty when none
    bool tls = false;   // arrived on an HTTPS listener
    int port = 0;       // listener port
};

class Server {
public:
    Server();
    ~Server();  // stops and joins everything
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Listens on 127.0.0.1:port (0: an ephemeral port). Returns the bound port,
    // or -1 on failure. May be called several times; all listeners share the routes.
    int ListenHttp(int port = 0);
    // As ListenHttp, speaking TLS with the PEM certificate (chain) and key files.
    int ListenHttps(const std::string& certFile, const std::string& keyFile, int port = 0);

    // Routes may be added or replaced while the server runs.
    void AddRoute(const Route& route);
    void ClearRoutes();

    std::vector<Request> Requests() const;
    size_t RequestCount() const;
    void ClearRequests();
    // True once at least `count` requests have arrived; false after timeoutMs.
    bool WaitForRequests(size_t count, int timeoutMs) const;

    // Called (on the connection's thread) for each request as it arrives.
    using RequestObserver = void (*)(const Request& request, void* context);
    void SetObserver(RequestObserver observer, void* context);

    // Closes the listeners and every open connection; idempotent.
    void Stop();

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

// PEM files written by MakeTestCertificates (full paths).
struct TestCertificates {
    std::string caKey, caCert;                 // test CA
    std::string serverKey, serverCert;         // for 127.0.0.1 / localhost, signed by the test CA
    std::string serverChain;                   // serverCert followed by caCert
    std::string wrongHostKey, wrongHostCert;   // chain signed by the test CA, for a name that is not ours
    std::string selfSignedKey, selfSignedCert; // self-signed, for 127.0.0.1 / localhost
};

// Generates fresh keys and certificates into `folder` (which must exist):
// ca.key ca.pem server.key server.pem server-chain.pem wronghost.key wronghost.pem
// selfsigned.key selfsigned.pem. False (with `error` set) on failure.
bool MakeTestCertificates(const std::string& folder, TestCertificates& out, std::string* error = nullptr);

// One line describing a request, e.g. for the executable's output:
// "GET /a/client.php?p=win10 range=bytes=100-" and for event reports
// "REPORT res=failed reason=urlerror errid=6 sessionid=s1 url=u1 errmsg=YWJj (abc) v=1.6".
std::string DescribeRequest(const Request& request);

}  // namespace fixture
