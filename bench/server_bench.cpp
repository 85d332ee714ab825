// stub-server under load: one server process on 127.0.0.1, a load client of its own here
// (non-blocking keep-alive connections, one request in flight on each, as stubs send them: no
// pipelining), each connection from its own loopback address in groups, as many users behind
// few addresses. Each figure has a fresh server process on the database of its run, so a
// backlog of one phase never slows the next; the stored rows are counted after SIGTERM. Besides
// the fastest answers, a paced load at the target rate shows whether every session row is kept.
#include "server_bench.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <libpq-fe.h>

#include "proc_stat.h"
#include "protocol/base64.h"
#include "protocol/config.h"
#include "protocol/report.h"
#include "dashboard_bench.h"
#include "store/sql.h"
#include "store/store.h"

namespace fs = std::filesystem;

namespace {

// The report queries here are far below the cap: no endpoint's length makes them cut.
constexpr size_t kEndpointLength = 0;

using Clock = std::chrono::steady_clock;

constexpr double kAnswersTarget = 20000;  // configuration answers a second, at least, with PostgreSQL
constexpr double kReportsTarget = 5000;   // reports stored and answered a second, at least, with PostgreSQL
constexpr int kClientsPerAddress = 16;    // the server allows 64 connections per address
constexpr int kLoadThreads = 6;

std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// ---- the load client --------------------------------------------------------------------

struct LoadTotals {
    uint64_t answered = 0;  // 200 with a body of the expected kind, before the end of the period
    uint64_t late = 0;      // the same, for requests in flight at the end
    uint64_t refused = 0;   // any other status or body
    uint64_t dropped = 0;   // the connection closed without an answer
    uint64_t connects = 0;
    uint64_t unconnected = 0;  // connections refused
    double seconds = 0;
    std::vector<uint32_t> latenciesUs;  // of the answers in the period, from send to the whole answer
};

// The p-th quantile (0..1) of `us` in milliseconds; sorts it.
double QuantileMs(std::vector<uint32_t>& us, double p) {
    if (us.empty()) return 0;
    std::sort(us.begin(), us.end());
    const size_t at = std::min(us.size() - 1, static_cast<size_t>(p * static_cast<double>(us.size())));
    return us[at] / 1000.0;
}

struct Connection {
    int fd = -1;
    int index = 0;  // which client: gives its source address
    std::string in;
    bool busy = false;
    Clock::time_point sent;
};

class LoadThread {
public:
    // `interval` between this thread's requests, or zero: each connection sends its next request
    // as soon as its answer is in.
    LoadThread(int port, std::vector<int> clients, std::function<std::string(uint64_t)> target,
               std::string expectBody, uint64_t seed, Clock::duration interval)
        : m_port(port), m_clients(std::move(clients)), m_target(std::move(target)), m_expect(std::move(expectBody)),
          m_next(seed), m_interval(interval) {}

    // Keeps the connections busy until `end`, then waits (up to `drain`) for the answers in flight.
    void Run(Clock::time_point start, Clock::time_point end, Clock::time_point drain) {
        m_epoll = epoll_create1(EPOLL_CLOEXEC);
        m_connections.resize(m_clients.size());
        // Connected before the period starts, so it measures answers, not connects.
        for (size_t i = 0; i < m_clients.size(); ++i) {
            m_connections[i].index = m_clients[i];
            Open(m_connections[i], static_cast<int>(i));
        }
        while (Clock::now() < start) std::this_thread::sleep_for(std::chrono::microseconds(200));
        m_due = Clock::now();
        for (Connection& c : m_connections) Next(c);
        epoll_event events[64];
        const bool paced = m_interval > Clock::duration::zero();
        for (;;) {
            const auto now = Clock::now();
            m_ending = now >= end;
            if (now >= drain) break;
            if (m_ending && std::none_of(m_connections.begin(), m_connections.end(),
                                         [](const Connection& c) { return c.busy; }))
                break;
            // A schedule that fell far behind (every connection waiting for its answer) starts again
            // from now rather than sending a burst.
            if (paced && now - m_due > std::chrono::milliseconds(100)) m_due = now;
            while (paced && !m_ending && !m_idle.empty() && now >= m_due) {
                Send(m_connections[m_idle.front()]);
                m_idle.pop_front();
                m_due += m_interval;
            }
            const int n = epoll_wait(m_epoll, events, 64, paced ? 1 : 20);
            for (int e = 0; e < n; ++e) Readable(m_connections[events[e].data.u32]);
        }
        for (Connection& c : m_connections) Close(c);
        close(m_epoll);
    }
    const LoadTotals& Totals() const { return m_totals; }

private:
    void Open(Connection& c, int slot) {
        c.fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        setsockopt(c.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        sockaddr_in source{};
        source.sin_family = AF_INET;
        const int group = c.index / kClientsPerAddress;  // 127.1.x.y, one address per group
        source.sin_addr.s_addr = htonl((127u << 24) | (1u << 16) | (static_cast<uint32_t>(group / 250) << 8) |
                                       static_cast<uint32_t>(group % 250 + 1));
        bind(c.fd, reinterpret_cast<sockaddr*>(&source), sizeof source);
        sockaddr_in server{};
        server.sin_family = AF_INET;
        server.sin_port = htons(static_cast<uint16_t>(m_port));
        server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Blocking on loopback: the kernel completes it at once or refuses it.
        if (connect(c.fd, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
            close(c.fd);
            c.fd = -1;
            ++m_totals.unconnected;
            return;
        }
        fcntl(c.fd, F_SETFL, fcntl(c.fd, F_GETFL) | O_NONBLOCK);
        epoll_event event{};
        event.events = EPOLLIN | EPOLLRDHUP;
        event.data.u32 = static_cast<uint32_t>(slot);
        epoll_ctl(m_epoll, EPOLL_CTL_ADD, c.fd, &event);
        ++m_totals.connects;
    }
    void Close(Connection& c) {
        if (c.fd >= 0) close(c.fd);
        c.fd = -1;
        c.in.clear();
        c.busy = false;
    }
    // The connection's next request: at once, or in its turn of the schedule.
    void Next(Connection& c) {
        if (m_interval == Clock::duration::zero()) {
            Send(c);
        } else if (c.fd >= 0) {
            m_idle.push_back(static_cast<size_t>(&c - m_connections.data()));
        }
    }
    // A few hundred bytes into an empty socket buffer go in one call.
    void Send(Connection& c) {
        if (c.fd < 0 || m_ending) return;
        const std::string request = "GET " + m_target(m_next++) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        if (send(c.fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
            ++m_totals.dropped;
            Close(c);
            return;
        }
        c.busy = true;
        c.sent = Clock::now();
    }
    void Reopen(Connection& c) {
        const int slot = static_cast<int>(&c - m_connections.data());
        Close(c);
        if (m_ending) return;
        Open(c, slot);
        Next(c);
    }
    void Readable(Connection& c) {
        char buffer[16384];
        bool closed = false;
        for (;;) {
            const ssize_t n = recv(c.fd, buffer, sizeof buffer, 0);
            if (n > 0) {
                c.in.append(buffer, static_cast<size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            closed = !(n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
            break;
        }
        // Closed before the whole answer came: the request is lost (a report the server could not store).
        if (!TakeAnswer(c) && closed) {
            if (c.busy) ++m_totals.dropped;
            Reopen(c);
        }
    }
    // True when a whole answer was there (and the next request has gone out).
    bool TakeAnswer(Connection& c) {
        const size_t head = c.in.find("\r\n\r\n");
        if (head == std::string::npos) return false;
        size_t length = 0;
        bool closing = false;
        for (size_t at = c.in.find("\r\n"); at < head; at = c.in.find("\r\n", at + 2)) {
            const size_t lineEnd = c.in.find("\r\n", at + 2);
            std::string line = c.in.substr(at + 2, lineEnd - at - 2);
            std::transform(line.begin(), line.end(), line.begin(), [](unsigned char ch) { return std::tolower(ch); });
            if (line.rfind("content-length:", 0) == 0) length = std::strtoul(line.c_str() + 15, nullptr, 10);
            if (line.rfind("connection:", 0) == 0 && line.find("close") != std::string::npos) closing = true;
        }
        if (c.in.size() < head + 4 + length) return false;
        const bool ok = c.in.compare(0, 13, "HTTP/1.1 200 ") == 0 &&
                        c.in.find(m_expect, head + 4) != std::string::npos;
        if (!ok) {
            ++m_totals.refused;
            if (m_totals.refused == 1) m_firstRefusal = c.in.substr(0, std::min<size_t>(c.in.size(), 300));
        } else {
            ++(m_ending ? m_totals.late : m_totals.answered);
            if (!m_ending)
                m_totals.latenciesUs.push_back(static_cast<uint32_t>(
                    std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - c.sent).count()));
        }
        c.busy = false;
        c.in.erase(0, head + 4 + length);
        if (closing) {
            Reopen(c);
        } else {
            Next(c);
        }
        return true;
    }

    int m_port;
    std::vector<int> m_clients;
    std::function<std::string(uint64_t)> m_target;
    std::string m_expect;
    uint64_t m_next;
    Clock::duration m_interval;
    Clock::time_point m_due;
    std::deque<size_t> m_idle;  // connections waiting for their turn to send
    int m_epoll = -1;
    bool m_ending = false;
    std::vector<Connection> m_connections;
    LoadTotals m_totals;

public:
    std::string m_firstRefusal;
};

// `clients` connections spread over the load threads for `seconds`; requests come from `target`,
// `rate` a second in all, or as fast as the answers come when 0.
LoadTotals Load(int port, int clients, double seconds, const std::function<std::string(uint64_t)>& target,
                const std::string& expectBody, std::string& firstRefusal, double rate = 0) {
    std::vector<std::vector<int>> perThread(kLoadThreads);
    for (int i = 0; i < clients; ++i) perThread[static_cast<size_t>(i % kLoadThreads)].push_back(i);
    std::vector<std::unique_ptr<LoadThread>> loads;
    for (int t = 0; t < kLoadThreads; ++t)
        loads.push_back(std::make_unique<LoadThread>(
            port, perThread[static_cast<size_t>(t)], target, expectBody, static_cast<uint64_t>(t) << 40,
            rate > 0 ? std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kLoadThreads / rate))
                     : Clock::duration::zero()));
    // Time for the connections to be made: about 10,000 a second on loopback, at least 50 ms.
    const auto start = Clock::now() + std::chrono::milliseconds(50 + clients / 5);
    const auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    const auto drain = end + std::chrono::seconds(30);
    std::vector<std::thread> threads;
    for (auto& load : loads) threads.emplace_back([&load, start, end, drain] { load->Run(start, end, drain); });
    for (std::thread& thread : threads) thread.join();
    LoadTotals totals;
    totals.seconds = seconds;
    for (const auto& load : loads) {
        const LoadTotals& t = load->Totals();
        totals.answered += t.answered;
        totals.late += t.late;
        totals.refused += t.refused;
        totals.dropped += t.dropped;
        totals.connects += t.connects;
        totals.unconnected += t.unconnected;
        totals.latenciesUs.insert(totals.latenciesUs.end(), t.latenciesUs.begin(), t.latenciesUs.end());
        if (firstRefusal.empty()) firstRefusal = load->m_firstRefusal;
    }
    return totals;
}

// ---- the server process -------------------------------------------------------------------

// The server measured: this build's, or another given with --server-program (to compare).
std::string& ServerProgramOverride() {
    static std::string program;
    return program;
}
std::string ServerProgram() { return ServerProgramOverride().empty() ? BENCH_SERVER : ServerProgramOverride(); }

// The first `cores` cores of this process's set, for servers measured side by side.
void PinToCores(int cores) {
    cpu_set_t mine, pinned;
    CPU_ZERO(&pinned);
    if (sched_getaffinity(0, sizeof mine, &mine) != 0) return;
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < cores; ++cpu)
        if (CPU_ISSET(cpu, &mine)) {
            CPU_SET(cpu, &pinned);
            ++taken;
        }
    sched_setaffinity(0, sizeof pinned, &pinned);
}

// Resident memory of a running process in KiB, from /proc.
long ResidentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

// user + system CPU seconds of a running process, from /proc.
double ProcessCpuSeconds(pid_t pid) {
    const double seconds = bench::StatCpuSeconds("/proc/" + std::to_string(pid) + "/stat");
    return seconds < 0 ? 0 : seconds;
}

class ServerProcess {
public:
    bool Start(const std::string& releases, const std::string& database, const std::string& log, std::string& why,
               const std::vector<std::string>& extra = {}, int pinCores = 0) {
        fs::remove(log);  // nothing of an earlier process may be read as this one's port
        m_log = log;
        std::fflush(nullptr);
        m_pid = fork();
        if (m_pid == 0) {
            const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
            dup2(null, STDIN_FILENO);
            dup2(null, STDOUT_FILENO);
            dup2(out, STDERR_FILENO);
            if (pinCores > 0) PinToCores(pinCores);
            // No line per request, no per-address budget (the clients here stand for many users), and no
            // mirror fetches (the mirrors named are not hosts of this machine).
            std::vector<std::string> args = {ServerProgram(), "--listen-http", "127.0.0.1:0", "--releases", releases,
                                             "--database", database, "--quiet", "--rate-limit", "0", "--no-mirror-checks"};
            args.insert(args.end(), extra.begin(), extra.end());
            std::vector<char*> argv;
            for (std::string& arg : args) argv.push_back(&arg[0]);
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        if (m_pid < 0) {
            why = "cannot start stub-server";
            return false;
        }
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        while (Clock::now() < deadline) {
            const std::string text = ReadText(log);
            const size_t at = text.find("listening on 127.0.0.1:");
            if (at != std::string::npos && text.find('\n', at) != std::string::npos) {
                port = std::atoi(text.c_str() + at + 23);
                return port > 0;
            }
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                why = "stub-server ended at start: " + text;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        why = "stub-server did not listen within 30 s: " + ReadText(log);
        return false;
    }
    double CpuSeconds() const { return ProcessCpuSeconds(m_pid); }
    pid_t Pid() const { return m_pid; }
    // SIGTERM: it stores what it received and ends with 0, or with 1 when session rows were
    // dropped at a full queue (counted here as the sessions' share); a lost report fails.
    bool Stop() {
        if (m_pid <= 0) return false;
        kill(m_pid, SIGTERM);
        int status = 0;
        while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        m_pid = -1;
        if (!WIFEXITED(status)) return false;
        return WEXITSTATUS(status) == 0 ||
               (WEXITSTATUS(status) == 1 && ReadText(m_log).find("stopped; 0 reports and ") != std::string::npos);
    }
    ~ServerProcess() {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    int port = 0;

private:
    pid_t m_pid = -1;
    std::string m_log;
};

// ---- one database -----------------------------------------------------------------------

struct DatabaseFigures {
    double answersPerSecond = 0;
    double reportsPerSecond = 0;
    double cpuUsPerAnswer = 0, cpuUsPerReport = 0;
    double sessionsStoredShare = 0;  // of the answers given
    double pacedAnswersPerSecond = 0, pacedSessionsStoredShare = 0;  // the same at the target's rate
};

std::string Hex(uint64_t value) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

bool Measure(const std::string& name, const std::string& database, const ServerBenchOptions& options,
             DatabaseFigures& out, std::string& why) {
    const std::string log = options.work + "/server-" + name + "-answers.log";
    const std::string pacedLog = options.work + "/server-" + name + "-paced.log";
    const std::string reportsLog = options.work + "/server-" + name + "-reports.log";
    const std::string endpoint = "http://127.0.0.1/client.php";
    const std::string host = "http://127.0.0.1";
    std::string refusal;

    // Configuration requests of the labels a fleet of stubs sends.
    static const char* const kLabels[][2] = {{"win10", "64"}, {"win11", "64"}, {"win7", "32"}, {"xp", "32"},
                                             {"win7", "64"}, {"vista", "32"}};
    auto configTarget = [&](uint64_t n) {
        const auto& label = kLabels[n % (sizeof kLabels / sizeof kLabels[0])];
        return BuildConfigRequestUrl(endpoint, label[0], label[1], std::to_string(1000 + n % 60000)).substr(host.size());
    };
    ServerProcess answering;
    if (!answering.Start(BENCH_RELEASES, database, log, why)) return false;
    const double cpuBefore = answering.CpuSeconds();
    const LoadTotals answers = Load(answering.port, options.clients, options.seconds, configTarget, "\"sessionid\"", refusal);
    const double cpuAnswers = answering.CpuSeconds() - cpuBefore;
    if (!answering.Stop()) {
        why = "stub-server did not end with 0 after the answers: " + ReadText(log);
        return false;
    }
    std::printf("# %s answers: %llu in %.1f s (+%llu late), %llu refused, %llu dropped, %llu connections\n",
                name.c_str(), static_cast<unsigned long long>(answers.answered), answers.seconds,
                static_cast<unsigned long long>(answers.late), static_cast<unsigned long long>(answers.refused),
                static_cast<unsigned long long>(answers.dropped), static_cast<unsigned long long>(answers.connects));
    if (answers.answered == 0 || answers.refused > 0 || answers.unconnected > 0) {
        why = name + ": configuration requests were not answered as they should be (" +
              std::to_string(answers.unconnected) + " connections refused): " + refusal;
        return false;
    }

    // At the target's rate, the session rows behind the answers: are they all kept?
    auto sessionsStored = [&database](int64_t& count, std::string& error) {
        auto stored = store::OpenStore(database, error);
        store::Summary summary;
        if (!stored || !stored->Summarize(store::Period{}, summary, error)) return false;
        count = summary.sessionsAnswered;
        return true;
    };
    std::string error;
    int64_t sessionsBefore = 0, sessionsAfter = 0;
    if (!sessionsStored(sessionsBefore, error)) {
        why = name + ": cannot read the database: " + error;
        return false;
    }
    ServerProcess paced;
    if (!paced.Start(BENCH_RELEASES, database, pacedLog, why)) return false;
    const LoadTotals pacedAnswers =
        Load(paced.port, options.clients, options.seconds, configTarget, "\"sessionid\"", refusal, kAnswersTarget);
    if (!paced.Stop()) {
        why = "stub-server did not end with 0 after the paced answers: " + ReadText(pacedLog);
        return false;
    }
    if (pacedAnswers.answered == 0 || pacedAnswers.refused > 0 || pacedAnswers.unconnected > 0) {
        why = name + ": paced configuration requests were not answered as they should be: " + refusal;
        return false;
    }
    if (!sessionsStored(sessionsAfter, error)) {
        why = name + ": cannot read the database: " + error;
        return false;
    }
    out.pacedAnswersPerSecond = static_cast<double>(pacedAnswers.answered) / pacedAnswers.seconds;
    out.pacedSessionsStoredShare = static_cast<double>(sessionsAfter - sessionsBefore) /
                                   static_cast<double>(pacedAnswers.answered + pacedAnswers.late);

    // Reports of a session each, as stubs send them after an answer: mostly successes, with
    // failed mirrors (their error text in Base64) among them.
    const Base64Encoder encoder;
    const std::string timedOut = "Operation timed out after 30000 milliseconds";
    auto reportTarget = [&](uint64_t n) {
        const std::string session = Hex(n * 0x9E3779B97F4A7C15ull) + Hex(n);
        const std::string mirror = "https://dl" + std::to_string(n % 3 + 1) + ".example.com/product/6.2.0/Setup.exe";
        const std::string query =
            n % 4 == 3 ? UrlErrorQuery(28, session, mirror, timedOut, encoder, kEndpointLength)
                       : SuccessQuery(session, mirror, kEndpointLength);
        return BuildReportUrl(endpoint, query).substr(host.size());
    };
    ServerProcess storing;
    if (!storing.Start(BENCH_RELEASES, database, reportsLog, why)) return false;
    const double cpuBeforeReports = storing.CpuSeconds();
    const LoadTotals reports = Load(storing.port, options.clients, options.seconds, reportTarget, "", refusal);
    const double cpuReports = storing.CpuSeconds() - cpuBeforeReports;
    if (!storing.Stop()) {
        why = "stub-server did not end with 0 after the reports: " + ReadText(reportsLog);
        return false;
    }
    std::printf("# %s reports: %llu stored and answered in %.1f s (+%llu late), %llu refused, %llu dropped\n",
                name.c_str(), static_cast<unsigned long long>(reports.answered), reports.seconds,
                static_cast<unsigned long long>(reports.late), static_cast<unsigned long long>(reports.refused),
                static_cast<unsigned long long>(reports.dropped));
    if (reports.answered == 0 || reports.refused > 0 || reports.unconnected > 0) {
        why = name + ": reports were not answered as they should be (" + std::to_string(reports.unconnected) +
              " connections refused): " + refusal;
        return false;
    }

    // Every answered report must be in the database; sessions may be fewer (a full queue drops them).
    auto stored = store::OpenStore(database, error);
    store::Summary summary;
    if (!stored || !stored->Summarize(store::Period{}, summary, error)) {
        why = name + ": cannot read the database: " + error;
        return false;
    }
    int64_t rows = 0;
    for (const auto& kind : summary.byKind) rows += kind.second;
    const uint64_t acknowledged = reports.answered + reports.late;
    std::printf("# %s rows: %lld reports stored (%llu acknowledged); sessions stored %lld of %llu answers at full "
                "speed, %lld of %llu paced\n",
                name.c_str(), static_cast<long long>(rows), static_cast<unsigned long long>(acknowledged),
                static_cast<long long>(sessionsBefore), static_cast<unsigned long long>(answers.answered + answers.late),
                static_cast<long long>(sessionsAfter - sessionsBefore),
                static_cast<unsigned long long>(pacedAnswers.answered + pacedAnswers.late));
    if (rows < static_cast<int64_t>(acknowledged)) {
        why = name + ": " + std::to_string(acknowledged - static_cast<uint64_t>(rows)) +
              " acknowledged reports are not in the database";
        return false;
    }
    out.answersPerSecond = static_cast<double>(answers.answered) / answers.seconds;
    out.reportsPerSecond = static_cast<double>(reports.answered) / reports.seconds;
    out.cpuUsPerAnswer = cpuAnswers * 1e6 / static_cast<double>(answers.answered + answers.late);
    out.cpuUsPerReport = cpuReports * 1e6 / static_cast<double>(acknowledged);
    out.sessionsStoredShare = static_cast<double>(sessionsBefore) / static_cast<double>(answers.answered + answers.late);
    return true;
}


// ---- the yardsticks: PostgreSQL itself, written to without the server ----------------------

struct InsertYardsticks {
    double insertRowsPerSecond = 0;  // multi-row INSERT, 1,000 rows a statement and a commit
    double copyRowsPerSecond = 0;    // COPY, 1,000 rows a commit
};

// Report rows as the load's: a session each, a mirror's URL, one in four a timed-out urlerror.
std::vector<std::vector<std::string>> YardstickRows(size_t count, uint64_t first) {
    std::vector<std::vector<std::string>> rows;
    const int64_t now =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    for (uint64_t n = first; n < first + count; ++n) {
        const std::string host = "dl" + std::to_string(n % 3 + 1) + ".example.com";
        const bool failed = n % 4 == 3;
        rows.push_back({std::to_string(now), Hex(n * 0x9E3779B97F4A7C15ull) + Hex(n), failed ? "urlerror" : "success",
                        failed ? "failed" : "success", failed ? "urlerror" : "", failed ? "28" : "",
                        "https://" + host + "/product/6.2.0/Setup.exe", host,
                        failed ? "Operation timed out after 30000 milliseconds" : ""});
    }
    return rows;
}

// The same rows the server would store, into a database of their own with the server's schema,
// through libpq alone: what PostgreSQL takes on this machine when nothing else is done per row.
bool MeasureInsertYardsticks(const std::string& url, double seconds, InsertYardsticks& out, std::string& why) {
    std::string error;
    {
        auto admin = store::OpenPostgresql(url, error);
        if (!admin || !admin->Exec("CREATE DATABASE yardstick", {}, nullptr, error)) {
            why = "yardstick database: " + error;
            return false;
        }
    }
    std::string target = url;
    const size_t at = target.find("/postgres?");
    if (at != std::string::npos) target.replace(at, 10, "/yardstick?");
    if (!store::OpenStore(target, error)) {  // the server's schema, migrated as the server does
        why = "yardstick schema: " + error;
        return false;
    }
    PGconn* c = PQconnectdb(target.c_str());
    if (PQstatus(c) != CONNECTION_OK) {
        why = std::string("yardstick connection: ") + PQerrorMessage(c);
        PQfinish(c);
        return false;
    }
    const char* const kColumns = "(received_ms, session_id, kind, result, reason, errid, url, url_host, detail)";
    constexpr size_t kBatch = 1000;
    uint64_t next = 1u << 30;
    auto run = [&](const std::function<bool(const std::vector<std::vector<std::string>>&)>& write) {
        uint64_t written = 0;
        const auto start = Clock::now();
        double elapsed = 0;
        while (elapsed < seconds) {
            const auto rows = YardstickRows(kBatch, next);
            next += kBatch;
            if (!write(rows)) return -1.0;
            written += kBatch;
            elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        }
        return static_cast<double>(written) / elapsed;
    };
    auto ok = [&](PGresult* result, ExecStatusType expected) {
        const bool good = PQresultStatus(result) == expected;
        if (!good) why = std::string("yardstick: ") + PQresultErrorMessage(result);
        PQclear(result);
        return good;
    };
    // The rows' texts hold no quote, backslash, tab or newline: written as they are.
    out.insertRowsPerSecond = run([&](const std::vector<std::vector<std::string>>& rows) {
        std::string sql = std::string("INSERT INTO reports ") + kColumns + " VALUES ";
        for (size_t i = 0; i < rows.size(); ++i) {
            const auto& r = rows[i];
            sql += (i ? ",(" : "(") + r[0];
            for (size_t k = 1; k < r.size(); ++k)
                sql += k == 5 ? (r[k].empty() ? std::string(",NULL") : "," + r[k]) : ",'" + r[k] + "'";
            sql += ")";
        }
        return ok(PQexec(c, sql.c_str()), PGRES_COMMAND_OK);
    });
    if (out.insertRowsPerSecond > 0)
        out.copyRowsPerSecond = run([&](const std::vector<std::vector<std::string>>& rows) {
            if (!ok(PQexec(c, (std::string("COPY reports ") + kColumns + " FROM STDIN").c_str()), PGRES_COPY_IN))
                return false;
            std::string data;
            for (const auto& r : rows) {
                for (size_t k = 0; k < r.size(); ++k)
                    data += (k ? "\t" : "") + (k == 5 && r[k].empty() ? std::string("\\N") : r[k]);
                data += "\n";
            }
            if (PQputCopyData(c, data.data(), static_cast<int>(data.size())) != 1 || PQputCopyEnd(c, nullptr) != 1) {
                why = std::string("yardstick COPY: ") + PQerrorMessage(c);
                return false;
            }
            bool good = true;
            while (PGresult* result = PQgetResult(c)) good = ok(result, PGRES_COMMAND_OK) && good;
            return good;
        });
    PQfinish(c);
    return out.insertRowsPerSecond > 0 && out.copyRowsPerSecond > 0;
}

// ---- connections: many, idle, hostile -----------------------------------------------------

// A configuration request of the labels a fleet of stubs sends.
std::string ConfigTarget(uint64_t n) {
    static const char* const kLabels[][2] = {{"win10", "64"}, {"win11", "64"}, {"win7", "32"}, {"xp", "32"},
                                             {"win7", "64"}, {"vista", "32"}};
    const auto& label = kLabels[n % (sizeof kLabels / sizeof kLabels[0])];
    const std::string host = "http://127.0.0.1";
    return BuildConfigRequestUrl(host + "/client.php", label[0], label[1], std::to_string(1000 + n % 60000))
        .substr(host.size());
}

// A blocking connection to 127.0.0.1:port from `source` (host order); -1 when refused.
int ConnectFrom(int port, uint32_t source, bool nonBlocking = false) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0), 0);
    if (fd < 0) return -1;
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(source);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(static_cast<uint16_t>(port));
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        (connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0 && errno != EINPROGRESS)) {
        close(fd);
        return -1;
    }
    return fd;
}

// 127.<net>.x.y for client `index`, kClientsPerAddress to an address.
uint32_t SourceAddress(int net, int index) {
    const int group = index / kClientsPerAddress;
    return (127u << 24) | (static_cast<uint32_t>(net) << 16) | (static_cast<uint32_t>(group / 250) << 8) |
           static_cast<uint32_t>(group % 250 + 1);
}

// Reads one whole answer from a blocking socket; its status, 0 without one.
int ReadAnswer(int fd, std::string* body = nullptr) {
    std::string in;
    char chunk[16384];
    for (;;) {
        const size_t head = in.find("\r\n\r\n");
        if (head != std::string::npos) {
            const size_t at = in.find("Content-Length: ");
            const size_t length = at < head ? std::strtoul(in.c_str() + at + 16, nullptr, 10) : 0;
            if (in.size() >= head + 4 + length) {
                if (body != nullptr) *body = in.substr(head + 4, length);
                return in.compare(0, 9, "HTTP/1.1 ") == 0 ? std::atoi(in.c_str() + 9) : 0;
            }
        }
        const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return 0;
        in.append(chunk, static_cast<size_t>(n));
    }
}

// Connections that send the start of a request head and then one byte a second, never its end,
// from many addresses; one that the server closes is opened again at once.
class SlowHeads {
public:
    SlowHeads(int port, int count) : m_port(port), m_count(count) {
        m_thread = std::thread([this] { Run(); });
    }
    ~SlowHeads() {
        m_stop = true;
        m_thread.join();
    }
    uint64_t Opened() const { return m_opened; }

private:
    void Open(std::vector<int>& fds, int epoll, int i) {
        fds[static_cast<size_t>(i)] = ConnectFrom(m_port, SourceAddress(2, i), true);
        if (fds[static_cast<size_t>(i)] < 0) return;
        ++m_opened;
        epoll_event event{};
        event.events = EPOLLOUT | EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
        event.data.u32 = static_cast<uint32_t>(i);
        epoll_ctl(epoll, EPOLL_CTL_ADD, fds[static_cast<size_t>(i)], &event);
    }
    void Run() {
        const int epoll = epoll_create1(EPOLL_CLOEXEC);
        std::vector<int> fds(static_cast<size_t>(m_count), -1);
        std::vector<bool> connected(fds.size(), false);
        for (int i = 0; i < m_count && !m_stop; ++i) Open(fds, epoll, i);
        auto trickle = Clock::now();
        epoll_event events[256];
        while (!m_stop) {
            const int n = epoll_wait(epoll, events, 256, 50);
            for (int e = 0; e < n; ++e) {
                const size_t i = events[e].data.u32;
                const int fd = fds[i];
                char byte;
                const bool ended = (events[e].events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0 &&
                                   recv(fd, &byte, 1, MSG_DONTWAIT) != -1;
                if (ended || (events[e].events & (EPOLLHUP | EPOLLERR))) {
                    close(fd);
                    connected[i] = false;
                    Open(fds, epoll, static_cast<int>(i));
                    continue;
                }
                if (!connected[i] && (events[e].events & EPOLLOUT)) {
                    connected[i] = true;
                    const char start[] = "GET /client.php?p=win10&x=64&d=";
                    (void)!send(fd, start, sizeof start - 1, MSG_NOSIGNAL);
                }
                epoll_event event{};
                event.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
                event.data.u32 = static_cast<uint32_t>(i);
                epoll_ctl(epoll, EPOLL_CTL_MOD, fd, &event);
            }
            if (Clock::now() - trickle >= std::chrono::seconds(1)) {
                trickle = Clock::now();
                for (size_t i = 0; i < fds.size(); ++i)
                    if (fds[i] >= 0 && connected[i]) (void)!send(fds[i], "1", 1, MSG_NOSIGNAL);
            }
        }
        for (int fd : fds)
            if (fd >= 0) close(fd);
        close(epoll);
    }

    int m_port, m_count;
    std::atomic<bool> m_stop{false};
    std::atomic<uint64_t> m_opened{0};
    std::thread m_thread;
};

struct ConnectionFigures {
    double p99Ms = 0, p50Ms = 0;  // configuration answers at the usual number of clients
    double manyAnswersPerSecond = 0, manyP99Ms = 0;
    LoadTotals many;
    int manyClients = 10000;
    int slowHeads = 5000;
    int idleHeld = 0;
    double idleKiBPerConnection = 0;
    uint64_t calmAnswered = 0, calmRetries = 0, slowOpened = 0;
    double calmMaxMs = 0, calmP99Ms = 0;
    double pinnedAnswersPerSecond = 0, nginxAnswersPerSecond = 0;  // 0: not measured
};

// nginx answering one fixed body on 127.0.0.1 with `workers` processes on the same cores; its
// answers a second under the same load. 0 when it is not installed or does not start.
double MeasureNginx(const ServerBenchOptions& options, const std::string& body, int cores) {
    const char* nginx = nullptr;
    for (const char* path : {"/usr/sbin/nginx", "/usr/bin/nginx"})
        if (access(path, X_OK) == 0) nginx = path;
    if (nginx == nullptr) return 0;
    const std::string root = options.work + "/nginx";
    fs::create_directories(root);
    int port = 0;
    {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
        close(fd);
    }
    std::string quoted;
    for (const char c : body) quoted += (c == '\'' || c == '\\') ? std::string("\\") + c : std::string(1, c);
    std::ofstream(root + "/nginx.conf")
        << "worker_processes " << cores << ";\ndaemon off;\npid " << root << "/nginx.pid;\nerror_log " << root
        << "/error.log;\nevents { worker_connections 16384; }\nhttp {\n access_log off;\n client_body_temp_path "
        << root << "/body;\n proxy_temp_path " << root << "/proxy;\n fastcgi_temp_path " << root
        << "/fastcgi;\n uwsgi_temp_path " << root << "/uwsgi;\n scgi_temp_path " << root
        << "/scgi;\n keepalive_requests 100000000;\n server {\n  listen 127.0.0.1:" << port
        << ";\n  location / { default_type application/json; return 200 '" << quoted << "'; }\n }\n}\n";
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        PinToCores(cores);
        const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        execl(nginx, nginx, "-p", root.c_str(), "-c", (root + "/nginx.conf").c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    double perSecond = 0;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    int fd = -1;
    while (Clock::now() < deadline && (fd = ConnectFrom(port, (127u << 24) | 1)) < 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (fd >= 0) {
        close(fd);
        std::string refusal;
        const LoadTotals totals =
            Load(port, options.clients, options.seconds, ConfigTarget, "\"sessionid\"", refusal);
        if (totals.refused == 0) perSecond = static_cast<double>(totals.answered) / totals.seconds;
    }
    kill(pid, SIGQUIT);
    waitpid(pid, nullptr, 0);
    return perSecond;
}

bool MeasureConnections(const ServerBenchOptions& options, ConnectionFigures& out, std::string& why) {
    const std::string database = "sqlite:" + options.work + "/connections.db";
    std::string refusal;

    // Latency at the usual number of clients, and the same load on four cores beside nginx.
    {
        ServerProcess server;
        if (!server.Start(BENCH_RELEASES, database, options.work + "/server-latency.log", why)) return false;
        LoadTotals totals = Load(server.port, options.clients, options.seconds, ConfigTarget, "\"sessionid\"", refusal);
        out.p50Ms = QuantileMs(totals.latenciesUs, 0.5);
        out.p99Ms = QuantileMs(totals.latenciesUs, 0.99);
        if (!server.Stop()) {
            why = "stub-server did not end with 0 after the latency load";
            return false;
        }
    }
    const int cores = std::min(4, static_cast<int>(std::thread::hardware_concurrency()));
    std::string body;
    {
        ServerProcess server;
        if (!server.Start(BENCH_RELEASES, database, options.work + "/server-pinned.log", why, {}, cores)) return false;
        const int fd = ConnectFrom(server.port, (127u << 24) | 1);
        const std::string request = "GET " + ConfigTarget(0) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        if (fd >= 0 && send(fd, request.data(), request.size(), MSG_NOSIGNAL) > 0) ReadAnswer(fd, &body);
        if (fd >= 0) close(fd);
        const LoadTotals totals =
            Load(server.port, options.clients, options.seconds, ConfigTarget, "\"sessionid\"", refusal);
        out.pinnedAnswersPerSecond = static_cast<double>(totals.answered) / totals.seconds;
        server.Stop();
    }
    out.nginxAnswersPerSecond = MeasureNginx(options, body, cores);

    // Many keep-alive connections at once, all busy.
    {
        ServerProcess server;
        if (!server.Start(BENCH_RELEASES, database, options.work + "/server-many.log", why,
                          {"--max-connections", std::to_string(out.manyClients + 2000)}))
            return false;
        out.many = Load(server.port, out.manyClients, std::max(options.seconds, 1.0), ConfigTarget, "\"sessionid\"",
                        refusal);
        out.manyAnswersPerSecond = static_cast<double>(out.many.answered) / out.many.seconds;
        out.manyP99Ms = QuantileMs(out.many.latenciesUs, 0.99);
        if (!server.Stop()) {
            why = "stub-server did not end with 0 after " + std::to_string(out.manyClients) + " connections";
            return false;
        }
    }

    // Memory per idle connection: each has had one answer and waits for its next request.
    {
        ServerProcess server;
        if (!server.Start(BENCH_RELEASES, database, options.work + "/server-idle.log", why,
                          {"--max-connections", std::to_string(out.manyClients + 2000)}))
            return false;
        Load(server.port, options.clients, 0.3, ConfigTarget, "\"sessionid\"", refusal);  // warm
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const long before = ResidentKiB(server.Pid());
        std::vector<int> fds;
        const std::string request = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        for (int i = 0; i < out.manyClients; ++i) {
            const int fd = ConnectFrom(server.port, SourceAddress(3, i));
            if (fd < 0) break;
            timeval limit{5, 0};
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            (void)!send(fd, request.data(), request.size(), MSG_NOSIGNAL);
            fds.push_back(fd);
        }
        for (int fd : fds) out.idleHeld += ReadAnswer(fd) == 200 ? 1 : 0;
        const long after = ResidentKiB(server.Pid());
        if (out.idleHeld > 0) out.idleKiBPerConnection = static_cast<double>(after - before) / out.idleHeld;
        for (int fd : fds) close(fd);
        server.Stop();
    }

    // One well-behaved client, a connection per request as a stub makes them, while slow heads
    // arrive from many addresses.
    {
        ServerProcess server;
        if (!server.Start(BENCH_RELEASES, database, options.work + "/server-slow-heads.log", why)) return false;
        std::vector<uint32_t> latencies;
        {
            SlowHeads heads(server.port, out.slowHeads);
            const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                std::chrono::duration<double>(std::max(options.seconds, 2.0)));
            int fd = -1;
            uint64_t n = 0;
            while (Clock::now() < end) {
                const auto began = Clock::now();
                for (int attempt = 0; Clock::now() - began < std::chrono::seconds(10); ++attempt) {
                    if (attempt > 0) ++out.calmRetries;
                    if (fd < 0) {
                        fd = ConnectFrom(server.port, (127u << 24) | 1);
                        timeval limit{2, 0};
                        if (fd >= 0) setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
                    }
                    const std::string request =
                        "GET " + ConfigTarget(n) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
                    const bool answered =
                        fd >= 0 && send(fd, request.data(), request.size(), MSG_NOSIGNAL) > 0 && ReadAnswer(fd) == 200;
                    if (fd >= 0) close(fd);
                    fd = -1;
                    if (answered) break;
                }
                ++n;
                latencies.push_back(static_cast<uint32_t>(
                    std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - began).count()));
                // A stub asks once in a while, not in a tight loop.
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            if (fd >= 0) close(fd);
            out.slowOpened = heads.Opened();
        }
        out.calmAnswered = latencies.size();
        out.calmP99Ms = QuantileMs(latencies, 0.99);
        out.calmMaxMs = latencies.empty() ? 0 : latencies.back() / 1000.0;
        server.Stop();
    }
    return true;
}

void Print(const char* name, double value) { std::printf("%s: %.1f\n", name, value); }
void AtMost(const char* name, double value, double target, const char* format = "%s: %.2f") {
    std::printf(format, name, value);
    std::printf("    # target <= %g: %s\n", target, value <= target ? "met" : "MISSED");
}
void AtLeast(const char* name, double value, double target) {
    std::printf("%s: %.0f    # target >= %g: %s\n", name, value, target, value >= target ? "met" : "MISSED");
}

}  // namespace

bool RunServerBenchmark(const ServerBenchOptions& options, std::string& why) {
    std::printf("# stub-server: one process, %d keep-alive clients (%d per loopback address), %.1f s per figure, "
                "%u cores\n",
                options.clients, kClientsPerAddress, options.seconds, std::thread::hardware_concurrency());
    ServerProgramOverride() = options.program;
    // Descriptors for the many connections, here and in the servers started from here.
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }
    DatabaseFigures sqlite;
    if (!Measure("sqlite", "sqlite:" + options.work + "/reports.db", options, sqlite, why)) return false;
    ConnectionFigures connections;
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < 10000u + 200)
        connections.manyClients = static_cast<int>(files.rlim_cur) - 200;
    // A quick run checks that everything can be measured, with a tenth of the connections.
    if (options.seconds < 1) {
        connections.manyClients = std::min(connections.manyClients, 1000);
        connections.slowHeads = 500;
    }
    if (!MeasureConnections(options, connections, why)) return false;
    double dashboardSqlite = 0, dashboardPostgresql = 0;
    if (!MeasureDashboard("sqlite:" + options.work + "/dashboard.db", options.dashboardSessions, dashboardSqlite, why))
        return false;

    // A throwaway cluster as the storage tests start it, but durable (fsync on) as a real one.
    const std::string state = options.work + "/postgresql";
    const std::string script = std::string("bash ") + BENCH_POSTGRESQL_SCRIPT;
    std::fflush(nullptr);
    if (std::system((script + " start '" + state + "' --durable >'" + options.work + "/postgresql.log' 2>&1").c_str()) != 0) {
        why = "the PostgreSQL cluster did not start: " + ReadText(options.work + "/postgresql.log");
        return false;
    }
    std::string url = ReadText(state + "/url");
    url.erase(url.find_last_not_of("\r\n") + 1);
    DatabaseFigures postgresql;
    InsertYardsticks yardsticks;
    bool measured = MeasureInsertYardsticks(url, std::max(options.seconds, 0.5), yardsticks, why) &&
                    Measure("postgresql", url, options, postgresql, why);
    if (measured) {
        // A database of its own beside the one the load wrote.
        std::string error;
        auto admin = store::OpenPostgresql(url, error);
        measured = admin && admin->Exec("CREATE DATABASE dashboard_bench", {}, nullptr, error);
        std::string dashboardUrl = url;
        const size_t at = dashboardUrl.find("/postgres?");
        if (at != std::string::npos) dashboardUrl.replace(at, 10, "/dashboard_bench?");
        if (!measured) why = "dashboard benchmark: " + error;
        measured = measured && MeasureDashboard(dashboardUrl, options.dashboardSessions, dashboardPostgresql, why);
    }
    std::system((script + " stop '" + state + "' >/dev/null 2>&1").c_str());
    if (!measured) return false;

    Print("server_answers_per_second_sqlite", sqlite.answersPerSecond);
    Print("server_reports_stored_per_second_sqlite", sqlite.reportsPerSecond);
    AtLeast("server_answers_per_second_postgresql", postgresql.answersPerSecond, kAnswersTarget);
    AtLeast("server_reports_stored_per_second_postgresql", postgresql.reportsPerSecond, kReportsTarget);
    std::printf("# PostgreSQL itself, the same rows into the same schema through libpq: multi-row INSERT %.0f rows "
                "a second, COPY %.0f (1,000 rows a commit each)\n",
                yardsticks.insertRowsPerSecond, yardsticks.copyRowsPerSecond);
    const double vsInsert = postgresql.reportsPerSecond / yardsticks.insertRowsPerSecond;
    const double vsCopy = postgresql.reportsPerSecond / yardsticks.copyRowsPerSecond;
    std::printf("server_reports_vs_multirow_insert: %.2f    # target >= 1: %s\n", vsInsert, vsInsert >= 1 ? "met" : "MISSED");
    std::printf("server_reports_vs_copy: %.2f    # target >= 0.5: %s\n", vsCopy, vsCopy >= 0.5 ? "met" : "MISSED");
    Print("server_cpu_us_per_answer_sqlite", sqlite.cpuUsPerAnswer);
    Print("server_cpu_us_per_report_sqlite", sqlite.cpuUsPerReport);
    Print("server_cpu_us_per_answer_postgresql", postgresql.cpuUsPerAnswer);
    Print("server_cpu_us_per_report_postgresql", postgresql.cpuUsPerReport);
    std::printf("# sessions stored of the answers given (the rest dropped at a full queue, counted in /metrics): "
                "SQLite %.2f, PostgreSQL %.2f\n",
                sqlite.sessionsStoredShare, postgresql.sessionsStoredShare);
    Print("server_paced_answers_per_second_sqlite", sqlite.pacedAnswersPerSecond);
    std::printf("server_paced_sessions_stored_share_sqlite: %.3f\n", sqlite.pacedSessionsStoredShare);
    Print("server_paced_answers_per_second_postgresql", postgresql.pacedAnswersPerSecond);
    std::printf("server_paced_sessions_stored_share_postgresql: %.3f\n", postgresql.pacedSessionsStoredShare);
    std::printf("# connections: latency at %d clients p50 %.2f ms; %d keep-alive connections: %llu answered, %llu late, "
                "%llu refused, %llu dropped, %llu not connected\n",
                options.clients, connections.p50Ms, connections.manyClients,
                static_cast<unsigned long long>(connections.many.answered),
                static_cast<unsigned long long>(connections.many.late),
                static_cast<unsigned long long>(connections.many.refused),
                static_cast<unsigned long long>(connections.many.dropped),
                static_cast<unsigned long long>(connections.many.unconnected));
    AtMost("server_p99_ms", connections.p99Ms, 5);
    std::printf("server_answers_per_second_%d_connections: %.0f    # p99 %.2f ms; target: every one held: %s\n",
                connections.manyClients, connections.manyAnswersPerSecond, connections.manyP99Ms,
                connections.many.unconnected == 0 && connections.many.dropped == 0 && connections.many.refused == 0
                    ? "met" : "MISSED");
    AtMost("server_idle_connection_kib", connections.idleKiBPerConnection, 64);
    std::printf("# idle connections held at once: %d of %d (resident memory, socket buffers not included)\n",
                connections.idleHeld, connections.manyClients);
    std::printf("# slow heads: %llu opened from %d addresses; the well-behaved client: %llu answers, %llu retries, "
                "p99 %.2f ms\n",
                static_cast<unsigned long long>(connections.slowOpened), connections.slowHeads / kClientsPerAddress,
                static_cast<unsigned long long>(connections.calmAnswered),
                static_cast<unsigned long long>(connections.calmRetries), connections.calmP99Ms);
    const std::string calmName = "server_answer_max_ms_beside_" + std::to_string(connections.slowHeads) + "_slow_heads";
    AtMost(calmName.c_str(), connections.calmMaxMs, 100);
    std::printf("server_answers_per_second_4_cores: %.0f\n", connections.pinnedAnswersPerSecond);
    if (connections.nginxAnswersPerSecond > 0) {
        std::printf("# nginx (the same body, the same cores): %.0f answers a second\n", connections.nginxAnswersPerSecond);
        std::printf("server_answers_vs_nginx: %.2f    # target >= 0.9: %s\n",
                    connections.pinnedAnswersPerSecond / connections.nginxAnswersPerSecond,
                    connections.pinnedAnswersPerSecond >= 0.9 * connections.nginxAnswersPerSecond ? "met" : "MISSED");
    } else {
        std::printf("# nginx is not installed (or did not answer): no yardstick\n");
    }
    std::printf("# the dashboard's slowest period (1 to 365 days) with %lld sessions and 1.1 reports each\n",
                static_cast<long long>(options.dashboardSessions));
    std::printf("dashboard_seconds_sqlite: %.3f    # target <= 1: %s\n", dashboardSqlite, dashboardSqlite <= 1 ? "met" : "MISSED");
    std::printf("dashboard_seconds_postgresql: %.3f    # target <= 1: %s\n", dashboardPostgresql,
                dashboardPostgresql <= 1 ? "met" : "MISSED");
    std::fflush(stdout);
    return true;
}
