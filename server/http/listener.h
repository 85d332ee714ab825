// The HTTP/1.1 listener: accepts connections (plain or TLS), reads GET and small POST requests
// within fixed limits and hands each to one handler. Waiting connections cost no thread: accepts,
// TLS handshakes and request heads are read by a fixed set of threads on one epoll set, and only
// a complete request takes one of a bounded number of handler slots.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace http {

struct Metrics;

struct Request {
    std::string method;
    std::string target;  // as sent: path and query
    std::string path;    // before '?'
    std::string query;   // after '?', not decoded
    std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
    std::string body;
    // The client's address (behind a trusted proxy, the one it forwarded), for the limits only;
    // never stored or logged.
    std::string peer;
    bool tls = false;
    bool admin = false;  // came in on the listener for the dashboard and /metrics alone

    const std::string* Header(const std::string& lowerName) const;
};

struct Response {
    int status = 200;
    std::string contentType = "text/plain; charset=utf-8";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    // Close the connection without any answer: for a client that would take any answer as a
    // delivered report while its row could not be stored.
    bool drop = false;
    bool close = false;
    // Free text for the request log line (no user data).
    std::string note;
};

struct Limits {
    size_t maxRequestLine = 8192;   // longer: 414
    size_t maxHeaderBytes = 16384;  // whole header section, longer: 431
    size_t maxHeaderCount = 64;     // more: 431
    size_t maxBody = 4096;          // longer: 413
    int idleMs = 5000;              // a kept-alive connection waits this long for its next request
    int headMs = 10000;             // a request (TLS handshake, head and body) must arrive within this
    int writeMs = 10000;            // an answer the client does not take within this ends the connection
    int maxRequestsPerConnection = 1000;
    // At the cap a new connection pushes out the one that has waited longest for a complete head.
    size_t maxConnections = 1024;
    size_t maxConnectionsPerPeer = 64;
    size_t handlerThreads = 256;  // requests handled at once (a report waits for its commit)
    size_t loopThreads = 4;       // threads beside them that only accept and read, whatever handlers do
    // Peers whose X-Forwarded-For names the client: CIDR ("10.0.0.0/8", "::1/128") or one address.
    std::vector<std::string> trustedProxies;
};

using Handler = std::function<Response(const Request&)>;
// Called after every answer written, also for requests refused before the handler saw them
// (then `request` holds what could be read).
using Observer = std::function<void(const Request& request, const Response& response, double milliseconds)>;
// Lines about connections for the log (never with an address).
using LogSink = std::function<void(const std::string& line)>;

class Listener {
public:
    // `metrics` (may be null) gets the connection gauges and counters.
    Listener(Handler handler, Observer observer, Limits limits = Limits(), Metrics* metrics = nullptr,
             LogSink log = LogSink());
    ~Listener();  // Stop()
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // Binds ADDRESS:PORT (IPv4 or [IPv6]; port 0: an ephemeral one) and starts accepting at once.
    // With certFile and keyFile set, it speaks TLS (the certificate file may hold a chain).
    // `admin`: requests from here are marked so. Returns the bound port, or -1 with `error` set.
    int Listen(const std::string& address, int port, const std::string& certFile, const std::string& keyFile,
               std::string& error, bool admin = false);

    // Reads the TLS certificates and keys again where their files changed; handshakes under way
    // keep the old ones. Returns a line for the log per change, empty when nothing changed.
    std::vector<std::string> ReloadCertificates();

    // Stops accepting, ends idle connections, waits for requests being handled to be answered.
    void Stop();
    size_t OpenConnections() const;

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

// "ADDRESS:PORT", "[ADDRESS]:PORT" or ":PORT" (all addresses); false when it does not parse.
bool SplitHostPort(const std::string& text, std::string& host, int& port);

// An address range: "ADDRESS/BITS" or one address, IPv4 or IPv6.
class AddressRange {
public:
    bool Parse(const std::string& text);
    bool Contains(const std::string& address) const;

private:
    int m_family = 0;
    unsigned char m_bytes[16] = {};
    int m_bits = 0;
};

// The client behind trusted proxies: the right-most address of X-Forwarded-For (after `peer`
// itself) that is not one of them; `peer` when it is not trusted or names no one.
std::string ForwardedClient(const std::string& peer, const std::vector<std::string>& forwardedFor,
                            const std::vector<AddressRange>& trusted);

const char* StatusText(int status);

}  // namespace http
