// Counters for /metrics, in the Prometheus text format.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "protocol/report_kinds.h"

namespace http {

enum class Refusal { Malformed, UnreadableReport, TooLong, HeadersTooLarge, RateLimited, NotFound, Other, Count };

struct Metrics {
    std::atomic<uint64_t> requests{0};
    std::atomic<uint64_t> answers{0};           // configuration answers sent
    std::atomic<uint64_t> reports[kReportKindCount] = {};  // reports stored, per kind
    std::atomic<uint64_t> refused[static_cast<size_t>(Refusal::Count)] = {};
    std::atomic<uint64_t> storeFailures{0};     // reports not stored (the connection was dropped)
    std::atomic<uint64_t> sessionsDropped{0};   // session rows not queued (writer full)
    std::atomic<uint64_t> releasesReloads{0};
    std::atomic<uint64_t> releasesRefused{0};
    std::atomic<uint64_t> tlsFailures{0};        // handshakes that failed or ran out of time
    std::atomic<uint64_t> connectionsCapped{0};  // closed at the per-address connection cap
    std::atomic<int64_t> openConnections{0};
    std::atomic<int64_t> certificateExpiry{0};   // the TLS certificate's notAfter, Unix seconds; 0: none

    void Refuse(Refusal why) { refused[static_cast<size_t>(why)].fetch_add(1, std::memory_order_relaxed); }
    std::string Render() const;
};

const char* RefusalName(Refusal why);

}  // namespace http
