// Staged rollouts: the releases file's rollout, which runs get the new release, the rule that
// halts it (on generated histories), the halt shared through the database, and two stub-server
// processes on one PostgreSQL halting together.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <set>

#include <openssl/evp.h>

#include "fixture_server/fixture_server.h"
#include "releases/answer.h"
#include "releases/format.h"
#include "releases/watch.h"
#include "steering/rule.h"
#include "steering/steering.h"
#include "store/sql.h"
#include "store/store.h"
#include "support/child_process.h"
#include "support/text_file.h"
#include "support/wait_for.h"

#include "server_client.h"
#include "test_database.h"

namespace fs = std::filesystem;

namespace {

using server_client::Get;
using server_client::ListeningPort;
using server_client::MetricValue;
using server_client::Reply;
using test_support::ReadText;
using test_support::WaitFor;

const char kOld[] = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
const char kNew[] = "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";

std::string WithRollout(const std::string& percent, const std::string& newName = "6.3.0") {
    return std::string(R"({"default": {"name": "6.2.0", "md5": ")") + kOld +
           R"(", "mirrors": [{"url": "http://old.example.com/s.exe"}], "rollout": {"name": ")" + newName +
           R"(", "md5": ")" + kNew + R"(", "mirrors": [{"url": "http://new.example.com/s.exe"}], "percent": )" +
           percent + "}}}";
}

releases::Releases Parse(const std::string& text) {
    releases::Releases parsed;
    std::string error;
    EXPECT_TRUE(releases::ParseReleases(text, parsed, error)) << error;
    return parsed;
}

TEST(RolloutFile, Table) {
    const std::string base = std::string(R"({"default": {"name": "6.2.0", "md5": ")") + kOld +
                             R"(", "mirrors": [{"url": "http://a.example.com/s"}], "rollout": )";
    const std::string mirrors = R"("mirrors": [{"url": "http://b.example.com/s"}])";
    struct Case {
        const char* name;
        std::string rollout;
        const char* errorHas;  // nullptr: accepted
    } cases[] = {
        {"whole", R"({"name": "6.3.0", "md5": ")" + std::string(kNew) + R"(", )" + mirrors + R"(, "percent": 12.5})", nullptr},
        {"zero", R"({"name": "6.3.0", "md5": ")" + std::string(kNew) + R"(", )" + mirrors + R"(, "percent": 0})", nullptr},
        {"no percent", R"({"name": "6.3.0", "md5": ")" + std::string(kNew) + R"(", )" + mirrors + "}", "default.rollout.percent"},
        {"over 100", R"({"name": "6.3.0", "md5": ")" + std::string(kNew) + R"(", )" + mirrors + R"(, "percent": 101})", "percent"},
        {"percent as text", R"({"name": "6.3.0", "md5": ")" + std::string(kNew) + R"(", )" + mirrors + R"(, "percent": "5"})", "percent"},
        {"no name", R"({"md5": ")" + std::string(kNew) + R"(", )" + mirrors + R"(, "percent": 5})", "default.rollout.name"},
        {"the same name", R"({"name": "6.2.0", "md5": ")" + std::string(kNew) + R"(", )" + mirrors + R"(, "percent": 5})", "a name of its own"},
        {"labels of its own", R"({"name": "6.3.0", "os": "xp", "md5": ")" + std::string(kNew) + R"(", )" + mirrors + R"(, "percent": 5})", "unknown member \"os\""},
        {"bad digest", R"({"name": "6.3.0", "md5": "x", )" + mirrors + R"(, "percent": 5})", "default.rollout.md5"},
        {"nested", R"({"name": "6.3.0", "md5": ")" + std::string(kNew) + R"(", )" + mirrors + R"(, "percent": 5, "rollout": {}})", "unknown member \"rollout\""},
    };
    for (const Case& c : cases) {
        releases::Releases parsed;
        std::string error;
        const bool ok = releases::ParseReleases(base + c.rollout + "}}", parsed, error);
        if (c.errorHas == nullptr) {
            EXPECT_TRUE(ok) << c.name << ": " << error;
            EXPECT_TRUE(parsed.fallback.rollout) << c.name;
        } else {
            EXPECT_FALSE(ok) << c.name;
            EXPECT_NE(error.find(c.errorHas), std::string::npos) << c.name << ": " << error;
        }
    }
    const releases::Releases a = Parse(WithRollout("12.5"));
    EXPECT_EQ(a.fallback.rollout->basisPoints, 1250u);
    EXPECT_EQ(a.fallback.rollout->release.md5, kNew);
    EXPECT_EQ(Parse(WithRollout("12.5")).fallback.rollout->key, a.fallback.rollout->key) << "the same text, the same key";
    EXPECT_NE(Parse(WithRollout("20")).fallback.rollout->key, a.fallback.rollout->key) << "any change is another rollout";
}

// The share of runs that get the new release follows the file; a run keeps its side in every
// process and while the share grows; a halt gives every run the release in force.
TEST(RolloutAssignment, ShareAndStickiness) {
    const releases::Releases ten = Parse(WithRollout("10")), thirty = Parse(WithRollout("30"));
    const releases::Releases all = Parse(WithRollout("100")), none = Parse(WithRollout("0"));
    int inTen = 0, inThirty = 0, kept = 0;
    constexpr int kRuns = 20000;
    for (int d = 0; d < kRuns; ++d) {
        const std::string key = std::to_string(4 * d + 4) + "/win10/64";
        int arm10 = 0, arm30 = 0, again = 0, armAll = 0, armNone = 0, armHalted = 0;
        const releases::Target& r10 = releases::ChooseRelease(ten.fallback, key, false, arm10);
        releases::ChooseRelease(ten.fallback, key, false, again);
        releases::ChooseRelease(thirty.fallback, key, false, arm30);
        releases::ChooseRelease(all.fallback, key, false, armAll);
        releases::ChooseRelease(none.fallback, key, false, armNone);
        const releases::Target& halted = releases::ChooseRelease(thirty.fallback, key, true, armHalted);
        ASSERT_EQ(arm10, again) << key;
        ASSERT_EQ(r10.md5, arm10 ? kNew : kOld);
        ASSERT_EQ(armAll, 1);
        ASSERT_EQ(armNone, 0);
        ASSERT_EQ(armHalted, 0);
        ASSERT_EQ(halted.md5, kOld);
        inTen += arm10;
        inThirty += arm30;
        kept += arm10 && arm30;
    }
    EXPECT_NEAR(inTen, kRuns / 10, kRuns / 100);
    EXPECT_NEAR(inThirty, 3 * kRuns / 10, kRuns / 100);
    EXPECT_EQ(kept, inTen) << "a run in the rollout stays in it as the share grows";
}

store::ArmCounts Counts(int64_t decided, int64_t failed) {
    store::ArmCounts c;
    c.started = c.decided = decided;
    c.failed = failed;
    return c;
}

TEST(HaltRule, Table) {
    struct Case {
        const char* name;
        store::ArmCounts inForce, fresh;
        bool halt;
    } cases[] = {
        {"too few new runs", Counts(1000, 10), Counts(steering::kMinDecidedRuns - 1, steering::kMinDecidedRuns - 1), false},
        {"too few runs in force", Counts(steering::kMinDecidedRuns - 1, 0), Counts(1000, 900), false},
        {"clearly worse", Counts(200, 6), Counts(200, 40), true},
        {"worse within chance", Counts(200, 6), Counts(200, 12), false},
        {"better", Counts(200, 40), Counts(200, 6), false},
        {"both always fail", Counts(100, 100), Counts(100, 100), false},
        {"neither fails", Counts(100, 0), Counts(100, 0), false},
        {"every new run fails", Counts(steering::kMinDecidedRuns, 0), Counts(steering::kMinDecidedRuns, steering::kMinDecidedRuns), true},
    };
    for (const Case& c : cases) EXPECT_EQ(steering::Judge(c.inForce, c.fresh).halt, c.halt) << c.name;
}

// Histories generated with fixed seeds, judged after every run as the servers do: a release
// that fails as often as the one in force is halted rarely, one that fails four times as often
// is halted soon.
TEST(HaltRule, GeneratedHistoriesJudgedAfterEveryRun) {
    auto firstHalt = [](uint32_t seed, double pOld, double pNew, int runs) {
        std::mt19937 random(seed);
        std::bernoulli_distribution side(0.2), failsOld(pOld), failsNew(pNew);
        store::ArmCounts counts[2];
        for (int i = 1; i <= runs; ++i) {
            const int arm = side(random) ? 1 : 0;
            counts[arm].decided++;
            counts[arm].started++;
            if (arm ? failsNew(random) : failsOld(random)) counts[arm].failed++;
            if (steering::Judge(counts[0], counts[1]).halt) return i;
        }
        return 0;
    };
    int falseHalts = 0;
    for (uint32_t seed = 1; seed <= 200; ++seed) falseHalts += firstHalt(seed, 0.05, 0.05, 3000) != 0;
    EXPECT_LE(falseHalts, 4) << "of 200 histories of 3000 runs with equal failure rates";
    int halted = 0, slowest = 0;
    for (uint32_t seed = 1; seed <= 100; ++seed) {
        const int at = firstHalt(seed, 0.05, 0.20, 3000);
        halted += at != 0;
        slowest = std::max(slowest, at);
    }
    EXPECT_EQ(halted, 100) << "a release failing four times as often";
    EXPECT_LT(slowest, 2000) << "runs until the slowest halt";
}

// A new database on the test run's PostgreSQL, dropped at the end.
class OnPostgresql : public ::testing::Test {
protected:
    void SetUp() override {
        static std::atomic<int> counter{0};
        const std::string name = "r" + std::to_string(getpid()) + "_" + std::to_string(counter++);
        std::string error;
        m_admin = test_support::CreateTestDatabase(name, m_url, error);
        ASSERT_TRUE(m_admin) << error;
        m_name = name;
        m_folder = fs::temp_directory_path() / ("rollout-test-" + name);
        fs::create_directories(m_folder);
        m_releases = (m_folder / "releases.json").string();
    }
    void TearDown() override {
        m_servers.clear();
        if (HasFailure())
            for (const auto& entry : fs::directory_iterator(m_folder))
                if (entry.path().extension() == ".log")
                    std::cerr << entry.path() << ":\n" << ReadText(entry.path().string()) << "\n";
        fs::remove_all(m_folder);
        test_support::DropTestDatabase(m_admin.get(), m_name);
    }
    // The runs and rollouts as the database has them, for a failure's message.
    std::string RunsInDatabase() {
        std::string error, out;
        auto c = store::OpenPostgresql(m_url, error);
        if (!c) return error;
        for (const char* sql : {"SELECT rollout, arm, outcome, COUNT(*) FROM runs GROUP BY 1, 2, 3 ORDER BY 1, 2, 3",
                                "SELECT rollout, started_ms, halted_ms FROM rollouts", "SELECT COUNT(*) FROM sessions",
                                "SELECT kind, COUNT(*) FROM reports GROUP BY 1"}) {
            store::Rows rows;
            if (!c->Exec(sql, {}, &rows, error)) return out + error;
            out += std::string(sql) + ":\n";
            for (const auto& row : rows.values) {
                for (const auto& v : row) out += v + " ";
                out += "\n";
            }
        }
        return out;
    }
    void WriteReleases(const std::string& text) {
        std::ofstream((m_releases + ".new").c_str()) << text;
        fs::rename(m_releases + ".new", m_releases);
    }

    std::unique_ptr<store::SqlConnection> m_admin;
    std::string m_name, m_url, m_releases;
    fs::path m_folder;
    std::vector<std::unique_ptr<child::Process>> m_servers;
};

// Two processes' steering on one database: the one that sees the evidence first halts the
// rollout and logs it; the other takes the halt from the database without logging it again.
TEST_F(OnPostgresql, AHaltIsStoredOnceAndSeenByEveryProcess) {
    WriteReleases(WithRollout("50"));
    releases::ReleasesFile file(m_releases);
    std::string error;
    ASSERT_TRUE(file.Load(error)) << error;
    const releases::Target& target = file.Current()->fallback;
    auto a = store::OpenStore(m_url, error), b = store::OpenStore(m_url, error);
    ASSERT_TRUE(a && b) << error;
    std::vector<std::string> logA, logB;
    steering::Steering steerA(file, *a, [&](const std::string& l) { logA.push_back(l); });
    steering::Steering steerB(file, *b, [&](const std::string& l) { logB.push_back(l); });
    steerA.Tick();
    steerB.Tick();
    EXPECT_FALSE(steerA.Halted(target.rollout->key));

    // 60 runs a side: the new release's installer fails in 30 of its runs, the old one's in 2.
    // Runs with only the user's network failing count on neither side.
    const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch()).count() + 1000;
    std::vector<store::SessionRow> sessions;
    std::vector<store::ReportRow> reports;
    for (int i = 0; i < 130; ++i) {
        store::SessionRow s;
        s.sessionId = "s" + std::to_string(i);
        s.answeredMs = now + i;
        s.osLabel = "win10";
        s.bitness = "64";
        s.runKey = std::to_string(i) + "/win10/64";
        s.rollout = target.rollout->key;
        s.arm = i % 2;
        s.release = s.arm ? "6.3.0" : "6.2.0";
        sessions.push_back(s);
        store::ReportRow r;
        r.receivedMs = now + i + 1;
        r.sessionId = s.sessionId;
        const int n = i / 2;
        const bool network = n >= 60;
        const bool fails = s.arm ? n < 30 : n < 2;
        r.kind = network ? "urlerror" : fails ? "installerror" : "success";
        r.result = r.kind == "success" ? "success" : "failed";
        r.reason = r.kind == "success" ? "" : r.kind;
        r.hasErrorId = network;
        r.errorId = 28;
        reports.push_back(r);
    }
    ASSERT_TRUE(a->Write(sessions, reports, error)) << error;
    steerB.Tick();
    steerA.Tick();
    EXPECT_TRUE(steerB.Halted(target.rollout->key));
    EXPECT_TRUE(steerA.Halted(target.rollout->key)) << "the other process takes the halt from the database";
    ASSERT_EQ(logB.size(), 1u);
    EXPECT_NE(logB[0].find("halted"), std::string::npos) << logB[0];
    EXPECT_NE(logB[0].find("30 of 60 runs failed"), std::string::npos) << logB[0];
    EXPECT_NE(logB[0].find("2 of 60 runs failed"), std::string::npos) << logB[0];
    EXPECT_TRUE(logA.empty()) << logA[0];
    const std::vector<steering::RolloutView> views = steerA.Rollouts();
    ASSERT_EQ(views.size(), 1u);
    EXPECT_TRUE(views[0].row.halted);
    EXPECT_EQ(views[0].row.runs[1], 60);
    EXPECT_EQ(views[0].row.failed[1], 30);
    EXPECT_EQ(views[0].row.runs[0], 60);
    EXPECT_EQ(views[0].row.failed[0], 2);
    EXPECT_EQ(views[0].counts[1].started, 65);
    EXPECT_NE(steerA.RenderMetrics().find("stub_rollout_halted{target=\"6.2.0\",release=\"6.3.0\"} 1"),
              std::string::npos)
        << steerA.RenderMetrics();
    // Runs, not sessions, in /metrics: 130 runs today, 88 succeeded, 32 failed by the release, 10 the user's network.
    const bool sameDay = (now + 130 + 10000) / 86400000 == now / 86400000;  // not across midnight UTC
    for (const char* series : sameDay ? std::vector<const char*>{"stub_runs_today{outcome=\"all\"} 130", "stub_runs_today{outcome=\"succeeded\"} 88",
                               "stub_runs_today{outcome=\"failed\"} 32", "stub_runs_today{outcome=\"network\"} 10"}
                                         : std::vector<const char*>{})
        EXPECT_NE(steerB.RenderMetrics().find(series), std::string::npos) << series << "\n" << steerB.RenderMetrics();

    // The halt holds while the file names the same rollout; a change of it starts afresh.
    int arm = 1;
    releases::ChooseRelease(target, "1/win10/64", steerA.Halted(target.rollout->key), arm);
    EXPECT_EQ(arm, 0);
    WriteReleases(WithRollout("25"));
    bool loaded = false;
    file.CheckForChange(loaded);
    ASSERT_TRUE(loaded);
    steerA.Tick();
    EXPECT_FALSE(steerA.Halted(file.Current()->fallback.rollout->key));
    EXPECT_TRUE(logA.empty());
}

std::string SessionOf(const std::string& answer) {
    const size_t at = answer.find("\"sessionid\":\"");
    if (at == std::string::npos) return std::string();
    return answer.substr(at + 13, 32);
}

// Two stub-server processes on one PostgreSQL, as two endpoints: a run keeps its side at both;
// the new release's installer fails, the rollout halts in both within 10 s, once in the logs,
// and every new run then gets the release in force.
TEST_F(OnPostgresql, TwoServersKeepARunsSideAndHaltTogether) {
    WriteReleases(WithRollout("50"));
    std::vector<int> ports;
    for (int i = 0; i < 2; ++i) {
        const std::string log = (m_folder / ("server" + std::to_string(i) + ".log")).string();
        m_servers.push_back(std::make_unique<child::Process>(
            std::vector<std::string>{STUB_SERVER_PROGRAM, "--no-mirror-checks", "--listen", "127.0.0.1:0", "--releases", m_releases,
                                     "--database", m_url, "--rate-limit", "0", "--quiet"},
            std::vector<std::string>{}, log));
        int port = 0;
        ASSERT_TRUE(WaitFor([&] {
            port = ListeningPort(ReadText(log));
            return port != 0;
        }, 20000)) << ReadText(log);
        ports.push_back(port);
    }
    // Each run asks endpoint 0 and then endpoint 1 (its first answer failed), and reports the
    // outcome of the second: the new release's installer does not start, the old one's does.
    int newRuns = 0;
    for (int d = 1; d <= 160; ++d) {
        const std::string query = "/client.php?p=win10&x=64&d=" + std::to_string(d * 4);
        const Reply first = Get(ports[0], query);
        ASSERT_EQ(first.status, 200) << first.body;
        const Reply second = Get(ports[1], query);
        ASSERT_EQ(second.status, 200);
        const bool isNew = first.body.find(kNew) != std::string::npos;
        ASSERT_EQ(isNew, second.body.find(kNew) != std::string::npos) << "a run keeps its side at every endpoint";
        newRuns += isNew;
        const std::string session = SessionOf(second.body);
        const std::string report = isNew ? "failed&reason=installerror&sessionid=" + session + "&url=http://new.example.com/s.exe"
                                         : "success&sessionid=" + session + "&url=http://old.example.com/s.exe";
        ASSERT_EQ(Get(ports[d % 2], "/client.php?action=downloadapp&res=" + report).status, 200);
    }
    ASSERT_GE(newRuns, steering::kMinDecidedRuns);
    ASSERT_LE(newRuns, 110);
    // Each process halts; the second within 10 s of the first.
    std::vector<std::chrono::steady_clock::time_point> haltedAt(ports.size());
    std::vector<bool> halted(ports.size(), false);
    EXPECT_TRUE(WaitFor([&] {
        for (size_t i = 0; i < ports.size(); ++i) {
            if (halted[i]) continue;
            halted[i] = Get(ports[i], "/metrics").body.find("stub_rollout_halted{target=\"6.2.0\",release=\"6.3.0\"} 1") !=
                        std::string::npos;
            if (halted[i]) haltedAt[i] = std::chrono::steady_clock::now();
        }
        return halted[0] && halted[1];
    }, 60000)) << RunsInDatabase();
    const auto gap = haltedAt[0] > haltedAt[1] ? haltedAt[0] - haltedAt[1] : haltedAt[1] - haltedAt[0];
    EXPECT_LE(gap, std::chrono::seconds(10));
    for (int d = 1000; d < 1040; ++d)
        for (const int port : ports)
            EXPECT_NE(Get(port, "/client.php?p=win10&x=64&d=" + std::to_string(d)).body.find(kOld), std::string::npos);
    const std::string logs = ReadText((m_folder / "server0.log").string()) + ReadText((m_folder / "server1.log").string());
    size_t halts = 0;
    for (size_t at = logs.find("halted:"); at != std::string::npos; at = logs.find("halted:", at + 1)) ++halts;
    EXPECT_EQ(halts, 1u) << logs;
}

std::string FirstMirror(const std::string& answer) {
    const size_t at = answer.find("\"u\":\"");
    if (at == std::string::npos) return std::string();
    return answer.substr(at + 5, answer.find('"', at + 5) - at - 5);
}

store::ReportRow MirrorReport(int64_t at, const std::string& host, const std::string& kind, int64_t errid = 0) {
    store::ReportRow r;
    r.receivedMs = at;
    r.sessionId = "x";
    r.kind = kind;
    r.result = kind == "success" ? "success" : "failed";
    r.reason = kind == "success" ? "" : kind;
    r.hasErrorId = kind == "urlerror" || kind == "md5error";
    r.errorId = errid;
    r.url = "https://" + host + "/s.exe";
    r.urlHost = host;
    return r;
}

// A host whose transfers fail more than its release's other hosts moves to the end of the
// answers; failures of the user's network and installerrors do not count against it; once its
// transfers succeed again it is ranked back.
TEST_F(OnPostgresql, AMirrorClearlyWorseMovesToTheEndAndComesBackWhenItRecovers) {
    WriteReleases(std::string(R"({"default": {"md5": ")") + kOld +
                  R"(", "mirrors": [{"url": "https://m1.example.com/s.exe"}, {"url": "https://m2.example.com/s.exe"},)"
                  R"( {"url": "https://m3.example.com/s.exe"}]}})");
    releases::ReleasesFile file(m_releases);
    std::string error;
    ASSERT_TRUE(file.Load(error)) << error;
    auto a = store::OpenStore(m_url, error), b = store::OpenStore(m_url, error);
    ASSERT_TRUE(a && b) << error;
    steering::Steering steerA(file, *a, {}), steerB(file, *b, {});
    const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch()).count();
    std::vector<store::ReportRow> reports;
    for (int i = 0; i < 30; ++i) reports.push_back(MirrorReport(now, "m1.example.com", "urlerror", 7));
    for (int i = 0; i < 10; ++i) reports.push_back(MirrorReport(now, "m1.example.com", "success"));
    for (int i = 0; i < 40; ++i) reports.push_back(MirrorReport(now, "m2.example.com", "success"));
    for (int i = 0; i < 40; ++i) reports.push_back(MirrorReport(now, "m3.example.com", "success"));
    // The user's side and the installer, not the mirror: a time-out, a captive portal's page, an installerror.
    for (int i = 0; i < 50; ++i) reports.push_back(MirrorReport(now, "m2.example.com", "urlerror", 28));
    for (int i = 0; i < 50; ++i) {
        store::ReportRow page = MirrorReport(now, "m2.example.com", "md5error", 0);
        page.detail = "1834|0123456789abcdef0123456789abcdef|C:\\Users\\<user>\\Downloads\\Setup.exe";
        reports.push_back(page);
    }
    for (int i = 0; i < 50; ++i) reports.push_back(MirrorReport(now, "m3.example.com", "installerror"));
    ASSERT_TRUE(a->Write({}, reports, error)) << error;
    steerA.Tick();
    steerB.Tick();
    for (const steering::Steering* s : {&steerA, &steerB}) {
        const auto snapshot = s->Current();
        EXPECT_EQ(snapshot->demoted, (std::set<std::string>{"https://m1.example.com/s.exe"})) << "every process agrees";
    }
    const releases::Target& target = file.Current()->fallback;
    auto order = releases::ArrangeMirrors(releases::MirrorsForAnswer(target), {}, steerB.Current()->demoted, 0);
    ASSERT_EQ(order.size(), 3u);
    EXPECT_EQ(order[0]->url, "https://m2.example.com/s.exe");
    EXPECT_EQ(order[2]->url, "https://m1.example.com/s.exe");
    EXPECT_NE(steerA.RenderMetrics().find("stub_mirror_demoted{release=\"default\",url=\"https://m1.example.com/s.exe\"} 1"),
              std::string::npos);
    EXPECT_NE(steerA.RenderMetrics().find("stub_mirror_failure_share{host=\"m1.example.com\"} 0.7500"), std::string::npos)
        << steerA.RenderMetrics();

    reports.clear();
    for (int i = 0; i < 400; ++i) reports.push_back(MirrorReport(now, "m1.example.com", "success"));
    ASSERT_TRUE(a->Write({}, reports, error)) << error;
    steerA.Tick();
    EXPECT_TRUE(steerA.Current()->demoted.empty()) << "ranked back";
    order = releases::ArrangeMirrors(releases::MirrorsForAnswer(target), {}, steerA.Current()->demoted, 0);
    EXPECT_EQ(order[0]->url, "https://m1.example.com/s.exe");
}

// The order an answer gets: held out and demoted mirrors, the turn of a run that comes back.
TEST(ArrangeMirrors, Table) {
    const releases::Mirror a{"http://a/s", 0, 0}, b{"http://b/s", 0, 0}, c{"http://c/s", 0, 0};
    const std::vector<const releases::Mirror*> abc = {&a, &b, &c};
    auto urls = [](const std::vector<const releases::Mirror*>& order) {
        std::string out;
        for (const releases::Mirror* m : order) out += m->url.substr(7, 1);
        return out;
    };
    struct Case {
        const char* name;
        std::set<std::string> heldOut, demoted;
        size_t shift;
        const char* order;
    } cases[] = {
        {"as listed", {}, {}, 0, "abc"},
        {"a run's second session", {}, {}, 1, "bca"},
        {"its third", {}, {}, 2, "cab"},
        {"demoted to the end", {}, {"http://a/s"}, 0, "bca"},
        {"demoted and turned", {}, {"http://a/s"}, 1, "cba"},
        {"held out", {"http://b/s"}, {}, 0, "ac"},
        {"every one held out: all served", {"http://a/s", "http://b/s", "http://c/s"}, {}, 0, "abc"},
        {"every one demoted: as listed", {}, {"http://a/s", "http://b/s", "http://c/s"}, 0, "abc"},
    };
    for (const Case& k : cases) EXPECT_EQ(urls(releases::ArrangeMirrors(abc, k.heldOut, k.demoted, k.shift)), k.order) << k.name;
}

// A run that comes back to an endpoint after its first answer's mirrors failed gets them in
// another order.
TEST_F(OnPostgresql, ARunThatComesBackStartsAtAnotherMirror) {
    WriteReleases(std::string(R"({"default": {"md5": ")") + kOld +
                  R"(", "mirrors": [{"url": "http://a.example.com/s.exe"}, {"url": "http://b.example.com/s.exe"}]}})");
    const std::string log = (m_folder / "server.log").string();
    m_servers.push_back(std::make_unique<child::Process>(
        std::vector<std::string>{STUB_SERVER_PROGRAM, "--no-mirror-checks", "--listen", "127.0.0.1:0", "--releases", m_releases, "--database",
                                 m_url, "--quiet"},
        std::vector<std::string>{}, log));
    int port = 0;
    ASSERT_TRUE(WaitFor([&] {
        port = ListeningPort(ReadText(log));
        return port != 0;
    }, 20000)) << ReadText(log);
    const std::string query = "/client.php?p=win7&x=32&d=4242";
    EXPECT_EQ(FirstMirror(Get(port, query).body), "http://a.example.com/s.exe");
    // Asked again until the servers know the run (a round of the database later).
    EXPECT_TRUE(WaitFor([&] { return FirstMirror(Get(port, query).body) == "http://b.example.com/s.exe"; }, 30000));
    EXPECT_EQ(FirstMirror(Get(port, "/client.php?p=win7&x=32&d=4246").body), "http://a.example.com/s.exe")
        << "another run starts at the first";
}

std::string Md5Hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out += kHex[digest[i] >> 4];
        out += kHex[digest[i] & 15];
    }
    return out;
}

// The mirror checks over HTTPS with a bundle the test made: a mirror serving another file, one
// serving nothing and one whose certificate does not verify are held out of the answers; a
// release whose only mirror is wrong is still answered, with an alarm; a mirror put right
// comes back when the file is read again.
TEST_F(OnPostgresql, MirrorsThatServeAnotherFileOrNoneAreHeldOutButNeverTheLast) {
    fixture::TestCertificates certs;
    std::string error;
    fs::create_directories(m_folder / "certs");
    ASSERT_TRUE(fixture::MakeTestCertificates((m_folder / "certs").string(), certs, &error)) << error;
    const std::string installer(300000, 'I'), other(120000, 'O');
    fixture::Server mirrors, selfSigned;
    const int port = mirrors.ListenHttps(certs.serverChain, certs.serverKey);
    const int badPort = selfSigned.ListenHttps(certs.selfSignedCert, certs.selfSignedKey);
    ASSERT_GT(port, 0);
    ASSERT_GT(badPort, 0);
    mirrors.AddRoute(fixture::Route::Bytes("/good.exe", installer));
    mirrors.AddRoute(fixture::Route::Bytes("/other.exe", other));
    selfSigned.AddRoute(fixture::Route::Bytes("/good.exe", installer));
    const std::string base = "https://127.0.0.1:" + std::to_string(port);
    const std::string good = base + "/good.exe", wrong = base + "/other.exe", gone = base + "/missing.exe";
    const std::string untrusted = "https://127.0.0.1:" + std::to_string(badPort) + "/good.exe";
    const std::string releasesText = R"({"default": {"md5": ")" + Md5Hex(installer) + R"(", "mirrors": [{"url": ")" + wrong +
                                     R"("}, {"url": ")" + gone + R"("}, {"url": ")" + untrusted + R"("}, {"url": ")" + good +
                                     R"("}]}, "targets": [{"name": "xp", "os": "xp", "md5": ")" + Md5Hex(installer) +
                                     R"(", "mirrors": [{"url": ")" + wrong + R"("}]}]})";
    WriteReleases(releasesText);
    const std::string log = (m_folder / "server.log").string();
    m_servers.push_back(std::make_unique<child::Process>(
        std::vector<std::string>{STUB_SERVER_PROGRAM, "--listen", "127.0.0.1:0", "--releases", m_releases, "--database",
                                 m_url, "--quiet", "--mirror-check-ca", certs.caCert},
        std::vector<std::string>{}, log));
    int serverPort = 0;
    ASSERT_TRUE(WaitFor([&] {
        serverPort = ListeningPort(ReadText(log));
        return serverPort != 0;
    }, 20000)) << ReadText(log);
    const std::string heldOut = "stub_mirror_held_out{release=\"default\",url=\"";
    ASSERT_TRUE(WaitFor([&] {
        return MetricValue(serverPort, heldOut + wrong + "\"}") == 1 && MetricValue(serverPort, heldOut + gone + "\"}") == 1 &&
               MetricValue(serverPort, heldOut + untrusted + "\"}") == 1;
    }, 60000)) << Get(serverPort, "/metrics").body << ReadText(log);
    EXPECT_EQ(MetricValue(serverPort, heldOut + good + "\"}"), 0);
    const std::string answer = Get(serverPort, "/client.php?p=win10&x=64&d=8").body;
    EXPECT_NE(answer.find(good), std::string::npos) << answer;
    EXPECT_EQ(answer.find(wrong), std::string::npos) << answer;
    EXPECT_EQ(answer.find(gone), std::string::npos) << answer;
    EXPECT_EQ(answer.find(untrusted), std::string::npos) << answer;
    EXPECT_NE(Get(serverPort, "/client.php?p=xp&x=32&d=8").body.find(wrong), std::string::npos) << "never the last one";
    const std::string text = ReadText(log);
    EXPECT_NE(text.find("mirror check " + wrong + ": serves another file: 120000 bytes"), std::string::npos) << text;
    EXPECT_NE(text.find("ALARM: no mirror of release xp"), std::string::npos) << text;

    // Put right; the file read again starts a new round of checks.
    mirrors.ClearRoutes();
    mirrors.AddRoute(fixture::Route::Bytes("/good.exe", installer));
    mirrors.AddRoute(fixture::Route::Bytes("/other.exe", installer));
    WriteReleases(releasesText + "\n");
    EXPECT_TRUE(WaitFor([&] { return MetricValue(serverPort, heldOut + wrong + "\"}") == 0; }, 60000))
        << Get(serverPort, "/metrics").body;
    EXPECT_TRUE(WaitFor([&] { return Get(serverPort, "/client.php?p=win10&x=64&d=12").body.find(wrong) != std::string::npos; },
                        10000));
}

}  // namespace
