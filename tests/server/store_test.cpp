// The store against both backends for real: a SQLite file, and a PostgreSQL server the test run
// starts (scripts/test-postgresql.sh). Rows written and read back one by one, the dashboard's
// counts, atomic batches, the writer's acknowledgements, and the schema's migration.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "store/sql.h"
#include "store/store.h"
#include "store/urls.h"
#include "store/writer.h"
#include "test_database.h"

namespace fs = std::filesystem;

namespace {

// A fresh database for each test: a new SQLite file, or a new PostgreSQL database.
class StoreTest : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        static std::atomic<int> counter{0};
        const std::string name = "t" + std::to_string(getpid()) + "_" + std::to_string(counter++);
        if (GetParam() == "sqlite") {
            m_folder = fs::temp_directory_path() / ("store-test-" + name);
            fs::create_directories(m_folder);
            m_url = "sqlite:" + (m_folder / "reports.db").string();
            return;
        }
        std::string error;
        m_admin = test_support::CreateTestDatabase(name, m_url, error);
        ASSERT_TRUE(m_admin) << error;
        m_database = name;
    }
    void TearDown() override {
        if (!m_folder.empty()) fs::remove_all(m_folder);
        test_support::DropTestDatabase(m_admin.get(), m_database);
    }
    std::unique_ptr<store::Store> Open(int upTo = 0) {
        std::string error;
        auto s = store::OpenStore(m_url, error, upTo);
        EXPECT_TRUE(s) << error;
        return s;
    }
    std::unique_ptr<store::SqlConnection> Raw() {
        std::string error;
        auto c = GetParam() == "sqlite" ? store::OpenSqlite(m_url.substr(7), error) : store::OpenPostgresql(m_url, error);
        EXPECT_TRUE(c) << error;
        return c;
    }

    // Empty for PostgreSQL, just as m_admin is null for SQLite; TearDown goes by these and not by
    // the parameter.
    fs::path m_folder;
    std::string m_url, m_database;
    std::unique_ptr<store::SqlConnection> m_admin;
};

// Milliseconds in a day: 24 * 60 * 60 * 1000.
constexpr int64_t kDay = 86400000;
// The summary numbers days by whole multiples of kDay, so a row at kT0 belongs to day 20000 and
// one at kT0 - 1 to day 19999.
constexpr int64_t kT0 = 20000 * kDay;  // a day boundary

// Derives result and reason from the kind. The two success kinds are their own result and have no
// reason; for another kind the result is "failed" and the kind is the reason, so "urlerror" gives
// failed/urlerror.
store::ReportRow Report(int64_t at, const std::string& session, const std::string& kind, const std::string& url = "",
                        bool hasErrorId = false, int64_t errorId = 0, const std::string& detail = "") {
    store::ReportRow r;
    r.receivedMs = at;
    r.sessionId = session;
    r.kind = kind;
    r.result = kind == "success" || kind == "successlocal" ? kind : "failed";
    r.reason = r.result == "failed" ? kind : "";
    r.hasErrorId = hasErrorId;
    r.errorId = errorId;
    r.url = url;
    r.urlHost = store::UrlHost(url);
    r.detail = detail;
    return r;
}

store::SessionRow Session(int64_t at, const std::string& id, const std::string& os, const std::string& bitness) {
    return store::SessionRow{id, at, os, bitness, "default", "", "", 0};
}

TEST_P(StoreTest, RowsComeBackOneByOneJoinedToTheirSession) {
    auto s = Open();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->SchemaVersion(), store::CurrentSchemaVersion());
    std::string error;
    const std::string text = "1048576|ab|C:\\Users\\<user>\\Downloads\\\xE4\xBD\xA0.exe 'quoted' \"and\" $1  ;\ttab\r\nline \\N \\.\n\\.";
    ASSERT_TRUE(s->Write({Session(kT0, "s1", "win7", "32")},
                         {Report(kT0 + 1, "s1", "urlerror", "http://Mirror.example.com:81/a.exe", true, -7, "abc"),
                          Report(kT0 + 2, "s1", "md5error", "http://m/b", true, 2147483647, text),
                          Report(kT0 + 3, "unknown", "success", "https://x.example.com/c")},
                         error))
        << error;
    std::vector<store::StoredReport> rows;
    ASSERT_TRUE(s->Reports(store::Period{}, 100, rows, error)) << error;
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_LT(rows[0].id, rows[1].id);
    EXPECT_EQ(rows[0].row.receivedMs, kT0 + 1);
    EXPECT_EQ(rows[0].row.kind, "urlerror");
    EXPECT_EQ(rows[0].row.result, "failed");
    EXPECT_EQ(rows[0].row.reason, "urlerror");
    EXPECT_TRUE(rows[0].row.hasErrorId);
    EXPECT_EQ(rows[0].row.errorId, -7);
    EXPECT_EQ(rows[0].row.url, "http://Mirror.example.com:81/a.exe");
    EXPECT_EQ(rows[0].row.urlHost, "mirror.example.com");
    EXPECT_EQ(rows[0].row.detail, "abc");
    EXPECT_EQ(rows[0].osLabel, "win7");
    EXPECT_EQ(rows[0].bitness, "32");
    EXPECT_EQ(rows[1].row.errorId, 2147483647);
    EXPECT_EQ(rows[1].row.detail, text);
    EXPECT_EQ(rows[2].row.sessionId, "unknown");
    EXPECT_FALSE(rows[2].row.hasErrorId);
    EXPECT_EQ(rows[2].row.reason, "");
    EXPECT_EQ(rows[2].osLabel, "") << "a session no endpoint answered has no labels";

    // A session id used again keeps its first answer.
    ASSERT_TRUE(s->Write({Session(kT0 + 5, "s1", "xp", "64")}, {}, error)) << error;
    ASSERT_TRUE(s->Reports(store::Period{kT0 + 1, kT0 + 2}, 100, rows, error)) << error;
    ASSERT_EQ(rows.size(), 1u) << "the period is half open";
    EXPECT_EQ(rows[0].osLabel, "win7");
}

TEST_P(StoreTest, SummaryHasTheDashboardsCounts) {
    auto s = Open();
    ASSERT_TRUE(s);
    std::string error;
    // Sessions a and b fall on day 20000 and c on day 20001. "old" and its report lie just before
    // the period and must not be counted; "zz" reports without having a session.
    ASSERT_TRUE(s->Write({Session(kT0, "a", "win10", "64"), Session(kT0 + 1, "b", "win10", "64"),
                          Session(kT0 + kDay, "c", "xp", "32"), Session(kT0 - 1, "old", "xp", "32")},
                         {Report(kT0 + 10, "a", "urlerror", "http://m1.example.com/x", true, 7),
                          Report(kT0 + 11, "a", "urlerror", "http://m1.example.com/x", true, 7),
                          Report(kT0 + 12, "a", "success", "http://m2.example.com/x"),
                          Report(kT0 + 13, "b", "urlerror", "http://m1.example.com/x", true, 28),
                          Report(kT0 + kDay + 5, "c", "successlocal"),
                          Report(kT0 + kDay + 6, "zz", "jsonerror"),
                          Report(kT0 - 5, "old", "md5error", "http://m1.example.com/x", true, 0)},
                         error))
        << error;
    store::Summary sum;
    ASSERT_TRUE(s->Summarize(store::Period{kT0, kT0 + 2 * kDay}, sum, error)) << error;
    EXPECT_EQ(sum.sessionsAnswered, 3);
    using Pairs = std::vector<std::pair<std::string, int64_t>>;
    // Sorted by kind. These are six of the seven reports; the md5error of "old" is outside the
    // period.
    EXPECT_EQ(sum.byKind, (Pairs{{"jsonerror", 1}, {"success", 1}, {"successlocal", 1}, {"urlerror", 3}}));
    // Failures are grouped by reason and error id together, so urlerror appears twice: id 7 with
    // two reports and id 28 with one. The largest count comes first.
    ASSERT_EQ(sum.failures.size(), 3u);
    EXPECT_EQ(sum.failures[0].reason, "urlerror");
    EXPECT_EQ(sum.failures[0].errorId, 7);
    EXPECT_EQ(sum.failures[0].count, 2);
    EXPECT_FALSE(sum.failures[1].hasErrorId);  // jsonerror, 1 (sorted by reason among equals)
    EXPECT_EQ(sum.failures[1].reason, "jsonerror");
    EXPECT_EQ(sum.failures[2].errorId, 28);
    // Two hosts only: the successlocal and jsonerror reports have no URL and make no entry.
    ASSERT_EQ(sum.byHost.size(), 2u);
    EXPECT_EQ(sum.byHost[0].host, "m1.example.com");
    EXPECT_EQ(sum.byHost[0].failures, 3);
    EXPECT_EQ(sum.byHost[0].successes, 0);
    EXPECT_EQ(sum.byHost[1].host, "m2.example.com");
    EXPECT_EQ(sum.byHost[1].successes, 1);
    ASSERT_EQ(sum.byPlatform.size(), 3u);  // unknown session, win10/64, xp/32
    EXPECT_EQ(sum.byPlatform[0].osLabel, "");
    // The jsonerror from "zz", which no session gives a platform.
    EXPECT_EQ(sum.byPlatform[0].failures, 1);
    EXPECT_EQ(sum.byPlatform[1].osLabel, "win10");
    // Sessions and reports are counted separately: a and b are two sessions, yet they sent one
    // success and three failures.
    EXPECT_EQ(sum.byPlatform[1].sessions, 2);
    EXPECT_EQ(sum.byPlatform[1].successes, 1);
    EXPECT_EQ(sum.byPlatform[1].failures, 3);
    EXPECT_EQ(sum.byPlatform[2].osLabel, "xp");
    EXPECT_EQ(sum.byPlatform[2].sessions, 1);
    // A successlocal counts as a success here and in the daily figures.
    EXPECT_EQ(sum.byPlatform[2].successes, 1);
    ASSERT_EQ(sum.days.size(), 2u);
    EXPECT_EQ(sum.days[0].day, 20000);
    EXPECT_EQ(sum.days[0].sessions, 2);
    EXPECT_EQ(sum.days[0].successes, 1);
    EXPECT_EQ(sum.days[0].failures, 3);
    EXPECT_EQ(sum.days[1].day, 20001);
    EXPECT_EQ(sum.days[1].sessions, 1);
    EXPECT_EQ(sum.days[1].successes, 1);
    // The jsonerror of "zz" again: a day's figures need no session behind a report.
    EXPECT_EQ(sum.days[1].failures, 1);
}

store::SessionRow RunSession(int64_t at, const std::string& id, const std::string& key) {
    store::SessionRow row = Session(at, id, "win10", "64");
    row.runKey = key;
    row.release = key.empty() ? "none" : "6.2.0";
    return row;
}

// One stub process falls back over three endpoints: three sessions, one run, and its success
// counts once. The same process number later, or another one, is another run.
TEST_P(StoreTest, RunsStitchTheSessionsOfOneProcessAcrossEndpoints) {
    auto s = Open();
    ASSERT_TRUE(s);
    std::string error;
    const std::string key = "9812/win10/64";
    // Endpoint 0, then its reports; endpoint 1 in a later transaction; endpoint 2 with others in one.
    ASSERT_TRUE(s->Write({RunSession(kT0, "e0", key)},
                         {Report(kT0 + 100, "e0", "urlerror", "http://m1.example.com/x", true, 7)}, error))
        << error;
    ASSERT_TRUE(s->Write({RunSession(kT0 + 60000, "e1", key)},
                         {Report(kT0 + 60100, "e1", "urlerror", "http://m1.example.com/x", true, 22)}, error))
        << error;
    ASSERT_TRUE(s->Write({RunSession(kT0 + 120000, "e2", key), RunSession(kT0 + 120000, "other", "40/win10/64"),
                          RunSession(kT0 + 120000 + store::kRunWindowMs + 1, "later", key),
                          RunSession(kT0 + 120000 + store::kRunWindowMs + 2, "later2", key),
                          RunSession(kT0 + 5, "nokey", "")},
                         {Report(kT0 + 120100, "e2", "success", "http://m2.example.com/x"),
                          Report(kT0 + 120200, "other", "installerror", "http://m2.example.com/x"),
                          Report(kT0 + 120300, "nokey", "urlerror", "http://m2.example.com/x", true, 28)},
                         error))
        << error;
    store::Summary sum;
    ASSERT_TRUE(s->Summarize(store::Period{kT0, kT0 + kDay}, sum, error)) << error;
    EXPECT_EQ(sum.sessionsAnswered, 7);
    EXPECT_EQ(sum.runs, 4) << "e0+e1+e2, other, later+later2, nokey";
    EXPECT_EQ(sum.runsSucceeded, 1);
    EXPECT_EQ(sum.runsFailed, 1) << "the installerror";
    EXPECT_EQ(sum.runsNetwork, 1) << "a time-out is the user's network";
    ASSERT_EQ(sum.byRelease.size(), 2u);
    EXPECT_EQ(sum.byRelease[0].release, "6.2.0");
    EXPECT_EQ(sum.byRelease[0].runs, 3);
    EXPECT_EQ(sum.byRelease[0].succeeded, 1);
    EXPECT_EQ(sum.byRelease[1].release, "none");
    EXPECT_EQ(sum.byRelease[1].network, 1);
    auto raw = Raw();
    store::Rows rows;
    ASSERT_TRUE(raw->Exec("SELECT session_id, run_id FROM sessions ORDER BY session_id", {}, &rows, error)) << error;
    std::map<std::string, std::string> runOf;
    for (const auto& row : rows.values) runOf[row[0]] = row[1];
    EXPECT_EQ(runOf["e1"], "e0");
    EXPECT_EQ(runOf["e2"], "e0");
    EXPECT_EQ(runOf["later2"], "later");
    EXPECT_EQ(runOf["other"], "other");
    rows = store::Rows();
    ASSERT_TRUE(raw->Exec("SELECT sessions, last_ms FROM runs WHERE run_id = 'e0'", {}, &rows, error)) << error;
    ASSERT_EQ(rows.values.size(), 1u);
    EXPECT_EQ(rows.values[0][0], "3");
    EXPECT_EQ(rows.values[0][1], std::to_string(kT0 + 120000));
}

// The stub reports to endpoint 0 first: a report can be stored before the session another
// process answered. It counts for the run once the session's row arrives.
TEST_P(StoreTest, AReportStoredBeforeItsSessionCountsForTheRun) {
    auto s = Open();
    ASSERT_TRUE(s);
    std::string error;
    ASSERT_TRUE(s->Write({}, {Report(kT0 + 10, "late", "installerror", "http://m1.example.com/x")}, error)) << error;
    ASSERT_TRUE(s->Write({RunSession(kT0, "late", "77/win10/64")}, {}, error)) << error;
    store::Summary sum;
    ASSERT_TRUE(s->Summarize(store::Period{kT0, kT0 + kDay}, sum, error)) << error;
    EXPECT_EQ(sum.runs, 1);
    EXPECT_EQ(sum.runsFailed, 1);
}

// Retention: rows older than the cut-off go in small batches; the day totals stay.
TEST_P(StoreTest, OldRowsAreDeletedInBatchesAndTheTotalsStay) {
    auto s = Open();
    ASSERT_TRUE(s);
    std::string error;
    std::vector<store::SessionRow> sessions;
    std::vector<store::ReportRow> reports;
    for (int i = 0; i < 7; ++i) {
        const int64_t at = i < 5 ? kT0 + i : kT0 + 3 * kDay + i;  // five old, two new
        sessions.push_back(Session(at, "s" + std::to_string(i), "win10", "64"));
        reports.push_back(Report(at + 1, "s" + std::to_string(i), i % 2 ? "success" : "urlerror",
                                 "http://m1.example.com/x", i % 2 == 0, 7));
    }
    ASSERT_TRUE(s->Write(sessions, reports, error)) << error;
    store::Summary before, after;
    ASSERT_TRUE(s->Summarize(store::Period{}, before, error)) << error;
    int rounds = 0;
    for (int64_t deleted = 1; deleted > 0; ++rounds) {
        ASSERT_TRUE(s->DeleteBefore(kT0 + 2 * kDay, 2, deleted, error)) << error;
        ASSERT_LE(deleted, 6) << "at most 2 of each kind at once";
        ASSERT_LT(rounds, 10);
    }
    EXPECT_GE(rounds, 3) << "five rows of each kind, two at a time";
    std::vector<store::StoredReport> rows;
    ASSERT_TRUE(s->Reports(store::Period{}, 100, rows, error)) << error;
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].row.sessionId, "s5");
    EXPECT_EQ(rows[0].osLabel, "win10") << "its session is kept";
    ASSERT_TRUE(s->Summarize(store::Period{}, after, error)) << error;
    EXPECT_EQ(after.sessionsAnswered, before.sessionsAnswered);
    EXPECT_EQ(after.sessionsAnswered, 7);
    EXPECT_EQ(after.runs, 7);
    EXPECT_EQ(after.byKind, before.byKind);
}

TEST_P(StoreTest, MigratesAFirstVersionDatabaseKeepingItsRows) {
    {
        auto first = Open(1);
        ASSERT_TRUE(first);
        EXPECT_EQ(first->SchemaVersion(), 1);
    }
    {
        auto raw = Raw();
        ASSERT_TRUE(raw);
        std::string error;
        ASSERT_TRUE(raw->Exec("INSERT INTO reports (received_ms, session_id, kind, result, reason, errid, url, detail) "
                              "VALUES (5, 's', 'urlerror', 'failed', 'urlerror', 7, 'http://Old.example.com/x', 'm')",
                              {}, nullptr, error))
            << error;
    }
    {
        auto raw = Raw();
        std::string error;
        ASSERT_TRUE(raw->Exec("INSERT INTO sessions (session_id, answered_ms, os_label, bitness, release_name) "
                              "VALUES ('s', 4, 'win7', '32', 'old'), ('t', 4, 'win7', '32', 'old')",
                              {}, nullptr, error))
            << error;
    }
    auto s = Open();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->SchemaVersion(), store::CurrentSchemaVersion());
    std::vector<store::StoredReport> rows;
    std::string error;
    ASSERT_TRUE(s->Write({}, {Report(6, "t", "success")}, error)) << error;
    store::Summary sum;
    ASSERT_TRUE(s->Summarize(store::Period{}, sum, error)) << error;
    EXPECT_EQ(sum.runs, 2) << "a session stored before runs is a run of its own";
    EXPECT_EQ(sum.runsSucceeded, 1);
    ASSERT_TRUE(s->Reports(store::Period{}, 10, rows, error)) << error;
    ASSERT_EQ(rows.size(), 2u) << "the old row and the new success";
    EXPECT_EQ(rows[0].row.urlHost, "old.example.com") << "rows from before the column get their host";
    EXPECT_EQ(rows[0].row.errorId, 7);
    // Opening again changes nothing.
    s.reset();
    s = Open();
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->Reports(store::Period{}, 10, rows, error)) << error;
    EXPECT_EQ(rows.size(), 2u);
}

TEST_P(StoreTest, ADatabaseOfANewerProgramIsRefused) {
    // Needed only to create the schema: the store is a temporary and is closed again at the end of
    // this statement.
    ASSERT_TRUE(Open());
    {
        auto raw = Raw();
        std::string error;
        ASSERT_TRUE(raw->Exec("UPDATE schema_version SET version = 99", {}, nullptr, error)) << error;
    }
    std::string error;
    // Calls OpenStore directly, as Open() would record the expected refusal as a failure.
    EXPECT_FALSE(store::OpenStore(m_url, error));
    EXPECT_NE(error.find("99"), std::string::npos) << error;
}

TEST_P(StoreTest, WriterAcknowledgesEachReportAfterItsCommit) {
    auto s = Open();
    ASSERT_TRUE(s);
    constexpr int kThreads = 8, kEach = 250;
    std::atomic<int> acknowledged{0};
    {
        // The writer works on the borrowed store, so it lives in an inner scope and is gone before
        // the summary is read.
        store::Writer writer(*s, {}, 100);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < kEach; ++i) {
                    // The session is not waited for, only the report after it. Session ids such as
                    // s0_0 differ from the reports' s0, which does no harm because both are only
                    // counted.
                    writer.Submit(Session(kT0, "s" + std::to_string(t) + "_" + std::to_string(i), "win10", "64"));
                    std::future<bool> stored = writer.Submit(Report(kT0 + i, "s" + std::to_string(t), "success"));
                    ASSERT_TRUE(stored.valid());
                    // get() blocks until the writer has settled this report, so each thread has at
                    // most one report waiting.
                    if (stored.get()) ++acknowledged;
                }
            });
        }
        for (auto& thread : threads) thread.join();
        // Queued and not waited for: written before Stop returns.
        for (int i = 0; i < 50; ++i) writer.Submit(Session(kT0 + 1, "late" + std::to_string(i), "xp", "32"));
        writer.Stop();
        EXPECT_FALSE(writer.Submit(Report(kT0, "x", "success")).valid()) << "a stopped writer takes nothing";
    }
    EXPECT_EQ(acknowledged.load(), kThreads * kEach);
    store::Summary sum;
    std::string error;
    ASSERT_TRUE(s->Summarize(store::Period{}, sum, error)) << error;
    // 8 * 250 + 50 = 2050 sessions. The last 50 show that Stop wrote what was still queued.
    EXPECT_EQ(sum.sessionsAnswered, kThreads * kEach + 50);
    ASSERT_EQ(sum.byKind.size(), 1u);
    EXPECT_EQ(sum.byKind[0].second, kThreads * kEach);
}

TEST_P(StoreTest, ABatchOfThousandsOfReportsIsStoredWhole) {
    auto s = Open();
    ASSERT_TRUE(s);
    // Far more than one statement's or one send buffer's worth of rows.
    std::vector<store::ReportRow> reports;
    const std::string detail(300, 'd');
    for (int i = 0; i < 5000; ++i)
        reports.push_back(Report(kT0 + i, "b" + std::to_string(i), i % 2 ? "success" : "urlerror",
                                 "https://dl.example.com/" + std::to_string(i), i % 2 == 0, i, detail));
    std::string error;
    ASSERT_TRUE(s->Write({}, reports, error)) << error;
    std::vector<store::StoredReport> rows;
    ASSERT_TRUE(s->Reports(store::Period{}, 10000, rows, error)) << error;
    ASSERT_EQ(rows.size(), reports.size());
    for (size_t i = 0; i < rows.size(); i += 999) {
        EXPECT_EQ(rows[i].row.receivedMs, reports[i].receivedMs);
        EXPECT_EQ(rows[i].row.sessionId, reports[i].sessionId);
        EXPECT_EQ(rows[i].row.hasErrorId, reports[i].hasErrorId);
        EXPECT_EQ(rows[i].row.detail, detail);
    }
}

// The parameter's text becomes the end of each test's name, for example
// Backends/StoreTest.SummaryHasTheDashboardsCounts/sqlite. gtest expands the suite when it starts,
// so StoreTest cases defined further down run on both backends too.
INSTANTIATE_TEST_SUITE_P(Backends, StoreTest, ::testing::Values("sqlite", "postgresql"),
                         [](const ::testing::TestParamInfo<std::string>& p) { return p.param; });

// A suite of its own, so that it can be instantiated for PostgreSQL alone while it keeps the
// fixture's database handling.
class PostgresqlOnly : public StoreTest {};

// A batch is one transaction: a row PostgreSQL refuses (not UTF-8) takes the whole batch with it.
TEST_P(PostgresqlOnly, AFailedBatchStoresNone) {
    auto s = Open();
    ASSERT_TRUE(s);
    std::string error;
    // The byte FF does not occur in UTF-8. The bad row stands last, so the session and the good
    // report ahead of it have to be undone.
    EXPECT_FALSE(s->Write({Session(kT0, "s1", "win10", "64")}, {Report(kT0, "s1", "success"), Report(kT0, "\xFF", "success")},
                          error));
    EXPECT_FALSE(error.empty());
    store::Summary sum;
    // Also shows that the transaction was rolled back, since PostgreSQL refuses further statements
    // in a failed one.
    ASSERT_TRUE(s->Summarize(store::Period{}, sum, error)) << error;
    EXPECT_EQ(sum.sessionsAnswered, 0);
    EXPECT_TRUE(sum.byKind.empty());
    // The connection is usable afterwards.
    EXPECT_TRUE(s->Write({}, {Report(kT0, "s1", "success")}, error)) << error;
}

// Several server processes that start at once set the schema up one after the other.
TEST_P(PostgresqlOnly, ManyOpeningAtOnceAgreeOnOneSchema) {
    constexpr int kOpeners = 8;
    std::vector<std::thread> threads;
    std::atomic<int> opened{0};
    // One slot per thread, made before the threads start. Each thread writes only its own string,
    // so no lock is needed.
    std::vector<std::string> errors(kOpeners);
    for (int i = 0; i < kOpeners; ++i) {
        threads.emplace_back([&, i] {
            auto s = store::OpenStore(m_url, errors[i]);
            if (s && s->SchemaVersion() == store::CurrentSchemaVersion()) ++opened;
        });
    }
    for (auto& thread : threads) thread.join();
    for (const std::string& e : errors) EXPECT_EQ(e, "");
    EXPECT_EQ(opened.load(), kOpeners);
    auto raw = Raw();
    store::Rows rows;
    std::string error;
    // An opener that wrongly took itself for the first would have added a version row of its own.
    // One row means that the others waited and found the schema in place.
    ASSERT_TRUE(raw->Exec("SELECT COUNT(*) FROM schema_version", {}, &rows, error)) << error;
    EXPECT_EQ(rows.values[0][0], "1");
}

INSTANTIATE_TEST_SUITE_P(Backends, PostgresqlOnly, ::testing::Values("postgresql"),
                         [](const ::testing::TestParamInfo<std::string>& p) { return p.param; });

}  // namespace

namespace {

// A store that holds its first write until released and records the size of every write.
class GatedStore : public store::Store {
public:
    // Borrows the inner store, which has to outlive this object.
    explicit GatedStore(store::Store& inner) : m_inner(inner) {}
    // Notes the batch's size before it waits, so a test can see a write that is still held. The
    // lock ends with the inner block, so the database work runs without it and Writes() need not
    // wait for that.
    bool Write(const std::vector<store::SessionRow>& sessions, const std::vector<store::ReportRow>& reports,
               std::string& error) override {
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_writes.emplace_back(sessions.size(), reports.size());
            m_entered.notify_all();
            // wait gives up the mutex while it sleeps, so Open() can take it. m_open is never set
            // back, and later writes pass straight through.
            m_release.wait(lock, [this] { return m_open; });
        }
        return m_inner.Write(sessions, reports, error);
    }
    bool Summarize(const store::Period& p, store::Summary& out, std::string& error) override {
        return m_inner.Summarize(p, out, error);
    }
    bool Reports(const store::Period& p, size_t limit, std::vector<store::StoredReport>& out,
                 std::string& error) override {
        return m_inner.Reports(p, limit, out, error);
    }
    int SchemaVersion() override { return m_inner.SchemaVersion(); }

    void WaitForFirstWrite() {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Tests the recorded writes and not the notification, so it returns at once if the write
        // came before this call.
        m_entered.wait(lock, [this] { return !m_writes.empty(); });
    }
    void Open() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_release.notify_all();
    }
    std::vector<std::pair<size_t, size_t>> Writes() {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A copy, because the writer's thread may add entries while the test looks at them.
        return m_writes;
    }

private:
    store::Store& m_inner;
    // Guards m_open and m_writes, which the test's thread and the writer's thread share.
    std::mutex m_mutex;
    // Two conditions for two directions: m_entered wakes the test when a write arrives, m_release
    // wakes the held write.
    std::condition_variable m_entered, m_release;
    bool m_open = false;
    std::vector<std::pair<size_t, size_t>> m_writes;  // (sessions, reports)
};

}  // namespace

// A backlog of answered sessions does not hold a report back: the next commit carries it, with
// a bounded share of sessions.
TEST_P(StoreTest, AReportGoesAheadOfABacklogOfSessions) {
    auto s = Open();
    ASSERT_TRUE(s);
    GatedStore gated(*s);
    // Declared after the stores it uses, so it is destroyed before them.
    store::Writer writer(gated, {}, 1000);
    ASSERT_TRUE(writer.Submit(Session(kT0, "first", "win10", "64")));
    // Without this wait "first" could share a commit with part of the backlog, and writes[1] would
    // no longer be the commit after the held one.
    gated.WaitForFirstWrite();
    // These pile up while the first write is held. In plain order of arrival the report would
    // stand behind all 5000.
    for (int i = 0; i < 5000; ++i) ASSERT_TRUE(writer.Submit(Session(kT0, "s" + std::to_string(i), "win10", "64")));
    std::future<bool> report = writer.Submit(Report(kT0, "s1", "success"));
    ASSERT_TRUE(report.valid());
    gated.Open();
    // Has to come after gated.Open(), since the report cannot be committed while the first write
    // is held.
    EXPECT_TRUE(report.get());
    const auto writes = gated.Writes();
    ASSERT_GE(writes.size(), 2u);
    EXPECT_EQ(writes[1].second, 1u) << "the report is in the commit right after the one under way";
    // At most 1000 / 5 + 1 = 201 sessions may travel with the report, so its commit stays short.
    EXPECT_LE(writes[1].first, 1000u / 5 + 1);
    writer.Stop();
    store::Summary sum;
    std::string error;
    ASSERT_TRUE(s->Summarize(store::Period{}, sum, error)) << error;
    // The 5000 of the backlog and "first"; Stop has returned, so none is still queued.
    EXPECT_EQ(sum.sessionsAnswered, 5001) << "the backlog is written all the same";
}
