// The stub-server program on loopback: hostile requests, a flood from one address, a releases
// file that breaks and vanishes while it runs, HTTPS, and SIGTERM with reports in flight.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <curl/curl.h>

#include <atomic>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "fixture_server/fixture_server.h"
#include "protocol/base64.h"
#include "protocol/config.h"
#include "protocol/report.h"
#include "store/sql.h"
#include "store/store.h"
#include "support/child_process.h"
#include "support/wait_for.h"

#include "server_client.h"

namespace fs = std::filesystem;

namespace {

// The report queries here are far below the cap: no endpoint's length makes them cut.
constexpr size_t kEndpointLength = 0;

using server_client::Exchange;
using server_client::Get;
using server_client::Reply;
using test_support::WaitFor;

// The first digest is in the file each server starts with; the second comes in only when the
// reload test replaces that file. The md5 in an answer therefore shows which file is in force.
const char kMd5A[] = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
const char kMd5B[] = "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";

// A minimal file that is accepted: one mirror and no targets, so a client of whatever platform
// gets the default entry.
std::string ReleasesWith(const std::string& md5) {
    return std::string(R"({"default": {"md5": ")") + md5 + R"(", "mirrors": [{"url": "http://mirror.example.com/s.exe"}]}})";
}

// One stub-server process with its own releases file and SQLite database.
class ServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_root = fs::temp_directory_path() / ("server-test-" + std::to_string(getpid()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_root);
        fs::create_directories(m_root);
        m_releases = (m_root / "releases.json").string();
        WriteReleases(ReleasesWith(kMd5A));
        m_database = "sqlite:" + (m_root / "reports.db").string();
    }
    void TearDown() override {
        m_server.reset();
        fs::remove_all(m_root);
    }
    void WriteReleases(const std::string& text) {
        std::ofstream((m_releases + ".new").c_str()) << text;
        fs::rename(m_releases + ".new", m_releases);
    }
    void Spawn(std::vector<std::string> extra = {}) {
        std::vector<std::string> argv = {STUB_SERVER_PROGRAM, "--no-mirror-checks", "--releases", m_releases, "--database", m_database};
        if (std::find(extra.begin(), extra.end(), "--listen") == extra.end()) {
            argv.push_back("--listen");
            argv.push_back("127.0.0.1:0");
        }
        argv.insert(argv.end(), extra.begin(), extra.end());
        std::ofstream(Log(), std::ios::trunc).close();
        m_server = std::make_unique<child::Process>(argv, std::vector<std::string>{}, Log());
        ASSERT_TRUE(m_server->Started());
    }
    void Start(std::vector<std::string> extra = {}) {
        ASSERT_NO_FATAL_FAILURE(Spawn(std::move(extra)));
        ASSERT_TRUE(WaitFor([&] {
            m_port = server_client::ListeningPort(LogText());
            return m_port != 0;
        }, 10000)) << LogText();
    }
    std::string Log() const { return (m_root / "server.log").string(); }
    std::string LogText() const {
        std::ifstream in(Log());
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // The value of one /metrics series, -1 when it is not there.
    long long Metric(const std::string& series) { return server_client::MetricValue(m_port, series); }
    int StopServer() {
        ::kill(m_server->Pid(), SIGTERM);
        EXPECT_TRUE(m_server->Wait(20000));
        return m_server->ExitCode();
    }
    std::vector<store::StoredReport> StoredReports() {
        std::string error;
        auto s = store::OpenStore(m_database, error);
        EXPECT_TRUE(s) << error;
        std::vector<store::StoredReport> rows;
        if (s) {
            EXPECT_TRUE(s->Reports(store::Period{}, 1000000, rows, error)) << error;
        }
        return rows;
    }

    fs::path m_root;
    std::string m_releases, m_database;
    std::unique_ptr<child::Process> m_server;
    // Stays 0 until Start has read the port from the log.
    int m_port = 0;
};

TEST_F(ServerTest, HostileRequestsAreRefusedAndCountedAndTheServerGoesOn) {
    ASSERT_NO_FATAL_FAILURE(Start());
    const std::string report = "/client.php?action=downloadapp&res=";
    struct Case {
        const char* name;
        std::string bytes;
        int status;
    } cases[] = {
        {"request line over the limit", "GET /client.php?p=" + std::string(9000, 'a') + " HTTP/1.1\r\n\r\n", 414},
        {"endless request line", "GET /" + std::string(200000, 'a'), 414},
        {"one huge header", "GET /client.php?p=xp&x=32 HTTP/1.1\r\nX: " + std::string(17000, 'b') + "\r\n\r\n", 431},
        {"too many headers", [] {
             std::string r = "GET /client.php?p=xp&x=32 HTTP/1.1\r\n";
             for (int i = 0; i < 100; ++i) r += "X-" + std::to_string(i) + ": 1\r\n";
             return r + "\r\n";
         }(), 431},
        {"not HTTP", "HELLO\r\n\r\n", 400},
        {"absolute form", "GET http://x/client.php HTTP/1.1\r\n\r\n", 400},
        {"HTTP/2 preface", "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", 400},
        {"other method", "DELETE /client.php HTTP/1.1\r\n\r\n", 405},
        {"chunked body", "POST /client.php HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 501},
        {"large body", "POST /client.php HTTP/1.1\r\nContent-Length: 100000\r\n\r\n", 413},
        {"bad percent-encoding in a request", "GET /client.php?p=win%2&x=64&d=1 HTTP/1.1\r\n\r\n", 400},
        {"request without p", "GET /client.php?x=64&d=1 HTTP/1.1\r\n\r\n", 400},
        {"bad Base64", "GET " + report + "failed&reason=urlerror&errid=6&sessionid=s&url=u&errmsg=@@@@ HTTP/1.1\r\n\r\n", 400},
        {"unknown kind", "GET " + report + "failed&reason=crash&sessionid=s&url=u HTTP/1.1\r\n\r\n", 400},
        {"bad percent-encoding in a report", "GET " + report + "success&sessionid=%ZZ&url= HTTP/1.1\r\n\r\n", 400},
        {"unknown path", "GET /admin HTTP/1.1\r\n\r\n", 404},
    };
    for (const Case& c : cases) EXPECT_EQ(Exchange(m_port, c.bytes).status, c.status) << c.name;

    // A client that sends half a request and nothing more is let go without harm to others.
    const Reply answer = Get(m_port, "/client.php?p=win10&x=64&d=5");
    EXPECT_EQ(answer.status, 200);
    EXPECT_NE(answer.body.find(kMd5A), std::string::npos);
    EXPECT_EQ(Metric("stub_refused_requests_total{reason=\"uri_too_long\"}"), 2);
    EXPECT_EQ(Metric("stub_refused_requests_total{reason=\"headers_too_large\"}"), 2);
    EXPECT_EQ(Metric("stub_refused_requests_total{reason=\"unreadable_report\"}"), 3);
    EXPECT_EQ(Metric("stub_refused_requests_total{reason=\"malformed\"}"), 5);
    // Every refusal is counted: the large body, and the other method and the chunked body.
    EXPECT_EQ(Metric("stub_refused_requests_total{reason=\"body_too_large\"}"), 1);
    EXPECT_EQ(Metric("stub_refused_requests_total{reason=\"not_found\"}"), 1);
    EXPECT_EQ(Metric("stub_refused_requests_total{reason=\"other\"}"), 2);
    EXPECT_EQ(Metric("stub_answers_total"), 1);
    EXPECT_EQ(StopServer(), 0);
    EXPECT_TRUE(StoredReports().empty());
    // The log names paths, never a query's values.
    EXPECT_EQ(LogText().find("@@@@"), std::string::npos);
    EXPECT_EQ(LogText().find("sessionid="), std::string::npos);
}

TEST_F(ServerTest, FloodFromOneAddressGetsTooManyRequestsAndEveryAcceptedReportIsStored) {
    ASSERT_NO_FATAL_FAILURE(Start({"--rate-limit", "20", "--rate-burst", "30", "--quiet"}));
    int accepted = 0, limited = 0, other = 0;
    for (int i = 0; i < 600; ++i) {
        const int status = Get(m_port, SuccessQuery("flood" + std::to_string(i), "http://m.example.com/x", kEndpointLength).insert(0, "/client.php") + "&v=1.6").status;
        if (status == 200) ++accepted;
        else if (status == 429) ++limited;
        else ++other;
    }
    EXPECT_GE(accepted, 30);
    EXPECT_GT(limited, 0);
    EXPECT_EQ(other, 0);
    EXPECT_EQ(Metric("stub_refused_requests_total{reason=\"rate_limited\"}"), limited);
    EXPECT_EQ(Metric("stub_reports_total{kind=\"success\"}"), accepted);
    EXPECT_EQ(StopServer(), 0);
    EXPECT_EQ(static_cast<int>(StoredReports().size()), accepted);
}

TEST_F(ServerTest, AConfigurationRequestOverTheRateIsClosedWithoutAnAnswer) {
    ASSERT_NO_FATAL_FAILURE(Start({"--rate-limit", "0.01", "--rate-burst", "3"}));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Get(m_port, "/client.php?p=win10&x=64&d=1").status, 200) << i;
    // No status line at all: a 429 would be read by the stub as a broken configuration.
    const Reply over = Exchange(m_port, "GET /client.php?p=win10&x=64&d=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(over.status, 0);
    EXPECT_TRUE(over.body.empty());
    // A report over the rate keeps its 429 with Retry-After.
    EXPECT_EQ(Get(m_port, "/client.php" + SuccessQuery("s", "http://m.example.com/x", kEndpointLength) + "&v=1.6").status, 429);
    EXPECT_EQ(Metric("stub_refused_requests_total{reason=\"rate_limited\"}"), 2);
    EXPECT_EQ(Metric("stub_answers_total"), 3);
    EXPECT_EQ(StopServer(), 0);
    EXPECT_NE(LogText().find("rate limited, closed unanswered"), std::string::npos) << LogText();
}

TEST_F(ServerTest, MetricsShowTheWritersQueueTheReleaseInForceTheLatencyAndTheBuild) {
    const std::string versionLog = (m_root / "version.log").string();
    child::Process version({STUB_SERVER_PROGRAM, "--version"}, {}, versionLog);
    ASSERT_TRUE(version.Wait(20000));
    EXPECT_EQ(version.ExitCode(), 0);
    std::string versionLine;
    std::getline(std::ifstream(versionLog), versionLine);
    ASSERT_EQ(versionLine.rfind("stub-server ", 0), 0u) << versionLine;

    ASSERT_NO_FATAL_FAILURE(Start());
    EXPECT_EQ(Get(m_port, "/client.php?p=win10&x=64&d=1").status, 200);
    EXPECT_EQ(Get(m_port, "/client.php" + SuccessQuery("s", "http://m.example.com/x", kEndpointLength) + "&v=1.6").status, 200);
    EXPECT_EQ(Metric("stub_build_info{version=\"" + versionLine.substr(12) + "\"}"), 1);
    EXPECT_EQ(Metric("stub_writer_queue_rows{table=\"reports\"}"), 0) << "the report was answered after its commit";
    EXPECT_GE(Metric("stub_writer_queue_rows{table=\"sessions\"}"), 0);
    const std::string inForce = "stub_release_info{target=\"default\",os=\"\",bitness=\"\",release=\"default\",md5=\"";
    EXPECT_EQ(Metric(inForce + kMd5A + "\"}"), 1);
    WriteReleases(ReleasesWith(kMd5B));
    EXPECT_TRUE(WaitFor([&] { return Metric(inForce + kMd5B + "\"}") == 1; }, 10000));
    EXPECT_EQ(Metric(inForce + kMd5A + "\"}"), -1) << "only the release in force is shown";
    // One answer and one report, each in its route's histogram, every bucket counting what lies below it.
    for (const char* route : {"answer", "report"}) {
        const std::string labels = std::string("{route=\"") + route + "\"";
        EXPECT_EQ(Metric("stub_request_duration_seconds_count" + labels + "}"), 1) << route;
        EXPECT_EQ(Metric("stub_request_duration_seconds_bucket" + labels + ",le=\"+Inf\"}"), 1) << route;
        EXPECT_EQ(Metric("stub_request_duration_seconds_bucket" + labels + ",le=\"30\"}"), 1) << route;
    }
    EXPECT_GE(Metric("stub_request_duration_seconds_count{route=\"metrics\"}"), 5);
    EXPECT_EQ(StopServer(), 0);
}

TEST_F(ServerTest, ReleasesFileThatBreaksOrVanishesLeavesTheLastGoodOneInForce) {
    ASSERT_NO_FATAL_FAILURE(Start());
    auto md5Answered = [&] {
        const ConfigAnswer answer = ReadConfigAnswer(Get(m_port, "/client.php?p=win10&x=64&d=1").body);
        return answer.expectedMd5;
    };
    EXPECT_EQ(md5Answered(), kMd5A);
    WriteReleases("{\"default\": {\"md5\": ");
    // Waiting for the log line gives the next check its meaning: asked sooner, the server might
    // answer with the old digest only because it had not looked at the file yet.
    ASSERT_TRUE(WaitFor([&] { return LogText().find("releases file " + m_releases + " refused") != std::string::npos; },
                        10000))
        << LogText();
    EXPECT_EQ(md5Answered(), kMd5A);
    fs::remove(m_releases);
    ASSERT_TRUE(WaitFor([&] { return LogText().find("releases file " + m_releases + " is gone") != std::string::npos; },
                        10000))
        << LogText();
    EXPECT_EQ(md5Answered(), kMd5A);
    WriteReleases(ReleasesWith(kMd5B));
    // No log line to wait for here: the answer itself changes once the new file is in force.
    EXPECT_TRUE(WaitFor([&] { return md5Answered() == kMd5B; }, 10000)) << LogText();
    // The broken file and the missing one.
    EXPECT_EQ(Metric("stub_releases_reloads_total{result=\"refused\"}"), 2);
    EXPECT_EQ(StopServer(), 0);
}

TEST_F(ServerTest, SigtermEndsWithZeroAfterTheReportsInFlightAreStored) {
    ASSERT_NO_FATAL_FAILURE(Start({"--rate-limit", "0", "--quiet"}));
    std::atomic<bool> go{true};
    std::atomic<int> answered{0};
    std::vector<std::thread> clients;
    const Base64Encoder encoder;
    for (int t = 0; t < 8; ++t) {
        clients.emplace_back([&, t] {
            for (int i = 0; go; ++i) {
                const std::string query = UrlErrorQuery(7, "t" + std::to_string(t), "http://m/x", "abc", encoder, kEndpointLength);
                if (Get(m_port, "/client.php" + query + "&v=1.6").status == 200) ++answered;
            }
        });
    }
    ASSERT_TRUE(WaitFor([&] { return answered.load() >= 200; }, 20000));
    ::kill(m_server->Pid(), SIGTERM);
    ASSERT_TRUE(m_server->Wait(20000));
    go = false;
    for (auto& c : clients) c.join();
    EXPECT_EQ(m_server->ExitCode(), 0) << LogText();
    // Every answered report is stored (a row may be stored whose answer the client never read).
    EXPECT_GE(static_cast<int>(StoredReports().size()), answered.load());
    EXPECT_NE(LogText().find("stopping on SIGTERM"), std::string::npos);
}

TEST_F(ServerTest, AnErrorTextKeepsItsLineBreaksAndTabsAndLosesOnlyWhatIsNotUtf8) {
    ASSERT_NO_FATAL_FAILURE(Start({"--quiet"}));
    const Base64Encoder encoder;
    const std::string text = "Failed to connect\r\n\tport 443:\x1b[0m \xE9t\xC3\xA9";
    const std::string query = UrlErrorQuery(7, "lines", "http://m.example.com/x", text, encoder, kEndpointLength);
    ASSERT_EQ(Get(m_port, "/client.php" + query + "&v=1.6").status, 200);
    EXPECT_EQ(StopServer(), 0);
    const std::vector<store::StoredReport> rows = StoredReports();
    ASSERT_EQ(rows.size(), 1u);
    // The lone 0xE9 of a code page is no UTF-8; the rest is kept as it came.
    EXPECT_EQ(rows[0].row.detail, "Failed to connect\r\n\tport 443:\x1b[0m \xEF\xBF\xBDt\xC3\xA9");
}

// Started at the same moment on a database file that does not exist yet, two processes agree on
// one schema and both serve (several times over, as the race needs its moment).
TEST_F(ServerTest, TwoProcessesStartedAtOnceOnANewSqliteFileBothServe) {
    for (int trial = 0; trial < 5; ++trial) {
        const std::string database = "sqlite:" + (m_root / ("shared-" + std::to_string(trial) + ".db")).string();
        std::vector<std::unique_ptr<child::Process>> servers;
        std::vector<std::string> logs;
        for (int i = 0; i < 2; ++i) {
            logs.push_back((m_root / ("server-" + std::to_string(trial) + "-" + std::to_string(i) + ".log")).string());
            servers.push_back(std::make_unique<child::Process>(
                std::vector<std::string>{STUB_SERVER_PROGRAM, "--releases", m_releases, "--database", database,
                                         "--listen", "127.0.0.1:0", "--quiet"},
                std::vector<std::string>{}, logs.back()));
            ASSERT_TRUE(servers.back()->Started());
        }
        for (int i = 0; i < 2; ++i) {
            auto text = [&] {
                std::ifstream in(logs[i]);
                return std::string(std::istreambuf_iterator<char>(in), {});
            };
            int port = 0;
            ASSERT_TRUE(WaitFor([&] {
                const std::string log = text();
                const size_t at = log.find("listening on 127.0.0.1:");
                if (at != std::string::npos) port = std::atoi(log.c_str() + at + 23);
                return port > 0 || !servers[i]->Running();
            }, 20000)) << text();
            ASSERT_GT(port, 0) << "trial " << trial << ", process " << i << ": " << text();
            EXPECT_EQ(Get(port, "/client.php?p=win10&x=64&d=1").status, 200) << text();
        }
        for (auto& server : servers) {
            ::kill(server->Pid(), SIGTERM);
            ASSERT_TRUE(server->Wait(20000));
            EXPECT_EQ(server->ExitCode(), 0);
        }
        std::string error;
        auto s = store::OpenStore(database, error);
        ASSERT_TRUE(s) << error;
        store::Summary summary;
        ASSERT_TRUE(s->Summarize(store::Period{}, summary, error)) << error;
        EXPECT_EQ(summary.sessionsAnswered, 2) << "trial " << trial;
    }
}

// The server on a PostgreSQL cluster of the test's own, which the test pauses (a host that stops
// answering) and restarts.
class ServerOnPostgresqlTest : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        m_cluster = (m_root / "postgresql").string();
        ASSERT_TRUE(Cluster("start"));
        std::ifstream in(m_cluster + "/url");
        std::getline(in, m_database);
        ASSERT_FALSE(m_database.empty());
    }
    void TearDown() override {
        Cluster("resume");
        m_server.reset();
        Cluster("stop");
        ServerTest::TearDown();
    }
    bool Cluster(const std::string& action) {
        const std::string command = "bash '" STUB_TEST_POSTGRESQL_SCRIPT "' " + action + " '" + m_cluster + "'";
        return std::system(command.c_str()) == 0;
    }
    int64_t SessionsStored() {
        std::string error;
        auto s = store::OpenStore(m_database, error);
        store::Summary summary;
        if (!s || !s->Summarize(store::Period{}, summary, error)) {
            ADD_FAILURE() << error;
            return -1;
        }
        return summary.sessionsAnswered;
    }
    std::string LastLine() {
        std::string log = LogText();
        while (!log.empty() && log.back() == '\n') log.pop_back();
        return log.substr(log.rfind('\n') + 1);
    }
    std::string m_cluster;
};

const char kConfigurationRequest[] = "/client.php?p=win10&x=64&d=1";

TEST_F(ServerOnPostgresqlTest, SigtermWhileTheDatabaseDoesNotAnswerEndsAndCountsTheRowsLost) {
    ASSERT_NO_FATAL_FAILURE(Start({"--database-timeout", "1", "--quiet"}));
    ASSERT_EQ(Get(m_port, kConfigurationRequest).status, 200);
    ASSERT_TRUE(WaitFor([&] { return SessionsStored() == 1; }, 20000));
    ASSERT_TRUE(Cluster("pause"));
    // Answers do not wait for their session's row.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Get(m_port, kConfigurationRequest).status, 200);
    // The writer gives their batch up after its tries, and says so in the counter.
    EXPECT_TRUE(WaitFor([&] { return Metric("stub_sessions_dropped_total") == 3; }, 60000)) << LogText();
    for (int i = 0; i < 2; ++i) EXPECT_EQ(Get(m_port, kConfigurationRequest).status, 200);
    ::kill(m_server->Pid(), SIGTERM);
    ASSERT_TRUE(m_server->Wait(60000)) << "a stop waits on the database only so long: " << LogText();
    EXPECT_EQ(m_server->ExitCode(), 1);
    EXPECT_NE(LastLine().find("stopped; 0 reports and 5 sessions received were not stored"), std::string::npos)
        << LogText();
    ASSERT_TRUE(Cluster("resume"));
    EXPECT_EQ(SessionsStored(), 1) << "the count said is the count lost";
}

TEST_F(ServerOnPostgresqlTest, TheDashboardAndTheWriterCarryOnAfterTheDatabaseRestarts) {
    const std::string token = (m_root / "token").string();
    std::ofstream(token) << "dashboard-token-for-the-tests-0123\n";
    fs::permissions(token, fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_NO_FATAL_FAILURE(Start({"--dashboard-token-file", token, "--quiet"}));
    auto dashboard = [&] {
        return Exchange(m_port, "GET /dashboard HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                "Authorization: Bearer dashboard-token-for-the-tests-0123\r\nConnection: close\r\n\r\n")
            .status;
    };
    EXPECT_EQ(dashboard(), 200);
    ASSERT_TRUE(Cluster("restart"));
    EXPECT_EQ(dashboard(), 200) << "the first request after the restart: " << LogText();
    EXPECT_EQ(Get(m_port, kConfigurationRequest).status, 200);
    EXPECT_TRUE(WaitFor([&] { return SessionsStored() == 1; }, 20000)) << LogText();
    EXPECT_EQ(StopServer(), 0) << LogText();
}

// The provisioning docs/server.md gives: a role that owns its database sets its schema up; one
// that does not is refused CREATE on public by PostgreSQL 15, and the server says so and ends.
TEST_F(ServerOnPostgresqlTest, ARoleThatOwnsItsDatabaseSetsItsSchemaUpAndAnotherIsToldWhy) {
    std::string error;
    auto admin = store::OpenPostgresql(m_database, error);
    ASSERT_TRUE(admin) << error;
    for (const char* sql : {"CREATE ROLE \"stub-server\" LOGIN", "CREATE ROLE visitor LOGIN",
                            "CREATE DATABASE stub OWNER \"stub-server\" ENCODING 'UTF8' TEMPLATE template0"})
        ASSERT_TRUE(admin->Exec(sql, {}, nullptr, error)) << sql << ": " << error;
    const std::string host = m_database.substr(m_database.find("host="));
    const std::string base = m_database;
    m_database = "postgresql:///postgres?" + host.substr(0, host.find('&')) + "&user=visitor";
    ASSERT_NO_FATAL_FAILURE(Spawn());
    ASSERT_TRUE(m_server->Wait(20000));
    EXPECT_EQ(m_server->ExitCode(), 1);
    EXPECT_NE(LogText().find("permission denied for schema public"), std::string::npos) << LogText();

    m_database = "postgresql:///stub?" + host.substr(0, host.find('&')) + "&user=stub-server";
    ASSERT_NO_FATAL_FAILURE(Start());
    EXPECT_EQ(Get(m_port, kConfigurationRequest).status, 200);
    EXPECT_EQ(StopServer(), 0) << LogText();
    EXPECT_EQ(SessionsStored(), 1);
    m_database = base;
}

// The write callback for libcurl, which hands over the body in pieces. Returning anything but size
// * count would make the transfer fail.
size_t Collect(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

TEST_F(ServerTest, ServesHttpsWithTheGivenCertificate) {
    fixture::TestCertificates certs;
    std::string error;
    ASSERT_TRUE(fixture::MakeTestCertificates(m_root.string(), certs, &error)) << error;
    ASSERT_NO_FATAL_FAILURE(Start({"--tls-cert", certs.serverChain, "--tls-key", certs.serverKey}));
    const std::string url = "https://127.0.0.1:" + std::to_string(m_port) + "/client.php?p=win10&x=64&d=3";
    CURL* curl = curl_easy_init();
    std::string body;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // libcurl checks the peer and the host name by default. With the test's own CA as the root,
    // success shows that the server sent the chain it was given and that it is valid for
    // 127.0.0.1.
    curl_easy_setopt(curl, CURLOPT_CAINFO, certs.caCert.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    // The L matters: curl_easy_setopt is variadic and reads this option as a long.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
    EXPECT_EQ(curl_easy_perform(curl), CURLE_OK);
    curl_easy_cleanup(curl);
    const ConfigAnswer answer = ReadConfigAnswer(body);
    EXPECT_EQ(answer.expectedMd5, kMd5A);
    EXPECT_EQ(answer.sessionId.size(), 32u);
    // Plain HTTP on the TLS port gets no answer.
    EXPECT_EQ(Get(m_port, "/client.php?p=win10&x=64&d=3").status, 0);
    // The log line marks the answer as sent over TLS and joins the request's p and x with a slash.
    EXPECT_NE(LogText().find("tls answer win10/64"), std::string::npos) << LogText();
    EXPECT_EQ(LogText().find(certs.serverKey), std::string::npos) << "the key's file is not logged";
    EXPECT_EQ(StopServer(), 0);
}

}  // namespace
