// The Prometheus text rendering of the counters.
#include "http/metrics.h"

#include <cstdio>

namespace http {

const char* RefusalName(Refusal why) {
    switch (why) {
        case Refusal::Malformed: return "malformed";
        case Refusal::UnreadableReport: return "unreadable_report";
        case Refusal::TooLong: return "uri_too_long";
        case Refusal::HeadersTooLarge: return "headers_too_large";
        case Refusal::BodyTooLarge: return "body_too_large";
        case Refusal::Timeout: return "timeout";
        case Refusal::RateLimited: return "rate_limited";
        case Refusal::NotFound: return "not_found";
        default: return "other";
    }
}

const char* RouteName(Route route) {
    switch (route) {
        case Route::Answer: return "answer";
        case Route::Report: return "report";
        case Route::Metrics: return "metrics";
        case Route::Dashboard: return "dashboard";
        default: return "other";
    }
}

void Metrics::Time(Route route, double milliseconds) {
    Latency& l = latency[static_cast<size_t>(route)];
    const double seconds = milliseconds / 1000.0;
    size_t bucket = 0;
    while (bucket < kLatencyBucketCount && seconds > kLatencyBuckets[bucket]) ++bucket;
    l.buckets[bucket].fetch_add(1, std::memory_order_relaxed);
    l.sumMicroseconds.fetch_add(static_cast<uint64_t>(milliseconds * 1000.0 + 0.5), std::memory_order_relaxed);
}

void AppendGaugeHead(std::string& out, const char* name, const char* help) {
    out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " gauge\n";
}

std::string LabelValue(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out;
}

namespace {
// The format wants HELP and TYPE ahead of a family's samples and once per name, so families with
// several labels call this before their loop, not inside it.
void Counter(std::string& out, const char* name, const char* help) {
    out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " counter\n";
}
// Relaxed order is enough because each counter is read on its own; figures in one output need not
// agree exactly with each other.
std::string Value(const std::atomic<uint64_t>& value) { return std::to_string(value.load(std::memory_order_relaxed)); }
}  // namespace

std::string Metrics::Render() const {
    std::string out;
    Counter(out, "stub_requests_total", "HTTP requests read.");
    out += "stub_requests_total " + Value(requests) + "\n";
    Counter(out, "stub_answers_total", "Configuration answers sent.");
    out += "stub_answers_total " + Value(answers) + "\n";
    Counter(out, "stub_reports_total", "Event reports stored, by kind.");
    for (size_t i = 0; i < kReportKindCount; ++i)
        out += std::string("stub_reports_total{kind=\"") + kReportKinds[i].name + "\"} " + Value(reports[i]) + "\n";
    Counter(out, "stub_refused_requests_total", "Requests refused, by cause.");
    for (size_t i = 0; i < static_cast<size_t>(Refusal::Count); ++i)
        out += std::string("stub_refused_requests_total{reason=\"") + RefusalName(static_cast<Refusal>(i)) + "\"} " +
               Value(refused[i]) + "\n";
    Counter(out, "stub_store_failures_total", "Reports that could not be stored (connection closed unanswered).");
    out += "stub_store_failures_total " + Value(storeFailures) + "\n";
    Counter(out, "stub_sessions_dropped_total", "Answered sessions whose row could not be queued or stored.");
    out += "stub_sessions_dropped_total " + Value(sessionsDropped) + "\n";
    Counter(out, "stub_releases_reloads_total", "Releases file loads, by outcome.");
    out += "stub_releases_reloads_total{result=\"ok\"} " + Value(releasesReloads) + "\n";
    out += "stub_releases_reloads_total{result=\"refused\"} " + Value(releasesRefused) + "\n";
    const char* histogram = "stub_request_duration_seconds";
    out += std::string("# HELP ") + histogram + " Time from a request read to its answer written, by route.\n# TYPE " +
           histogram + " histogram\n";
    for (size_t r = 0; r < static_cast<size_t>(Route::Count); ++r) {
        const Latency& l = latency[r];
        const std::string route = std::string("route=\"") + RouteName(static_cast<Route>(r)) + "\"";
        uint64_t below = 0;
        for (size_t b = 0; b <= kLatencyBucketCount; ++b) {
            below += l.buckets[b].load(std::memory_order_relaxed);
            char bound[32];
            if (b < kLatencyBucketCount)
                std::snprintf(bound, sizeof bound, "%g", kLatencyBuckets[b]);
            else
                std::snprintf(bound, sizeof bound, "+Inf");
            out += std::string(histogram) + "_bucket{" + route + ",le=\"" + bound + "\"} " + std::to_string(below) + "\n";
        }
        char sum[32];
        std::snprintf(sum, sizeof sum, "%.6f", static_cast<double>(l.sumMicroseconds.load(std::memory_order_relaxed)) / 1e6);
        out += std::string(histogram) + "_sum{" + route + "} " + sum + "\n";
        // The count is the +Inf bucket's, so that the two never disagree in one scrape.
        out += std::string(histogram) + "_count{" + route + "} " + std::to_string(below) + "\n";
    }
    return out;
}

}  // namespace http
