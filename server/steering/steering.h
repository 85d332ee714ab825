// What every server process sharing a database agrees on, read from and written to it every
// few seconds: which staged rollouts are halted (and halting one whose new release fails more).
// The answers ask it; the dashboard and /metrics show it.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <memory>
#include <set>
#include <unordered_map>
#include <string>
#include <thread>
#include <vector>

#include "releases/watch.h"
#include "steering/mirror_checks.h"
#include "store/store.h"

namespace steering {

// How often the database is read and the rollouts judged; a halt made by one process is in force
// in every other within two of these.
constexpr int kTickMs = 2000;

struct MirrorView {
    std::string release, url, host;
    int64_t judged = 0, failed = 0;  // the host's recent transfers that judge it
    bool demoted = false;            // clearly worse than the release's other hosts
    bool heldOut = false;            // the last check found another file, or none
    std::string check;               // the last check's result ("" none yet)
    int64_t checkedMs = 0;
};

struct RolloutView {
    store::RolloutRow row;       // as stored; halted with its evidence
    store::ArmCounts counts[2];  // since it started, now
    double z = 0;
    bool inFile = false;         // still the rollout the releases file names
    unsigned basisPoints = 0;
};

// What the answers read, replaced whole each round.
struct Snapshot {
    std::set<std::string> halted;              // rollout keys
    std::set<std::string> demoted, heldOut;    // mirror URLs
    std::unordered_map<std::string, int64_t> recentRuns;  // run key -> sessions answered so far
    std::vector<RolloutView> rollouts;
    std::vector<MirrorView> mirrors;
    // Today's runs (UTC) by outcome, from the day totals: started, succeeded, failed by the
    // release, failed by the user's side.
    int64_t runsToday[4] = {0, 0, 0, 0};
};

// A host is clearly worse than the other hosts of its release when it has at least this many
// recent transfers that judge it, fails at least 10 points more often, and a one-sided pooled
// z-test at the 0.1% level says so.
constexpr int64_t kMinMirrorTransfers = 20;
constexpr double kDemoteZ = 3.09;
// The recent transfers: the slots of the last hour.
constexpr int64_t kMirrorWindowMs = 60 * 60 * 1000;

class Steering {
public:
    Steering(releases::ReleasesFile& releases, store::Store& store, std::function<void(const std::string&)> log);
    ~Steering();  // Stop()

    // The checks whose results hold mirrors out (none: no mirror is).
    void SetChecker(const MirrorChecker* checker) { m_checker = checker; }
    void Start();
    void Stop();
    // One round now, on the caller's thread.
    void Tick();

    bool Halted(const std::string& rollout) const;
    std::vector<RolloutView> Rollouts() const;
    std::shared_ptr<const Snapshot> Current() const;
    // Gauges for /metrics.
    std::string RenderMetrics() const;

private:
    void Run();

    releases::ReleasesFile& m_releases;
    store::Store& m_store;
    std::function<void(const std::string&)> m_log;
    mutable std::mutex m_mutex;
    std::shared_ptr<const Snapshot> m_snapshot = std::make_shared<Snapshot>();
    bool m_stopping = false;
    std::condition_variable m_wake;
    std::thread m_thread;
    std::mutex m_tickMutex;
    std::string m_lastError;
    const MirrorChecker* m_checker = nullptr;
};

}  // namespace steering
