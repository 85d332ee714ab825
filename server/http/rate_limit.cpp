// Token buckets in a fixed table.
#include "http/rate_limit.h"

#include <algorithm>
#include <cstring>
#include <functional>

namespace http {

namespace {
// Limits requests per address with token buckets in a fixed number of slots, so memory does not
// grow with the number of addresses; slots share 64 locks by index.
constexpr size_t kStripes = 64;
}

RateLimiter::RateLimiter(double perSecond, double burst, size_t slots)
    : m_perSecond(perSecond), m_burst(std::max(burst, 1.0)),
      m_slots((std::max<size_t>(slots, kWays) + kWays - 1) / kWays * kWays), m_locks(new std::mutex[kStripes]) {}

double RateLimiter::Refilled(const Slot& slot, int64_t nowMs) const {
    const double elapsed = static_cast<double>(std::max<int64_t>(nowMs - slot.lastMs, 0)) / 1000.0;
    return std::min(m_burst, slot.tokens + elapsed * m_perSecond);
}

bool RateLimiter::Allow(const std::string& address, int64_t nowMs) {
    if (m_perSecond <= 0) return true;
    // Longer than any address: its tail is what tells such texts apart.
    const std::string key = address.size() > kMaxAddress ? address.substr(address.size() - kMaxAddress) : address;
    const size_t length = std::max<size_t>(key.size(), 1);
    const size_t groups = m_slots.size() / kWays;
    const size_t group = std::hash<std::string>()(key) % groups;
    std::lock_guard<std::mutex> lock(m_locks[group % kStripes]);
    Slot* const first = &m_slots[group * kWays];
    Slot* found = nullptr;
    Slot* spare = nullptr;
    double spareTokens = -1;
    for (size_t i = 0; i < kWays && found == nullptr; ++i) {
        Slot& slot = first[i];
        if (slot.length == length && std::memcmp(slot.address, key.data(), key.size()) == 0) {
            found = &slot;
        } else {
            const double tokens = slot.length == 0 ? m_burst + 1 : Refilled(slot, nowMs);
            if (tokens > spareTokens) {
                spare = &slot;
                spareTokens = tokens;
            }
        }
    }
    if (found == nullptr) {
        // The address whose budget is taken over loses the least: at a full bucket, nothing.
        found = spare;
        std::memset(found->address, 0, sizeof found->address);
        std::memcpy(found->address, key.data(), key.size());
        found->length = static_cast<uint8_t>(length);
        found->tokens = m_burst;
        found->lastMs = nowMs;
    }
    found->tokens = Refilled(*found, nowMs);
    found->lastMs = nowMs;
    if (found->tokens < 1.0) return false;
    found->tokens -= 1.0;
    return true;
}

}  // namespace http
