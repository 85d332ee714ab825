// The fixture server: a listener thread per port on 127.0.0.1, a thread per connection,
// one request per connection, answers taken from the route table.
#include "fixture_server/fixture_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <list>
#include <mutex>
#include <thread>

#include "fixture_server/connections.h"
#include "protocol/base64.h"
#include "protocol/report_kinds.h"

namespace fixture {

// Answers HTTP requests on loopback ports from scripted routes, faults included, and records what
// was asked. Listen starts a thread in AcceptLoop, which hands accepted sockets to threads running
// Serve; Serve reads one request head, records it, tells the observer and lets Answer choose a
// route and write the reply. These threads and the public methods share Impl under one mutex, and
// one condition variable wakes both Pause and WaitForRequests. Stop depends on its order: raise
// the flag, join the listeners, shut down and join the connections, then free the TLS contexts.
Route Route::Text(const std::string& path, const std::string& body, const std::string& contentType) {
    Route r;
    r.path = path;
    r.body = body;
    r.contentType = contentType;
    return r;
}

Route Route::Bytes(const std::string& path, const std::string& bytes) {
    Route r;
    r.path = path;
    r.body = bytes;
    return r;
}

// The file is not opened here: one that cannot be opened shows up as a 500 answer to the request.
Route Route::File(const std::string& path, const std::string& fileOnDisk) {
    Route r;
    r.path = path;
    r.bodyFile = fileOnDisk;
    return r;
}

namespace {

// Serve gives up on a head that reaches this size without its blank line. The last read may carry
// it past the limit by almost one 4096-byte buffer.
constexpr size_t kMaxHead = 64 * 1024;
constexpr size_t kPiece = 64 * 1024;
// Answer puts this key and a number into the Location of a redirect chain and HopOf reads it back,
// so a chain's progress travels in the URL and needs no state here.
constexpr const char kHopKey[] = "__hop=";

using Connection = ServedConnection;

// Connection threads read `tls` and `port` through a raw pointer, so a listener must outlive every
// connection it accepted. `tls` is null for plain HTTP.
struct Listener {
    int fd = -1;
    int port = 0;
    SSL_CTX* tls = nullptr;
    std::thread thread;
};

// The count sits beside the route rather than in it, so each AddRoute starts from zero. It changes
// only under the server's lock.
struct StoredRoute {
    Route route;
    int served = 0;  // requests that counted against `limit`
};

// A body being served: memory or an open file.
struct BodySource {
    // Borrowed, unlike `file`, which the destructor closes on every return path of Answer. Copying
    // a BodySource that holds a file would close it twice.
    const std::string* memory = nullptr;
    std::FILE* file = nullptr;
    int64_t size = 0;

    ~BodySource() {
        if (file != nullptr) std::fclose(file);
    }
    // Each call seeks for itself, so nothing depends on where the previous read ended. A short
    // read, as when the file shrank after it was measured, is a failure, because the header has
    // already promised the length.
    bool Read(int64_t offset, size_t length, std::string& out) {
        if (memory != nullptr) {
            out.assign(*memory, static_cast<size_t>(offset), length);
            return true;
        }
        out.resize(length);
        if (fseeko(file, static_cast<off_t>(offset), SEEK_SET) != 0) return false;
        size_t got = std::fread(&out[0], 1, length, file);
        out.resize(got);
        return got == length;
    }
};

std::string Lower(std::string s) {
    // The cast matters: tolower is undefined for negative values, which a plain char above 127 can
    // have.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

const char* Reason(int status) {
    switch (status) {
        case 200: return "OK";
        case 206: return "Partial Content";
        case 302: return "Found";
        case 404: return "Not Found";
        case 414: return "URI Too Long";
        case 416: return "Range Not Satisfiable";
        case 500: return "Internal Server Error";
        default: return "Status";
    }
}

// "bytes=N-" or "bytes=N-M"; false for anything else (then the range is ignored).
bool ParseRange(const std::string& value, int64_t& first, int64_t& last) {
    std::string v = Lower(value);
    if (v.compare(0, 6, "bytes=") != 0) return false;
    size_t dash = v.find('-', 6);
    // A dash right after the equals sign is a suffix range such as "bytes=-500"; it is not
    // supported, so the whole body is sent.
    if (dash == std::string::npos || dash == 6) return false;
    try {
        first = std::stoll(v.substr(6, dash - 6));
        // "bytes=100-" gives first 100 and last -1, which stands for the end of the body;
        // "bytes=100-199" gives 100 and 199. Text that is no number, or is too large, makes stoll
        // throw.
        last = dash + 1 < v.size() ? std::stoll(v.substr(dash + 1)) : -1;
    } catch (...) {
        return false;
    }
    return first >= 0 && (last < 0 || last >= first);
}

int HopOf(const std::string& query) {
    size_t at = query.find(kHopKey);
    if (at == std::string::npos) return 0;
    // sizeof counts the terminating zero, hence the -1. "__hop=2" gives 2, and a value that is not
    // a number gives 0, the same as no key.
    return std::atoi(query.c_str() + at + sizeof(kHopKey) - 1);
}

}  // namespace

// `lock` guards everything below it except `wake`, which stays fixed from construction until the
// destructor closes it. The mutex and the condition variable are mutable so that const methods can
// wait and read.
struct Server::Impl {
    mutable std::mutex lock;
    mutable std::condition_variable changed;  // new request, or stopping
    std::vector<StoredRoute> routes;
    std::vector<Request> requests;
    Connections<Connection> connections;
    std::list<std::unique_ptr<Listener>> listeners;
    RequestObserver observer = nullptr;
    void* observerContext = nullptr;
    bool stopping = false;
    int wake[2] = {-1, -1};

    Impl() {
        if (pipe(wake) != 0) wake[0] = wake[1] = -1;
    }

    // Waits up to `ms`; false when the server stops meanwhile.
    bool Pause(int64_t ms) {
        std::unique_lock<std::mutex> guard(lock);
        // wait_for returns the predicate's value, so a plain timeout gives false, negated to true.
        // A notification for a new request only rechecks `stopping`; the wait then goes on to the
        // same deadline.
        return !changed.wait_for(guard, std::chrono::milliseconds(ms), [this] { return stopping; });
    }
    bool Stopping() {
        std::lock_guard<std::mutex> guard(lock);
        return stopping;
    }

    int Listen(int port, SSL_CTX* tls);
    void AcceptLoop(Listener* listener);
    void Serve(std::shared_ptr<Connection> connection, SSL_CTX* tls, int port);
    // False when the answer was cut off on purpose (or the client went away).
    bool Answer(int fd, SSL* ssl, const Request& request);
};

namespace {

// One connection's byte stream, plain or TLS.
struct Stream {
    int fd;
    SSL* ssl;

    long Read(char* data, size_t size) {
        if (ssl != nullptr) {
            // SSL_read takes an int, hence the cap. End of stream and errors both become -1, since
            // the caller stops reading either way.
            int n = SSL_read(ssl, data, static_cast<int>(std::min<size_t>(size, 1 << 20)));
            return n > 0 ? n : -1;
        }
        ssize_t n = recv(fd, data, size, 0);
        return n > 0 ? static_cast<long>(n) : -1;
    }
    bool Write(const char* data, size_t size) {
        // A send may take only part of the data, and the TLS branch offers at most 1 MiB at a
        // time, so the loop goes on until all is written or a call fails.
        while (size > 0) {
            long n;
            if (ssl != nullptr) {
                n = SSL_write(ssl, data, static_cast<int>(std::min<size_t>(size, 1 << 20)));
            } else {
                n = static_cast<long>(send(fd, data, size, MSG_NOSIGNAL));
            }
            if (n <= 0) return false;
            data += n;
            size -= static_cast<size_t>(n);
        }
        return true;
    }
    bool Write(const std::string& s) { return Write(s.data(), s.size()); }
};

}  // namespace

int Server::Impl::Listen(int port, SSL_CTX* tls) {
    int boundPort = 0;
    const int fd = ListenOnLoopback(port, boundPort);
    if (fd < 0) return -1;
    auto listener = std::make_unique<Listener>();
    listener->fd = fd;
    listener->port = boundPort;
    listener->tls = tls;
    Listener* raw = listener.get();
    int bound = raw->port;
    std::lock_guard<std::mutex> guard(lock);
    // Stop has already taken the list of listeners, so one added now would never be joined, and
    // destroying a joinable std::thread ends the process.
    if (stopping) {
        close(fd);
        if (tls != nullptr) SSL_CTX_free(tls);
        return -1;
    }
    // Moving the unique_ptr into the list does not move the Listener itself, so `raw` stays valid
    // for the thread.
    raw->thread = std::thread([this, raw] { AcceptLoop(raw); });
    listeners.push_back(std::move(listener));
    return bound;
}

void Server::Impl::AcceptLoop(Listener* listener) {
    AcceptUntilWoken(listener->fd, wake[0], [this, listener](int fd) {
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        auto connection = std::make_shared<Connection>();
        connection->fd = fd;
        std::lock_guard<std::mutex> guard(lock);
        if (stopping) {
            close(fd);
            return false;
        }
        // Start needs the lock held here. The lambda's shared_ptr keeps the connection alive for
        // its thread even after the list has dropped it.
        connections.Start(connection, [this, connection, listener] { Serve(connection, listener->tls, listener->port); });
        return true;
    });
}

// Runs on the connection's own thread, TLS handshake included, so a client that stalls holds up
// neither the accept loop nor other connections.
void Server::Impl::Serve(std::shared_ptr<Connection> connection, SSL_CTX* tls, int port) {
    int fd = connection->fd;
    SSL* ssl = nullptr;
    if (tls != nullptr) {
        ssl = SSL_new(tls);
        // SSL_set_fd does not make the session own the socket, so SSL_free leaves it open for
        // whoever joins this thread to close.
        SSL_set_fd(ssl, fd);
        if (SSL_accept(ssl) != 1) {  // the client refused our certificate, or went away
            SSL_free(ssl);
            ERR_clear_error();
            shutdown(fd, SHUT_RDWR);
            connection->done = true;
            return;
        }
    }
    Stream stream{fd, ssl};
    bool clean = true;
    std::string head;
    char buffer[4096];
    size_t end;
    // The search runs before the size check, so a head completed by the last read is still
    // accepted. After a failed read `end` is npos, and the connection closes without a record or
    // an answer.
    while ((end = head.find("\r\n\r\n")) == std::string::npos && head.size() < kMaxHead) {
        long n = stream.Read(buffer, sizeof buffer);
        if (n <= 0) break;
        head.append(buffer, static_cast<size_t>(n));
    }
    if (end != std::string::npos) {
        Request request;
        request.tls = tls != nullptr;
        request.port = port;
        size_t lineEnd = head.find("\r\n");
        std::string line = head.substr(0, lineEnd);
        size_t sp1 = line.find(' ');
        size_t sp2 = line.find(' ', sp1 == std::string::npos ? 0 : sp1 + 1);
        if (sp1 != std::string::npos && sp2 != std::string::npos) {
            request.method = line.substr(0, sp1);
            std::string target = line.substr(sp1 + 1, sp2 - sp1 - 1);
            size_t q = target.find('?');
            request.path = target.substr(0, q);
            if (q != std::string::npos) request.query = target.substr(q + 1);
            size_t at = lineEnd + 2;
            // `end` is where the last header line stops, so each search for a line break succeeds
            // by then at the latest. If Range is repeated, the last one wins.
            while (at < end) {
                size_t next = head.find("\r\n", at);
                std::string header = head.substr(at, next - at);
                size_t colon = header.find(':');
                if (colon != std::string::npos && Lower(header.substr(0, colon)) == "range") {
                    size_t v = header.find_first_not_of(" \t", colon + 1);
                    request.range = v == std::string::npos ? "" : header.substr(v);
                }
                at = next + 2;
            }
            RequestObserver notify;
            void* context;
            {
                std::lock_guard<std::mutex> guard(lock);
                // Recorded before the answer is written, so a test that has received its reply
                // will find the request in the list.
                requests.push_back(request);
                notify = observer;
                context = observerContext;
            }
            changed.notify_all();
            // Called without the lock, so the observer may use methods such as AddRoute or
            // Requests. It must not call Stop, which would join this very thread.
            if (notify != nullptr) notify(request, context);
            clean = Answer(fd, ssl, request);
        }
    }
    if (ssl != nullptr) {
        if (clean) SSL_shutdown(ssl);  // a scripted break ends without close_notify
        SSL_free(ssl);
        ERR_clear_error();
    }
    // Only a shutdown: the descriptor is closed after the join. Closing it here would let the
    // number be reused while the list still holds it, and ShutDownAll could then hit a stranger's
    // socket.
    shutdown(fd, SHUT_RDWR);
    // Must stay last: Start joins finished threads while holding the lock, so a thread that took
    // the lock after this would deadlock.
    connection->done = true;
}

// The order of the checks decides which behaviour wins when a route sets several: target limit,
// drop, delay, header drip, endless body, redirect, then the ordinary body. A route with both
// dropConnection and delayMs, for example, closes at once.
bool Server::Impl::Answer(int fd, SSL* ssl, const Request& request) {
    Stream stream{fd, ssl};
    Route route;
    bool found = false;
    bool apply = false;
    int hop = HopOf(request.query);
    {
        std::lock_guard<std::mutex> guard(lock);
        for (StoredRoute& stored : routes) {
            const Route& r = stored.route;
            if (r.path != request.path) continue;
            if (!r.queryContains.empty() && request.query.find(r.queryContains) == std::string::npos) continue;
            // Copied, so that ClearRoutes can run during a long answer and the lock is not held
            // while sending.
            route = r;
            found = true;
            // Later hops are not counted against `limit`, so a chain uses up one request however
            // long it is. With limit 1 and redirectHops 3, all three redirects are still sent.
            if (hop > 0 && r.redirectHops > 0) {
                apply = true;  // a hop of a chain already under way
            } else {
                apply = r.limit < 0 || stored.served < r.limit;
                if (apply) ++stored.served;
            }
            break;
        }
    }
    // `apply` is still false here, so the page passes through the plain copy below, which keeps
    // its status and body.
    if (!found) {
        route = Route::Text(request.path, "<html><body><h1>404 Not Found</h1></body></html>\n", "text/html");
        route.status = 404;
    }
    // The added 1 is the '?': path "/a" with query "x=1" makes 6 bytes. This comes before the
    // plain copy below, which would reset maxTargetBytes.
    const size_t target = request.path.size() + (request.query.empty() ? 0 : 1 + request.query.size());
    if (route.maxTargetBytes >= 0 && target > static_cast<size_t>(route.maxTargetBytes)) {
        stream.Write("HTTP/1.1 414 URI Too Long\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        return true;
    }
    if (!apply) {
        // Copying only these fields leaves each behaviour at its default. A new field of the plain
        // answer has to be added here, or it is lost once `limit` is used up.
        Route plain = Route();
        plain.path = route.path;
        plain.body = route.body;
        plain.bodyFile = route.bodyFile;
        plain.contentType = route.contentType;
        plain.status = route.status;
        route = plain;
    }
    if (route.dropConnection) return false;
    if (route.delayMs > 0 && !Pause(route.delayMs)) return false;

    if (route.headerDripMs > 0) {
        if (!stream.Write("HTTP/1.1 200 OK\r\n")) return false;
        for (int n = 0;; ++n) {
            if (!Pause(route.headerDripMs) || !stream.Write("X-Drip-" + std::to_string(n) + ": 1\r\n")) return false;
        }
    }
    if (route.endlessBody) {
        std::string head = "HTTP/1.1 200 OK\r\nContent-Type: " + route.contentType + "\r\n";
        head += route.chunked ? std::string("Transfer-Encoding: chunked\r\n")
                              : "Content-Length: " + std::to_string(route.announcedLength) + "\r\n";
        if (!stream.Write(head + "Connection: close\r\n\r\n")) return false;
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", kPiece);
        const std::string piece(kPiece, 'x');
        // Ends when the client goes away or the server stops (its sockets are shut down).
        for (;;) {
            if (route.chunked && !stream.Write(size)) return false;
            if (!stream.Write(piece) || (route.chunked && !stream.Write("\r\n"))) return false;
        }
    }

    if (route.redirectHops > 0) {
        // With redirectHops 3, the first request has hop 0 and is sent to __hop=1, that one to
        // __hop=2, and hop 2 gets redirectTo, since 2 + 1 is not below 3.
        std::string location = hop + 1 < route.redirectHops
                                   ? route.path + "?" + kHopKey + std::to_string(hop + 1)
                                   : route.redirectTo;
        stream.Write("HTTP/1.1 302 Found\r\nLocation: " + location +
                     "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        return true;
    }

    BodySource source;
    if (!route.bodyFile.empty()) {
        source.file = std::fopen(route.bodyFile.c_str(), "rb");
        if (source.file == nullptr || fseeko(source.file, 0, SEEK_END) != 0) {
            stream.Write("HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            return true;
        }
        source.size = static_cast<int64_t>(ftello(source.file));
    } else {
        // Points into the local copy of the route, which is declared before `source` and so
        // outlives it.
        source.memory = &route.body;
        source.size = static_cast<int64_t>(route.body.size());
    }

    int status = route.status;
    int64_t first = 0;
    int64_t last = source.size - 1;
    std::string extra;
    int64_t rangeFirst = 0, rangeLast = -1;
    if (status == 200 && !route.ignoreRange && !request.range.empty() &&
        ParseRange(request.range, rangeFirst, rangeLast)) {
        // The first position must lie inside the body, so an empty body refuses every range that
        // parses.
        if (rangeFirst >= source.size) {
            stream.Write("HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" +
                         std::to_string(source.size) + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            return true;
        }
        status = 206;
        first = rangeFirst;
        // An end beyond the body is cut to it: for 1000 bytes, "bytes=900-1999" gives last 999,
        // length 100 and "Content-Range: bytes 900-999/1000".
        if (rangeLast >= 0 && rangeLast < last) last = rangeLast;
        extra = "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                std::to_string(source.size) + "\r\n";
    }
    int64_t length = last - first + 1;
    std::string header = "HTTP/1.1 " + std::to_string(status) + " " + Reason(status) + "\r\n" +
                         "Content-Type: " + route.contentType + "\r\n" + extra;
    // announcedLength changes only the header; the loop below still sends `length` bytes. With
    // chunked coding it is not used.
    header += route.chunked ? "Transfer-Encoding: chunked\r\n"
                            : "Content-Length: " +
                                  std::to_string(route.announcedLength >= 0 ? route.announcedLength : length) + "\r\n";
    header += "Connection: close\r\n\r\n";
    if (!stream.Write(header)) return false;
    if (request.method == "HEAD") return true;

    size_t piece = kPiece;
    if (route.bytesPerSecond > 0) {
        // About a twentieth of a second's data per piece, so pacing is smooth: 1000 bytes per
        // second gives 50-byte pieces. Rates below 20 would give 0, hence the minimum of 1.
        piece = static_cast<size_t>(std::max<int64_t>(1, std::min<int64_t>(kPiece, route.bytesPerSecond / 20)));
    }
    auto started = std::chrono::steady_clock::now();
    int64_t sent = 0;
    bool paused = false;
    std::string data;
    while (sent < length) {
        int64_t want = std::min<int64_t>(static_cast<int64_t>(piece), length - sent);
        // Cutting the piece makes `sent` land exactly on the break point, where the next round
        // finds `want` at 0 and returns false.
        if (route.breakAfterBytes >= 0) want = std::min(want, route.breakAfterBytes - sent);
        if (route.pauseAfterBytes >= 0 && !paused) {
            // The equality can be relied on because the line below cuts pieces so that they end
            // exactly here. The check comes before the break test, so when both points are equal
            // the pause happens first. 0 pauses between header and body.
            if (sent == route.pauseAfterBytes) {
                paused = true;
                if (!Pause(route.pauseMs)) return false;
                continue;
            }
            if (sent < route.pauseAfterBytes) want = std::min(want, route.pauseAfterBytes - sent);
        }
        if (want <= 0) return false;  // the scripted break: close with the body unfinished
        if (!source.Read(first + sent, static_cast<size_t>(want), data)) return false;
        if (route.chunked) {
            char size[32];
            std::snprintf(size, sizeof size, "%zx\r\n", data.size());
            if (!stream.Write(size) || !stream.Write(data) || !stream.Write("\r\n")) return false;
        } else if (!stream.Write(data)) {
            return false;
        }
        sent += want;
        if (route.bytesPerSecond > 0) {
            // Due times count from the start of the body, not from the last piece, so late
            // wake-ups do not add up. At 1000 bytes per second, 150 bytes are due at 150 ms.
            auto due = started + std::chrono::milliseconds(sent * 1000 / route.bytesPerSecond);
            auto now = std::chrono::steady_clock::now();
            if (due > now && !Pause(std::chrono::duration_cast<std::chrono::milliseconds>(due - now).count())) return false;
        }
    }
    // Catches a break point equal to the body's length, where the loop ends before seeing it.
    // Returning false omits the final chunk and the TLS close_notify.
    if (route.breakAfterBytes >= 0 && route.breakAfterBytes <= sent) return false;
    return !route.chunked || stream.Write("0\r\n\r\n");
}

// The setting applies to the whole process. Plain sends pass MSG_NOSIGNAL, but SSL_write has no
// such flag.
Server::Server() : m_impl(std::make_unique<Impl>()) {
    // A client that goes away mid-answer must not end the process.
    signal(SIGPIPE, SIG_IGN);
}

// The pipe is closed only after Stop has joined the accept threads, which poll its read end.
Server::~Server() {
    Stop();
    if (m_impl->wake[0] >= 0) close(m_impl->wake[0]);
    if (m_impl->wake[1] >= 0) close(m_impl->wake[1]);
}

int Server::ListenHttp(int port) { return m_impl->Listen(port, nullptr); }

int Server::ListenHttps(const std::string& certFile, const std::string& keyFile, int port) {
    SSL_CTX* tls = SSL_CTX_new(TLS_server_method());
    if (tls == nullptr) return -1;
    if (SSL_CTX_use_certificate_chain_file(tls, certFile.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(tls, keyFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(tls) != 1) {
        SSL_CTX_free(tls);
        ERR_clear_error();
        return -1;
    }
    return m_impl->Listen(port, tls);
}

void Server::AddRoute(const Route& route) {
    std::lock_guard<std::mutex> guard(m_impl->lock);
    m_impl->routes.push_back(StoredRoute{route, 0});
}

void Server::ClearRoutes() {
    std::lock_guard<std::mutex> guard(m_impl->lock);
    m_impl->routes.clear();
}

std::vector<Request> Server::Requests() const {
    std::lock_guard<std::mutex> guard(m_impl->lock);
    return m_impl->requests;
}

size_t Server::RequestCount() const {
    std::lock_guard<std::mutex> guard(m_impl->lock);
    return m_impl->requests.size();
}

void Server::ClearRequests() {
    std::lock_guard<std::mutex> guard(m_impl->lock);
    m_impl->requests.clear();
}

bool Server::WaitForRequests(size_t count, int timeoutMs) const {
    std::unique_lock<std::mutex> guard(m_impl->lock);
    // Counts what is in the list now, so ClearRequests starts the count again. Stop's notification
    // does not end this wait; only the count or the timeout does.
    return m_impl->changed.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                                    [this, count] { return m_impl->requests.size() >= count; });
}

// Serve copies both values before it calls, so an earlier observer may still be running after this
// returns, and its context must stay valid until then.
void Server::SetObserver(RequestObserver observer, void* context) {
    std::lock_guard<std::mutex> guard(m_impl->lock);
    m_impl->observer = observer;
    m_impl->observerContext = context;
}

void Server::Stop() {
    std::list<std::unique_ptr<Listener>> listeners;
    std::list<std::shared_ptr<Connection>> connections;
    {
        std::lock_guard<std::mutex> guard(m_impl->lock);
        if (m_impl->stopping) return;
        // Set under the lock, so a thread in Pause cannot miss it between testing the flag and
        // going to sleep.
        m_impl->stopping = true;
        listeners.swap(m_impl->listeners);
        if (m_impl->wake[1] >= 0) {
            char byte = 1;
            // Nobody reads this byte, so the pipe stays readable and the one write wakes every
            // listener.
            [[maybe_unused]] ssize_t n = write(m_impl->wake[1], &byte, 1);
        }
    }
    m_impl->changed.notify_all();
    for (auto& listener : listeners) {
        if (listener->thread.joinable()) listener->thread.join();
        close(listener->fd);
    }
    {
        // No listener runs any more, so the connection list no longer grows.
        std::lock_guard<std::mutex> guard(m_impl->lock);
        connections = m_impl->connections.ShutDownAll();
    }
    // Without the lock, because the threads being joined may still need it in Serve, Answer or
    // Pause.
    Connections<Connection>::JoinAndClose(connections);
    // Only now: a connection accepted just before the stop may still have been making its
    // TLS session from its listener's context.
    for (auto& listener : listeners) {
        if (listener->tls != nullptr) SSL_CTX_free(listener->tls);
    }
}

namespace {

// A report value as the stub sent it: its %XX escapes undone (the stub escapes everything but
// RFC 3986's unreserved characters, so nothing else needs undoing).
std::string Unescaped(const std::string& value) {
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '%' && i + 2 < value.size() && std::isxdigit(static_cast<unsigned char>(value[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(value[i + 2]))) {
            out += static_cast<char>(std::stoi(value.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += value[i];
        }
    }
    return out;
}

}  // namespace

std::string DescribeRequest(const Request& request) {
    std::string line;
    const std::string action = std::string(report_key::kAction) + "=";
    if (request.query.find(action + report_key::kActionValue) != std::string::npos) {
        line = "REPORT";
        size_t at = 0;
        const ReportKindInfo& urlError = ReportKindInfoOf(ReportKind::UrlError);
        const bool base64Message = urlError.errorMessage == ErrorMessageForm::Base64 &&
                                   request.query.find(std::string(report_key::kReason) + "=" + urlError.reason) !=
                                       std::string::npos;
        const std::string errorMessage = std::string(report_key::kErrorMessage) + "=";
        while (at <= request.query.size()) {
            size_t amp = request.query.find('&', at);
            std::string pair = request.query.substr(at, amp == std::string::npos ? std::string::npos : amp - at);
            if (pair.compare(0, action.size(), action) != 0) {
                line += " " + pair;
                if (base64Message && pair.compare(0, errorMessage.size(), errorMessage) == 0) {
                    std::string message;
                    if (!DecodeBase64(Unescaped(pair.substr(errorMessage.size())), message)) message = "not Base64";
                    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
                    for (char& c : message) {
                        if (c == '\n' || c == '\r') c = ' ';
                    }
                    line += " (" + message + ")";
                }
            }
            if (amp == std::string::npos) break;
            at = amp + 1;
        }
        line += request.tls ? " [https]" : " [http]";
        return line;
    }
    line = request.method + " " + request.path;
    if (!request.query.empty()) line += "?" + request.query;
    if (!request.range.empty()) line += " range=" + request.range;
    line += request.tls ? " [https]" : " [http]";
    return line;
}

}  // namespace fixture
