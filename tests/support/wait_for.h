// Polls a condition of another process or thread until it holds or the time is up.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace test_support {

// False when `condition` still does not hold after `timeoutMs`, a guard far beyond what the step takes.
inline bool WaitFor(const std::function<bool()>& condition, int timeoutMs, int pollMs = 50) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(pollMs));
    }
    return true;
}

// Without a time limit: a hang is ended by the test runner's timeout.
inline void WaitFor(const std::function<bool()>& condition) {
    while (!condition())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

}  // namespace test_support
