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
    // at once (a new address takes over the slot its hash falls on). perSecond 0: no limit.
    RateLimiter(double perSecond, double burst, size_t slots = 16384);

    // True when the request may go on; `nowMs` is a steady clock in milliseconds.
    bool Allow(const std::string& address, int64_t nowMs);
    size_t Slots() const { return m_slots.size(); }

private:
    struct Slot {
        uint64_t key = 0;  // hash of the address, 0: free
        double tokens = 0;
        int64_t lastMs = 0;
    };
    double m_perSecond, m_burst;
    std::vector<Slot> m_slots;
    std::unique_ptr<std::mutex[]> m_locks;  // striped
};

}  // namespace http
