// The per-address request budget: addresses that meet in its table keep budgets of their own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/rate_limit.h"

namespace {

// A table of 8 slots: every address lands in the same few, as thousands do in the full table.
TEST(RateLimiter, AddressesThatMeetInTheTableKeepTheirOwnBudgets) {
    http::RateLimiter limiter(1, 3, 8);
    const std::vector<std::string> addresses = {"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4",
                                                "10.1.2.3",  "::1",       "fe80::1",   "192.0.2.200"};
    int64_t now = 1000;
    // Taken in turns, so that any two sharing a slot would undo each other's count.
    for (int round = 0; round < 3; ++round)
        for (const std::string& a : addresses) EXPECT_TRUE(limiter.Allow(a, now)) << a << " round " << round;
    for (const std::string& a : addresses) EXPECT_FALSE(limiter.Allow(a, now)) << a << " is over its burst";
    now += 1000;
    for (const std::string& a : addresses) EXPECT_TRUE(limiter.Allow(a, now)) << a << " got one back";
    for (const std::string& a : addresses) EXPECT_FALSE(limiter.Allow(a, now)) << a << " and only one";
}

TEST(RateLimiter, AFloodOfNewAddressesDoesNotRefillOneThatSpentItsBudget) {
    http::RateLimiter limiter(1, 3, 8);
    const int64_t now = 5000;
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(limiter.Allow("127.0.0.9", now));
    for (int i = 0; i < 200; ++i) EXPECT_TRUE(limiter.Allow("10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250), now));
    EXPECT_FALSE(limiter.Allow("127.0.0.9", now));
    EXPECT_TRUE(http::RateLimiter(0, 1, 8).Allow("127.0.0.9", now)) << "rate 0: no limit";
}

}  // namespace
