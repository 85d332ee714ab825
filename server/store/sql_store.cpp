// The schema, its migrations and the queries, written once for both backends.
#include <algorithm>
#include <map>
#include <mutex>
#include <tuple>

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

int64_t Number(const std::string& text) {
    try {
        return text.empty() ? 0 : std::stoll(text);
    } catch (...) {
        return 0;
    }
}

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
        m_reader->Recover();
        return false;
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
    std::vector<std::string> runIds;
    ok = ok && StitchRuns(c, sessions, runIds, error);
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
    for (size_t start = 0; ok && start < reports.size(); start += kRowsPerStatement) {
        std::string sql =
            "INSERT INTO reports (received_ms, session_id, kind, result, reason, errid, url, url_host, detail) VALUES ";
        std::vector<Param> params;
        for (size_t i = start; i < std::min(reports.size(), start + kRowsPerStatement); ++i) {
            const ReportRow& r = reports[i];
            if (i > start) sql += ",";
            sql += "(";
            for (int k = 1; k <= 9; ++k) sql += (k > 1 ? ",$" : "$") + std::to_string(params.size() + k);
            sql += ")";
            params.push_back(Param::Int(r.receivedMs));
            params.push_back(Param::Text(r.sessionId));
            params.push_back(Param::Text(r.kind));
            params.push_back(Param::Text(r.result));
            params.push_back(Param::Text(r.reason));
            params.push_back(r.hasErrorId ? Param::Int(r.errorId) : Param::Null());
            params.push_back(Param::Text(r.url));
            params.push_back(Param::Text(r.urlHost));
            params.push_back(Param::Text(r.detail));
        }
        ok = c.Exec(sql, params, nullptr, error);
    }
    ok = ok && RecordOutcomes(c, reports, sessions, runIds, error);
    ok = ok && RecordMirrorReports(c, reports, error);
    ok = ok && c.Exec("COMMIT", {}, nullptr, error);
    if (!ok) {
        std::string ignored;
        c.Exec("ROLLBACK", {}, nullptr, ignored);
        c.Recover();
    }
    return ok;
}

constexpr char kSuccess[] = "SUM(CASE WHEN r.result = 'failed' THEN 0 ELSE 1 END)";
constexpr char kFailure[] = "SUM(CASE WHEN r.result = 'failed' THEN 1 ELSE 0 END)";

bool SqlStore::Summarize(const Period& period, Summary& out, std::string& error) {
    const std::vector<Param> range = {Param::Int(period.fromMs), Param::Int(period.toMs)};
    Summary s;
    Rows rows;
    if (!Query("SELECT COUNT(*) FROM sessions WHERE answered_ms >= $1 AND answered_ms < $2", range, rows, error))
        return false;
    s.sessionsAnswered = Number(rows.values.at(0).at(0));

    rows = Rows();
    if (!Query("SELECT release_name, outcome, COUNT(*) FROM runs WHERE started_ms >= $1 AND started_ms < $2"
               " GROUP BY release_name, outcome ORDER BY release_name",
               range, rows, error))
        return false;
    std::map<std::string, Summary::ByRelease> releases;
    for (const auto& row : rows.values) {
        Summary::ByRelease& r = releases[row[0]];
        r.release = row[0];
        const int64_t count = Number(row[2]);
        r.runs += count;
        s.runs += count;
        switch (static_cast<Outcome>(Number(row[1]))) {
            case Outcome::Success: r.succeeded += count; s.runsSucceeded += count; break;
            case Outcome::Failure: r.failed += count; s.runsFailed += count; break;
            case Outcome::Network: r.network += count; s.runsNetwork += count; break;
            default: break;
        }
    }
    rows = Rows();
    if (!Query("SELECT s.release_name, r.kind, COUNT(*) FROM reports r JOIN sessions s ON s.session_id = r.session_id"
               " WHERE r.received_ms >= $1 AND r.received_ms < $2 AND r.result = 'failed' GROUP BY 1, 2 ORDER BY 1, 2",
               range, rows, error))
        return false;
    for (const auto& row : rows.values) {
        Summary::ByRelease& r = releases[row[0]];
        r.release = row[0];
        r.failuresByKind.emplace_back(row[1], Number(row[2]));
    }
    for (auto& entry : releases) s.byRelease.push_back(std::move(entry.second));

    rows = Rows();
    if (!Query("SELECT r.kind, COUNT(*) FROM reports r WHERE r.received_ms >= $1 AND r.received_ms < $2 "
               "GROUP BY r.kind ORDER BY r.kind",
               range, rows, error))
        return false;
    for (const auto& row : rows.values) s.byKind.emplace_back(row[0], Number(row[1]));

    rows = Rows();
    if (!Query("SELECT r.reason, r.errid, COUNT(*) FROM reports r WHERE r.received_ms >= $1 AND r.received_ms < $2 "
               "AND r.result = 'failed' GROUP BY r.reason, r.errid ORDER BY COUNT(*) DESC, r.reason, r.errid LIMIT 100",
               range, rows, error))
        return false;
    for (size_t i = 0; i < rows.values.size(); ++i) {
        Summary::Failure f;
        f.reason = rows.values[i][0];
        f.hasErrorId = !rows.nulls[i][1];
        f.errorId = Number(rows.values[i][1]);
        f.count = Number(rows.values[i][2]);
        s.failures.push_back(f);
    }

    rows = Rows();
    if (!Query(std::string("SELECT r.url_host, ") + kSuccess + ", " + kFailure +
                   " FROM reports r WHERE r.received_ms >= $1 AND r.received_ms < $2 AND r.url_host <> '' "
                   "GROUP BY r.url_host ORDER BY COUNT(*) DESC, r.url_host LIMIT 100",
               range, rows, error))
        return false;
    for (const auto& row : rows.values) s.byHost.push_back({row[0], Number(row[1]), Number(row[2])});

    std::map<std::pair<std::string, std::string>, Summary::ByPlatform> platforms;
    rows = Rows();
    if (!Query("SELECT os_label, bitness, COUNT(*) FROM sessions WHERE answered_ms >= $1 AND answered_ms < $2 "
               "GROUP BY os_label, bitness",
               range, rows, error))
        return false;
    for (const auto& row : rows.values) {
        auto& p = platforms[{row[0], row[1]}];
        p.osLabel = row[0];
        p.bitness = row[1];
        p.sessions = Number(row[2]);
    }
    rows = Rows();
    if (!Query(std::string("SELECT COALESCE(s.os_label, ''), COALESCE(s.bitness, ''), ") + kSuccess + ", " + kFailure +
                   " FROM reports r LEFT JOIN sessions s ON s.session_id = r.session_id"
                   " WHERE r.received_ms >= $1 AND r.received_ms < $2 GROUP BY 1, 2",
               range, rows, error))
        return false;
    for (const auto& row : rows.values) {
        auto& p = platforms[{row[0], row[1]}];
        p.osLabel = row[0];
        p.bitness = row[1];
        p.successes = Number(row[2]);
        p.failures = Number(row[3]);
    }
    for (auto& entry : platforms) s.byPlatform.push_back(entry.second);

    std::map<int64_t, Summary::Day> days;
    rows = Rows();
    if (!Query("SELECT answered_ms / 86400000, COUNT(*) FROM sessions WHERE answered_ms >= $1 AND answered_ms < $2 "
               "GROUP BY 1",
               range, rows, error))
        return false;
    for (const auto& row : rows.values) days[Number(row[0])].sessions = Number(row[1]);
    rows = Rows();
    if (!Query(std::string("SELECT r.received_ms / 86400000, ") + kSuccess + ", " + kFailure +
                   " FROM reports r WHERE r.received_ms >= $1 AND r.received_ms < $2 GROUP BY 1",
               range, rows, error))
        return false;
    for (const auto& row : rows.values) {
        auto& d = days[Number(row[0])];
        d.successes = Number(row[1]);
        d.failures = Number(row[2]);
    }
    rows = Rows();
    if (!Query("SELECT started_ms / 86400000, outcome, COUNT(*) FROM runs WHERE started_ms >= $1 AND started_ms < $2 "
               "GROUP BY 1, 2",
               range, rows, error))
        return false;
    for (const auto& row : rows.values) {
        auto& d = days[Number(row[0])];
        d.runs += Number(row[2]);
        if (Number(row[1]) == static_cast<int>(Outcome::Success)) d.runsSucceeded += Number(row[2]);
    }
    for (auto& entry : days) {
        entry.second.day = entry.first;
        s.days.push_back(entry.second);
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

std::unique_ptr<Store> OpenStore(const std::string& url, std::string& error, int upToVersion) {
    std::unique_ptr<SqlConnection> writer, reader;
    if (url.rfind("sqlite:", 0) == 0) {
        const std::string path = url.substr(7);
        if (path.empty()) {
            error = "sqlite: needs a file path";
            return nullptr;
        }
        writer = OpenSqlite(path, error);
        if (writer) reader = OpenSqlite(path, error);
    } else if (url.rfind("postgresql://", 0) == 0 || url.rfind("postgres://", 0) == 0) {
        writer = OpenPostgresql(url, error);
        if (writer) reader = OpenPostgresql(url, error);
    } else {
        error = "the database is named sqlite:PATH or postgresql://...";
        return nullptr;
    }
    if (!writer || !reader) return nullptr;
    return MakeSqlStore(std::move(writer), std::move(reader), upToVersion, error);
}

}  // namespace store
