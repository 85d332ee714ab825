// The schema, its migrations and the queries, written once for both backends.
#include <algorithm>
#include <map>
#include <mutex>
#include <tuple>

#include "store/day_counts.h"
#include "store/outcomes.h"
#include "store/rollouts.h"
#include "store/runs.h"
#include "store/sql.h"
#include "store/urls.h"

namespace store {

namespace {

// Each step brings the schema from version (index) to version (index + 1), in one transaction.
// "{id}" is the backend's auto-numbered key column.
const char* const kMigrations[] = {
    // 1: sessions answered and reports received.
    "CREATE TABLE sessions ("
    " session_id TEXT PRIMARY KEY,"
    " answered_ms BIGINT NOT NULL,"
    " os_label TEXT NOT NULL,"
    " bitness TEXT NOT NULL,"
    " release_name TEXT NOT NULL);"
    "CREATE INDEX sessions_answered ON sessions (answered_ms);"
    "CREATE TABLE reports ("
    " id {id},"
    " received_ms BIGINT NOT NULL,"
    " session_id TEXT NOT NULL,"
    " kind TEXT NOT NULL,"
    " result TEXT NOT NULL,"
    " reason TEXT NOT NULL,"
    " errid BIGINT,"
    " url TEXT NOT NULL,"
    " detail TEXT NOT NULL);"
    "CREATE INDEX reports_received ON reports (received_ms);"
    "CREATE INDEX reports_session ON reports (session_id);",
    // 2: the installer URL's host, for the counts per mirror (rows stored before get theirs below).
    "ALTER TABLE reports ADD COLUMN url_host TEXT NOT NULL DEFAULT '';"
    "CREATE INDEX reports_host ON reports (url_host, received_ms);",
    // 3: runs (the sessions of one stub process across the endpoints) and staged rollouts. A
    // session stored before is a run of its own; its outcome is its best success or installerror.
    "ALTER TABLE sessions ADD COLUMN run_id TEXT NOT NULL DEFAULT '';"
    "CREATE TABLE runs ("
    " run_id TEXT PRIMARY KEY,"
    " run_key TEXT NOT NULL,"
    " started_ms BIGINT NOT NULL,"
    " last_ms BIGINT NOT NULL,"
    " sessions INTEGER NOT NULL,"
    " os_label TEXT NOT NULL,"
    " bitness TEXT NOT NULL,"
    " release_name TEXT NOT NULL,"
    " rollout TEXT NOT NULL,"
    " arm INTEGER NOT NULL,"
    " outcome INTEGER NOT NULL);"
    "CREATE INDEX runs_key ON runs (run_key, last_ms);"
    "CREATE INDEX runs_started ON runs (started_ms);"
    "CREATE INDEX runs_rollout ON runs (rollout, started_ms);"
    "CREATE INDEX runs_last ON runs (last_ms);"
    "CREATE TABLE mirror_slots ("
    " host TEXT NOT NULL,"
    " slot BIGINT NOT NULL,"
    " judged BIGINT NOT NULL,"
    " failed BIGINT NOT NULL,"
    " PRIMARY KEY (host, slot));"
    "UPDATE sessions SET run_id = session_id;"
    "INSERT INTO runs (run_id, run_key, started_ms, last_ms, sessions, os_label, bitness, release_name, rollout, arm,"
    " outcome) SELECT session_id, '', answered_ms, answered_ms, 1, os_label, bitness, release_name, '', 0, 0 FROM sessions;"
    "UPDATE runs SET outcome = 2 WHERE run_id IN (SELECT session_id FROM reports WHERE kind = 'installerror');"
    "UPDATE runs SET outcome = 3 WHERE run_id IN (SELECT session_id FROM reports WHERE result <> 'failed');"
    "CREATE TABLE day_counts ("
    " day BIGINT NOT NULL,"
    " what TEXT NOT NULL,"
    " a TEXT NOT NULL,"
    " b TEXT NOT NULL,"
    " c TEXT NOT NULL,"
    " n BIGINT NOT NULL,"
    " PRIMARY KEY (day, what, a, b, c));"
    "INSERT INTO day_counts (day, what, a, b, c, n) SELECT answered_ms / 86400000, 'sessions', os_label, bitness, '',"
    " COUNT(*) FROM sessions GROUP BY 1, 3, 4;"
    "INSERT INTO day_counts (day, what, a, b, c, n) SELECT received_ms / 86400000, 'kind', kind, '', '', COUNT(*)"
    " FROM reports GROUP BY 1, 3;"
    "INSERT INTO day_counts (day, what, a, b, c, n) SELECT received_ms / 86400000, 'failure', reason,"
    " COALESCE(CAST(errid AS TEXT), ''), '', COUNT(*) FROM reports WHERE result = 'failed' GROUP BY 1, 3, 4;"
    "INSERT INTO day_counts (day, what, a, b, c, n) SELECT received_ms / 86400000, 'host', url_host,"
    " CASE WHEN result = 'failed' THEN 'f' ELSE 's' END, '', COUNT(*) FROM reports WHERE url_host <> '' GROUP BY 1, 3, 4;"
    "INSERT INTO day_counts (day, what, a, b, c, n) SELECT r.received_ms / 86400000, 'platform', COALESCE(s.os_label, ''),"
    " COALESCE(s.bitness, ''), CASE WHEN r.result = 'failed' THEN 'f' ELSE 's' END, COUNT(*)"
    " FROM reports r LEFT JOIN sessions s ON s.session_id = r.session_id GROUP BY 1, 3, 4, 5;"
    "INSERT INTO day_counts (day, what, a, b, c, n) SELECT started_ms / 86400000, 'runs', release_name,"
    " CAST(outcome AS TEXT), '', COUNT(*) FROM runs GROUP BY 1, 3, 4;"
    "INSERT INTO day_counts (day, what, a, b, c, n) SELECT r.received_ms / 86400000, 'relkind', s.release_name, r.kind,"
    " '', COUNT(*) FROM reports r JOIN sessions s ON s.session_id = r.session_id WHERE r.result = 'failed'"
    " GROUP BY 1, 3, 4;"
    "CREATE TABLE rollouts ("
    " rollout TEXT PRIMARY KEY,"
    " target TEXT NOT NULL,"
    " release_name TEXT NOT NULL,"
    " started_ms BIGINT NOT NULL,"
    " halted_ms BIGINT,"
    " new_runs BIGINT NOT NULL DEFAULT 0,"
    " new_failed BIGINT NOT NULL DEFAULT 0,"
    " old_runs BIGINT NOT NULL DEFAULT 0,"
    " old_failed BIGINT NOT NULL DEFAULT 0)",
};
constexpr int kVersions = static_cast<int>(sizeof kMigrations / sizeof kMigrations[0]);

std::string Replace(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Splits a migration step at ';' (the steps hold no literal ';').
std::vector<std::string> Statements(const std::string& script) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < script.size()) {
        size_t end = script.find(';', start);
        if (end == std::string::npos) end = script.size();
        if (end > start) out.push_back(script.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

}  // namespace

int64_t Number(const std::string& text) {
    try {
        return text.empty() ? 0 : std::stoll(text);
    } catch (...) {
        return 0;
    }
}

bool SqlConnection::AppendRows(const std::string& table, const std::vector<std::string>& columns,
                               const std::vector<std::vector<Param>>& rows, std::string& error) {
    // About 100 rows of reports a statement: under the oldest SQLite's 999 parameters.
    const size_t perStatement = std::max<size_t>(1, 900 / std::max<size_t>(1, columns.size()));
    std::string names;
    for (const std::string& column : columns) names += (names.empty() ? "" : ", ") + column;
    for (size_t start = 0; start < rows.size(); start += perStatement) {
        std::string sql = "INSERT INTO " + table + " (" + names + ") VALUES ";
        std::vector<Param> params;
        for (size_t i = start; i < std::min(rows.size(), start + perStatement); ++i) {
            sql += i > start ? ",(" : "(";
            for (size_t k = 0; k < rows[i].size(); ++k) {
                params.push_back(rows[i][k]);
                sql += (k ? ",$" : "$") + std::to_string(params.size());
            }
            sql += ")";
        }
        if (!Exec(sql, params, nullptr, error)) return false;
    }
    return true;
}

namespace {

class SqlStore : public Store {
public:
    SqlStore(std::unique_ptr<SqlConnection> writer, std::unique_ptr<SqlConnection> reader)
        : m_writer(std::move(writer)), m_reader(std::move(reader)) {}

    bool Migrate(int upTo, std::string& error);

    bool Write(const std::vector<SessionRow>& sessions, const std::vector<ReportRow>& reports,
               std::string& error) override;
    bool Summarize(const Period& period, Summary& out, std::string& error) override;
    bool Reports(const Period& period, size_t limit, std::vector<StoredReport>& out, std::string& error) override;
    int SchemaVersion() override;

    bool StartRollout(const std::string& rollout, const std::string& target, const std::string& release, int64_t nowMs,
                      std::string& error) override {
        std::lock_guard<std::mutex> lock(m_writeMutex);
        return Recovered(*m_writer, store::StartRollout(*m_writer, rollout, target, release, nowMs, error));
    }
    bool Rollouts(std::vector<RolloutRow>& out, std::string& error) override {
        std::lock_guard<std::mutex> lock(m_readMutex);
        return Recovered(*m_reader, store::ReadRollouts(*m_reader, out, error));
    }
    bool CountRollout(const std::string& rollout, int64_t sinceMs, ArmCounts out[2], std::string& error) override {
        std::lock_guard<std::mutex> lock(m_readMutex);
        return Recovered(*m_reader, store::CountRollout(*m_reader, rollout, sinceMs, out, error));
    }
    bool Runs(const Period& period, size_t limit, std::vector<RunRow>& out, std::string& error) override {
        std::lock_guard<std::mutex> lock(m_readMutex);
        return Recovered(*m_reader, store::ReadRuns(*m_reader, period, limit, out, error));
    }
    bool DeleteBefore(int64_t beforeMs, int64_t batch, int64_t& deleted, std::string& error) override {
        std::lock_guard<std::mutex> lock(m_writeMutex);
        return Recovered(*m_writer, store::DeleteBefore(*m_writer, beforeMs, batch, deleted, error));
    }
    bool MirrorShares(int64_t sinceMs, std::vector<MirrorShare>& out, std::string& error) override {
        std::lock_guard<std::mutex> lock(m_readMutex);
        return Recovered(*m_reader, store::ReadMirrorShares(*m_reader, sinceMs, out, error));
    }
    bool RecentRuns(int64_t sinceMs, std::vector<std::pair<std::string, int64_t>>& out, std::string& error) override {
        std::lock_guard<std::mutex> lock(m_readMutex);
        return Recovered(*m_reader, store::ReadRecentRuns(*m_reader, sinceMs, out, error));
    }
    bool HaltRollout(const RolloutRow& evidence, bool& first, std::string& error) override {
        std::lock_guard<std::mutex> lock(m_writeMutex);
        return Recovered(*m_writer, store::HaltRollout(*m_writer, evidence, first, error));
    }

private:
    static bool Recovered(SqlConnection& c, bool ok) {
        if (!ok) c.Recover();
        return ok;
    }
    bool ReadVersion(SqlConnection& c, int& version, std::string& error);
    bool Query(const std::string& sql, const std::vector<Param>& params, Rows& rows, std::string& error) {
        std::lock_guard<std::mutex> lock(m_readMutex);
        if (m_reader->Exec(sql, params, &rows, error)) return true;
        // A connection lost since the last query (the database restarted): one new one, one more try.
        if (!m_reader->Broken() || !m_reader->Recover()) return false;
        rows = Rows();
        return m_reader->Exec(sql, params, &rows, error);
    }

    std::unique_ptr<SqlConnection> m_writer, m_reader;
    std::mutex m_writeMutex, m_readMutex;
};

bool SqlStore::ReadVersion(SqlConnection& c, int& version, std::string& error) {
    Rows rows;
    if (!c.Exec("SELECT version FROM schema_version", {}, &rows, error)) return false;
    version = rows.values.empty() ? 0 : static_cast<int>(Number(rows.values[0][0]));
    return true;
}

bool SqlStore::Migrate(int upTo, std::string& error) {
    SqlConnection& c = *m_writer;
    if (!c.LockSchema(error)) return false;
    bool ok = c.Exec("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)", {}, nullptr, error);
    int version = 0;
    if (ok) ok = ReadVersion(c, version, error);
    if (ok && version > kVersions) {
        error = "the database has schema version " + std::to_string(version) + ", newer than this program's " +
                std::to_string(kVersions);
        ok = false;
    }
    const int target = upTo > 0 ? std::min(upTo, kVersions) : kVersions;
    while (ok && version < target) {
        ok = c.Exec(c.BeginWrite(), {}, nullptr, error);
        // Another process may have taken this step while this one waited for the write lock.
        int now = version;
        ok = ok && ReadVersion(c, now, error);
        if (ok && now > version) {
            ok = c.Exec("COMMIT", {}, nullptr, error);
            version = now;
            continue;
        }
        for (const std::string& statement : Statements(Replace(kMigrations[version], "{id}", c.IdColumn())))
            ok = ok && c.Exec(statement, {}, nullptr, error);
        if (ok && version + 1 == 2) {
            // Hosts for the rows stored before the column existed.
            Rows rows;
            ok = c.Exec("SELECT id, url FROM reports WHERE url_host = ''", {}, &rows, error);
            for (size_t i = 0; ok && i < rows.values.size(); ++i) {
                const std::string host = UrlHost(rows.values[i][1]);
                if (!host.empty())
                    ok = c.Exec("UPDATE reports SET url_host = $1 WHERE id = $2",
                                {Param::Text(host), Param::Int(Number(rows.values[i][0]))}, nullptr, error);
            }
        }
        ok = ok && c.Exec("DELETE FROM schema_version", {}, nullptr, error);
        ok = ok && c.Exec("INSERT INTO schema_version (version) VALUES ($1)", {Param::Int(version + 1)}, nullptr, error);
        ok = ok && c.Exec("COMMIT", {}, nullptr, error);
        if (!ok) {
            std::string ignored;
            c.Exec("ROLLBACK", {}, nullptr, ignored);
            error = "schema step to version " + std::to_string(version + 1) + " failed: " + error;
            break;
        }
        ++version;
    }
    c.UnlockSchema();
    return ok;
}

int SqlStore::SchemaVersion() {
    std::lock_guard<std::mutex> lock(m_readMutex);
    int version = -1;
    std::string error;
    if (!ReadVersion(*m_reader, version, error)) return -1;
    return version;
}

bool SqlStore::Write(const std::vector<SessionRow>& sessions, const std::vector<ReportRow>& reports,
                     std::string& error) {
    std::lock_guard<std::mutex> lock(m_writeMutex);
    SqlConnection& c = *m_writer;
    constexpr size_t kRowsPerStatement = 100;
    bool ok = c.Exec(c.BeginWrite(), {}, nullptr, error);
    // Writers in other processes one after the other, so each sees the rows the last committed:
    // a session and the report another process took for it meet whichever comes second.
    if (*c.SerializeWrites() != '\0') ok = ok && c.Exec(c.SerializeWrites(), {}, nullptr, error);
    std::vector<std::string> runIds;
    DayCounts counts;
    std::map<std::string, SessionInfo> info;
    ok = ok && StitchRuns(c, sessions, runIds, counts, error);
    for (size_t start = 0; ok && start < sessions.size(); start += kRowsPerStatement) {
        std::string sql = "INSERT INTO sessions (session_id, answered_ms, os_label, bitness, release_name, run_id) VALUES ";
        std::vector<Param> params;
        for (size_t i = start; i < std::min(sessions.size(), start + kRowsPerStatement); ++i) {
            const SessionRow& s = sessions[i];
            const size_t n = params.size();
            if (i > start) sql += ",";
            sql += "($" + std::to_string(n + 1) + ",$" + std::to_string(n + 2) + ",$" + std::to_string(n + 3) + ",$" +
                   std::to_string(n + 4) + ",$" + std::to_string(n + 5) + ",$" + std::to_string(n + 6) + ")";
            params.push_back(Param::Text(s.sessionId));
            params.push_back(Param::Int(s.answeredMs));
            params.push_back(Param::Text(s.osLabel));
            params.push_back(Param::Text(s.bitness));
            params.push_back(Param::Text(s.release));
            params.push_back(Param::Text(runIds[i]));
        }
        // 128 random bits do not collide; a client that sends a used id does not undo the first.
        sql += " ON CONFLICT (session_id) DO NOTHING";
        ok = c.Exec(sql, params, nullptr, error);
    }
    if (ok && !reports.empty()) {
        std::vector<std::vector<Param>> rows;
        rows.reserve(reports.size());
        for (const ReportRow& r : reports)
            rows.push_back({Param::Int(r.receivedMs), Param::Text(r.sessionId), Param::Text(r.kind),
                            Param::Text(r.result), Param::Text(r.reason),
                            r.hasErrorId ? Param::Int(r.errorId) : Param::Null(), Param::Text(r.url),
                            Param::Text(r.urlHost), Param::Text(r.detail)});
        ok = c.AppendRows("reports",
                          {"received_ms", "session_id", "kind", "result", "reason", "errid", "url", "url_host", "detail"},
                          rows, error);
    }
    ok = ok && RecordOutcomes(c, reports, sessions, runIds, counts, info, error);
    ok = ok && RecordMirrorReports(c, reports, error);
    counts.CountSessions(sessions);
    counts.CountReports(reports, info);
    ok = ok && counts.Write(c, error);
    ok = ok && c.Exec("COMMIT", {}, nullptr, error);
    if (!ok) {
        std::string ignored;
        c.Exec("ROLLBACK", {}, nullptr, ignored);
        c.Recover();
    }
    return ok;
}

// Whole UTC days: the day totals hold nothing finer (but today's hours).
bool SqlStore::Summarize(const Period& period, Summary& out, std::string& error) {
    constexpr int64_t kDayMs = 86400000;
    const int64_t fromDay = period.fromMs <= 0 ? INT64_MIN / 2 : (period.fromMs + kDayMs - 1) / kDayMs;
    const int64_t toDay = period.toMs >= INT64_MAX - kDayMs ? INT64_MAX / 2 : (period.toMs + kDayMs - 1) / kDayMs;
    const std::vector<Param> range = {Param::Int(fromDay), Param::Int(toDay)};
    Summary s;
    Rows rows;
    if (!Query("SELECT what, a, b, c, SUM(n) FROM day_counts WHERE day >= $1 AND day < $2 AND what <> 'hour'"
               " GROUP BY what, a, b, c",
               range, rows, error))
        return false;
    std::map<std::string, int64_t> kinds;
    std::map<std::pair<std::string, std::string>, int64_t> failures, texts;
    std::map<std::string, Summary::ByHost> hosts;
    std::map<std::pair<std::string, std::string>, Summary::ByPlatform> platforms;
    std::map<std::string, Summary::ByRelease> releases;
    std::map<std::string, int64_t> causes;
    for (const auto& row : rows.values) {
        const std::string& what = row[0];
        const int64_t n = Number(row[4]);
        if (n == 0) continue;
        if (what == "sessions") {
            s.sessionsAnswered += n;
            auto& p = platforms[{row[1], row[2]}];
            p.osLabel = row[1];
            p.bitness = row[2];
            p.sessions += n;
        } else if (what == "kind") {
            kinds[row[1]] += n;
        } else if (what == "failure") {
            failures[{row[1], row[2]}] += n;
        } else if (what == "host") {
            auto& h = hosts[row[1]];
            h.host = row[1];
            (row[2] == "f" ? h.failures : h.successes) += n;
        } else if (what == "platform") {
            auto& p = platforms[{row[1], row[2]}];
            p.osLabel = row[1];
            p.bitness = row[2];
            (row[3] == "f" ? p.failures : p.successes) += n;
        } else if (what == "runs") {
            Summary::ByRelease& r = releases[row[1]];
            r.release = row[1];
            r.runs += n;
            s.runs += n;
            switch (static_cast<Outcome>(Number(row[2]))) {
                case Outcome::Success: r.succeeded += n; s.runsSucceeded += n; break;
                case Outcome::Failure: r.failed += n; s.runsFailed += n; break;
                case Outcome::Network: r.network += n; s.runsNetwork += n; break;
                default: break;
            }
        } else if (what == "relkind") {
            Summary::ByRelease& r = releases[row[1]];
            r.release = row[1];
            r.failuresByKind.emplace_back(row[2], n);
        } else if (what == "text") {
            texts[{row[1], row[2]}] += n;
        } else if (what == "cause") {
            causes[row[1]] += n;
        }
    }
    for (const auto& k : kinds) s.byKind.emplace_back(k.first, k.second);
    for (const auto& f : failures) {
        Summary::Failure failure;
        failure.reason = f.first.first;
        failure.hasErrorId = !f.first.second.empty();
        failure.errorId = Number(f.first.second);
        failure.count = f.second;
        s.failures.push_back(failure);
    }
    std::sort(s.failures.begin(), s.failures.end(), [](const Summary::Failure& x, const Summary::Failure& y) {
        return std::make_tuple(-x.count, x.reason, x.hasErrorId, x.errorId) <
               std::make_tuple(-y.count, y.reason, y.hasErrorId, y.errorId);
    });
    if (s.failures.size() > 100) s.failures.resize(100);
    for (const auto& h : hosts) s.byHost.push_back(h.second);
    std::sort(s.byHost.begin(), s.byHost.end(), [](const Summary::ByHost& x, const Summary::ByHost& y) {
        return std::make_tuple(-(x.successes + x.failures), x.host) < std::make_tuple(-(y.successes + y.failures), y.host);
    });
    if (s.byHost.size() > 100) s.byHost.resize(100);
    for (auto& p : platforms) s.byPlatform.push_back(p.second);
    for (auto& r : releases) {
        std::sort(r.second.failuresByKind.begin(), r.second.failuresByKind.end());
        s.byRelease.push_back(std::move(r.second));
    }
    for (const auto& t : texts) s.texts.push_back({t.first.first, t.first.second, t.second});
    std::sort(s.texts.begin(), s.texts.end(), [](const Summary::Text& x, const Summary::Text& y) {
        return std::make_tuple(x.reason, -x.count, x.text) < std::make_tuple(y.reason, -y.count, y.text);
    });
    for (const auto& c : causes) s.causes.emplace_back(c.first, c.second);

    rows = Rows();
    if (!Query("SELECT day, what, a, b, SUM(n) FROM day_counts WHERE day >= $1 AND day < $2"
               " AND what IN ('sessions', 'kind', 'runs', 'host') GROUP BY day, what, a, b",
               range, rows, error))
        return false;
    std::map<int64_t, Summary::Day> days;
    std::map<std::pair<std::string, int64_t>, Summary::HostDay> hostDays;
    for (const auto& row : rows.values) {
        const int64_t day = Number(row[0]), n = Number(row[4]);
        const std::string& what = row[1];
        if (what == "host") {
            auto& h = hostDays[{row[2], day}];
            h.host = row[2];
            h.day = day;
            (row[3] == "f" ? h.failures : h.successes) += n;
            continue;
        }
        Summary::Day& d = days[day];
        if (what == "sessions") d.sessions += n;
        else if (what == "kind") (row[2] == "success" || row[2] == "successlocal" ? d.successes : d.failures) += n;
        else if (what == "runs") {
            d.runs += n;
            if (Number(row[3]) == static_cast<int>(Outcome::Success)) d.runsSucceeded += n;
        }
    }
    for (auto& entry : days) {
        if (entry.second.sessions == 0 && entry.second.successes == 0 && entry.second.failures == 0 && entry.second.runs == 0)
            continue;
        entry.second.day = entry.first;
        s.days.push_back(entry.second);
    }
    for (auto& h : hostDays) s.hostDays.push_back(h.second);

    // The hours of the period's last day.
    rows = Rows();
    const int64_t lastDay = std::min(toDay - 1, period.toMs >= INT64_MAX - kDayMs ? INT64_MAX / 2 : toDay - 1);
    if (!Query("SELECT a, b, SUM(n) FROM day_counts WHERE day = $1 AND what = 'hour' GROUP BY a, b",
               {Param::Int(lastDay)}, rows, error))
        return false;
    for (const auto& row : rows.values) {
        const int64_t hour = Number(row[0]);
        if (hour < 0 || hour > 23) continue;
        Summary::Hour& h = s.hours[static_cast<size_t>(hour)];
        const int64_t n = Number(row[2]);
        if (row[1] == "sessions") h.sessions += n;
        else if (row[1] == "s") h.successes += n;
        else if (row[1] == "f") h.failures += n;
        else if (row[1] == "runs") h.runs += n;
    }
    out = std::move(s);
    return true;
}

bool SqlStore::Reports(const Period& period, size_t limit, std::vector<StoredReport>& out, std::string& error) {
    Rows rows;
    if (!Query("SELECT r.id, r.received_ms, r.session_id, r.kind, r.result, r.reason, r.errid, r.url, r.url_host,"
               " r.detail, COALESCE(s.os_label, ''), COALESCE(s.bitness, '')"
               " FROM reports r LEFT JOIN sessions s ON s.session_id = r.session_id"
               " WHERE r.received_ms >= $1 AND r.received_ms < $2 ORDER BY r.id LIMIT $3",
               {Param::Int(period.fromMs), Param::Int(period.toMs), Param::Int(static_cast<int64_t>(limit))}, rows,
               error))
        return false;
    std::vector<StoredReport> read;
    for (size_t i = 0; i < rows.values.size(); ++i) {
        const auto& v = rows.values[i];
        StoredReport r;
        r.id = Number(v[0]);
        r.row.receivedMs = Number(v[1]);
        r.row.sessionId = v[2];
        r.row.kind = v[3];
        r.row.result = v[4];
        r.row.reason = v[5];
        r.row.hasErrorId = !rows.nulls[i][6];
        r.row.errorId = Number(v[6]);
        r.row.url = v[7];
        r.row.urlHost = v[8];
        r.row.detail = v[9];
        r.osLabel = v[10];
        r.bitness = v[11];
        read.push_back(std::move(r));
    }
    out = std::move(read);
    return true;
}

}  // namespace

int CurrentSchemaVersion() { return kVersions; }

std::unique_ptr<Store> MakeSqlStore(std::unique_ptr<SqlConnection> writer, std::unique_ptr<SqlConnection> reader,
                                    int upToVersion, std::string& error) {
    auto s = std::make_unique<SqlStore>(std::move(writer), std::move(reader));
    if (!s->Migrate(upToVersion, error)) return nullptr;
    return s;
}

std::unique_ptr<Store> OpenStore(const std::string& url, std::string& error, int upToVersion, int timeoutMs) {
    std::unique_ptr<SqlConnection> writer, reader;
    if (url.rfind("sqlite:", 0) == 0) {
        const std::string path = url.substr(7);
        if (path.empty()) {
            error = "sqlite: needs a file path";
            return nullptr;
        }
        writer = OpenSqlite(path, timeoutMs, error);
        if (writer) reader = OpenSqlite(path, timeoutMs, error);
    } else if (url.rfind("postgresql://", 0) == 0 || url.rfind("postgres://", 0) == 0) {
        writer = OpenPostgresql(url, timeoutMs, error);
        if (writer) reader = OpenPostgresql(url, timeoutMs, error);
    } else {
        error = "the database is named sqlite:PATH or postgresql://...";
        return nullptr;
    }
    if (!writer || !reader) return nullptr;
    return MakeSqlStore(std::move(writer), std::move(reader), upToVersion, error);
}

}  // namespace store
