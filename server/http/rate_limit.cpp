// Token buckets in a fixed table.
#include "http/rate_limit.h"

#include <algorithm>
#include <functional>

namespace http {

namespace {
// Limits requests per address with token buckets in a fixed number of slots, so memory does not
// grow with the number of addresses; slots share 64 locks by index.
constexpr size_t kStripes = 64;
}

// A burst below 1 would refuse every request, and zero slots would make the modulo in Allow divide
// by zero.
RateLimiter::RateLimiter(double perSecond, double burst, size_t slots)
    : m_perSecond(perSecond), m_burst(std::max(burst, 1.0)), m_slots(std::max<size_t>(slots, 1)),
      m_locks(new std::mutex[kStripes]) {}

bool RateLimiter::Allow(const std::string& address, int64_t nowMs) {
    if (m_perSecond <= 0) return true;
    uint64_t key = std::hash<std::string>()(address) | 1;  // never 0
    const size_t index = static_cast<size_t>(key % m_slots.size());
    std::lock_guard<std::mutex> lock(m_locks[index % kStripes]);
    Slot& slot = m_slots[index];
    if (slot.key != key) {
        slot.key = key;
        slot.tokens = m_burst;
        slot.lastMs = nowMs;
    }
    // At 50 per second, 100 ms add 5 tokens; a clock that steps back adds none.
    const double elapsed = static_cast<double>(std::max<int64_t>(nowMs - slot.lastMs, 0)) / 1000.0;
    slot.tokens = std::min(m_burst, slot.tokens + elapsed * m_perSecond);
    slot.lastMs = nowMs;
    if (slot.tokens < 1.0) return false;
    slot.tokens -= 1.0;
    return true;
}

}  // namespace http
