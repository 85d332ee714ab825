// The forward proxy of the tests: a listener thread on 127.0.0.1 and a thread per client
// connection, which forwards one request (or tunnels one CONNECT) to a loopback port.
#include "fixture_server/forward_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <list>
#include <mutex>
#include <thread>

#include "fixture_server/connections.h"
#include "fixture_server/fixture_server.h"
#include "protocol/base64.h"

namespace fixture {

namespace {

// Runs a small HTTP proxy whose connection threads parse request heads by hand. AcceptLoop starts
// one Serve thread per connection; Serve reads a head, asks Admit about its credentials, records
// the request, then connects upstream and hands both sockets to Relay. A refused request loops
// back for another head, while an admitted one ends the parsing for that connection. The mutex in
// Impl guards the state shared with the public methods, and a byte in the wake pipe tells waiting
// threads to stop. Stop must join the acceptor before it collects the clients.
constexpr size_t kMaxHead = 64 * 1024;

// Serve stores the upstream socket here and swaps it back to -1 before closing it, so -1 means
// there is no upstream connection to close.
struct Client : ServedConnection {
    std::atomic<int> upstream{-1};
};

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// send may take only part of the data, so the loop goes on from the first unsent byte.
// MSG_NOSIGNAL turns a closed peer into a false result instead of a SIGPIPE. Empty data counts as
// sent.
bool SendAll(int fd, const std::string& data) {
    size_t at = 0;
    while (at < data.size()) {
        ssize_t n = send(fd, data.data() + at, data.size() - at, MSG_NOSIGNAL);
        if (n <= 0) return false;
        at += static_cast<size_t>(n);
    }
    return true;
}

// Only loopback targets: this proxy never opens a connection to any other address.
int ConnectLoopback(const std::string& host, int port) {
    if ((host != "127.0.0.1" && Lower(host) != "localhost") || port <= 0 || port > 65535) return -1;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    int one = 1;
    // Without this, small writes could wait in the kernel to be joined with later ones, which
    // slows exchanges of short messages.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// "host:port" into its parts; false without a port.
bool SplitAuthority(const std::string& authority, std::string& host, int& port) {
    // The last colon splits the text, so "localhost:8443" gives "localhost" and 8443. Host and
    // port may already be written when the result is false, so a caller must set both again before
    // using them.
    size_t colon = authority.rfind(':');
    if (colon == std::string::npos) return false;
    host = authority.substr(0, colon);
    port = std::atoi(authority.c_str() + colon + 1);
    return !host.empty() && port > 0;
}

// Copies bytes both ways until either side closes or the proxy stops.
void Relay(int a, int b, int wake) {
    char buffer[65536];
    for (;;) {
        // poll skips negative descriptors, so a wake of -1 is simply never reported.
        pollfd fds[3] = {{a, POLLIN, 0}, {b, POLLIN, 0}, {wake, POLLIN, 0}};
        if (poll(fds, 3, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // The wake byte is not read here. It stays in the pipe, so one write ends every relay that
        // polls it.
        if (fds[2].revents != 0) return;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].revents == 0) continue;
            // A hangup or socket error also sets revents, and recv then reports it as 0 or -1.
            // Either one ends both directions at once. 1 - i picks the other socket as the
            // destination.
            ssize_t n = recv(fds[i].fd, buffer, sizeof buffer, 0);
            if (n <= 0 || !SendAll(fds[1 - i].fd, std::string(buffer, static_cast<size_t>(n)))) return;
        }
    }
}

// Reads a little-endian number of size bytes, starting from the highest byte: 34 12 with size 2
// gives 0x1234. The caller must make sure that at + size lies within bytes.
uint32_t Le(const std::string& bytes, size_t at, int size) {
    uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<size_t>(i)]);
    return value;
}

// Appends the lowest byte first, the reverse of Le: 48 in 4 bytes becomes 30 00 00 00.
void PutLe(std::string& out, uint32_t value, int size) {
    for (int i = 0; i < size; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// The server's NTLM challenge: NTLMv2-capable flags, a fixed challenge, a one-name target info.
std::string NtlmChallenge() {
    // The explicit length keeps the zero byte, at which a plain literal would end.
    const std::string domain("D\0", 2);  // "D" in UTF-16LE
    std::string info;
    PutLe(info, 2, 2);  // NetBIOS domain name
    PutLe(info, static_cast<uint32_t>(domain.size()), 2);
    info += domain;
    PutLe(info, 0, 4);  // end of list
    std::string m("NTLMSSP\0", 8);
    PutLe(m, 2, 4);
    PutLe(m, static_cast<uint32_t>(domain.size()), 2);
    PutLe(m, static_cast<uint32_t>(domain.size()), 2);
    // Offset of the domain name, equal to the size of the fixed part: 8 signature, 4 type, 8 name
    // fields, 4 flags, 8 challenge, 8 zero bytes and 8 target info fields make 48. The info
    // follows the 2-byte domain, at offset 50. A change to any of these fields must change both
    // offsets.
    PutLe(m, 48, 4);
    // Unicode, NTLM, request target, always sign, domain target, extended security, target info.
    PutLe(m, 0x00000001u | 0x00000004u | 0x00000200u | 0x00008000u | 0x00010000u | 0x00080000u | 0x00800000u, 4);
    m += std::string("\x01\x23\x45\x67\x89\xab\xcd\xef", 8);
    m += std::string(8, '\0');
    PutLe(m, static_cast<uint32_t>(info.size()), 2);
    PutLe(m, static_cast<uint32_t>(info.size()), 2);
    PutLe(m, static_cast<uint32_t>(48 + domain.size()), 4);
    return m + domain + info;
}

// The user name of an NTLM answer (type 3), as ASCII; empty when the message is not one.
std::string NtlmUser(const std::string& message) {
    // The size test comes first because the reads below reach up to byte 44 of the message.
    if (message.size() < 52 || message.compare(0, 8, std::string("NTLMSSP\0", 8)) != 0 || Le(message, 8, 4) != 3)
        return std::string();
    const uint32_t length = Le(message, 36, 2), offset = Le(message, 40, 4);
    // Length and offset come from the client. Subtracting after the first test avoids offset +
    // length, which could wrap around in 32 bits and pass.
    if (offset > message.size() || length > message.size() - offset) return std::string();
    std::string user;
    // Keeps the low byte of each two-byte UTF-16LE unit, so 62 00 6F 00 becomes "bo". An odd last
    // byte is dropped.
    for (uint32_t i = 0; i + 1 < length; i += 2) user.push_back(message[offset + i]);
    return user;
}

}  // namespace

// The lock covers requests, scheme, clients and stopping. The listener is set before the acceptor
// thread starts and closed after that thread is joined, so AcceptLoop reads it without the lock.
struct ForwardProxy::Impl {
    mutable std::mutex lock;
    std::vector<ProxyRequest> requests;
    Connections<Client> clients;
    std::string scheme;
    int listener = -1;
    std::thread acceptor;
    bool stopping = false;
    int wake[2] = {-1, -1};

    Impl() {
        if (pipe(wake) != 0) wake[0] = wake[1] = -1;
    }

    void AcceptLoop();
    void Serve(const std::shared_ptr<Client>& client);
    // True when the request may pass; otherwise sets the challenge to send with the 407.
    bool Admit(const std::string& authorization, std::string& challenge, std::string& user);
    // The returned index lets Serve fill in the status later, once the outcome is known.
    size_t Record(const ProxyRequest& request) {
        std::lock_guard<std::mutex> guard(lock);
        requests.push_back(request);
        return requests.size() - 1;
    }
    void SetStatus(size_t index, int status) {
        std::lock_guard<std::mutex> guard(lock);
        // ClearRequests may have emptied the list since Record gave out this index.
        if (index < requests.size()) requests[index].status = status;
    }
};

bool ForwardProxy::Impl::Admit(const std::string& authorization, std::string& challenge, std::string& user) {
    std::string required;
    {
        std::lock_guard<std::mutex> guard(lock);
        required = scheme;
    }
    if (required.empty()) return true;
    challenge = required;
    size_t space = authorization.find(' ');
    if (space == std::string::npos || Lower(authorization.substr(0, space)) != Lower(required)) return false;
    if (Lower(required) != "ntlm") return true;
    std::string message;  // stays empty when the token is not Base64: no user
    DecodeBase64(authorization.substr(space + 1), message);
    if (message.size() >= 12 && Le(message, 8, 4) == 1) {
        challenge = "NTLM " + Base64Encoder().Encode(NtlmChallenge());
        return false;
    }
    user = NtlmUser(message);
    return !user.empty();
}

void ForwardProxy::Impl::AcceptLoop() {
    AcceptUntilWoken(listener, wake[0], [this](int fd) {
        auto client = std::make_shared<Client>();
        client->fd = fd;
        // The stopping test and Start share one lock, so no client is started once Stop has set
        // the flag. The lambda holds its own reference to the client, which keeps it alive while
        // Serve runs.
        std::lock_guard<std::mutex> guard(lock);
        if (stopping) {
            close(fd);
            return false;
        }
        clients.Start(client, [this, client] { Serve(client); });
        return true;
    });
}

void ForwardProxy::Impl::Serve(const std::shared_ptr<Client>& client) {
    const int fd = client->fd;
    std::string pending;
    char buffer[4096];
    // Answers with 407 keep the connection, as the authentication handshakes need.
    for (;;) {
        size_t end;
        // Bytes left over from the previous read are searched first, so a head that has already
        // arrived needs no recv. Without a blank line the loop ends on a close, an error or 64
        // KiB, and the connection is dropped unanswered.
        while ((end = pending.find("\r\n\r\n")) == std::string::npos && pending.size() < kMaxHead) {
            ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            pending.append(buffer, static_cast<size_t>(n));
        }
        if (end == std::string::npos) break;
        // Keeps the line break of the last header, so every header line ends in one and the search
        // for next below always succeeds.
        const std::string head = pending.substr(0, end + 2);
        pending.erase(0, end + 4);

        ProxyRequest request;
        size_t lineEnd = head.find("\r\n");
        const std::string line = head.substr(0, lineEnd);
        size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
        // The target lies between the first and last space. A line with fewer than two spaces,
        // such as "GET /a", has none and ends the connection.
        if (sp1 == std::string::npos || sp2 <= sp1) break;
        request.method = line.substr(0, sp1);
        request.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
        std::string forwardedHeaders;
        for (size_t at = lineEnd + 2; at < head.size();) {
            size_t next = head.find("\r\n", at);
            const std::string header = head.substr(at, next - at);
            at = next + 2;
            const std::string name = Lower(header.substr(0, header.find(':')));
            if (name == "proxy-authorization") {
                size_t v = header.find_first_not_of(" \t", header.find(':') + 1);
                request.authorization = v == std::string::npos ? "" : header.substr(v);
            } else if (name != "proxy-connection") {
                forwardedHeaders += header + "\r\n";
            }
        }
        std::string challenge, user;
        const bool admitted = Admit(request.authorization, challenge, user);
        request.user = user;
        // Recorded before the verdict is acted on, so each try of a handshake has its own entry.
        const size_t index = Record(request);
        if (!admitted) {
            // The status is stored before the answer is sent, so a client that has the answer
            // finds it in Requests, unless the list was cleared. The 502 and 200 cases keep the
            // same order.
            SetStatus(index, 407);
            if (!SendAll(fd, "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: " + challenge +
                                 "\r\nContent-Length: 0\r\nProxy-Connection: keep-alive\r\n\r\n"))
                break;
            continue;
        }

        std::string host, rest;
        int port = 0;
        int upstream = -1;
        if (request.method == "CONNECT") {
            if (SplitAuthority(request.target, host, port)) upstream = ConnectLoopback(host, port);
        } else if (Lower(request.target.substr(0, 7)) == "http://") {
            size_t slash = request.target.find('/', 7);
            const std::string authority = request.target.substr(7, slash == std::string::npos ? std::string::npos : slash - 7);
            rest = slash == std::string::npos ? "/" : request.target.substr(slash);
            if (!SplitAuthority(authority, host, port)) {
                host = authority;
                port = 80;
            }
            upstream = ConnectLoopback(host, port);
        }
        if (upstream < 0) {
            SetStatus(index, 502);
            SendAll(fd, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            break;
        }
        client->upstream = upstream;
        bool ok;
        if (request.method == "CONNECT") {
            SetStatus(index, 200);
            ok = SendAll(fd, "HTTP/1.1 200 Connection established\r\n\r\n");
        } else {
            ok = SendAll(upstream, request.method + " " + rest + " HTTP/1.1\r\n" + forwardedHeaders + "\r\n");
        }
        // These bytes arrived together with the head, such as the start of a body. Relay reads
        // from the sockets only, so they have to go first.
        if (ok && !pending.empty()) ok = SendAll(upstream, pending);
        if (ok) Relay(fd, upstream, wake[0]);
        break;
    }
    // Ends the connection for the peer but keeps the descriptor, so its number cannot be reused
    // while the client entry still refers to it.
    shutdown(fd, SHUT_RDWR);
    int upstream = client->upstream.exchange(-1);
    if (upstream >= 0) close(upstream);
    client->done = true;
}

// Ignoring SIGPIPE applies to the whole process, not just to this object.
ForwardProxy::ForwardProxy() : m_impl(std::make_unique<Impl>()) { signal(SIGPIPE, SIG_IGN); }

ForwardProxy::~ForwardProxy() {
    Stop();
    // The pipe is closed only after Stop has joined the threads that poll it.
    if (m_impl->wake[0] >= 0) close(m_impl->wake[0]);
    if (m_impl->wake[1] >= 0) close(m_impl->wake[1]);
}

int ForwardProxy::Listen(int port) {
    std::lock_guard<std::mutex> guard(m_impl->lock);
    // One listener per object: a second call, or a call after Stop, gives -1.
    if (m_impl->listener >= 0 || m_impl->stopping) return -1;
    int bound = 0;
    const int fd = ListenOnLoopback(port, bound);
    if (fd < 0) return -1;
    m_impl->listener = fd;
    m_impl->acceptor = std::thread([this] { m_impl->AcceptLoop(); });
    return bound;
}

void ForwardProxy::RequireAuthorization(const std::string& scheme) {
    std::lock_guard<std::mutex> guard(m_impl->lock);
    m_impl->scheme = scheme;
}

std::vector<ProxyRequest> ForwardProxy::Requests() const {
    std::lock_guard<std::mutex> guard(m_impl->lock);
    return m_impl->requests;
}

void ForwardProxy::ClearRequests() {
    std::lock_guard<std::mutex> guard(m_impl->lock);
    m_impl->requests.clear();
}

void ForwardProxy::Stop() {
    {
        std::lock_guard<std::mutex> guard(m_impl->lock);
        if (m_impl->stopping) return;
        m_impl->stopping = true;
        if (m_impl->wake[1] >= 0) {
            char byte = 1;
            [[maybe_unused]] ssize_t n = write(m_impl->wake[1], &byte, 1);
        }
    }
    // Joined without the lock, because the accept callback takes it and would otherwise deadlock
    // with Stop. Once the acceptor has ended no client can be added, so the list taken below is
    // complete.
    if (m_impl->acceptor.joinable()) m_impl->acceptor.join();
    if (m_impl->listener >= 0) close(m_impl->listener);
    std::list<std::shared_ptr<Client>> clients;
    {
        std::lock_guard<std::mutex> guard(m_impl->lock);
        clients = m_impl->clients.ShutDownAll();
    }
    // Also outside the lock, since a Serve thread may still need it for Record or SetStatus before
    // it can end.
    Connections<Client>::JoinAndClose(clients);
}

}  // namespace fixture
