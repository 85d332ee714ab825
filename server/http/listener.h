// The HTTP/1.1 listener: accepts connections (plain or TLS), reads GET and small POST requests
// within fixed limits and hands each to one handler. A connection gets a thread of its own while
// it lives; their number is capped overall and per peer address.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace http {

struct Request {
    std::string method;
    std::string target;  // as sent: path and query
    std::string path;    // before '?'
    std::string query;   // after '?', not decoded
    std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
    std::string body;
    std::string peer;  // the client's address, for the limits only; never stored or logged
    bool tls = false;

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
    int headMs = 10000;             // a request's head must arrive within this
    int maxRequestsPerConnection = 1000;
    size_t maxConnections = 1024;
    size_t maxConnectionsPerPeer = 64;
};

using Handler = std::function<Response(const Request&)>;
// Called after every answer written, also for requests refused before the handler saw them
// (then `request` holds what could be read).
using Observer = std::function<void(const Request& request, const Response& response, double milliseconds)>;

class Listener {
public:
    Listener(Handler handler, Observer observer, Limits limits = Limits());
    ~Listener();  // Stop()
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // Binds ADDRESS:PORT (IPv4 or [IPv6]; port 0: an ephemeral one) and starts accepting at once.
    // With certFile and keyFile set, it speaks TLS (the certificate file may hold a chain).
    // Returns the bound port, or -1 with `error` set.
    int Listen(const std::string& address, int port, const std::string& certFile, const std::string& keyFile,
               std::string& error);

    // Stops accepting, ends idle connections, waits for requests being handled to be answered.
    void Stop();
    size_t OpenConnections() const;

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

// "ADDRESS:PORT", "[ADDRESS]:PORT" or ":PORT" (all addresses); false when it does not parse.
bool SplitHostPort(const std::string& text, std::string& host, int& port);

const char* StatusText(int status);

}  // namespace http
