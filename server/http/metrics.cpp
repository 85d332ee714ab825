// The Prometheus text rendering of the counters.
#include "http/metrics.h"

namespace http {

const char* RefusalName(Refusal why) {
    switch (why) {
        case Refusal::Malformed: return "malformed";
        case Refusal::UnreadableReport: return "unreadable_report";
        case Refusal::TooLong: return "uri_too_long";
        case Refusal::HeadersTooLarge: return "headers_too_large";
        case Refusal::RateLimited: return "rate_limited";
        case Refusal::NotFound: return "not_found";
        default: return "other";
    }
}

namespace {
void Counter(std::string& out, const char* name, const char* help) {
    out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " counter\n";
}
void Gauge(std::string& out, const char* name, const char* help) {
    out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " gauge\n";
}
std::string Value(const std::atomic<uint64_t>& value) { return std::to_string(value.load(std::memory_order_relaxed)); }
std::string Value(const std::atomic<int64_t>& value) { return std::to_string(value.load(std::memory_order_relaxed)); }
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
    Counter(out, "stub_sessions_dropped_total", "Answered sessions whose row could not be queued.");
    out += "stub_sessions_dropped_total " + Value(sessionsDropped) + "\n";
    Counter(out, "stub_releases_reloads_total", "Releases file loads, by outcome.");
    out += "stub_releases_reloads_total{result=\"ok\"} " + Value(releasesReloads) + "\n";
    out += "stub_releases_reloads_total{result=\"refused\"} " + Value(releasesRefused) + "\n";
    Counter(out, "stub_tls_handshake_failures_total", "TLS handshakes that failed or did not finish in time.");
    out += "stub_tls_handshake_failures_total " + Value(tlsFailures) + "\n";
    Counter(out, "stub_connections_capped_total", "Connections closed at the per-address connection cap.");
    out += "stub_connections_capped_total " + Value(connectionsCapped) + "\n";
    Gauge(out, "stub_open_connections", "Connections open now.");
    out += "stub_open_connections " + Value(openConnections) + "\n";
    if (certificateExpiry.load() != 0) {
        Gauge(out, "stub_tls_certificate_expiry_seconds", "When the TLS certificate in use expires, Unix time.");
        out += "stub_tls_certificate_expiry_seconds " + Value(certificateExpiry) + "\n";
    }
    return out;
}

}  // namespace http
