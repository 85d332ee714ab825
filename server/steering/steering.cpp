// The steering rounds.
#include "steering/steering.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>

#include "http/metrics.h"
#include "steering/rule.h"
#include "store/urls.h"

namespace steering {

namespace {

using http::LabelValue;

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::vector<const releases::Target*> WithRollouts(const releases::Releases& current) {
    std::vector<const releases::Target*> out;
    if (current.fallback.rollout) out.push_back(&current.fallback);
    for (const releases::Target& t : current.targets)
        if (t.rollout) out.push_back(&t);
    return out;
}

// Each release's hosts against the release's other hosts.
void RankMirrors(const releases::Releases& current, const std::vector<store::MirrorShare>& shares,
                 const std::map<std::pair<std::string, std::string>, CheckResult>& checks, Snapshot& out) {
    std::map<std::string, store::MirrorShare> byHost;
    for (const store::MirrorShare& s : shares) byHost[s.host] = s;
    std::vector<const releases::Target*> releasesInForce = {&current.fallback};
    for (const releases::Target& t : current.targets) releasesInForce.push_back(&t);
    for (size_t i = 0, n = releasesInForce.size(); i < n; ++i)
        if (releasesInForce[i]->rollout) releasesInForce.push_back(&releasesInForce[i]->rollout->release);
    for (const releases::Target* release : releasesInForce) {
        std::set<std::string> hosts;
        for (const releases::Mirror& m : release->mirrors) hosts.insert(store::UrlHost(m.url));
        std::set<std::string> worse;
        for (const std::string& host : hosts) {
            if (hosts.size() < 2) break;
            const store::MirrorShare mine = byHost[host];
            store::ArmCounts self, others;
            self.decided = mine.judged;
            self.failed = mine.failed;
            for (const std::string& other : hosts) {
                if (other == host) continue;
                others.decided += byHost[other].judged;
                others.failed += byHost[other].failed;
            }
            if (self.decided < kMinMirrorTransfers || others.decided < kMinMirrorTransfers) continue;
            const double mineRate = static_cast<double>(self.failed) / static_cast<double>(self.decided);
            const double othersRate = static_cast<double>(others.failed) / static_cast<double>(others.decided);
            const double pooled = static_cast<double>(self.failed + others.failed) /
                                  static_cast<double>(self.decided + others.decided);
            const double spread = std::sqrt(pooled * (1 - pooled) *
                                            (1.0 / static_cast<double>(self.decided) + 1.0 / static_cast<double>(others.decided)));
            if (spread > 0 && mineRate - othersRate >= 0.10 && (mineRate - othersRate) / spread >= kDemoteZ)
                worse.insert(host);
        }
        if (worse.size() == hosts.size()) worse.clear();
        for (const releases::Mirror& m : release->mirrors) {
            MirrorView view;
            view.release = release->name;
            view.url = m.url;
            view.host = store::UrlHost(m.url);
            view.judged = byHost[view.host].judged;
            view.failed = byHost[view.host].failed;
            view.demoted = worse.count(view.host) != 0;
            if (view.demoted) out.demoted.insert(m.url);
            const auto check = checks.find({m.url, release->md5});
            if (check != checks.end()) {
                view.check = check->second.text;
                view.checkedMs = check->second.checkedMs;
                view.heldOut = check->second.verdict == CheckResult::Verdict::Wrong ||
                               check->second.verdict == CheckResult::Verdict::None;
                if (view.heldOut) out.heldOut.insert(m.url);
            }
            out.mirrors.push_back(view);
        }
    }
}

}  // namespace

Steering::Steering(releases::ReleasesFile& releases, store::Store& store, std::function<void(const std::string&)> log)
    : m_releases(releases), m_store(store), m_log(std::move(log)) {}

Steering::~Steering() { Stop(); }

void Steering::Start() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_thread.joinable()) return;
    m_stopping = false;
    m_thread = std::thread([this] { Run(); });
}

void Steering::Stop() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

void Steering::Run() {
    for (;;) {
        Tick();
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_wake.wait_for(lock, std::chrono::milliseconds(kTickMs), [this] { return m_stopping; })) return;
    }
}

void Steering::Tick() {
    std::lock_guard<std::mutex> tick(m_tickMutex);
    const int64_t now = NowMs();
    const std::shared_ptr<const releases::Releases> current = m_releases.Current();
    const std::vector<const releases::Target*> targets = WithRollouts(*current);
    std::string error;
    bool ok = true;
    for (const releases::Target* t : targets)
        ok = ok && m_store.StartRollout(t->rollout->key, t->name, t->rollout->release.name, now, error);
    std::vector<store::RolloutRow> rows;
    ok = ok && m_store.Rollouts(rows, error);

    std::set<std::string> halted;
    std::vector<RolloutView> views;
    for (const store::RolloutRow& row : rows)
        if (row.halted) halted.insert(row.rollout);
    for (const releases::Target* t : targets) {
        if (!ok) break;
        RolloutView view;
        view.inFile = true;
        view.basisPoints = t->rollout->basisPoints;
        for (const store::RolloutRow& row : rows)
            if (row.rollout == t->rollout->key) view.row = row;
        if (view.row.rollout.empty()) continue;  // written by this round, read before it: the next one has it
        // Every run tagged with this rollout was answered while it was in force: both sides share the
        // period by construction, whenever this process first saw it.
        ok = m_store.CountRollout(view.row.rollout, 0, view.counts, error);
        if (!ok) break;
        const Judgement j = Judge(view.counts[0], view.counts[1]);
        view.z = j.z;
        if (!view.row.halted && j.halt) {
            store::RolloutRow evidence = view.row;
            evidence.halted = true;
            evidence.haltedMs = now;
            for (int arm = 0; arm < 2; ++arm) {
                evidence.runs[arm] = view.counts[arm].decided;
                evidence.failed[arm] = view.counts[arm].failed;
            }
            bool first = false;
            ok = m_store.HaltRollout(evidence, first, error);
            if (!ok) break;
            if (first && m_log) {
                char z[32];
                std::snprintf(z, sizeof z, "%.2f", j.z);
                m_log("rollout of " + t->rollout->release.name + " beside " + t->name + " halted: the new release " +
                      Describe(evidence.failed[1], evidence.runs[1]) + ", the release in force " +
                      Describe(evidence.failed[0], evidence.runs[0]) + ", z = " + z +
                      "; every new run gets " + t->name + " until the rollout is changed in the releases file");
            }
            if (first) view.row = evidence;
            halted.insert(view.row.rollout);
            view.row.halted = true;
        }
        views.push_back(view);
    }
    // The latest halts no longer in the file, for the dashboard's history.
    for (const store::RolloutRow& row : rows) {
        if (views.size() >= targets.size() + 5) break;
        bool listed = false;
        for (const RolloutView& v : views) listed = listed || v.row.rollout == row.rollout;
        if (listed || !row.halted) continue;
        RolloutView view;
        view.row = row;
        views.push_back(view);
    }
    auto next = std::make_shared<Snapshot>();
    std::vector<store::MirrorShare> shares;
    std::vector<std::pair<std::string, int64_t>> recent;
    ok = ok && m_store.MirrorShares(now - kMirrorWindowMs, shares, error);
    ok = ok && m_store.RecentRuns(now - store::kRunWindowMs, recent, error);
    if (!ok) {
        // The last agreed state stays in force; said once per kind of fault.
        if (error != m_lastError && m_log) m_log("steering: the database could not be read: " + error);
        m_lastError = error;
        return;
    }
    m_lastError.clear();
    next->halted = std::move(halted);
    next->rollouts = std::move(views);
    for (auto& run : recent) next->recentRuns[run.first] = std::max(next->recentRuns[run.first], run.second);
    store::Summary today;
    const int64_t day = now / 86400000;
    if (m_store.Summarize(store::Period{day * 86400000, (day + 1) * 86400000}, today, error)) {
        next->runsToday[0] = today.runs;
        next->runsToday[1] = today.runsSucceeded;
        next->runsToday[2] = today.runsFailed;
        next->runsToday[3] = today.runsNetwork;
    }
    RankMirrors(*current, shares, m_checker ? m_checker->Results() : std::map<std::pair<std::string, std::string>, CheckResult>(),
                *next);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_snapshot = std::move(next);
}

bool Steering::Halted(const std::string& rollout) const { return Current()->halted.count(rollout) != 0; }

std::vector<RolloutView> Steering::Rollouts() const { return Current()->rollouts; }

std::shared_ptr<const Snapshot> Steering::Current() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_snapshot;
}

std::string Steering::RenderMetrics() const {
    const std::vector<RolloutView> views = Rollouts();
    std::string out;
    out += "# HELP stub_rollout_halted Staged rollouts in the releases file: 1 when halted.\n"
           "# TYPE stub_rollout_halted gauge\n";
    for (const RolloutView& v : views)
        if (v.inFile)
            out += "stub_rollout_halted{target=\"" + LabelValue(v.row.target) + "\",release=\"" +
                   LabelValue(v.row.release) + "\"} " + (v.row.halted ? "1" : "0") + "\n";
    out += "# HELP stub_rollout_share_percent Share of new runs the releases file gives the new release.\n"
           "# TYPE stub_rollout_share_percent gauge\n";
    for (const RolloutView& v : views)
        if (v.inFile) {
            char share[32];
            std::snprintf(share, sizeof share, "%.2f", v.basisPoints / 100.0);
            out += "stub_rollout_share_percent{target=\"" + LabelValue(v.row.target) + "\",release=\"" +
                   LabelValue(v.row.release) + "\"} " + share + "\n";
        }
    out += "# HELP stub_rollout_runs Runs of a staged rollout since it started, by side and outcome.\n"
           "# TYPE stub_rollout_runs gauge\n";
    for (const RolloutView& v : views) {
        if (!v.inFile) continue;
        for (int arm = 0; arm < 2; ++arm) {
            const std::string labels = "target=\"" + LabelValue(v.row.target) + "\",release=\"" +
                                       LabelValue(v.row.release) + "\",side=\"" + (arm ? "new" : "in_force") + "\"";
            out += "stub_rollout_runs{" + labels + ",state=\"started\"} " + std::to_string(v.counts[arm].started) + "\n";
            out += "stub_rollout_runs{" + labels + ",state=\"decided\"} " + std::to_string(v.counts[arm].decided) + "\n";
            out += "stub_rollout_runs{" + labels + ",state=\"failed\"} " + std::to_string(v.counts[arm].failed) + "\n";
        }
    }
    const std::shared_ptr<const Snapshot> snapshot = Current();
    out += "# HELP stub_runs_today Runs started today (UTC) in every process on the database, by outcome so far.\n"
           "# TYPE stub_runs_today gauge\n";
    const int64_t* runs = snapshot->runsToday;
    out += "stub_runs_today{outcome=\"all\"} " + std::to_string(runs[0]) + "\n";
    out += "stub_runs_today{outcome=\"succeeded\"} " + std::to_string(runs[1]) + "\n";
    out += "stub_runs_today{outcome=\"failed\"} " + std::to_string(runs[2]) + "\n";
    out += "stub_runs_today{outcome=\"network\"} " + std::to_string(runs[3]) + "\n";
    out += "stub_runs_today{outcome=\"pending\"} " + std::to_string(runs[0] - runs[1] - runs[2] - runs[3]) + "\n";
    out += "# HELP stub_mirror_failure_share Share of a mirror host's transfers of the last hour that failed by the mirror.\n"
           "# TYPE stub_mirror_failure_share gauge\n";
    std::set<std::string> shown;
    for (const MirrorView& m : snapshot->mirrors) {
        if (!shown.insert(m.host).second || m.judged == 0) continue;
        char share[32];
        std::snprintf(share, sizeof share, "%.4f", static_cast<double>(m.failed) / static_cast<double>(m.judged));
        out += "stub_mirror_failure_share{host=\"" + LabelValue(m.host) + "\"} " + share + "\n";
    }
    out += "# HELP stub_mirror_held_out Mirrors left out of the answers: the last check found another file or none.\n"
           "# TYPE stub_mirror_held_out gauge\n";
    for (const MirrorView& m : snapshot->mirrors)
        out += "stub_mirror_held_out{release=\"" + LabelValue(m.release) + "\",url=\"" + LabelValue(m.url) + "\"} " +
               (m.heldOut ? "1" : "0") + "\n";
    out += "# HELP stub_mirror_demoted Mirrors moved to the end of their release's answers (clearly worse than the others).\n"
           "# TYPE stub_mirror_demoted gauge\n";
    for (const MirrorView& m : snapshot->mirrors)
        out += "stub_mirror_demoted{release=\"" + LabelValue(m.release) + "\",url=\"" + LabelValue(m.url) + "\"} " +
               (m.demoted ? "1" : "0") + "\n";
    return out;
}

}  // namespace steering
