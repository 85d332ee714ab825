// Mirror checks: each mirror of the releases in force is fetched and its length and MD5 compared
// with the release's digest, on every change of the releases file and then periodically. One
// check at a time per host, a few hosts at once, each within a byte and a time budget, HTTPS
// verified against the system's roots or a configured bundle.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "releases/watch.h"

namespace steering {

struct CheckOptions {
    std::string caFile;                       // empty: the system's roots
    int64_t maxBytes = 1024LL * 1024 * 1024;  // more than this is not the installer
    int seconds = 300;                        // per mirror
    int periodSeconds = 3600;                 // between rounds when the file does not change
    int hostsAtOnce = 4;
};

struct CheckResult {
    enum class Verdict { Pending, Serves, Wrong, None, Inconclusive } verdict = Verdict::Pending;
    std::string text;      // for the log and the dashboard
    int64_t bytes = 0;
    std::string md5;
    int64_t checkedMs = 0;
};

// Fetches one URL within the budget and judges it against `md5`.
CheckResult CheckMirror(const std::string& url, const std::string& md5, const CheckOptions& options);

class MirrorChecker {
public:
    MirrorChecker(releases::ReleasesFile& releases, CheckOptions options, std::function<void(const std::string&)> log);
    ~MirrorChecker();  // Stop()
    void Start();
    void Stop();
    // A new round soon (the releases file changed).
    void Wake();

    // The last result per (url, md5) of the releases in force.
    std::map<std::pair<std::string, std::string>, CheckResult> Results() const;
    // The number of rounds finished.
    uint64_t Rounds() const;

private:
    void Run();
    void Round();

    releases::ReleasesFile& m_releases;
    CheckOptions m_options;
    std::function<void(const std::string&)> m_log;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false, m_woken = true;
    uint64_t m_rounds = 0;
    std::map<std::pair<std::string, std::string>, CheckResult> m_results;
    std::thread m_thread;
};

}  // namespace steering
