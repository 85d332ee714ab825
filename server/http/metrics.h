// Counters for /metrics, in the Prometheus text format.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "protocol/report_kinds.h"

namespace http {

enum class Refusal {
    Malformed,
    UnreadableReport,
    TooLong,
    HeadersTooLarge,
    BodyTooLarge,
    Timeout,
    RateLimited,
    NotFound,
    Other,
    Count
};

// What a request asked for, for its latency.
enum class Route { Answer, Report, Metrics, Dashboard, Other, Count };

// Upper bounds of the latency histogram's buckets, in seconds (and +Inf after them).
constexpr double kLatencyBuckets[] = {0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, 30};
constexpr size_t kLatencyBucketCount = sizeof kLatencyBuckets / sizeof kLatencyBuckets[0];

struct Metrics {
    std::atomic<uint64_t> requests{0};
    std::atomic<uint64_t> answers{0};           // configuration answers sent
    std::atomic<uint64_t> reports[kReportKindCount] = {};  // reports stored, per kind
    std::atomic<uint64_t> refused[static_cast<size_t>(Refusal::Count)] = {};
    std::atomic<uint64_t> storeFailures{0};     // reports not stored (the connection was dropped)
    std::atomic<uint64_t> sessionsDropped{0};   // session rows not queued (writer full) or not stored
    std::atomic<uint64_t> releasesReloads{0};
    std::atomic<uint64_t> releasesRefused{0};

    struct Latency {
        std::atomic<uint64_t> buckets[kLatencyBucketCount + 1] = {};  // the last: above every bound
        std::atomic<uint64_t> sumMicroseconds{0};
    };
    Latency latency[static_cast<size_t>(Route::Count)];

    void Refuse(Refusal why) { refused[static_cast<size_t>(why)].fetch_add(1, std::memory_order_relaxed); }
    void Time(Route route, double milliseconds);
    std::string Render() const;
};

const char* RefusalName(Refusal why);
const char* RouteName(Route route);

// A gauge's HELP and TYPE lines.
void AppendGaugeHead(std::string& out, const char* name, const char* help);
// A label value as the text format writes it: backslash, double quote and line feed escaped.
std::string LabelValue(const std::string& text);

}  // namespace http
