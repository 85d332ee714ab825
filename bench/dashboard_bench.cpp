// The dashboard at scale: a database filled with generated sessions and reports over a year,
// and the time each period of the page takes to summarize and render.
#include "dashboard_bench.h"

#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "dashboard/page.h"
#include "store/store.h"

namespace {

constexpr int64_t kDayMs = 86400000;

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

bool MeasureDashboard(const std::string& database, int64_t sessions, double& slowestSeconds, std::string& why) {
    std::string error;
    std::unique_ptr<store::Store> s = store::OpenStore(database, error);
    if (!s) {
        why = "dashboard benchmark: " + error;
        return false;
    }
    // A year of runs ending today; a tenth fall back to a second endpoint, and 1.1 reports a session.
    const int64_t now = NowMs(), start = (now / kDayMs - 364) * kDayMs;
    std::mt19937_64 random(42);
    const char* const kOs[] = {"win7", "win10", "win11", "xp"};
    const char* const kHosts[] = {"dl1.example.com", "dl2.example.net", "203.0.113.7"};
    const auto started = std::chrono::steady_clock::now();
    int64_t written = 0, reports = 0;
    std::vector<store::SessionRow> batch;
    std::vector<store::ReportRow> reportBatch;
    for (int64_t i = 0; written < sessions; ++i) {
        const int64_t at = start + static_cast<int64_t>(static_cast<double>(i) / static_cast<double>(sessions) * 365 * kDayMs);
        const bool fallsBack = random() % 10 == 0;
        const std::string os = kOs[random() % 4], bitness = random() % 3 ? "64" : "32";
        const std::string key = std::to_string(4 * (random() % 20000)) + "/" + os + "/" + bitness;
        for (int endpoint = 0; endpoint < (fallsBack ? 2 : 1) && written < sessions; ++endpoint) {
            store::SessionRow row;
            row.sessionId = std::to_string(i) + "-" + std::to_string(endpoint);
            row.answeredMs = at + endpoint * 30000;
            row.osLabel = os;
            row.bitness = bitness;
            row.release = random() % 5 ? "6.2.0" : "6.3.0";
            row.runKey = key;
            batch.push_back(row);
            ++written;
            const int count = endpoint == 0 && fallsBack ? 1 : (random() % 10 == 0 ? 2 : 1);
            for (int k = 0; k < count; ++k) {
                store::ReportRow r;
                r.receivedMs = row.answeredMs + 1000 + k;
                r.sessionId = row.sessionId;
                const unsigned pick = static_cast<unsigned>(random() % 100);
                r.kind = fallsBack && endpoint == 0 ? "urlerror" : pick < 85 ? "success" : pick < 92 ? "urlerror" : pick < 96 ? "md5error" : "installerror";
                r.result = r.kind == "success" ? "success" : "failed";
                r.reason = r.kind == "success" ? "" : r.kind;
                r.hasErrorId = r.kind == "urlerror" || r.kind == "md5error";
                r.errorId = r.kind == "urlerror" ? (pick % 2 ? 28 : 7) : 0;
                r.url = std::string("https://") + kHosts[random() % 3] + "/product/Setup.exe";
                r.urlHost = r.url.substr(8, r.url.find('/', 8) - 8);
                if (r.kind == "urlerror") r.detail = pick % 2 ? "Operation timed out after 30000 milliseconds" : "Failed to connect";
                if (r.kind == "md5error") r.detail = "1048576|0123456789abcdef0123456789abcdef|C:\\Users\\<user>\\Downloads\\Setup.exe";
                reportBatch.push_back(r);
                ++reports;
            }
        }
        if (batch.size() >= 5000) {
            if (!s->Write(batch, reportBatch, error)) {
                why = "dashboard benchmark: " + error;
                return false;
            }
            batch.clear();
            reportBatch.clear();
        }
    }
    if (!s->Write(batch, reportBatch, error)) {
        why = "dashboard benchmark: " + error;
        return false;
    }
    const double fill = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    slowestSeconds = 0;
    std::string times;
    for (const int days : {1, 7, 30, 90, 365}) {
        const auto t0 = std::chrono::steady_clock::now();
        const dashboard::PagePeriod period = dashboard::PeriodEndingToday(days, now);
        store::Summary summary;
        if (!s->Summarize(period.Range(), summary, error)) {
            why = "dashboard benchmark: " + error;
            return false;
        }
        const std::string page = dashboard::RenderDashboard(summary, period);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (page.empty()) {
            why = "dashboard benchmark: an empty page";
            return false;
        }
        slowestSeconds = std::max(slowestSeconds, seconds);
        char part[48];
        std::snprintf(part, sizeof part, " %dd %.3f s", days, seconds);
        times += part;
    }
    std::printf("# dashboard on %s: %lld sessions and %lld reports written in %.0f s; periods:%s\n",
                database.substr(0, database.find(':')).c_str(), static_cast<long long>(written),
                static_cast<long long>(reports), fill, times.c_str());
    return true;
}
