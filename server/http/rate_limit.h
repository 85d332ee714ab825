// Per-address request budget: a token bucket per client address in a table of fixed size, so a
// flood from one address or from many costs no memory beyond the table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace http {

class RateLimiter {
public:
    // `perSecond` requests a second on average, bursts up to `burst`; `slots` addresses tracked
    // at once. perSecond 0: no limit.
    RateLimiter(double perSecond, double burst, size_t slots = 16384);

    // True when the request may go on; `nowMs` is a steady clock in milliseconds.
    bool Allow(const std::string& address, int64_t nowMs);
    size_t Slots() const { return m_slots.size(); }

private:
    // Each slot holds one address, compared whole, so two addresses never share a budget. An
    // address looks for its slot among kWays neighbours; a new one takes a free slot there, else
    // the one whose bucket has refilled the most (a full bucket is the same as no entry).
    static constexpr size_t kWays = 8;
    static constexpr size_t kMaxAddress = 46;  // the longest IPv6 text
    struct Slot {
        char address[kMaxAddress + 1] = {};
        uint8_t length = 0;  // 0: free
        double tokens = 0;
        int64_t lastMs = 0;
    };
    double Refilled(const Slot& slot, int64_t nowMs) const;

    double m_perSecond, m_burst;
    std::vector<Slot> m_slots;  // groups of kWays, each under one lock
    std::unique_ptr<std::mutex[]> m_locks;
};

}  // namespace http
