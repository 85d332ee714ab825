// What every server process sharing a database agrees on, read from and written to it every
// few seconds: which staged rollouts are halted (and halting one whose new release fails more).
// The answers ask it; the dashboard and /metrics show it.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "releases/watch.h"
#include "store/store.h"

namespace steering {

// How often the database is read and the rollouts judged; a halt made by one process is in force
// in every other within two of these.
constexpr int kTickMs = 2000;

struct RolloutView {
    store::RolloutRow row;       // as stored; halted with its evidence
    store::ArmCounts counts[2];  // since it started, now
    double z = 0;
    bool inFile = false;         // still the rollout the releases file names
    unsigned basisPoints = 0;
};

class Steering {
public:
    Steering(releases::ReleasesFile& releases, store::Store& store, std::function<void(const std::string&)> log);
    ~Steering();  // Stop()

    void Start();
    void Stop();
    // One round now, on the caller's thread.
    void Tick();

    bool Halted(const std::string& rollout) const;
    std::vector<RolloutView> Rollouts() const;
    // Gauges for /metrics.
    std::string RenderMetrics() const;

private:
    void Run();

    releases::ReleasesFile& m_releases;
    store::Store& m_store;
    std::function<void(const std::string&)> m_log;
    mutable std::mutex m_mutex;
    std::set<std::string> m_halted;
    std::vector<RolloutView> m_views;
    bool m_stopping = false;
    std::condition_variable m_wake;
    std::thread m_thread;
    std::mutex m_tickMutex;
    std::string m_lastError;
};

}  // namespace steering
