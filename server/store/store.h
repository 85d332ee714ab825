// Where the reports and the answered sessions are kept: one interface, with a SQLite and a
// PostgreSQL backend sharing one schema (created and migrated on open). The dashboard's
// queries are Summarize and Reports.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace store {

struct SessionRow {
    std::string sessionId;
    int64_t answeredMs = 0;  // Unix time
    std::string osLabel;
    std::string bitness;
    std::string release;  // name of the release entry that answered
    // The stub process that asked: its number, OS label and bitness ("d/p/x"); empty when it
    // sent no number, and then the session is a run of its own.
    std::string runKey;
    // The staged rollout the answer belongs to ("" none) and its side: 0 the release in force,
    // 1 the new one.
    std::string rollout;
    int arm = 0;
};

// How long after a session of a run the next session of the same stub process may be answered
// and still belong to that run (the stub moves on to its next endpoint only after every mirror
// of the answer failed).
constexpr int64_t kRunWindowMs = 15 * 60 * 1000;

struct ReportRow {
    int64_t receivedMs = 0;
    std::string sessionId;
    std::string kind;    // the report kind's name
    std::string result;  // res
    std::string reason;  // empty for the successes
    bool hasErrorId = false;
    int64_t errorId = 0;
    std::string url;
    std::string urlHost;
    std::string detail;
};

struct StoredReport {
    int64_t id = 0;
    ReportRow row;
    // From the session's answer; empty when no endpoint sharing this store answered it.
    std::string osLabel;
    std::string bitness;
};

// [fromMs, toMs)
struct Period {
    int64_t fromMs = 0;
    int64_t toMs = INT64_MAX;
};

struct Summary {
    int64_t sessionsAnswered = 0;
    // Runs started in the period, by their outcome so far (store::Outcome).
    int64_t runs = 0, runsSucceeded = 0, runsFailed = 0, runsNetwork = 0;
    struct ByRelease {
        std::string release;
        int64_t runs = 0, succeeded = 0, failed = 0, network = 0;
        std::vector<std::pair<std::string, int64_t>> failuresByKind;  // failed reports of its runs
    };
    std::vector<ByRelease> byRelease;
    std::vector<std::pair<std::string, int64_t>> byKind;  // kind name -> reports
    struct Failure {
        std::string reason;
        bool hasErrorId = false;
        int64_t errorId = 0;
        int64_t count = 0;
    };
    std::vector<Failure> failures;  // failed reports by reason and errid, most first
    struct ByHost {
        std::string host;
        int64_t successes = 0, failures = 0;
    };
    std::vector<ByHost> byHost;  // reports by the installer URL's host
    struct ByPlatform {
        std::string osLabel, bitness;  // empty: session unknown
        int64_t sessions = 0, successes = 0, failures = 0;
    };
    std::vector<ByPlatform> byPlatform;
    struct Day {
        int64_t day = 0;  // days since 1970-01-01 (UTC)
        int64_t sessions = 0, successes = 0, failures = 0;
        int64_t runs = 0, runsSucceeded = 0;  // runs started that day, and those that succeeded
    };
    std::vector<Day> days;  // ascending
    struct HostDay {
        std::string host;
        int64_t day = 0, successes = 0, failures = 0;
    };
    std::vector<HostDay> hostDays;  // by host, then day
    struct Text {
        std::string reason, text;  // digits shown as '#'
        int64_t count = 0;
    };
    std::vector<Text> texts;  // failed urlerror and md5error reports by text, by reason then most first
    std::vector<std::pair<std::string, int64_t>> causes;  // failures that are the user's side, by cause
    struct Hour {
        int64_t sessions = 0, successes = 0, failures = 0, runs = 0;
    };
    Hour hours[24];  // the period's last day, by UTC hour
};

struct RunRow {
    std::string runId, runKey;
    int64_t startedMs = 0, lastMs = 0, sessions = 0;
    std::string osLabel, bitness, release, rollout;
    int arm = 0;
    int outcome = 0;  // store::Outcome
};

// A staged rollout as the database keeps it: first seen, and halted with its evidence.
struct RolloutRow {
    std::string rollout;  // the rollout's key
    std::string target, release;
    int64_t startedMs = 0;
    bool halted = false;
    int64_t haltedMs = 0;
    // Runs decided (succeeded, or failed by the release) and failed, of the new release (arm 1)
    // and of the release in force (arm 0), when it halted.
    int64_t runs[2] = {0, 0}, failed[2] = {0, 0};
};

// A rollout's runs since it started, per arm: started, decided (succeeded, or failed by the
// release) and failed by the release.
struct ArmCounts {
    int64_t started = 0, decided = 0, failed = 0;
};

// A mirror host's recent transfers that judge it (see JudgesMirror) and the failed ones.
struct MirrorShare {
    std::string host;
    int64_t judged = 0, failed = 0;
};
// Mirror reports are summed in slots of this length.
constexpr int64_t kMirrorSlotMs = 10 * 60 * 1000;

class Store {
public:
    virtual ~Store() = default;
    // One transaction: all rows are stored, or none (false with `error`).
    virtual bool Write(const std::vector<SessionRow>& sessions, const std::vector<ReportRow>& reports,
                       std::string& error) = 0;
    // Counts whole UTC days (the period's ends rounded up to a day), from totals kept as the rows
    // are written: its cost does not grow with the rows.
    virtual bool Summarize(const Period& period, Summary& out, std::string& error) = 0;
    // Reports of the period with their session's labels, oldest first, at most `limit`.
    virtual bool Reports(const Period& period, size_t limit, std::vector<StoredReport>& out, std::string& error) = 0;
    virtual int SchemaVersion() = 0;

    // Staged rollouts, shared by every process on the database. StartRollout records the first
    // time a rollout is in force (a second call keeps the first time).
    // A store that keeps none (a test's wrapper) says so.
    virtual bool StartRollout(const std::string& rollout, const std::string& target, const std::string& release,
                              int64_t nowMs, std::string& error);
    virtual bool Rollouts(std::vector<RolloutRow>& out, std::string& error);
    virtual bool CountRollout(const std::string& rollout, int64_t sinceMs, ArmCounts out[2], std::string& error);
    // Marks the rollout halted with its evidence; `first` tells whether this call did it.
    virtual bool HaltRollout(const RolloutRow& evidence, bool& first, std::string& error);
    // Runs started in the period, oldest first, at most `limit`.
    virtual bool Runs(const Period& period, size_t limit, std::vector<RunRow>& out, std::string& error);
    // Deletes up to `batch` rows of each kind (reports, sessions, runs, mirror slots) older than
    // `beforeMs`, in one short transaction; the day totals stay. `deleted` counts them (0: done).
    virtual bool DeleteBefore(int64_t beforeMs, int64_t batch, int64_t& deleted, std::string& error);
    // Per mirror host, its reports received in the slots from `sinceMs` on.
    virtual bool MirrorShares(int64_t sinceMs, std::vector<MirrorShare>& out, std::string& error);
    // Runs whose last session was answered from `sinceMs` on: their key and sessions so far.
    virtual bool RecentRuns(int64_t sinceMs, std::vector<std::pair<std::string, int64_t>>& out, std::string& error);
};

// The schema version a store is brought to when opened.
int CurrentSchemaVersion();

// "sqlite:PATH" or "postgresql://..." (also "postgres://..."). Creates or migrates the schema;
// several processes may open one PostgreSQL database at once. nullptr with `error` on failure.
// `upToVersion` (0: the current one) stops migrating early, for tests of the migration.
// `timeoutMs` bounds each wait on the database (an answer, a connection, a lock).
constexpr int kDefaultDatabaseTimeoutMs = 10000;
std::unique_ptr<Store> OpenStore(const std::string& url, std::string& error, int upToVersion = 0,
                                 int timeoutMs = kDefaultDatabaseTimeoutMs);

}  // namespace store
