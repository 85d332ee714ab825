// Staged rollouts in the database.
#include "store/rollouts.h"

#include "store/outcomes.h"

namespace store {

bool Store::StartRollout(const std::string&, const std::string&, const std::string&, int64_t, std::string& error) {
    error = "this store keeps no rollouts";
    return false;
}
bool Store::Rollouts(std::vector<RolloutRow>&, std::string& error) {
    error = "this store keeps no rollouts";
    return false;
}
bool Store::CountRollout(const std::string&, int64_t, ArmCounts[2], std::string& error) {
    error = "this store keeps no rollouts";
    return false;
}
bool Store::HaltRollout(const RolloutRow&, bool&, std::string& error) {
    error = "this store keeps no rollouts";
    return false;
}

bool Store::MirrorShares(int64_t, std::vector<MirrorShare>&, std::string& error) {
    error = "this store keeps no mirror reports";
    return false;
}
bool Store::RecentRuns(int64_t, std::vector<std::pair<std::string, int64_t>>&, std::string& error) {
    error = "this store keeps no runs";
    return false;
}

bool Store::Runs(const Period&, size_t, std::vector<RunRow>&, std::string& error) {
    error = "this store keeps no runs";
    return false;
}

bool ReadRuns(SqlConnection& c, const Period& period, size_t limit, std::vector<RunRow>& out, std::string& error) {
    Rows rows;
    if (!c.Exec("SELECT run_id, run_key, started_ms, last_ms, sessions, os_label, bitness, release_name, rollout, arm,"
                " outcome FROM runs WHERE started_ms >= $1 AND started_ms < $2 ORDER BY started_ms, run_id LIMIT $3",
                {Param::Int(period.fromMs), Param::Int(period.toMs), Param::Int(static_cast<int64_t>(limit))}, &rows, error))
        return false;
    std::vector<RunRow> read;
    for (const auto& v : rows.values) {
        RunRow r;
        r.runId = v[0];
        r.runKey = v[1];
        r.startedMs = Number(v[2]);
        r.lastMs = Number(v[3]);
        r.sessions = Number(v[4]);
        r.osLabel = v[5];
        r.bitness = v[6];
        r.release = v[7];
        r.rollout = v[8];
        r.arm = static_cast<int>(Number(v[9]));
        r.outcome = static_cast<int>(Number(v[10]));
        read.push_back(std::move(r));
    }
    out = std::move(read);
    return true;
}

bool Store::DeleteBefore(int64_t, int64_t, int64_t&, std::string& error) {
    error = "this store deletes nothing";
    return false;
}

bool DeleteBefore(SqlConnection& c, int64_t beforeMs, int64_t batch, int64_t& deleted, std::string& error) {
    deleted = 0;
    const std::vector<Param> params = {Param::Int(beforeMs), Param::Int(batch)};
    const char* const kDeletes[] = {
        "DELETE FROM reports WHERE id IN (SELECT id FROM reports WHERE received_ms < $1 LIMIT $2) RETURNING 1",
        "DELETE FROM sessions WHERE session_id IN (SELECT session_id FROM sessions WHERE answered_ms < $1 LIMIT $2)"
        " RETURNING 1",
        "DELETE FROM runs WHERE run_id IN (SELECT run_id FROM runs WHERE last_ms < $1 LIMIT $2) RETURNING 1",
    };
    bool ok = c.Exec(c.BeginWrite(), {}, nullptr, error);
    for (const char* sql : kDeletes) {
        Rows rows;
        ok = ok && c.Exec(sql, params, &rows, error);
        deleted += static_cast<int64_t>(rows.values.size());
    }
    ok = ok && c.Exec("DELETE FROM mirror_slots WHERE slot < $1", {Param::Int(beforeMs / kMirrorSlotMs)}, nullptr, error);
    ok = ok && c.Exec("COMMIT", {}, nullptr, error);
    if (!ok) {
        std::string ignored;
        c.Exec("ROLLBACK", {}, nullptr, ignored);
    }
    return ok;
}

bool ReadMirrorShares(SqlConnection& c, int64_t sinceMs, std::vector<MirrorShare>& out, std::string& error) {
    Rows rows;
    if (!c.Exec("SELECT host, SUM(judged), SUM(failed) FROM mirror_slots WHERE slot >= $1 GROUP BY host ORDER BY host",
                {Param::Int(sinceMs / kMirrorSlotMs)}, &rows, error))
        return false;
    std::vector<MirrorShare> read;
    for (const auto& row : rows.values) read.push_back({row[0], Number(row[1]), Number(row[2])});
    out = std::move(read);
    return true;
}

bool ReadRecentRuns(SqlConnection& c, int64_t sinceMs, std::vector<std::pair<std::string, int64_t>>& out,
                    std::string& error) {
    Rows rows;
    if (!c.Exec("SELECT run_key, sessions FROM runs WHERE last_ms >= $1 AND run_key <> ''", {Param::Int(sinceMs)}, &rows,
                error))
        return false;
    std::vector<std::pair<std::string, int64_t>> read;
    for (const auto& row : rows.values) read.emplace_back(row[0], Number(row[1]));
    out = std::move(read);
    return true;
}

bool StartRollout(SqlConnection& c, const std::string& rollout, const std::string& target, const std::string& release,
                  int64_t nowMs, std::string& error) {
    return c.Exec("INSERT INTO rollouts (rollout, target, release_name, started_ms) VALUES ($1, $2, $3, $4)"
                  " ON CONFLICT (rollout) DO NOTHING",
                  {Param::Text(rollout), Param::Text(target), Param::Text(release), Param::Int(nowMs)}, nullptr, error);
}

bool ReadRollouts(SqlConnection& c, std::vector<RolloutRow>& out, std::string& error) {
    Rows rows;
    if (!c.Exec("SELECT rollout, target, release_name, started_ms, halted_ms, new_runs, new_failed, old_runs, old_failed"
                " FROM rollouts ORDER BY started_ms DESC, rollout LIMIT 1000",
                {}, &rows, error))
        return false;
    std::vector<RolloutRow> read;
    for (size_t i = 0; i < rows.values.size(); ++i) {
        const auto& v = rows.values[i];
        RolloutRow r;
        r.rollout = v[0];
        r.target = v[1];
        r.release = v[2];
        r.startedMs = Number(v[3]);
        r.halted = !rows.nulls[i][4];
        r.haltedMs = Number(v[4]);
        r.runs[1] = Number(v[5]);
        r.failed[1] = Number(v[6]);
        r.runs[0] = Number(v[7]);
        r.failed[0] = Number(v[8]);
        read.push_back(std::move(r));
    }
    out = std::move(read);
    return true;
}

bool CountRollout(SqlConnection& c, const std::string& rollout, int64_t sinceMs, ArmCounts out[2], std::string& error) {
    Rows rows;
    if (!c.Exec("SELECT arm, outcome, COUNT(*) FROM runs WHERE rollout = $1 AND started_ms >= $2 GROUP BY arm, outcome",
                {Param::Text(rollout), Param::Int(sinceMs)}, &rows, error))
        return false;
    out[0] = ArmCounts();
    out[1] = ArmCounts();
    for (const auto& row : rows.values) {
        const int64_t arm = Number(row[0]);
        if (arm != 0 && arm != 1) continue;
        const auto outcome = static_cast<Outcome>(Number(row[1]));
        const int64_t count = Number(row[2]);
        out[arm].started += count;
        if (outcome == Outcome::Success || outcome == Outcome::Failure) out[arm].decided += count;
        if (outcome == Outcome::Failure) out[arm].failed += count;
    }
    return true;
}

bool HaltRollout(SqlConnection& c, const RolloutRow& evidence, bool& first, std::string& error) {
    Rows rows;
    if (!c.Exec("UPDATE rollouts SET halted_ms = $2, new_runs = $3, new_failed = $4, old_runs = $5, old_failed = $6"
                " WHERE rollout = $1 AND halted_ms IS NULL RETURNING rollout",
                {Param::Text(evidence.rollout), Param::Int(evidence.haltedMs), Param::Int(evidence.runs[1]),
                 Param::Int(evidence.failed[1]), Param::Int(evidence.runs[0]), Param::Int(evidence.failed[0])},
                &rows, error))
        return false;
    first = !rows.values.empty();
    return true;
}

}  // namespace store
