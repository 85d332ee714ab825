// Stitching sessions into runs and keeping the runs' outcomes.
#include "store/runs.h"

#include <algorithm>
#include <map>
#include <numeric>

#include "store/outcomes.h"

namespace store {

namespace {

constexpr size_t kRowsPerStatement = 100;

std::string Placeholders(size_t first, size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i) out += (i ? ",$" : "$") + std::to_string(first + i);
    return out;
}

}  // namespace

bool StitchRuns(SqlConnection& c, const std::vector<SessionRow>& sessions, std::vector<std::string>& runIds,
                DayCounts& counts, std::string& error) {
    runIds.assign(sessions.size(), std::string());
    struct Open {
        std::string runId;
        int64_t lastMs = 0;
    };
    std::map<std::string, Open> open;  // run key -> its latest run
    std::vector<std::string> keys;
    int64_t earliest = INT64_MAX;
    for (const SessionRow& s : sessions) {
        if (s.runKey.empty()) continue;
        keys.push_back(s.runKey);
        earliest = std::min(earliest, s.answeredMs);
    }
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    for (size_t start = 0; start < keys.size(); start += kRowsPerStatement) {
        const size_t count = std::min(kRowsPerStatement, keys.size() - start);
        std::vector<Param> params = {Param::Int(earliest - kRunWindowMs)};
        for (size_t i = 0; i < count; ++i) params.push_back(Param::Text(keys[start + i]));
        Rows rows;
        if (!c.Exec("SELECT run_key, run_id, last_ms FROM runs WHERE last_ms >= $1 AND run_key IN (" +
                        Placeholders(2, count) + ")",
                    params, &rows, error))
            return false;
        for (const auto& row : rows.values) {
            Open& o = open[row[0]];
            const int64_t last = Number(row[2]);
            if (o.runId.empty() || last > o.lastMs) o = Open{row[1], last};
        }
    }

    // In the order answered, so a batch holding two sessions of one run stitches them too.
    std::vector<size_t> order(sessions.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return sessions[a].answeredMs < sessions[b].answeredMs; });
    std::vector<size_t> fresh;
    std::map<std::string, std::pair<int64_t, int64_t>> freshRuns;  // run -> last session's time, sessions
    std::map<std::string, int64_t> extended;  // run -> its new last session's time
    std::map<std::string, int64_t> added;     // run -> sessions added
    for (const size_t i : order) {
        const SessionRow& s = sessions[i];
        if (!s.runKey.empty()) {
            auto found = open.find(s.runKey);
            if (found != open.end() && s.answeredMs - found->second.lastMs <= kRunWindowMs) {
                runIds[i] = found->second.runId;
                found->second.lastMs = std::max(found->second.lastMs, s.answeredMs);
                const auto inBatch = freshRuns.find(runIds[i]);
                if (inBatch != freshRuns.end()) {
                    inBatch->second.first = found->second.lastMs;
                    ++inBatch->second.second;
                } else {
                    extended[runIds[i]] = found->second.lastMs;
                    ++added[runIds[i]];
                }
                continue;
            }
            open[s.runKey] = Open{s.sessionId, s.answeredMs};
        }
        runIds[i] = s.sessionId;
        counts.CountRunStarted(s.answeredMs, s.release);
        fresh.push_back(i);
        freshRuns[s.sessionId] = {s.answeredMs, 1};
    }

    for (size_t start = 0; start < fresh.size(); start += kRowsPerStatement) {
        std::string sql =
            "INSERT INTO runs (run_id, run_key, started_ms, last_ms, sessions, os_label, bitness, release_name,"
            " rollout, arm, outcome) VALUES ";
        std::vector<Param> params;
        for (size_t k = start; k < std::min(fresh.size(), start + kRowsPerStatement); ++k) {
            const SessionRow& s = sessions[fresh[k]];
            const int64_t last = freshRuns[s.sessionId].first, count = freshRuns[s.sessionId].second;
            if (k > start) sql += ",";
            sql += "(" + Placeholders(params.size() + 1, 10) + ",0)";
            params.push_back(Param::Text(s.sessionId));
            params.push_back(Param::Text(s.runKey));
            params.push_back(Param::Int(s.answeredMs));
            params.push_back(Param::Int(last));
            params.push_back(Param::Int(count));
            params.push_back(Param::Text(s.osLabel));
            params.push_back(Param::Text(s.bitness));
            params.push_back(Param::Text(s.release));
            params.push_back(Param::Text(s.rollout));
            params.push_back(Param::Int(s.arm));
        }
        sql += " ON CONFLICT (run_id) DO NOTHING";
        if (!c.Exec(sql, params, nullptr, error)) return false;
    }
    // The runs carried on, a statement for many: a round trip each would bound the sessions stored.
    std::vector<std::pair<std::string, int64_t>> carried(extended.begin(), extended.end());
    for (size_t start = 0; start < carried.size(); start += kRowsPerStatement) {
        std::string values;
        std::vector<Param> params;
        for (size_t k = start; k < std::min(carried.size(), start + kRowsPerStatement); ++k) {
            if (k > start) values += " UNION ALL ";
            values += "SELECT CAST($" + std::to_string(params.size() + 1) + " AS TEXT) AS id, CAST($" +
                      std::to_string(params.size() + 2) + " AS BIGINT) AS n, CAST($" +
                      std::to_string(params.size() + 3) + " AS BIGINT) AS l";
            params.push_back(Param::Text(carried[k].first));
            params.push_back(Param::Int(added[carried[k].first]));
            params.push_back(Param::Int(carried[k].second));
        }
        if (!c.Exec("UPDATE runs SET sessions = runs.sessions + v.n, last_ms = CASE WHEN runs.last_ms < v.l THEN v.l"
                    " ELSE runs.last_ms END FROM (" + values + ") AS v WHERE runs.run_id = v.id",
                    params, nullptr, error))
            return false;
    }
    return true;
}

bool RecordOutcomes(SqlConnection& c, const std::vector<ReportRow>& reports, const std::vector<SessionRow>& batch,
                    const std::vector<std::string>& batchRuns, DayCounts& counts,
                    std::map<std::string, SessionInfo>& info, std::string& error) {
    for (size_t i = 0; i < batch.size() && i < batchRuns.size(); ++i)
        info[batch[i].sessionId] = SessionInfo{batchRuns[i], batch[i].osLabel, batch[i].bitness, batch[i].release};
    std::vector<std::string> unknown;
    for (const ReportRow& r : reports)
        if (!r.sessionId.empty() && info.find(r.sessionId) == info.end()) unknown.push_back(r.sessionId);
    std::sort(unknown.begin(), unknown.end());
    unknown.erase(std::unique(unknown.begin(), unknown.end()), unknown.end());
    for (size_t start = 0; start < unknown.size(); start += kRowsPerStatement) {
        const size_t count = std::min(kRowsPerStatement, unknown.size() - start);
        std::vector<Param> params;
        for (size_t i = 0; i < count; ++i) params.push_back(Param::Text(unknown[start + i]));
        Rows rows;
        if (!c.Exec("SELECT session_id, run_id, os_label, bitness, release_name FROM sessions WHERE session_id IN (" +
                        Placeholders(1, count) + ")",
                    params, &rows, error))
            return false;
        for (const auto& row : rows.values) info[row[0]] = SessionInfo{row[1], row[2], row[3], row[4]};
    }
    std::map<std::string, int> best;  // run -> highest outcome of this batch
    for (const ReportRow& r : reports) {
        const auto session = info.find(r.sessionId);
        if (session == info.end() || session->second.runId.empty()) continue;
        int& outcome = best[session->second.runId];
        outcome = std::max(outcome, static_cast<int>(OutcomeOf(r)));
    }
    // A report may be stored before its session: the stub reports to endpoint 0 first, and the
    // process that answered may commit its session rows later. Such reports count when it does.
    for (size_t start = 0; start < batch.size(); start += kRowsPerStatement) {
        const size_t count = std::min(kRowsPerStatement, batch.size() - start);
        std::vector<Param> params;
        for (size_t i = 0; i < count; ++i) params.push_back(Param::Text(batch[start + i].sessionId));
        Rows rows;
        if (!c.Exec("SELECT session_id, kind, errid, detail FROM reports WHERE session_id IN (" + Placeholders(1, count) +
                        ")",
                    params, &rows, error))
            return false;
        for (size_t i = 0; i < rows.values.size(); ++i) {
            const auto& row = rows.values[i];
            const std::string& runId = info[row[0]].runId;
            if (runId.empty()) continue;
            int& outcome = best[runId];
            outcome = std::max(outcome, static_cast<int>(OutcomeOf(row[1], !rows.nulls[i][2], Number(row[2]), row[3])));
        }
    }
    std::vector<std::pair<std::string, int>> raised(best.begin(), best.end());
    for (size_t start = 0; start < raised.size(); start += kRowsPerStatement) {
        const size_t count = std::min(kRowsPerStatement, raised.size() - start);
        // The outcomes before, for the day totals; the rows are locked until the commit.
        std::vector<Param> ids;
        for (size_t i = 0; i < count; ++i) ids.push_back(Param::Text(raised[start + i].first));
        Rows before;
        if (!c.Exec("SELECT run_id, outcome, started_ms, release_name FROM runs WHERE run_id IN (" + Placeholders(1, count) +
                        ")" + c.ForUpdate(),
                    ids, &before, error))
            return false;
        std::string values;
        std::vector<Param> params;
        for (const auto& row : before.values) {
            int to = 0;
            for (size_t i = start; i < start + count; ++i)
                if (raised[i].first == row[0]) to = raised[i].second;
            const int from = static_cast<int>(Number(row[1]));
            if (to <= from) continue;
            counts.CountRunRaised(Number(row[2]), row[3], from, to);
            if (!params.empty()) values += " UNION ALL ";
            values += "SELECT CAST($" + std::to_string(params.size() + 1) + " AS TEXT) AS id, CAST($" +
                      std::to_string(params.size() + 2) + " AS INTEGER) AS o";
            params.push_back(Param::Text(row[0]));
            params.push_back(Param::Int(to));
        }
        if (params.empty()) continue;
        if (!c.Exec("UPDATE runs SET outcome = v.o FROM (" + values + ") AS v WHERE runs.run_id = v.id AND runs.outcome < v.o",
                    params, nullptr, error))
            return false;
    }
    return true;
}

bool RecordMirrorReports(SqlConnection& c, const std::vector<ReportRow>& reports, std::string& error) {
    std::map<std::pair<std::string, int64_t>, std::pair<int64_t, int64_t>> slots;  // (host, slot) -> judged, failed
    for (const ReportRow& r : reports) {
        if (r.urlHost.empty() || !JudgesMirror(r.kind, r.hasErrorId, r.errorId, r.detail)) continue;
        auto& slot = slots[{r.urlHost, r.receivedMs / kMirrorSlotMs}];
        ++slot.first;
        if (r.kind != "success") ++slot.second;
    }
    std::vector<std::pair<std::pair<std::string, int64_t>, std::pair<int64_t, int64_t>>> list(slots.begin(), slots.end());
    for (size_t start = 0; start < list.size(); start += kRowsPerStatement) {
        std::string sql = "INSERT INTO mirror_slots (host, slot, judged, failed) VALUES ";
        std::vector<Param> params;
        for (size_t i = start; i < std::min(list.size(), start + kRowsPerStatement); ++i) {
            if (i > start) sql += ",";
            sql += "(" + Placeholders(params.size() + 1, 4) + ")";
            params.push_back(Param::Text(list[i].first.first));
            params.push_back(Param::Int(list[i].first.second));
            params.push_back(Param::Int(list[i].second.first));
            params.push_back(Param::Int(list[i].second.second));
        }
        sql += " ON CONFLICT (host, slot) DO UPDATE SET judged = mirror_slots.judged + excluded.judged,"
               " failed = mirror_slots.failed + excluded.failed";
        if (!c.Exec(sql, params, nullptr, error)) return false;
    }
    return true;
}

}  // namespace store
