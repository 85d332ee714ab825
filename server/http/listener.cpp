// The HTTP/1.1 listener: an accept thread per bound address, a thread per connection.
#include "http/listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>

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

using Clock = std::chrono::steady_clock;

// Clamps at 0 because poll takes a negative timeout as waiting forever. Less than a whole
// millisecond left also gives 0, which ReadRequest treats as expired.
int RemainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string Trim(const std::string& text) {
    size_t begin = 0, end = text.size();
    while (begin < end && (text[begin] == ' ' || text[begin] == '\t')) ++begin;
    while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
    return text.substr(begin, end - begin);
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

// One accepted socket, plain or TLS.
class Connection {
public:
    Connection(int fd, SSL* ssl) : m_fd(fd), m_ssl(ssl) {}
    ~Connection() {
        if (m_ssl != nullptr) {
            SSL_shutdown(m_ssl);
            SSL_free(m_ssl);
        }
        ::close(m_fd);
    }
    int Fd() const { return m_fd; }

    // Waits up to timeoutMs for bytes; appends what came. 0: closed or failed, -1: timed out.
    int ReadSome(std::string& buffer, int timeoutMs) {
        // SSL_pending counts bytes that OpenSSL has already decrypted. poll cannot see those, so
        // waiting on the socket could time out while data is ready to read.
        if (m_ssl == nullptr || SSL_pending(m_ssl) == 0) {
            pollfd p{m_fd, POLLIN, 0};
            const int ready = ::poll(&p, 1, timeoutMs);
            if (ready == 0) return -1;
            if (ready < 0) return 0;
        }
        char chunk[16384];
        ssize_t got;
        if (m_ssl != nullptr) {
            got = SSL_read(m_ssl, chunk, sizeof chunk);
        } else {
            do {
                got = ::recv(m_fd, chunk, sizeof chunk, 0);
            } while (got < 0 && errno == EINTR);
        }
        if (got <= 0) return 0;
        buffer.append(chunk, static_cast<size_t>(got));
        return 1;
    }

    bool WriteAll(const std::string& data) {
        size_t sent = 0;
        while (sent < data.size()) {
            ssize_t n;
            if (m_ssl != nullptr) {
                // SSL_write takes an int length, so one call gets at most 1 MiB (1 << 20) and
                // larger data needs several passes.
                n = SSL_write(m_ssl, data.data() + sent, static_cast<int>(std::min<size_t>(data.size() - sent, 1 << 20)));
            } else {
                n = ::send(m_fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
                if (n < 0 && errno == EINTR) continue;
            }
            if (n <= 0) return false;
            sent += static_cast<size_t>(n);
        }
        return true;
    }

private:
    int m_fd;
    SSL* m_ssl;
};

// One listening address; a null tls means plain HTTP. Connection threads borrow tls, so it has to
// outlive them.
struct BoundSocket {
    int fd = -1;
    SSL_CTX* tls = nullptr;
    std::thread thread;
};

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

}  // namespace

struct Listener::Impl {
    // Connection threads call handler and observer without a lock, so both must tolerate
    // concurrent calls.
    Handler handler;
    Observer observer;
    Limits limits;

    // Guards sockets, openFds, perPeer and connections. The handler, observer and limits are set
    // in the constructor before a thread exists and are read without it.
    std::mutex mutex;
    std::condition_variable ended;
    std::vector<std::unique_ptr<BoundSocket>> sockets;
    std::set<int> openFds;
    std::map<std::string, size_t> perPeer;
    size_t connections = 0;
    std::atomic<bool> stopping{false};
    // An eventfd that gets the accept threads out of their endless poll. Nothing reads it, so a
    // single write keeps it readable for all of them.
    int wake = -1;

    void AcceptLoop(BoundSocket* socket);
    void Serve(int fd, SSL_CTX* tls, std::string peer);
    // Reads one request into `request`; 0 when it is complete, else the status to refuse it with,
    // or -1 when the connection ended or idled out without a request.
    int ReadRequest(Connection& connection, std::string& buffer, Request& request, bool first);
    void Finish(const std::string& peer, int fd);
};

Listener::Listener(Handler handler, Observer observer, Limits limits) : m_impl(new Impl) {
    m_impl->handler = std::move(handler);
    m_impl->observer = std::move(observer);
    m_impl->limits = limits;
    m_impl->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

// Stop has to come first: it joins the accept threads, which poll wake until they end.
Listener::~Listener() {
    Stop();
    if (m_impl->wake >= 0) ::close(m_impl->wake);
}

size_t Listener::OpenConnections() const {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return m_impl->connections;
}

int Listener::Listen(const std::string& address, int port, const std::string& certFile, const std::string& keyFile,
                     std::string& error) {
    auto socket = std::make_unique<BoundSocket>();
    // Either file name switches TLS on, so giving just one of them fails at the load below instead
    // of falling back to plain HTTP.
    if (!certFile.empty() || !keyFile.empty()) {
        SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
        if (ctx == nullptr) {
            error = "cannot create a TLS context";
            return -1;
        }
        SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
        SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION);
        if (SSL_CTX_use_certificate_chain_file(ctx, certFile.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(ctx, keyFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
            SSL_CTX_check_private_key(ctx) != 1) {
            ERR_clear_error();
            SSL_CTX_free(ctx);
            error = "cannot use the TLS certificate " + certFile + " with its key";
            return -1;
        }
        socket->tls = ctx;
    }

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // The numeric flags keep getaddrinfo from looking up names. With a null host, AI_PASSIVE
    // yields the wildcard address.
    hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (::getaddrinfo(address.empty() ? nullptr : address.c_str(), service.c_str(), &hints, &found) != 0 ||
        found == nullptr) {
        if (socket->tls != nullptr) SSL_CTX_free(socket->tls);
        error = "not a numeric address: " + address;
        return -1;
    }
    const int fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int yes = 1;
    if (fd >= 0) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (fd < 0 || ::bind(fd, found->ai_addr, found->ai_addrlen) != 0 || ::listen(fd, 1024) != 0) {
        error = "cannot listen on " + address + ":" + service + ": " + std::strerror(errno);
        if (fd >= 0) ::close(fd);
        ::freeaddrinfo(found);
        if (socket->tls != nullptr) SSL_CTX_free(socket->tls);
        return -1;
    }
    ::freeaddrinfo(found);
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
    const int boundPort = bound.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                                                      : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    socket->fd = fd;
    // The heap object stays put when the vector grows or is swapped, so the accept thread can hold
    // this raw pointer; Stop joins that thread before the object goes away.
    BoundSocket* raw = socket.get();
    {
        std::lock_guard<std::mutex> lock(m_impl->mutex);
        m_impl->sockets.push_back(std::move(socket));
    }
    raw->thread = std::thread([this, raw] { m_impl->AcceptLoop(raw); });
    return boundPort;
}

// Runs until wake becomes readable or poll fails. Connections over a cap are closed without an
// HTTP answer, and the TLS handshake is left to Serve so that a slow client does not hold up
// accepting.
void Listener::Impl::AcceptLoop(BoundSocket* socket) {
    for (;;) {
        pollfd p[2] = {{socket->fd, POLLIN, 0}, {wake, POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (p[1].revents != 0) return;
        sockaddr_storage from{};
        socklen_t length = sizeof from;
        const int fd = ::accept4(socket->fd, reinterpret_cast<sockaddr*>(&from), &length, SOCK_CLOEXEC);
        if (fd < 0) {
            // Out of descriptors and the like: a short pause instead of a busy loop.
            if (errno != EINTR && errno != EAGAIN && errno != ECONNABORTED)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        char text[INET6_ADDRSTRLEN] = "";
        if (from.ss_family == AF_INET6)
            ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&from)->sin6_addr, text, sizeof text);
        else
            ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&from)->sin_addr, text, sizeof text);
        std::string peer = text;
        {
            std::lock_guard<std::mutex> lock(mutex);
            // operator[] creates a zero entry for a new peer. On refusal an entry still at 0 is
            // erased, so that refused addresses do not pile up in the map.
            size_t& fromPeer = perPeer[peer];
            // stopping is tested under the mutex that Stop holds while setting it: a connection is
            // either refused here or already in openFds when Stop goes through that set.
            if (stopping || connections >= limits.maxConnections || fromPeer >= limits.maxConnectionsPerPeer) {
                if (fromPeer == 0) perPeer.erase(peer);
                ::close(fd);
                continue;
            }
            ++fromPeer;
            ++connections;
            openFds.insert(fd);
        }
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // A send that cannot go on (a client that reads nothing) ends instead of holding the thread.
        timeval sendLimit{10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendLimit, sizeof sendLimit);
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &sendLimit, sizeof sendLimit);
        // The thread owns fd from here; Finish() gives its slot back.
        std::thread([this, fd, tls = socket->tls, peer = std::move(peer)] { Serve(fd, tls, peer); }).detach();
    }
}

// Gives back the total and per-peer slots taken in AcceptLoop; a peer's entry disappears with its
// last connection. Notifying under the mutex means Stop cannot return, and Impl cannot be
// destroyed, while ended is still in use here.
void Listener::Impl::Finish(const std::string& peer, int fd) {
    std::lock_guard<std::mutex> lock(mutex);
    openFds.erase(fd);
    auto it = perPeer.find(peer);
    if (it != perPeer.end() && --it->second == 0) perPeer.erase(it);
    --connections;
    ended.notify_all();
}

// buffer lives as long as the connection, and bytes beyond this request stay in it for the next
// call. A positive result can leave request partly filled and input unread, so Serve closes the
// connection after it.
int Listener::Impl::ReadRequest(Connection& connection, std::string& buffer, Request& request, bool first) {
    // Counts from the start of the wait and covers the body too. With the default limits, a
    // kept-alive client whose first byte comes after 4 s has 6 s left for the rest.
    const auto headDeadline = Clock::now() + std::chrono::milliseconds(limits.headMs);
    const auto idleDeadline = Clock::now() + std::chrono::milliseconds(first ? limits.headMs : limits.idleMs);
    size_t headEnd = std::string::npos;
    size_t searchFrom = 0;
    for (;;) {
        // Leading empty lines between requests are allowed.
        while (buffer.size() >= 2 && buffer[0] == '\r' && buffer[1] == '\n') buffer.erase(0, 2);
        // The blank line may be split between two reads, so the search backs up three bytes: after
        // 100 bytes ending in "\r\n\r" it resumes at 97 and finds the match there.
        headEnd = buffer.find("\r\n\r\n", searchFrom > 3 ? searchFrom - 3 : 0);
        if (headEnd != std::string::npos) break;
        searchFrom = buffer.size();
        const size_t lineEnd = buffer.find("\r\n");
        // The limits are tested while the head is still incomplete, which keeps the buffer from
        // growing without end. They are tested again below for a head whose end came with the
        // latest read.
        if (lineEnd == std::string::npos && buffer.size() > limits.maxRequestLine) return 414;
        if (lineEnd != std::string::npos && lineEnd > limits.maxRequestLine) return 414;
        if (lineEnd != std::string::npos && buffer.size() - lineEnd > limits.maxHeaderBytes) return 431;
        const int wait = buffer.empty() ? RemainingMs(idleDeadline) : RemainingMs(headDeadline);
        if (wait == 0) return buffer.empty() ? -1 : 408;
        const int got = connection.ReadSome(buffer, wait);
        if (got == 0) return -1;
        if (got < 0) return buffer.empty() ? -1 : 408;
        if (stopping && buffer.empty()) return -1;
    }

    const size_t lineEnd = buffer.find("\r\n");
    if (lineEnd > limits.maxRequestLine) return 414;
    if (headEnd - lineEnd > limits.maxHeaderBytes) return 431;
    const std::string line = buffer.substr(0, lineEnd);
    // Splitting at the first and last space leaves extra spaces in the target, where the character
    // test refuses them: "GET /a b HTTP/1.1" gives the target "/a b" and then 400.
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
    // headEnd is where the last header's own line break begins, so the bound of headEnd + 2 takes
    // in that line and leaves out the empty one. Without headers, at starts on the bound and the
    // loop is skipped.
    while (at < headEnd + 2) {
        const size_t end = buffer.find("\r\n", at);
        const std::string header = buffer.substr(at, end - at);
        at = end + 2;
        if (request.headers.size() >= limits.maxHeaderCount) return 431;
        const size_t colon = header.find(':');
        // A line that starts with a blank would be a folded continuation of the previous header;
        // it is refused, not joined.
        if (colon == std::string::npos || colon == 0 || header[0] == ' ' || header[0] == '\t') return 400;
        std::string name = Lower(header.substr(0, colon));
        for (const char c : name)
            if (c <= 0x20 || c == 0x7f) return 400;
        request.headers.emplace_back(std::move(name), Trim(header.substr(colon + 1)));
    }
    buffer.erase(0, headEnd + 4);
    request.body.clear();
    // HTTP/1.0 closes by default. A request with no connection header gets one saying close, which
    // Serve tests when it decides whether to keep the connection.
    if (version == "HTTP/1.0" && !HasToken(request.Header("connection"), "keep-alive"))
        request.headers.emplace_back("connection", "close");

    if (request.Header("transfer-encoding") != nullptr) return 501;
    if (const std::string* length = request.Header("content-length")) {
        // At most nine digits keeps std::stoul in range, and the digit test rules out signs and
        // blanks, so the conversion cannot throw.
        if (length->empty() || length->size() > 9 ||
            !std::all_of(length->begin(), length->end(), [](char c) { return c >= '0' && c <= '9'; }))
            return 400;
        const size_t bodyLength = static_cast<size_t>(std::stoul(*length));
        if (bodyLength > limits.maxBody) return 413;
        while (buffer.size() < bodyLength) {
            const int wait = RemainingMs(headDeadline);
            if (wait == 0 || connection.ReadSome(buffer, wait) <= 0) return 408;
        }
        request.body = buffer.substr(0, bodyLength);
        buffer.erase(0, bodyLength);
    }
    return 0;
}

// Runs one connection on its detached thread, from the TLS handshake to Finish. A request is
// answered before the next one is parsed, so pipelined requests get their answers in order.
void Listener::Impl::Serve(int fd, SSL_CTX* tls, std::string peer) {
    SSL* ssl = nullptr;
    if (tls != nullptr) {
        ssl = SSL_new(tls);
        if (ssl == nullptr || SSL_set_fd(ssl, fd) != 1 || SSL_accept(ssl) != 1) {
            ERR_clear_error();
            if (ssl != nullptr) SSL_free(ssl);
            ::close(fd);
            Finish(peer, fd);
            return;
        }
    }
    {
        Connection connection(fd, ssl);
        std::string buffer;
        for (int served = 0; served < limits.maxRequestsPerConnection; ++served) {
            Request request;
            request.peer = peer;
            request.tls = ssl != nullptr;
            const int refusal = ReadRequest(connection, buffer, request, served == 0);
            if (refusal < 0) break;
            // Timing starts here, so waiting for the request and reading it are not part of the
            // reported milliseconds.
            const auto started = Clock::now();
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
            // The last allowed request already announces the close: with a maximum of 1000, served
            // is 999 and 999 + 1 < 1000 is false.
            const bool keepAlive = !response.close && !response.drop && refusal == 0 &&
                                   !HasToken(request.Header("connection"), "close") &&
                                   served + 1 < limits.maxRequestsPerConnection;
            bool written = false;
            if (!response.drop) written = connection.WriteAll(Serialize(response, keepAlive, request.method == "HEAD"));
            const double ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
            // Runs for dropped answers and failed writes as well.
            if (observer) observer(request, response, ms);
            if (!written || !keepAlive) break;
            if (stopping) break;
        }
        // Closing here (before Finish) means Stop() never shuts down a descriptor number that
        // another connection already reuses.
        std::lock_guard<std::mutex> lock(mutex);
        openFds.erase(fd);
    }
    Finish(peer, fd);
}

// A second call, such as the destructor's after an explicit Stop, finds no sockets and just waits
// for the count. It must not be called from the handler or observer, because that connection would
// wait for its own end.
void Listener::Stop() {
    std::vector<std::unique_ptr<BoundSocket>> sockets;
    {
        std::lock_guard<std::mutex> lock(m_impl->mutex);
        m_impl->stopping = true;
        sockets.swap(m_impl->sockets);
        // Idle connections wake up and end; one being answered finishes its answer first.
        for (int fd : m_impl->openFds) ::shutdown(fd, SHUT_RD);
    }
    if (m_impl->wake >= 0) {
        const uint64_t one = 1;
        (void)!::write(m_impl->wake, &one, sizeof one);
    }
    for (auto& socket : sockets) {
        if (socket->thread.joinable()) socket->thread.join();
        ::close(socket->fd);
    }
    std::unique_lock<std::mutex> lock(m_impl->mutex);
    m_impl->ended.wait(lock, [this] { return m_impl->connections == 0; });
    // Freed last because a connection thread that has not reached SSL_new yet holds nothing but
    // the raw pointer.
    for (auto& socket : sockets)
        if (socket->tls != nullptr) SSL_CTX_free(socket->tls);
}

}  // namespace http
