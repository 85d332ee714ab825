// The HTTP/1.1 listener: a fixed set of threads on one epoll set (one-shot events, so a
// connection is with one thread at a time), a bounded number of them in handlers at once, and a
// sweeper that ends connections past their deadline. No thread is started per connection, so a process without
// threads or descriptors to spare refuses one connection at a time and goes on.
#include "http/listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <deque>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "http/metrics.h"

namespace http {

// Accepts TCP connections, plain or TLS, parses size-limited HTTP/1.x requests and writes back
// what the handler returns. Listen binds a socket and starts AcceptLoop on its own thread;
// AcceptLoop checks the connection caps and starts a detached Serve thread, which loops over
// ReadRequest, handler, Serialize and observer until the connection should close. The mutex in
// Impl guards the socket list, open descriptors and connection counts that these threads share.
// Finish must run once for each admitted connection, because Stop waits for the count to reach
// zero before it frees the TLS contexts.
const std::string* Request::Header(const std::string& lowerName) const {
    for (const auto& header : headers)
        if (header.first == lowerName) return &header.second;
    return nullptr;
}

const char* StatusText(int status) {
    switch (status) {
        case 200: return "OK";
        case 204: return "No Content";
        case 302: return "Found";
        case 303: return "See Other";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 408: return "Request Timeout";
        case 411: return "Length Required";
        case 413: return "Content Too Large";
        case 414: return "URI Too Long";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 503: return "Service Unavailable";
        default: return "Status";
    }
}

// The separator is the last colon, or the one right after ']' for a bracketed address. For
// "[::1]:8080" close is 4, so host becomes "::1" and the digits start at index 6. host may already
// be overwritten when the result is false.
bool SplitHostPort(const std::string& text, std::string& host, int& port) {
    size_t colon;
    if (!text.empty() && text[0] == '[') {
        const size_t close = text.find(']');
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') return false;
        host = text.substr(1, close - 1);
        colon = close + 1;
    } else {
        colon = text.rfind(':');
        if (colon == std::string::npos) return false;
        host = text.substr(0, colon);
        if (host.find(':') != std::string::npos) return false;  // IPv6 needs brackets
    }
    const std::string digits = text.substr(colon + 1);
    if (digits.empty() || digits.size() > 5) return false;
    for (char c : digits)
        if (c < '0' || c > '9') return false;
    port = std::stoi(digits);
    return port <= 65535;
}

namespace {

// Text to bytes; an IPv4-mapped IPv6 address counts as its IPv4 one.
bool ParseAddress(const std::string& text, int& family, unsigned char bytes[16]) {
    in6_addr six{};
    if (::inet_pton(AF_INET, text.c_str(), bytes) == 1) {
        family = AF_INET;
        return true;
    }
    if (::inet_pton(AF_INET6, text.c_str(), &six) == 1) {
        if (IN6_IS_ADDR_V4MAPPED(&six)) {
            std::memcpy(bytes, six.s6_addr + 12, 4);
            family = AF_INET;
        } else {
            std::memcpy(bytes, six.s6_addr, 16);
            family = AF_INET6;
        }
        return true;
    }
    return false;
}

std::string Trim(const std::string& text) {
    size_t begin = 0, end = text.size();
    while (begin < end && (text[begin] == ' ' || text[begin] == '\t')) ++begin;
    while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
    return text.substr(begin, end - begin);
}

}  // namespace

bool AddressRange::Parse(const std::string& text) {
    const size_t slash = text.find('/');
    const std::string address = text.substr(0, slash);
    if (!ParseAddress(address, m_family, m_bytes)) return false;
    const int most = m_family == AF_INET ? 32 : 128;
    m_bits = most;
    if (slash != std::string::npos) {
        const std::string digits = text.substr(slash + 1);
        if (digits.empty() || digits.size() > 3 || digits.find_first_not_of("0123456789") != std::string::npos)
            return false;
        m_bits = std::stoi(digits);
        // A mapped address keeps its IPv6 prefix length: ::ffff:10.0.0.0/104 is 10.0.0.0/8.
        if (m_family == AF_INET && address.find(':') != std::string::npos) m_bits -= 96;
        if (m_bits < 0 || m_bits > most) return false;
    }
    return true;
}

bool AddressRange::Contains(const std::string& address) const {
    int family = 0;
    unsigned char bytes[16];
    if (m_family == 0 || !ParseAddress(address, family, bytes) || family != m_family) return false;
    const int whole = m_bits / 8, rest = m_bits % 8;
    if (std::memcmp(bytes, m_bytes, static_cast<size_t>(whole)) != 0) return false;
    if (rest == 0) return true;
    const unsigned char mask = static_cast<unsigned char>(0xFF << (8 - rest));
    return (bytes[whole] & mask) == (m_bytes[whole] & mask);
}

namespace {
bool Trusted(const std::string& address, const std::vector<AddressRange>& trusted) {
    for (const AddressRange& range : trusted)
        if (range.Contains(address)) return true;
    return false;
}
}  // namespace

std::string ForwardedClient(const std::string& peer, const std::vector<std::string>& forwardedFor,
                            const std::vector<AddressRange>& trusted) {
    if (!Trusted(peer, trusted)) return peer;
    std::vector<std::string> hops;
    for (const std::string& header : forwardedFor) {
        size_t start = 0;
        while (start <= header.size()) {
            size_t comma = header.find(',', start);
            if (comma == std::string::npos) comma = header.size();
            hops.push_back(Trim(header.substr(start, comma - start)));
            start = comma + 1;
        }
    }
    std::string client = peer;
    for (auto hop = hops.rbegin(); hop != hops.rend(); ++hop) {
        int family = 0;
        unsigned char bytes[16];
        // What cannot be read as an address was not written by a proxy we trust: stop there.
        if (!ParseAddress(*hop, family, bytes)) break;
        client = *hop;
        if (!Trusted(*hop, trusted)) break;
    }
    return client;
}

namespace {

using Clock = std::chrono::steady_clock;

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Looks for one whole element of a comma-separated header value, ignoring case and surrounding
// blanks; token itself must be in lower case. "Upgrade, Keep-Alive" matches "keep-alive",
// "keep-alive2" does not. A null value stands for an absent header.
bool HasToken(const std::string* value, const char* token) {
    if (value == nullptr) return false;
    const std::string lower = Lower(*value);
    size_t start = 0;
    while (start <= lower.size()) {
        size_t comma = lower.find(',', start);
        if (comma == std::string::npos) comma = lower.size();
        if (Trim(lower.substr(start, comma - start)) == token) return true;
        start = comma + 1;
    }
    return false;
}

std::string Serialize(const Response& response, bool keepAlive, bool headOnly) {
    std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " + StatusText(response.status) + "\r\n";
    out += "Content-Type: " + response.contentType + "\r\n";
    // The full body size is announced even with headOnly, since HEAD asks for the headers that a
    // GET would get.
    out += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
    out += "Cache-Control: no-store\r\n";
    out += "X-Content-Type-Options: nosniff\r\n";
    for (const auto& header : response.headers) out += header.first + ": " + header.second + "\r\n";
    out += keepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    if (!headOnly) out += response.body;
    return out;
}

const int kNeedMore = -1;

// Reads one request from the front of `buffer`: 0 when it is complete (then taken off the
// buffer), kNeedMore when more bytes are needed, else the status to refuse it with.
int ParseRequest(std::string& buffer, Request& request, const Limits& limits) {
    // Leading empty lines between requests are allowed.
    size_t skip = 0;
    while (buffer.size() >= skip + 2 && buffer[skip] == '\r' && buffer[skip + 1] == '\n') skip += 2;
    if (skip > 0) buffer.erase(0, skip);
    const size_t headEnd = buffer.find("\r\n\r\n");
    const size_t lineEnd = buffer.find("\r\n");
    if (headEnd == std::string::npos) {
        if (lineEnd == std::string::npos && buffer.size() > limits.maxRequestLine) return 414;
        if (lineEnd != std::string::npos && lineEnd > limits.maxRequestLine) return 414;
        if (lineEnd != std::string::npos && buffer.size() - lineEnd > limits.maxHeaderBytes) return 431;
        return kNeedMore;
    }
    if (lineEnd > limits.maxRequestLine) return 414;
    if (headEnd - lineEnd > limits.maxHeaderBytes) return 431;
    request.headers.clear();
    const std::string line = buffer.substr(0, lineEnd);
    const size_t space1 = line.find(' ');
    const size_t space2 = line.rfind(' ');
    if (space1 == std::string::npos || space2 == space1) return 400;
    request.method = line.substr(0, space1);
    request.target = line.substr(space1 + 1, space2 - space1 - 1);
    const std::string version = line.substr(space2 + 1);
    if (version != "HTTP/1.1" && version != "HTTP/1.0") return 400;
    if (request.target.empty() || request.target[0] != '/') return 400;
    for (const char c : request.target)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return 400;
    const size_t question = request.target.find('?');
    request.path = request.target.substr(0, question);
    request.query = question == std::string::npos ? std::string() : request.target.substr(question + 1);

    size_t at = lineEnd + 2;
    while (at < headEnd + 2) {
        const size_t end = buffer.find("\r\n", at);
        const std::string header = buffer.substr(at, end - at);
        at = end + 2;
        if (request.headers.size() >= limits.maxHeaderCount) return 431;
        const size_t colon = header.find(':');
        if (colon == std::string::npos || colon == 0 || header[0] == ' ' || header[0] == '\t') return 400;
        std::string name = Lower(header.substr(0, colon));
        for (const char c : name)
            if (c <= 0x20 || c == 0x7f) return 400;
        request.headers.emplace_back(std::move(name), Trim(header.substr(colon + 1)));
    }
    if (version == "HTTP/1.0" && !HasToken(request.Header("connection"), "keep-alive"))
        request.headers.emplace_back("connection", "close");
    if (request.Header("transfer-encoding") != nullptr) return 501;
    size_t bodyLength = 0;
    if (const std::string* length = request.Header("content-length")) {
        if (length->empty() || length->size() > 9 ||
            !std::all_of(length->begin(), length->end(), [](char c) { return c >= '0' && c <= '9'; }))
            return 400;
        bodyLength = static_cast<size_t>(std::stoul(*length));
        if (bodyLength > limits.maxBody) return 413;
    }
    if (buffer.size() < headEnd + 4 + bodyLength) return kNeedMore;
    request.body = buffer.substr(headEnd + 4, bodyLength);
    buffer.erase(0, headEnd + 4 + bodyLength);
    return 0;
}

// One certificate and key as files and as the context new handshakes use.
struct Certificate {
    std::string certFile, keyFile;
    std::mutex mutex;
    SSL_CTX* ctx = nullptr;  // under mutex; each connection holds a reference of its own
    std::string seen;        // the files' identity (inode, size, time) when last read
    int64_t expiry = 0;      // notAfter, Unix seconds
};

std::string FileIdentity(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return "missing";
    return std::to_string(info.st_ino) + ":" + std::to_string(info.st_size) + ":" +
           std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec);
}

SSL_CTX* LoadContext(const std::string& certFile, const std::string& keyFile, int64_t& expiry) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (ctx == nullptr) return nullptr;
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION);
    // Buffers go back while a connection waits; a write may stop part way and go on later.
    SSL_CTX_set_mode(ctx, SSL_MODE_RELEASE_BUFFERS | SSL_MODE_ENABLE_PARTIAL_WRITE |
                              SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    if (SSL_CTX_use_certificate_chain_file(ctx, certFile.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, keyFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(ctx) != 1) {
        ERR_clear_error();
        SSL_CTX_free(ctx);
        return nullptr;
    }
    expiry = 0;
    if (X509* cert = SSL_CTX_get0_certificate(ctx)) {
        std::tm when{};
        if (ASN1_TIME_to_tm(X509_get0_notAfter(cert), &when) == 1) expiry = static_cast<int64_t>(timegm(&when));
    }
    return ctx;
}

struct BoundSocket {
    int fd = -1;
    bool admin = false;
    std::shared_ptr<Certificate> tls;  // null: plain HTTP
};

enum class State { Free, Handshake, Head, Queued, Writing };

struct Connection {
    std::mutex mutex;  // guards gen, state and armed against the sweeper and stale events
    uint32_t index = 0;  // in the slot table, for ever
    uint32_t gen = 0;
    State state = State::Free;
    bool armed = false;  // waiting in the epoll set; whoever clears it owns the connection

    // Owned by whoever took the connection.
    int fd = -1;
    SSL* ssl = nullptr;
    bool admin = false;
    bool first = true;     // no request answered yet
    bool peerDone = false; // the client sent its end
    int served = 0;
    Clock::time_point waitSince;  // since when it waits for its next complete request (or its write)
    std::string socketPeer;       // the address it connects from
    std::string counted;          // the address it counts under for the per-address cap ("": none)
    std::string in, out;
    size_t outSent = 0;
    bool keepAlive = false;
    Request request;
    int refusal = 0;

    // In the order they began to wait for a request, under the listener's waitMutex.
    Connection* older = nullptr;
    Connection* newer = nullptr;
    bool listed = false;
};

enum class Step { Armed, Dispatch, Closed };

const uint64_t kWake = ~0ull;
const uint64_t kListenerBit = 1ull << 63;

}  // namespace

struct Listener::Impl {
    Handler handler;
    Observer observer;
    Limits limits;
    Metrics* metrics = nullptr;
    LogSink log;
    std::vector<AddressRange> trusted;

    int epoll = -1;
    int wake = -1;
    int reserve = -1;  // given up for a moment to refuse a connection when no descriptor is free

    std::mutex mutex;  // sockets, certificates, the slot table and the per-address counts
    std::condition_variable ended;
    std::vector<std::unique_ptr<BoundSocket>> sockets;
    std::vector<std::shared_ptr<Certificate>> certificates;
    std::unique_ptr<std::atomic<Connection*>[]> slots;
    std::atomic<size_t> created{0};
    std::vector<uint32_t> freeSlots;
    // Connections waiting for a complete request, the longest waiting first: who goes at the cap.
    std::mutex waitMutex;
    Connection* oldest = nullptr;
    Connection* newest = nullptr;
    std::map<std::string, size_t> perPeer;
    size_t connections = 0;
    std::atomic<bool> stopping{false};
    bool stopped = false;
    bool started = false;

    // Requests complete while every handler slot is taken wait here for the next one free.
    std::mutex queueMutex;
    std::deque<Connection*> queue;
    size_t handling = 0;  // under queueMutex
    size_t handlerSlots = 1;

    std::vector<std::thread> loops;
    std::thread sweeper;
    std::mutex sweepMutex;
    std::condition_variable sweepWake;
    bool sweepStop = false;

    // Counted since the last log line about them.
    std::atomic<uint64_t> cappedPending{0}, tlsPending{0}, evictedPending{0}, refusedPending{0};

    bool Start(std::string& error);
    void Loop();
    void Sweep();
    void Accept(BoundSocket& socket);
    void Admit(int fd, const std::string& peer, BoundSocket& socket);
    void Open(Connection* c, int fd, const std::string& peer, bool proxy, BoundSocket& socket);
    bool Evict();
    void Unlist(Connection& c);
    void ListWaiting(Connection& c) {
        std::lock_guard<std::mutex> lock(waitMutex);
        if (c.listed) UnlistLocked(c);
        c.older = newest;
        c.newer = nullptr;
        (newest != nullptr ? newest->newer : oldest) = &c;
        newest = &c;
        c.listed = true;
    }
    void UnlistLocked(Connection& c) {
        (c.older != nullptr ? c.older->newer : oldest) = c.newer;
        (c.newer != nullptr ? c.newer->older : newest) = c.older;
        c.older = c.newer = nullptr;
        c.listed = false;
    }
    void Event(uint64_t id, uint32_t events);
    void Continue(Connection& c, Step step);
    void Proceed(Connection& c, State state);
    void Arm(Connection& c, uint32_t events);
    void Close(Connection& c);
    Step Handshake(Connection& c);
    Step ReadAndParse(Connection& c);
    Step Parse(Connection& c);
    // Answers c's request and every complete one behind it; leaves c armed or closed.
    void Answer(Connection& c);
    // 1 written, 0 blocked (arm for it), -1 failed.
    int WriteSome(Connection& c, uint32_t& wants);
    Step AfterAnswer(Connection& c);
    bool Expired(const Connection& c, Clock::time_point now) const;
    void Expire(Connection& c);
    void Flush();
    void Counted(std::atomic<uint64_t>& pending, std::atomic<uint64_t> Metrics::*counter) {
        pending.fetch_add(1, std::memory_order_relaxed);
        if (metrics != nullptr && counter != nullptr) (metrics->*counter).fetch_add(1, std::memory_order_relaxed);
    }
    void Gauge() {
        if (metrics != nullptr) metrics->openConnections.store(static_cast<int64_t>(connections));
    }
    void ExpiryGauge() {
        if (metrics == nullptr) return;
        int64_t soonest = 0;
        for (const auto& certificate : certificates)
            if (certificate->expiry != 0 && (soonest == 0 || certificate->expiry < soonest))
                soonest = certificate->expiry;
        metrics->certificateExpiry.store(soonest);
    }
};

Listener::Listener(Handler handler, Observer observer, Limits limits, Metrics* metrics, LogSink log)
    : m_impl(new Impl) {
    m_impl->handler = std::move(handler);
    m_impl->observer = std::move(observer);
    m_impl->limits = limits;
    m_impl->metrics = metrics;
    m_impl->log = std::move(log);
    for (const std::string& text : limits.trustedProxies) {
        AddressRange range;
        if (range.Parse(text)) m_impl->trusted.push_back(range);
    }
    m_impl->slots.reset(new std::atomic<Connection*>[limits.maxConnections]);
    m_impl->freeSlots.reserve(limits.maxConnections);  // so that closing never allocates
    for (size_t i = 0; i < limits.maxConnections; ++i) m_impl->slots[i] = nullptr;
    m_impl->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_impl->epoll = ::epoll_create1(EPOLL_CLOEXEC);
    m_impl->reserve = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

Listener::~Listener() {
    Stop();
    for (size_t i = 0; i < m_impl->created; ++i) delete m_impl->slots[i].load();
    for (int fd : {m_impl->wake, m_impl->epoll, m_impl->reserve})
        if (fd >= 0) ::close(fd);
    for (auto& certificate : m_impl->certificates)
        if (certificate->ctx != nullptr) SSL_CTX_free(certificate->ctx);
}

size_t Listener::OpenConnections() const {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return m_impl->connections;
}

bool Listener::Impl::Start(std::string& error) {
    if (started) return true;
    if (epoll < 0 || wake < 0) {
        error = std::string("cannot set up the event loop: ") + std::strerror(errno);
        return false;
    }
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = kWake;
    ::epoll_ctl(epoll, EPOLL_CTL_ADD, wake, &ev);
    // Every thread waits on the one epoll set and answers the request it completes itself, so
    // no request changes threads; at most handlerSlots are in a handler at once, so the others
    // (loopThreads at least) go on accepting and reading while handlers wait on the database.
    const size_t readers = std::max<size_t>(1, limits.loopThreads);
    const size_t wanted = readers + std::max<size_t>(1, limits.handlerThreads);
    try {
        sweeper = std::thread([this] { Sweep(); });
        while (loops.size() < readers + 1) loops.emplace_back([this] { Loop(); });
    } catch (const std::system_error& e) {
        error = std::string("cannot start the listener's threads: ") + e.what();
        return false;
    }
    // With fewer threads than asked for, requests wait longer; none is refused for it.
    try {
        while (loops.size() < wanted) loops.emplace_back([this] { Loop(); });
    } catch (const std::system_error&) {
        if (log) log("only " + std::to_string(loops.size()) + " of " + std::to_string(wanted) +
                     " listener threads could be started");
    }
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        handlerSlots = loops.size() - readers;
    }
    started = true;
    return true;
}

int Listener::Listen(const std::string& address, int port, const std::string& certFile, const std::string& keyFile,
                     std::string& error, bool admin) {
    auto socket = std::make_unique<BoundSocket>();
    socket->admin = admin;
    if (!certFile.empty() || !keyFile.empty()) {
        std::lock_guard<std::mutex> lock(m_impl->mutex);
        for (const auto& certificate : m_impl->certificates)
            if (certificate->certFile == certFile && certificate->keyFile == keyFile) socket->tls = certificate;
        if (!socket->tls) {
            auto certificate = std::make_shared<Certificate>();
            certificate->certFile = certFile;
            certificate->keyFile = keyFile;
            certificate->seen = FileIdentity(certFile) + "/" + FileIdentity(keyFile);
            certificate->ctx = LoadContext(certFile, keyFile, certificate->expiry);
            if (certificate->ctx == nullptr) {
                error = "cannot use the TLS certificate " + certFile + " with its key";
                return -1;
            }
            m_impl->certificates.push_back(certificate);
            m_impl->ExpiryGauge();
            socket->tls = certificate;
        }
    }

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (::getaddrinfo(address.empty() ? nullptr : address.c_str(), service.c_str(), &hints, &found) != 0 ||
        found == nullptr) {
        error = "not a numeric address: " + address;
        return -1;
    }
    const int fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    int yes = 1;
    if (fd >= 0) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (fd < 0 || ::bind(fd, found->ai_addr, found->ai_addrlen) != 0 || ::listen(fd, 4096) != 0) {
        error = "cannot listen on " + address + ":" + service + ": " + std::strerror(errno);
        if (fd >= 0) ::close(fd);
        ::freeaddrinfo(found);
        return -1;
    }
    ::freeaddrinfo(found);
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
    const int boundPort = bound.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                                                      : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    socket->fd = fd;
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    if (!m_impl->Start(error)) {
        ::close(fd);
        return -1;
    }
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = kListenerBit | m_impl->sockets.size();
    m_impl->sockets.push_back(std::move(socket));
    ::epoll_ctl(m_impl->epoll, EPOLL_CTL_ADD, fd, &ev);
    return boundPort;
}

std::vector<std::string> Listener::ReloadCertificates() {
    std::vector<std::string> lines;
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    for (const auto& certificate : m_impl->certificates) {
        const std::string seen = FileIdentity(certificate->certFile) + "/" + FileIdentity(certificate->keyFile);
        if (seen == certificate->seen) continue;
        certificate->seen = seen;
        int64_t expiry = 0;
        SSL_CTX* ctx = LoadContext(certificate->certFile, certificate->keyFile, expiry);
        if (ctx == nullptr) {
            // Often the moment between writing the certificate and its key: the next change is read.
            lines.push_back("TLS certificate " + certificate->certFile + " changed but cannot be used with its key; "
                            "the previous one stays in use");
            continue;
        }
        SSL_CTX* old;
        {
            std::lock_guard<std::mutex> swap(certificate->mutex);
            old = certificate->ctx;
            certificate->ctx = ctx;
        }
        SSL_CTX_free(old);  // connections that use it hold references of their own
        certificate->expiry = expiry;
        lines.push_back("TLS certificate " + certificate->certFile + " read again");
    }
    m_impl->ExpiryGauge();
    return lines;
}

void Listener::Impl::Loop() {
    // One event at a time: the rest stay for the threads waiting beside this one, as this one
    // may be in a handler for a while.
    epoll_event events[1];
    for (;;) {
        const int n = ::epoll_wait(epoll, events, 1, -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        for (int i = 0; i < n; ++i) {
            const uint64_t id = events[i].data.u64;
            if (id == kWake) return;  // the eventfd stays readable, so every loop sees it
            if (id & kListenerBit) {
                BoundSocket* socket = nullptr;
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    const size_t index = static_cast<size_t>(id & ~kListenerBit);
                    if (index < sockets.size() && sockets[index]->fd >= 0) socket = sockets[index].get();
                }
                // Out of memory: the connections being made are the ones refused.
                try {
                    if (socket != nullptr) Accept(*socket);
                } catch (const std::exception&) {
                }
                continue;
            }
            Event(id, events[i].events);
        }
    }
}

void Listener::Impl::Accept(BoundSocket& socket) {
    for (int i = 0; i < 64 && !stopping; ++i) {
        sockaddr_storage from{};
        socklen_t length = sizeof from;
        const int fd = ::accept4(socket.fd, reinterpret_cast<sockaddr*>(&from), &length, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EMFILE || errno == ENFILE) {
                // No descriptor free: take the waiting connection off the queue and close it,
                // or it would wake every loop again at once.
                std::lock_guard<std::mutex> lock(mutex);
                if (reserve >= 0) {
                    ::close(reserve);
                    const int refused = ::accept4(socket.fd, nullptr, nullptr, SOCK_CLOEXEC);
                    if (refused >= 0) ::close(refused);
                    reserve = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
                    Counted(refusedPending, nullptr);
                    continue;
                }
            }
            return;  // EAGAIN, or nothing to do about it now
        }
        char text[INET6_ADDRSTRLEN] = "";
        if (from.ss_family == AF_INET6) {
            const in6_addr& six = reinterpret_cast<sockaddr_in6*>(&from)->sin6_addr;
            if (IN6_IS_ADDR_V4MAPPED(&six))
                ::inet_ntop(AF_INET, six.s6_addr + 12, text, sizeof text);
            else
                ::inet_ntop(AF_INET6, &six, text, sizeof text);
        } else {
            ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&from)->sin_addr, text, sizeof text);
        }
        Admit(fd, text, socket);
    }
}

void Listener::Impl::Admit(int fd, const std::string& peer, BoundSocket& socket) {
    const bool proxy = Trusted(peer, trusted);
    Connection* c = nullptr;
    for (int attempt = 0; attempt < 2 && c == nullptr; ++attempt) {
        std::unique_lock<std::mutex> lock(mutex);
        if (stopping) break;
        if (!proxy) {
            auto it = perPeer.find(peer);
            if (it != perPeer.end() && it->second >= limits.maxConnectionsPerPeer) {
                lock.unlock();
                Counted(cappedPending, &Metrics::connectionsCapped);
                break;
            }
        }
        if (connections >= limits.maxConnections) {
            lock.unlock();
            if (attempt == 0 && Evict()) continue;
            break;
        }
        uint32_t index;
        if (!freeSlots.empty()) {
            index = freeSlots.back();
            freeSlots.pop_back();
        } else {
            index = static_cast<uint32_t>(created.load());
            try {
                Connection* fresh = new Connection;
                fresh->index = index;
                slots[index] = fresh;
            } catch (const std::bad_alloc&) {
                break;
            }
            created.store(index + 1);
        }
        c = slots[index].load();
        ++connections;
        if (!proxy) ++perPeer[peer];
        Gauge();
    }
    if (c == nullptr) {
        ::close(fd);
        return;
    }
    try {
        Open(c, fd, peer, proxy, socket);
    } catch (const std::exception&) {
        if (c->fd < 0) ::close(fd);
        Close(*c);
    }
}

void Listener::Impl::Open(Connection* c, int fd, const std::string& peer, bool proxy, BoundSocket& socket) {
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    SSL* ssl = nullptr;
    if (socket.tls) {
        std::lock_guard<std::mutex> lock(socket.tls->mutex);
        ssl = SSL_new(socket.tls->ctx);  // holds its own reference to the context
    }
    bool ok;
    {
        std::lock_guard<std::mutex> lock(c->mutex);
        c->fd = fd;
        c->ssl = ssl;
        c->admin = socket.admin;
        c->first = true;
        c->peerDone = false;
        c->served = 0;
        c->waitSince = Clock::now();
        c->socketPeer = peer;
        c->counted = proxy ? std::string() : peer;
        c->in.clear();
        c->out.clear();
        c->state = socket.tls ? State::Handshake : State::Head;
        c->armed = false;  // this thread goes on with it at once
        ok = !socket.tls || (ssl != nullptr && SSL_set_fd(ssl, fd) == 1);
        if (ok) {
            if (ssl != nullptr) SSL_set_accept_state(ssl);
            epoll_event ev{};
            ev.events = EPOLLIN | EPOLLONESHOT;
            ev.data.u64 = (static_cast<uint64_t>(c->gen) << 32) | c->index;
            ok = ::epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &ev) == 0;
        }
    }
    if (!ok) {
        ERR_clear_error();
        Close(*c);
        return;
    }
    ListWaiting(*c);
    // A request sent right behind the connect is read now, before anything could push it out.
    Continue(*c, socket.tls ? Handshake(*c) : ReadAndParse(*c));
}

bool Listener::Impl::Evict() {
    // The connection that has waited longest without a complete request (handshakes, heads and
    // idle keep-alives alike); one being read this moment is passed over, one being answered is
    // not on the list.
    Connection* victim = nullptr;
    {
        std::lock_guard<std::mutex> lock(waitMutex);
        for (Connection* c = oldest; c != nullptr && victim == nullptr; c = c->newer) {
            std::lock_guard<std::mutex> own(c->mutex);
            if (c->armed && (c->state == State::Handshake || c->state == State::Head)) {
                c->armed = false;
                victim = c;
            }
        }
    }
    if (victim == nullptr) return false;
    Counted(evictedPending, nullptr);
    Close(*victim);
    return true;
}

void Listener::Impl::Unlist(Connection& c) {
    std::lock_guard<std::mutex> lock(waitMutex);
    if (c.listed) UnlistLocked(c);
}

void Listener::Impl::Event(uint64_t id, uint32_t) {
    const size_t index = static_cast<size_t>(id & 0xFFFFFFFFu);
    const uint32_t gen = static_cast<uint32_t>(id >> 32);
    if (index >= created.load()) return;
    Connection& c = *slots[index].load();
    State state;
    {
        std::lock_guard<std::mutex> lock(c.mutex);
        if (c.gen != gen || !c.armed) return;  // closed, or taken by the sweeper
        c.armed = false;
        state = c.state;
    }
    try {
        Proceed(c, state);
    } catch (const std::exception&) {
        Close(c);  // out of memory: this connection ends, the server goes on
    }
}

void Listener::Impl::Proceed(Connection& c, State state) {
    Step step = Step::Armed;
    if (state == State::Handshake) {
        step = Handshake(c);
    } else if (state == State::Head) {
        step = ReadAndParse(c);
    } else if (state == State::Writing) {
        uint32_t wants = 0;
        const int written = WriteSome(c, wants);
        if (written < 0) {
            Close(c);
            return;
        }
        if (written == 0) {
            Arm(c, wants);
            return;
        }
        step = AfterAnswer(c);
    }
    Continue(c, step);
}

void Listener::Impl::Continue(Connection& c, Step step) {
    if (step != Step::Dispatch) return;
    Unlist(c);
    {
        std::lock_guard<std::mutex> lock(c.mutex);
        c.state = State::Queued;
    }
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        if (handling >= handlerSlots) {
            queue.push_back(&c);
            return;
        }
        ++handling;
    }
    // Both sides decide under queueMutex, so a request queued as the last handler ends is taken.
    for (Connection* next = &c;;) {
        Answer(*next);
        std::lock_guard<std::mutex> lock(queueMutex);
        if (queue.empty()) {
            --handling;
            return;
        }
        next = queue.front();
        queue.pop_front();
    }
}

void Listener::Impl::Arm(Connection& c, uint32_t events) {
    std::lock_guard<std::mutex> lock(c.mutex);
    c.armed = true;
    epoll_event ev{};
    ev.events = events | EPOLLONESHOT;
    ev.data.u64 = (static_cast<uint64_t>(c.gen) << 32) | c.index;
    ::epoll_ctl(epoll, EPOLL_CTL_MOD, c.fd, &ev);
}

void Listener::Impl::Close(Connection& c) {
    Unlist(c);
    ::epoll_ctl(epoll, EPOLL_CTL_DEL, c.fd, nullptr);
    if (c.ssl != nullptr) {
        SSL_set_quiet_shutdown(c.ssl, 1);
        SSL_free(c.ssl);
        c.ssl = nullptr;
    }
    ::close(c.fd);
    std::string counted;
    {
        std::lock_guard<std::mutex> lock(c.mutex);
        c.fd = -1;
        c.gen = (c.gen + 1) & 0x7FFFFFFFu;
        c.state = State::Free;
        c.armed = false;
        counted.swap(c.counted);
        std::string().swap(c.in);
        std::string().swap(c.out);
        c.request = Request();
    }
    std::lock_guard<std::mutex> lock(mutex);
    if (!counted.empty()) {
        auto it = perPeer.find(counted);
        if (it != perPeer.end() && --it->second == 0) perPeer.erase(it);
    }
    freeSlots.push_back(c.index);
    --connections;
    Gauge();
    ended.notify_all();
}

Step Listener::Impl::Handshake(Connection& c) {
    const int result = SSL_do_handshake(c.ssl);
    if (result == 1) {
        {
            std::lock_guard<std::mutex> lock(c.mutex);
            c.state = State::Head;
        }
        return ReadAndParse(c);
    }
    const int why = SSL_get_error(c.ssl, result);
    ERR_clear_error();
    if (why == SSL_ERROR_WANT_READ || why == SSL_ERROR_WANT_WRITE) {
        Arm(c, why == SSL_ERROR_WANT_READ ? EPOLLIN : EPOLLOUT);
        return Step::Armed;
    }
    Counted(tlsPending, &Metrics::tlsFailures);
    Close(c);
    return Step::Closed;
}

Step Listener::Impl::ReadAndParse(Connection& c) {
    // Enough for the longest request the limits let through, so a request that fits is never cut.
    const size_t most = limits.maxRequestLine + limits.maxHeaderBytes + limits.maxBody + 8;
    bool wantWrite = false;
    char chunk[16384];
    while (c.in.size() <= most && !c.peerDone) {
        ssize_t got;
        if (c.ssl != nullptr) {
            got = SSL_read(c.ssl, chunk, sizeof chunk);
            if (got <= 0) {
                const int why = SSL_get_error(c.ssl, static_cast<int>(got));
                ERR_clear_error();
                if (why == SSL_ERROR_WANT_READ) break;
                if (why == SSL_ERROR_WANT_WRITE) {
                    wantWrite = true;
                    break;
                }
                c.peerDone = true;
                break;
            }
        } else {
            got = ::recv(c.fd, chunk, sizeof chunk, 0);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            if (got <= 0) {
                c.peerDone = true;
                break;
            }
        }
        c.in.append(chunk, static_cast<size_t>(got));
    }
    const Step step = Parse(c);
    if (step == Step::Armed) {
        if (c.peerDone || (stopping && c.in.empty())) {
            Close(c);
            return Step::Closed;
        }
        Arm(c, wantWrite ? EPOLLOUT : EPOLLIN);
    }
    return step;
}

Step Listener::Impl::Parse(Connection& c) {
    c.request = Request();
    c.refusal = ParseRequest(c.in, c.request, limits);
    if (c.refusal == kNeedMore) return Step::Armed;
    c.request.peer = c.socketPeer;
    c.request.tls = c.ssl != nullptr;
    c.request.admin = c.admin;
    if (c.refusal == 0 && !trusted.empty() && Trusted(c.socketPeer, trusted)) {
        std::vector<std::string> forwarded;
        for (const auto& header : c.request.headers)
            if (header.first == "x-forwarded-for") forwarded.push_back(header.second);
        const std::string client = ForwardedClient(c.socketPeer, forwarded, trusted);
        c.request.peer = client;
        // The connection counts under the client it carries now; a proxy itself is never capped.
        const std::string key = client == c.socketPeer ? std::string() : client;
        if (key != c.counted) {
            bool capped = false;
            {
                std::lock_guard<std::mutex> lock(mutex);
                auto it = key.empty() ? perPeer.end() : perPeer.find(key);
                if (it != perPeer.end() && it->second >= limits.maxConnectionsPerPeer) {
                    capped = true;
                } else {
                    if (!c.counted.empty()) {
                        auto old = perPeer.find(c.counted);
                        if (old != perPeer.end() && --old->second == 0) perPeer.erase(old);
                    }
                    if (!key.empty()) ++perPeer[key];
                }
            }
            if (capped) {
                Counted(cappedPending, &Metrics::connectionsCapped);
                Close(c);
                return Step::Closed;
            }
            std::lock_guard<std::mutex> lock(c.mutex);
            c.counted = key;
        }
    }
    return Step::Dispatch;
}

int Listener::Impl::WriteSome(Connection& c, uint32_t& wants) {
    while (c.outSent < c.out.size()) {
        const size_t left = c.out.size() - c.outSent;
        if (c.ssl != nullptr) {
            const int n = SSL_write(c.ssl, c.out.data() + c.outSent, static_cast<int>(std::min<size_t>(left, 1 << 20)));
            if (n <= 0) {
                const int why = SSL_get_error(c.ssl, n);
                ERR_clear_error();
                if (why == SSL_ERROR_WANT_WRITE || why == SSL_ERROR_WANT_READ) {
                    wants = why == SSL_ERROR_WANT_WRITE ? EPOLLOUT : EPOLLIN;
                    return 0;
                }
                return -1;
            }
            c.outSent += static_cast<size_t>(n);
        } else {
            const ssize_t n = ::send(c.fd, c.out.data() + c.outSent, left, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                wants = EPOLLOUT;
                return 0;
            }
            if (n <= 0) return -1;
            c.outSent += static_cast<size_t>(n);
        }
    }
    return 1;
}

Step Listener::Impl::AfterAnswer(Connection& c) {
    std::string().swap(c.out);
    c.outSent = 0;
    if (!c.keepAlive || stopping) {
        Close(c);
        return Step::Closed;
    }
    {
        std::lock_guard<std::mutex> lock(c.mutex);
        c.first = false;
        c.waitSince = Clock::now();
        c.state = State::Head;
    }
    ListWaiting(c);
    // A request already read behind this one goes on at once; else the next bytes are waited for.
    const Step step = Parse(c);
    if (step != Step::Armed) return step;
    if (c.peerDone) {
        Close(c);
        return Step::Closed;
    }
    if (c.ssl != nullptr && SSL_pending(c.ssl) > 0) return ReadAndParse(c);
    Arm(c, EPOLLIN);
    return Step::Armed;
}

void Listener::Impl::Answer(Connection& c) {
    for (;;) {
        try {
            const auto begun = Clock::now();
            Request& request = c.request;
            const int refusal = c.refusal;
            Response response;
            if (refusal > 0) {
                response.status = refusal;
                response.body = std::string(StatusText(refusal)) + "\n";
                response.close = true;
            } else if (request.method != "GET" && request.method != "HEAD" && request.method != "POST") {
                response.status = 405;
                response.body = "Method Not Allowed\n";
                response.headers.emplace_back("Allow", "GET, HEAD, POST");
            } else {
                response = handler(request);
            }
            c.keepAlive = !response.close && !response.drop && refusal == 0 &&
                          !HasToken(request.Header("connection"), "close") &&
                          c.served + 1 < limits.maxRequestsPerConnection;
            ++c.served;
            int written = -1;
            uint32_t wants = 0;
            if (!response.drop) {
                c.out = Serialize(response, c.keepAlive, request.method == "HEAD");
                c.outSent = 0;
                written = WriteSome(c, wants);
            }
            const double ms = std::chrono::duration<double, std::milli>(Clock::now() - begun).count();
            if (observer) observer(request, response, ms);
            if (written < 0) {
                Close(c);
                return;
            }
            if (written == 0) {
                {
                    std::lock_guard<std::mutex> lock(c.mutex);
                    c.state = State::Writing;
                    c.waitSince = Clock::now();
                }
                Arm(c, wants);
                return;
            }
            if (AfterAnswer(c) != Step::Dispatch) return;
            Unlist(c);
        } catch (const std::exception&) {
            Close(c);  // out of memory (or a handler that threw): this connection ends
            return;
        }
    }
}

bool Listener::Impl::Expired(const Connection& c, Clock::time_point now) const {
    if (stopping && (c.state == State::Handshake || c.state == State::Head)) return true;
    int ms = limits.headMs;
    if (c.state == State::Writing) ms = limits.writeMs;
    else if (c.state == State::Head && !c.first && c.in.empty()) ms = limits.idleMs;
    return now - c.waitSince >= std::chrono::milliseconds(ms);
}

void Listener::Impl::Expire(Connection& c) {
    if (c.state == State::Handshake) {
        Counted(tlsPending, &Metrics::tlsFailures);
    } else if (c.state == State::Head && !c.in.empty() && !stopping) {
        // Part of a request came: it is told why it ends, as far as the socket takes it now.
        Response response;
        response.status = 408;
        response.body = "Request Timeout\n";
        c.out = Serialize(response, false, false);
        c.outSent = 0;
        uint32_t wants = 0;
        WriteSome(c, wants);
        if (observer) observer(c.request, response, 0);
    }
    Close(c);
}

void Listener::Impl::Flush() {
    std::string line;
    auto part = [&line](std::atomic<uint64_t>& pending, const char* what) {
        const uint64_t n = pending.exchange(0);
        if (n == 0) return;
        line += (line.empty() ? "" : ", ") + std::to_string(n) + " " + what;
    };
    part(cappedPending, "closed at the per-address connection cap");
    part(evictedPending, "waiting longest without a request closed at the connection cap");
    part(tlsPending, "TLS handshakes failed or timed out");
    part(refusedPending, "refused with no descriptor free");
    if (!line.empty() && log) log("connections: " + line);
}

void Listener::Impl::Sweep() {
    auto lastFlush = Clock::now();
    std::unique_lock<std::mutex> sweepLock(sweepMutex);
    while (!sweepStop) {
        sweepWake.wait_for(sweepLock, std::chrono::milliseconds(100));
        const auto now = Clock::now();
        std::vector<Connection*> expired;
        const size_t count = created.load();
        for (size_t i = 0; i < count; ++i) {
            Connection* c = slots[i].load();
            std::lock_guard<std::mutex> lock(c->mutex);
            if (c->armed && c->state != State::Free && Expired(*c, now)) {
                c->armed = false;
                expired.push_back(c);
            }
        }
        sweepLock.unlock();
        for (Connection* c : expired) {
            try {
                Expire(*c);
            } catch (const std::exception&) {
                Close(*c);
            }
        }
        if (now - lastFlush >= std::chrono::seconds(1)) {
            Flush();
            lastFlush = now;
        }
        sweepLock.lock();
    }
    sweepLock.unlock();
    Flush();
}

void Listener::Stop() {
    Impl& impl = *m_impl;
    {
        std::lock_guard<std::mutex> lock(impl.mutex);
        if (impl.stopped) return;
        impl.stopped = true;
        impl.stopping = true;
        // Closed once no thread can be accepting on them any more.
        for (auto& socket : impl.sockets) ::epoll_ctl(impl.epoll, EPOLL_CTL_DEL, socket->fd, nullptr);
    }
    auto closeSockets = [&impl] {
        std::lock_guard<std::mutex> lock(impl.mutex);
        for (auto& socket : impl.sockets) {
            ::close(socket->fd);
            socket->fd = -1;
        }
    };
    if (!impl.started) {
        closeSockets();
        return;
    }
    // Waiting connections end at the sweeper's next round; one being answered finishes first.
    impl.sweepWake.notify_all();
    {
        std::unique_lock<std::mutex> lock(impl.mutex);
        impl.ended.wait(lock, [&impl] { return impl.connections == 0; });
    }
    const uint64_t one = 1;
    (void)!::write(impl.wake, &one, sizeof one);
    for (auto& loop : impl.loops) loop.join();
    closeSockets();
    {
        std::lock_guard<std::mutex> lock(impl.sweepMutex);
        impl.sweepStop = true;
        impl.sweepWake.notify_all();
    }
    impl.sweeper.join();
}

}  // namespace http
