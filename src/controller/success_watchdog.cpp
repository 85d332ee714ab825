// The success watchdog: a timer thread, so that a report stuck in a connection attempt cannot
// keep a hidden process alive.
#include "controller/success_watchdog.h"

#ifndef STUB_NO_TEST_SEAMS
#include "common/test_seams.h"
#endif

#include <algorithm>
#include <atomic>
#include <chrono>

#include "platform/platform.h"

namespace {

std::atomic<uint32_t> g_deadlineOverride{0};
std::atomic<bool> g_armed{false};
std::atomic<uint32_t> g_generation{0};  // changed only by tests, to call off an armed watchdog

struct WatchdogRun {
    uint32_t deadlineMs;
    uint32_t generation;
};

unsigned WatchdogThreadProc(void* argument) {
    const WatchdogRun run = *static_cast<WatchdogRun*>(argument);
    delete static_cast<WatchdogRun*>(argument);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(run.deadlineMs);
    for (;;) {
        if (g_generation.load() != run.generation) return 0;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        platform::SleepMs(static_cast<uint32_t>(std::min<long long>(left.count(), 100)));
    }
    platform::ExitProcessNow(0);
}

}  // namespace

uint32_t SuccessExitDeadlineMs() {
    const uint32_t override = g_deadlineOverride.load();
    return override != 0 ? override : kSuccessExitDeadlineMs;
}

void ArmSuccessWatchdog() {
    if (g_armed.exchange(true)) return;
    auto* run = new WatchdogRun{SuccessExitDeadlineMs(), g_generation.load()};
    // Hereafter the record belongs to the watchdog thread.
    if (!platform::StartThread(WatchdogThreadProc, run)) delete run;
}

#ifndef STUB_NO_TEST_SEAMS  // a release build links no test seam
void SetSuccessExitDeadlineForTesting(uint32_t milliseconds) {
    g_deadlineOverride = milliseconds;
    ++g_generation;
    g_armed = false;
}
#endif
