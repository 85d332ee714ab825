// stub-server: the publisher's configuration endpoint. It answers the stub's configuration
// requests from a releases file, stores its event reports, and serves /metrics and a dashboard.
#include <signal.h>

#include <curl/curl.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dashboard/access.h"
#include "endpoint.h"
#include "http/listener.h"
#include "log/log_line.h"
#include "releases/watch.h"
#include "store/store.h"
#include "store/urls.h"
#include "store/writer.h"

namespace {

const char kUsage[] =
    "usage: stub-server --listen ADDR:PORT --releases FILE --database URL [options]\n"
    "  --listen ADDR:PORT       serve here (HTTPS with --tls-cert and --tls-key); may be repeated\n"
    "  --listen-http ADDR:PORT  serve plain HTTP here whatever the TLS options; may be repeated\n"
    "  --releases FILE          the releases file (JSON), read again when it changes\n"
    "  --database URL           sqlite:PATH or postgresql://USER@HOST/DB (libpq's URL form)\n"
    "  --tls-cert FILE          PEM certificate (chain) for --listen\n"
    "  --tls-key FILE           PEM private key for --listen\n"
    "  --rate-limit N           requests a second per client address (default 50, 0: none)\n"
    "  --rate-burst N           requests at once per client address (default 200)\n"
    "  --max-connections N      open connections at most (default 1024); at the cap the one that has\n"
    "                           waited longest for a complete request is closed\n"
    "  --max-connections-per-address N  open connections per client address at most (default 64)\n"
    "  --trusted-proxy CIDR     a proxy whose X-Forwarded-For names the client, for the rate limit and\n"
    "                           the per-address cap (ADDR or ADDR/BITS); may be repeated\n"
    "  --admin-listen ADDR:PORT serve /metrics and the dashboard here only (plain HTTP, or HTTPS\n"
    "                           with --tls-cert and --tls-key)\n"
    "  --database-timeout S     seconds to wait on the database at most, per statement (default 10)\n"
    "  --dashboard-token-file F /dashboard for those with the token in F (Authorization: Bearer, or a sign-in form)\n"
    "  --quiet                  no line per request on standard error\n"
    "  --retain-days N          rows older than N days deleted (the day totals kept); default: kept for ever\n"
    "  --no-mirror-checks       the mirrors are not fetched (none is held out)\n"
    "  --mirror-check-ca FILE   PEM roots the mirror checks verify HTTPS with (default: the system's)\n"
    "  --mirror-check-minutes N mirrors checked again every N minutes (default 60; 0: only when the file changes)\n"
    "  --mirror-check-max-mb N  a mirror serving more than N MiB is not the installer (default 1024)\n"
    "  --version                this program's version\n";

struct Options {
    std::vector<std::string> tlsListen, plainListen, adminListen, trustedProxies;
    std::string releases, database, tlsCert, tlsKey, dashboardTokenFile;
    EndpointOptions endpoint;
    size_t maxConnections = 1024;
    size_t maxConnectionsPerAddress = 64;
    steering::CheckOptions checks;
    bool mirrorChecks = true;
    int retainDays = 0;
    int databaseTimeoutMs = store::kDefaultDatabaseTimeoutMs;
};

// strtod reports a range error only through errno and never clears it, hence the reset. `end !=
// text` refuses empty text, `*end` refuses a tail as in "10x", and the last comparison is false
// for "nan" as well as for negative numbers. `out` is written even on failure, so it counts only
// after true.
bool ParseNumber(const char* text, double& out) {
    char* end = nullptr;
    errno = 0;
    out = std::strtod(text, &end);
    return errno == 0 && end != text && *end == '\0' && out >= 0;
}

// The result is the exit status for a bad command line, 2, which keeps it apart from the 1 of a
// failed start.
int Usage(const std::string& problem) {
    std::fprintf(stderr, "stub-server: %s\n%s", problem.c_str(), kUsage);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        std::string text;
        double number = 0;
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg == "--version") {
            std::puts("stub-server " STUB_SERVER_VERSION);
            return 0;
        } else if (arg == "--listen" && value(text)) {
            options.tlsListen.push_back(text);
        } else if (arg == "--listen-http" && value(text)) {
            options.plainListen.push_back(text);
        } else if (arg == "--releases" && value(options.releases)) {
        } else if (arg == "--database" && value(options.database)) {
        } else if (arg == "--tls-cert" && value(options.tlsCert)) {
        } else if (arg == "--tls-key" && value(options.tlsKey)) {
        } else if (arg == "--rate-limit" && value(text) && ParseNumber(text.c_str(), number)) {
            options.endpoint.ratePerSecond = number;
        } else if (arg == "--rate-burst" && value(text) && ParseNumber(text.c_str(), number) && number >= 1) {
            options.endpoint.rateBurst = number;
        } else if (arg == "--max-connections" && value(text) && ParseNumber(text.c_str(), number) && number >= 1) {
            options.maxConnections = static_cast<size_t>(number);
        } else if (arg == "--max-connections-per-address" && value(text) && ParseNumber(text.c_str(), number) &&
                   number >= 1) {
            options.maxConnectionsPerAddress = static_cast<size_t>(number);
        } else if (arg == "--trusted-proxy" && value(text)) {
            http::AddressRange range;
            if (!range.Parse(text)) return Usage("not an address or ADDR/BITS range: " + text);
            options.trustedProxies.push_back(text);
        } else if (arg == "--admin-listen" && value(text)) {
            options.adminListen.push_back(text);
        } else if (arg == "--database-timeout" && value(text) && ParseNumber(text.c_str(), number) && number >= 0.1 &&
                   number <= 3600) {
            options.databaseTimeoutMs = static_cast<int>(number * 1000);
        } else if (arg == "--dashboard-token-file" && value(options.dashboardTokenFile)) {
        } else if (arg == "--retain-days" && value(text) && ParseNumber(text.c_str(), number) && number >= 1 &&
                   number <= 100000) {
            options.retainDays = static_cast<int>(number);
        } else if (arg == "--no-mirror-checks") {
            options.mirrorChecks = false;
        } else if (arg == "--mirror-check-ca" && value(options.checks.caFile)) {
        } else if (arg == "--mirror-check-minutes" && value(text) && ParseNumber(text.c_str(), number) && number <= 100000) {
            options.checks.periodSeconds = number == 0 ? 100000 * 60 : static_cast<int>(number * 60);
        } else if (arg == "--mirror-check-max-mb" && value(text) && ParseNumber(text.c_str(), number) && number >= 1 &&
                   number <= 1048576) {
            options.checks.maxBytes = static_cast<int64_t>(number) * 1024 * 1024;
        } else if (arg == "--quiet") {
            options.endpoint.logRequests = false;
        } else {
            return Usage("cannot use the argument " + arg);
        }
    }
    if (options.tlsListen.empty() && options.plainListen.empty()) return Usage("--listen is needed");
    if (options.releases.empty()) return Usage("--releases is needed");
    if (options.database.empty()) return Usage("--database is needed");
    if (options.tlsCert.empty() != options.tlsKey.empty()) return Usage("--tls-cert and --tls-key go together");

    // The signals are taken by this thread alone, with sigtimedwait below; every thread started
    // from here on inherits the mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    releases::ReleasesFile releasesFile(options.releases);
    std::string error;
    if (!releasesFile.Load(error)) {
        LogLine(error);
        return 1;
    }
    std::unique_ptr<store::Store> database = store::OpenStore(options.database, error, 0, options.databaseTimeoutMs);
    if (!database) {
        LogLine("database " + store::DescribeStoreUrl(options.database) + ": " + error);
        return 1;
    }
    dashboard::Access access;
    if (!options.dashboardTokenFile.empty() && !access.LoadToken(options.dashboardTokenFile, error)) {
        LogLine(error);
        return 1;
    }
    http::Metrics metrics;
    metrics.releasesReloads = 1;
    store::Writer writer(*database, LogLine);
    options.endpoint.adminListener = !options.adminListen.empty();
    writer.OnLost([&metrics](const store::Writer::Counts& lost) {
        metrics.sessionsDropped.fetch_add(lost.sessions, std::memory_order_relaxed);
    });
    curl_global_init(CURL_GLOBAL_DEFAULT);
    steering::MirrorChecker checker(releasesFile, options.checks, LogLine);
    if (options.mirrorChecks) checker.Start();
    steering::Steering steering(releasesFile, *database, LogLine);
    if (options.mirrorChecks) steering.SetChecker(&checker);
    steering.Start();
    Endpoint endpoint(releasesFile, *database, writer, metrics, access, options.endpoint, &steering);

    http::Limits limits;
    limits.maxConnections = options.maxConnections;
    limits.maxConnectionsPerPeer = options.maxConnectionsPerAddress;
    limits.trustedProxies = options.trustedProxies;
    http::Listener listener([&endpoint](const http::Request& r) { return endpoint.Handle(r); },
                            [&endpoint](const http::Request& r, const http::Response& a, double ms) {
                                endpoint.Observe(r, a, ms);
                            },
                            limits, &metrics, LogLine);
    auto listen = [&](const std::string& address, bool tls, bool admin) {
        std::string host;
        int port = 0;
        if (!http::SplitHostPort(address, host, port)) {
            LogLine("cannot use the address " + address + " (ADDR:PORT, [ADDR]:PORT or :PORT)");
            return false;
        }
        const int bound =
            listener.Listen(host, port, tls ? options.tlsCert : "", tls ? options.tlsKey : "", error, admin);
        if (bound < 0) {
            LogLine(error);
            return false;
        }
        LogLine(std::string("listening on ") + (host.empty() ? "*" : host) + ":" + std::to_string(bound) +
                (tls ? " (https)" : " (http)") + (admin ? " for /metrics and the dashboard" : ""));
        return true;
    };
    for (const std::string& address : options.tlsListen)
        if (!listen(address, !options.tlsCert.empty(), false)) return 1;
    for (const std::string& address : options.plainListen)
        if (!listen(address, false, false)) return 1;
    for (const std::string& address : options.adminListen)
        if (!listen(address, !options.tlsCert.empty(), true)) return 1;
    LogLine("releases from " + options.releases + ", database " + store::DescribeStoreUrl(options.database) +
            " (schema version " + std::to_string(database->SchemaVersion()) + ")");

    // Retention: every hour, old rows in batches of 1,000 with a pause between them, so the
    // writer and the dashboard are never kept waiting long.
    std::atomic<bool> stopping{false};
    std::thread retention;
    if (options.retainDays > 0) {
        retention = std::thread([&] {
            int64_t nextRound = 0;
            while (!stopping.load()) {
                if (NowMs() >= nextRound) {
                    nextRound = NowMs() + 3600 * 1000;
                    const int64_t before = NowMs() - static_cast<int64_t>(options.retainDays) * 86400000;
                    int64_t total = 0, deleted = 1;
                    std::string why;
                    while (deleted > 0 && !stopping.load()) {
                        if (!database->DeleteBefore(before, 1000, deleted, why)) {
                            LogLine("retention: old rows could not be deleted: " + why);
                            break;
                        }
                        total += deleted;
                        std::this_thread::sleep_for(std::chrono::milliseconds(50));
                    }
                    if (total > 0)
                        LogLine("retention: " + std::to_string(total) + " rows older than " +
                                std::to_string(options.retainDays) + " days deleted; the day totals stay");
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
        });
    }

    // The releases file is looked at every second, between signals.
    for (;;) {
        timespec second{1, 0};
        const int signal = sigtimedwait(&stopSignals, nullptr, &second);
        if (signal == SIGTERM || signal == SIGINT) {
            LogLine(std::string("stopping on ") + (signal == SIGTERM ? "SIGTERM" : "SIGINT"));
            break;
        }
        for (const std::string& certificateLine : listener.ReloadCertificates()) LogLine(certificateLine);
        bool loaded = false;
        const std::string line = releasesFile.CheckForChange(loaded);
        if (line.empty()) continue;
        LogLine(line);
        (loaded ? metrics.releasesReloads : metrics.releasesRefused).fetch_add(1);
        if (loaded) checker.Wake();
    }
    // Requests being answered wait for their rows; then the writer commits what is queued.
    listener.Stop();
    stopping = true;
    if (retention.joinable()) retention.join();
    steering.Stop();
    checker.Stop();
    writer.Stop();
    database.reset();
    const store::Writer::Counts lost = writer.Lost();
    if (lost.reports > 0 || lost.sessions > 0) {
        LogLine("stopped; " + std::to_string(lost.reports) + " reports and " + std::to_string(lost.sessions) +
                " sessions received were not stored");
        return 1;
    }
    LogLine("stopped; every row received is stored");
    return 0;
}
