// The stub-server program's connections on loopback: handshakes and heads that trickle in, slow
// heads from many 127.x addresses at the connection cap, no thread or descriptor to spare, a
// trusted proxy, the per-address cap, the listener for /metrics and the dashboard, and the TLS
// certificate read again while the server runs.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "fixture_server/fixture_server.h"
#include "support/child_process.h"
#include "support/wait_for.h"

namespace fs = std::filesystem;

namespace {

using test_support::WaitFor;
using Clock = std::chrono::steady_clock;

const char kReleases[] =
    R"({"default": {"md5": "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "mirrors": [{"url": "http://mirror.example.com/s.exe"}]}})";
const char kConfig[] = "/client.php?p=win10&x=64&d=5";

// A TCP connection to 127.0.0.1:port from the loopback address `from` (127.x.y.z); -1 on failure.
int Connect(int port, const std::string& from = "127.0.0.1") {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval limit{20, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void SendAll(int fd, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<size_t>(n);
    }
}

// Reads one answer on fd: its status, 0 when the server closed without one.
int ReadStatus(int fd, std::string* body = nullptr) {
    std::string answer;
    char chunk[8192];
    for (;;) {
        const size_t head = answer.find("\r\n\r\n");
        const size_t length = answer.find("Content-Length: ");
        if (head != std::string::npos && length != std::string::npos && length < head &&
            answer.size() >= head + 4 + std::stoul(answer.substr(length + 16)))
            break;
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        answer.append(chunk, static_cast<size_t>(n));
    }
    if (answer.rfind("HTTP/1.1 ", 0) != 0) return 0;
    if (body != nullptr) *body = answer.substr(answer.find("\r\n\r\n") + 4);
    return std::atoi(answer.c_str() + 9);
}

// One request on a new connection from `from`, with `headers` (each ending in CRLF).
int Get(int port, const std::string& target, const std::string& from = "127.0.0.1", const std::string& headers = "",
        std::string* body = nullptr) {
    const int fd = Connect(port, from);
    if (fd < 0) return 0;
    SendAll(fd, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "Connection: close\r\n\r\n");
    const int status = ReadStatus(fd, body);
    ::close(fd);
    return status;
}

// True when the server ended the connection (EOF or reset) within timeoutMs.
bool ClosedWithin(int fd, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return false;
    char byte;
    return ::recv(fd, &byte, 1, MSG_DONTWAIT) <= 0;
}

// One request over TLS (the server's certificate not checked); the whole answer's body.
std::string TlsGet(int port, const std::string& target) {
    const int fd = Connect(port);
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    std::string answer;
    if (fd >= 0 && SSL_connect(ssl) == 1) {
        const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        SSL_write(ssl, request.data(), static_cast<int>(request.size()));
        char chunk[4096];
        int n;
        while ((n = SSL_read(ssl, chunk, sizeof chunk)) > 0) answer.append(chunk, static_cast<size_t>(n));
    }
    ERR_clear_error();
    SSL_free(ssl);
    SSL_CTX_free(ctx);
    if (fd >= 0) ::close(fd);
    const size_t body = answer.find("\r\n\r\n");
    return body == std::string::npos ? std::string() : answer.substr(body + 4);
}

class ConnectionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_root = fs::temp_directory_path() / ("connections-test-" + std::to_string(getpid()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_root);
        fs::create_directories(m_root);
        std::ofstream((m_root / "releases.json").c_str()) << kReleases;
    }
    void TearDown() override {
        m_server.reset();
        fs::remove_all(m_root);
    }
    void Start(std::vector<std::string> extra, std::vector<std::string> env = {}) {
        std::vector<std::string> argv = {STUB_SERVER_PROGRAM, "--releases", (m_root / "releases.json").string(),
                                         "--database", "sqlite:" + (m_root / "reports.db").string(),
                                         // The mirror named is no host here; a check's own sockets
                                         // would also move the descriptor counts below.
                                         "--no-mirror-checks"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        m_server = std::make_unique<child::Process>(argv, env, Log());
        ASSERT_TRUE(m_server->Started());
        ASSERT_TRUE(WaitFor([&] { return LogText().find("releases from") != std::string::npos; }, 20000)) << LogText();
        m_port = PortOf("listening on 127.0.0.1:");
    }
    // The port of the first log line that holds `line` (followed by the port).
    int PortOf(const std::string& line) const {
        const std::string log = LogText();
        const size_t at = log.find(line);
        return at == std::string::npos ? 0 : std::atoi(log.c_str() + at + line.size());
    }
    // The port of the listener for /metrics and the dashboard, 0 when there is none.
    int AdminPort() const {
        const std::string log = LogText();
        const size_t line = log.find("for /metrics and the dashboard");
        if (line == std::string::npos) return 0;
        const std::string start = "listening on 127.0.0.1:";
        return std::atoi(log.c_str() + log.rfind(start, line) + start.size());
    }
    std::string Log() const { return (m_root / "server.log").string(); }
    std::string LogText() const {
        std::ifstream in(Log());
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // One /metrics series on `port` (the server's first by default), -1 when it is not there.
    long long Metric(const std::string& series, int port = 0) {
        std::string body;
        if (Get(port != 0 ? port : m_port, "/metrics", "127.0.0.1", "", &body) != 200) return -1;
        const size_t at = body.find("\n" + series + " ");
        if (at == std::string::npos) return -1;
        return std::atoll(body.c_str() + at + series.size() + 2);
    }
    int StopServer() {
        ::kill(m_server->Pid(), SIGTERM);
        EXPECT_TRUE(m_server->Wait(30000));
        return m_server->ExitCode();
    }

    fs::path m_root;
    std::unique_ptr<child::Process> m_server;
    int m_port = 0;
};

// The start of a TLS ClientHello record that announces more than ever comes.
const char kHelloStart[] = "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03";

TEST_F(ConnectionsTest, TlsHandshakeThatTricklesInEndsAtTheHeadDeadline) {
    fixture::TestCertificates certs;
    std::string error;
    ASSERT_TRUE(fixture::MakeTestCertificates(m_root.string(), certs, &error)) << error;
    ASSERT_NO_FATAL_FAILURE(
        Start({"--listen", "127.0.0.1:0", "--tls-cert", certs.serverChain, "--tls-key", certs.serverKey}));
    const int fd = Connect(m_port, "127.0.0.2");
    ASSERT_GE(fd, 0);
    // One byte a second: each read on its own would wait well within any per-read timeout. The
    // head deadline (10 s) holds from the accept, so the server ends it long before 30 s.
    const auto began = Clock::now();
    bool closed = false;
    for (size_t i = 0; !closed && Clock::now() - began < std::chrono::seconds(30); ++i) {
        if (i < sizeof kHelloStart - 1) SendAll(fd, std::string(1, kHelloStart[i]));
        closed = ClosedWithin(fd, 1000);
    }
    ::close(fd);
    EXPECT_TRUE(closed) << "the handshake held its connection for 30 s";
    EXPECT_TRUE(WaitFor([&] {
        return TlsGet(m_port, "/metrics").find("\nstub_tls_handshake_failures_total 1\n") != std::string::npos;
    }, 10000)) << LogText();
    EXPECT_TRUE(WaitFor([&] { return LogText().find("1 TLS handshakes failed") != std::string::npos; }, 10000))
        << LogText();
    EXPECT_EQ(LogText().find("127.0.0.2"), std::string::npos) << "no address is logged";
    EXPECT_EQ(StopServer(), 0);
}

// Slow heads, kept at `perAddress` open connections from each of `addresses` loopback addresses:
// one that the server closes is opened again at once, until `stop` (at most `budget` opens).
class SlowHeads {
public:
    SlowHeads(int port, int addresses, int perAddress, int budget) {
        for (int a = 0; a < addresses; ++a) {
            m_threads.emplace_back([=] {
                const std::string from = "127.0.1." + std::to_string(a + 2);
                std::vector<int> fds;
                auto open = [&] {
                    if (m_opened.fetch_add(1) >= budget) return -1;
                    const int fd = Connect(port, from);
                    if (fd >= 0) SendAll(fd, "GET /client.php?p=win10&x=64");  // and never the rest
                    return fd;
                };
                for (int i = 0; i < perAddress; ++i) fds.push_back(open());
                while (!m_stop) {
                    std::vector<pollfd> polls;
                    for (int fd : fds) polls.push_back({fd, POLLIN, 0});
                    ::poll(polls.data(), polls.size(), 50);
                    for (size_t i = 0; i < fds.size(); ++i) {
                        if (fds[i] >= 0 && polls[i].revents == 0) continue;
                        if (fds[i] >= 0) ::close(fds[i]);
                        fds[i] = open();
                    }
                }
                for (int fd : fds)
                    if (fd >= 0) ::close(fd);
            });
        }
    }
    ~SlowHeads() {
        m_stop = true;
        for (auto& thread : m_threads) thread.join();
    }
    int Opened() const { return m_opened; }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_opened{0};
    std::vector<std::thread> m_threads;
};

TEST_F(ConnectionsTest, SlowHeadsFromManyAddressesAtTheCapDoNotShutOthersOut) {
    ASSERT_NO_FATAL_FAILURE(Start({"--listen", "127.0.0.1:0", "--max-connections", "128", "--quiet"}));
    {
        // 8 addresses with 16 slow heads each fill the cap, and keep it full.
        SlowHeads heads(m_port, 8, 16, 3000);
        // Full: the gauge says so, or (a server without it) a new client is turned away.
        ASSERT_TRUE(WaitFor([&] {
            return heads.Opened() >= 128 && (Metric("stub_open_connections") >= 128 || Get(m_port, kConfig) == 0);
        }, 20000)) << LogText();
        int answered = 0;
        for (int i = 0; i < 30; ++i)
            if (Get(m_port, kConfig) == 200) ++answered;
        EXPECT_EQ(answered, 30) << "slow heads shut a well-behaved client out";
        // The heads pushed out come back, each one a new connection, once their owner sees the close.
        EXPECT_TRUE(WaitFor([&] { return heads.Opened() > 128; }, 10000)) << "the server pushed slow heads out";
    }
    EXPECT_TRUE(WaitFor([&] {
        return LogText().find("waiting longest without a request closed at the connection cap") != std::string::npos;
    }, 10000)) << LogText();
    EXPECT_EQ(LogText().find("127.0.1."), std::string::npos) << "no address is logged";
    EXPECT_EQ(StopServer(), 0);
}

// Sets the soft limit only, so it can be raised again.
bool SetLimit(pid_t pid, int resource, rlim_t value) {
    const auto which = static_cast<__rlimit_resource>(resource);
    rlimit limit{};
    if (::prlimit(pid, which, nullptr, &limit) != 0) return false;
    limit.rlim_cur = std::min(value, limit.rlim_max);
    return ::prlimit(pid, which, &limit, nullptr) == 0;
}

// The process's address space now, in bytes.
rlim_t AddressSpace(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmSize:", 0) == 0) return static_cast<rlim_t>(std::atoll(line.c_str() + 7)) * 1024;
    return 0;
}

TEST_F(ConnectionsTest, NoThreadOrDescriptorToSpareRefusesConnectionsAndTheServerGoesOn) {
    // One malloc arena: a thread's first allocation then needs no fresh 64 MiB of address space,
    // which the limit below would refuse as it refuses a stack.
    ASSERT_NO_FATAL_FAILURE(Start({"--listen", "127.0.0.1:0", "--quiet"}, {"MALLOC_ARENA_MAX=1"}));
    ASSERT_EQ(Get(m_port, kConfig), 200);
    const pid_t pid = m_server->Pid();
    // No thread can be started: none may be counted on its user (as for a pids limit), and a
    // new stack (8 MiB) does not fit in what address space is left.
    const rlim_t space = AddressSpace(pid);
    ASSERT_GT(space, 0u);
    ASSERT_TRUE(SetLimit(pid, RLIMIT_NPROC, 1));
    ASSERT_TRUE(SetLimit(pid, RLIMIT_AS, space + 4 * 1024 * 1024));
    int answered = 0;
    std::vector<std::thread> clients;
    std::atomic<int> concurrent{0};
    for (int t = 0; t < 4; ++t)
        clients.emplace_back([&] {
            for (int i = 0; i < 10; ++i)
                if (Get(m_port, kConfig) == 200) ++concurrent;
        });
    for (auto& client : clients) client.join();
    for (int i = 0; i < 10; ++i)
        if (Get(m_port, kConfig) == 200) ++answered;
    EXPECT_TRUE(m_server->Running()) << LogText();
    EXPECT_EQ(answered + concurrent, 50);

    // Descriptors: one beyond those open now. Held connections take them; the ones beyond are
    // refused, one at a time, and the server goes on once they are given back.
    ASSERT_TRUE(SetLimit(pid, RLIMIT_AS, RLIM_INFINITY));
    // Counted once the clients' connections are closed on the server's side too (the one open is
    // the gauge's own).
    ASSERT_TRUE(WaitFor([&] { return Metric("stub_open_connections") == 1; }, 10000));
    const auto open = std::distance(fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd"),
                                    fs::directory_iterator());
    ASSERT_TRUE(SetLimit(pid, RLIMIT_NOFILE, static_cast<rlim_t>(open + 1)));
    // How many get in depends on what else the server had open when they were counted (a
    // connection's descriptor may still be closing), but never all of these.
    std::vector<int> held;
    for (int i = 0; i < 64; ++i) held.push_back(Connect(m_port));
    const bool refused = WaitFor([&] {
        std::vector<pollfd> polls;
        for (int fd : held) polls.push_back({fd, POLLIN, 0});
        if (::poll(polls.data(), polls.size(), 100) <= 0) return false;
        char byte;
        for (const pollfd& p : polls)
            if (p.revents != 0 && ::recv(p.fd, &byte, 1, MSG_DONTWAIT) <= 0) return true;
        return false;
    }, 10000);
    EXPECT_TRUE(refused) << "no connection was refused with no descriptor free";
    for (int fd : held) ::close(fd);
    EXPECT_TRUE(WaitFor([&] { return Get(m_port, kConfig) == 200; }, 10000));
    EXPECT_TRUE(WaitFor([&] { return LogText().find("refused with no descriptor free") != std::string::npos; }, 10000))
        << LogText();
    EXPECT_TRUE(m_server->Running());
    ASSERT_TRUE(SetLimit(pid, RLIMIT_NOFILE, 4096));
    EXPECT_EQ(StopServer(), 0) << LogText();
}

TEST_F(ConnectionsTest, TrustedProxyNamesTheClientForTheRateLimitAndTheConnectionCap) {
    ASSERT_NO_FATAL_FAILURE(Start({"--listen", "127.0.0.1:0", "--rate-limit", "0.01", "--rate-burst", "2",
                                   "--trusted-proxy", "127.0.0.2", "--trusted-proxy", "10.0.0.0/8",
                                   "--max-connections-per-address", "3"}));
    auto via = [&](const std::string& from, const std::string& forwarded) {
        return Get(m_port, kConfig, from, forwarded.empty() ? "" : "X-Forwarded-For: " + forwarded + "\r\n");
    };
    // A configuration request over the rate is closed unanswered.
    const int limited = 0;
    struct Case {
        const char* name;
        const char* from;
        std::vector<std::string> forwarded;  // one request each
        std::vector<int> statuses;
    } cases[] = {
        {"clients behind the proxy have budgets of their own", "127.0.0.2",
         {"203.0.113.1", "203.0.113.1", "203.0.113.2", "203.0.113.1", "203.0.113.2"}, {200, 200, 200, limited, 200}},
        {"the right-most untrusted address counts, whatever is left of it", "127.0.0.2",
         {"198.51.100.1, 203.0.113.3", "198.51.100.2, 203.0.113.3", "203.0.113.3"}, {200, 200, limited}},
        {"trusted hops are passed over", "127.0.0.2",
         {"203.0.113.4, 10.1.2.3", "203.0.113.4,10.9.9.9", "203.0.113.4"}, {200, 200, limited}},
        {"an untrusted peer's header is not read", "127.0.0.3", {"203.0.113.5", "203.0.113.6", "203.0.113.7"},
         {200, 200, limited}},
    };
    for (const Case& c : cases)
        for (size_t i = 0; i < c.forwarded.size(); ++i)
            EXPECT_EQ(via(c.from, c.forwarded[i]), c.statuses[i]) << c.name << ", request " << i;

    // The per-address cap: three kept-alive connections per client, whether it comes itself or
    // through the proxy; the fourth is closed unanswered and counted.
    const std::string keepAlive = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    auto hold = [&](const std::string& from, const std::string& forwarded) {
        const int fd = Connect(m_port, from);
        SendAll(fd, keepAlive + (forwarded.empty() ? "" : "X-Forwarded-For: " + forwarded + "\r\n") + "\r\n");
        return std::make_pair(fd, ReadStatus(fd));
    };
    std::vector<int> held;
    for (const auto& [from, forwarded] : std::vector<std::pair<std::string, std::string>>{
             {"127.0.0.4", ""}, {"127.0.0.2", "203.0.113.9"}}) {
        for (int i = 0; i < 3; ++i) {
            const auto [fd, status] = hold(from, forwarded);
            EXPECT_EQ(status, 200) << from << " " << forwarded << " " << i;
            held.push_back(fd);
        }
        const auto [fd, status] = hold(from, forwarded);
        EXPECT_EQ(status, 0) << "the fourth from " << from << " " << forwarded;
        ::close(fd);
    }
    // Another client through the same proxy is not held back.
    const auto [other, otherStatus] = hold("127.0.0.2", "203.0.113.10");
    EXPECT_EQ(otherStatus, 200);
    ::close(other);
    for (int fd : held) ::close(fd);
    EXPECT_EQ(Metric("stub_connections_capped_total"), 2);
    EXPECT_TRUE(WaitFor([&] {
        return LogText().find("2 closed at the per-address connection cap") != std::string::npos;
    }, 10000)) << LogText();
    EXPECT_EQ(LogText().find("203.0.113."), std::string::npos) << "no address is logged";
    EXPECT_EQ(StopServer(), 0);
}

TEST_F(ConnectionsTest, AdminListenerAloneServesMetricsAndTheDashboard) {
    const std::string token = (m_root / "token").string();
    std::ofstream(token.c_str()) << "a-dashboard-token-of-some-length\n";
    ::chmod(token.c_str(), 0600);
    ASSERT_NO_FATAL_FAILURE(Start({"--listen", "127.0.0.1:0", "--admin-listen", "127.0.0.1:0",
                                   "--dashboard-token-file", token}));
    const int admin = AdminPort();
    ASSERT_GT(admin, 0) << LogText();
    ASSERT_NE(admin, m_port);
    struct Case {
        int port;
        const char* target;
        int status;
    } cases[] = {
        {m_port, kConfig, 200},     {m_port, "/metrics", 404}, {m_port, "/dashboard", 404},
        {admin, "/metrics", 200},   {admin, "/dashboard", 401}, {admin, kConfig, 404},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Get(c.port, c.target), c.status) << (c.port == admin ? "admin " : "public ") << c.target;
    EXPECT_EQ(Metric("stub_answers_total", admin), 1);
    EXPECT_EQ(StopServer(), 0);
}

// The leaf certificate a TLS server on `fd` presents, as DER ("" when the handshake fails).
std::string PresentedCertificate(int fd) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    std::string der;
    if (SSL_connect(ssl) == 1) {
        X509* cert = SSL_get_peer_certificate(ssl);
        unsigned char* bytes = nullptr;
        const int length = i2d_X509(cert, &bytes);
        if (length > 0) der.assign(reinterpret_cast<char*>(bytes), static_cast<size_t>(length));
        OPENSSL_free(bytes);
        X509_free(cert);
    }
    ERR_clear_error();
    SSL_free(ssl);
    SSL_CTX_free(ctx);
    return der;
}

// The first certificate of a PEM file as DER, and its notAfter in Unix seconds.
std::string CertificateFile(const std::string& path, long long* notAfter = nullptr) {
    FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) return "";
    X509* cert = PEM_read_X509(file, nullptr, nullptr, nullptr);
    std::fclose(file);
    if (cert == nullptr) return "";
    unsigned char* bytes = nullptr;
    const int length = i2d_X509(cert, &bytes);
    std::string der(reinterpret_cast<char*>(bytes), static_cast<size_t>(std::max(length, 0)));
    OPENSSL_free(bytes);
    std::tm when{};
    if (notAfter != nullptr && ASN1_TIME_to_tm(X509_get0_notAfter(cert), &when) == 1) *notAfter = timegm(&when);
    X509_free(cert);
    return der;
}

TEST_F(ConnectionsTest, CertificateIsReadAgainWhenItChangesAndAHandshakeUnderWayKeepsTheOld) {
    fixture::TestCertificates first, second;
    std::string error;
    fs::create_directories(m_root / "first");
    fs::create_directories(m_root / "second");
    ASSERT_TRUE(fixture::MakeTestCertificates((m_root / "first").string(), first, &error)) << error;
    ASSERT_TRUE(fixture::MakeTestCertificates((m_root / "second").string(), second, &error)) << error;
    const std::string chain = (m_root / "chain.pem").string(), key = (m_root / "key.pem").string();
    auto install = [&](const fixture::TestCertificates& certs) {
        fs::copy_file(certs.serverChain, chain + ".new", fs::copy_options::overwrite_existing);
        fs::copy_file(certs.serverKey, key + ".new", fs::copy_options::overwrite_existing);
        fs::rename(chain + ".new", chain);
        fs::rename(key + ".new", key);
    };
    install(first);
    long long firstExpiry = 0, secondExpiry = 0;
    const std::string firstDer = CertificateFile(first.serverCert, &firstExpiry);
    const std::string secondDer = CertificateFile(second.serverCert, &secondExpiry);
    ASSERT_FALSE(firstDer.empty());
    ASSERT_NE(firstDer, secondDer);
    ASSERT_NO_FATAL_FAILURE(Start({"--listen", "127.0.0.1:0", "--tls-cert", chain, "--tls-key", key,
                                   "--admin-listen", "127.0.0.1:0"}));
    const int admin = AdminPort();
    ASSERT_GT(admin, 0) << LogText();
    // The admin listener speaks TLS too, with the same certificate.
    auto metric = [&](const std::string& series) {
        const std::string body = TlsGet(admin, "/metrics");
        const size_t at = body.find("\n" + series + " ");
        return at == std::string::npos ? -1 : std::atoll(body.c_str() + at + series.size() + 2);
    };
    EXPECT_EQ(metric("stub_tls_certificate_expiry_seconds"), firstExpiry);
    const int early = Connect(m_port);  // accepted before the change, its handshake after it
    ASSERT_GE(early, 0);
    ASSERT_TRUE(WaitFor([&] { return metric("stub_open_connections") >= 2; }, 10000));
    install(second);
    ASSERT_TRUE(WaitFor([&] { return LogText().find("TLS certificate " + chain + " read again") != std::string::npos; },
                        15000))
        << LogText();
    EXPECT_EQ(PresentedCertificate(early), firstDer);
    ::close(early);
    const int late = Connect(m_port);
    EXPECT_EQ(PresentedCertificate(late), secondDer);
    ::close(late);
    EXPECT_EQ(metric("stub_tls_certificate_expiry_seconds"), secondExpiry);
    EXPECT_EQ(StopServer(), 0);
}

}  // namespace
