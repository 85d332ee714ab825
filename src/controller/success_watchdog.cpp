// The success watchdog: a timer thread, so that a report stuck in a connection attempt cannot
// keep a hidden process alive.
#include "controller/success_watchdog.h"

#include <atomic>

#include "platform/platform.h"

namespace {

std::atomic<uint32_t> g_deadlineOverride{0};
std::atomic<bool> g_armed{false};

unsigned WatchdogThreadProc(void* argument) {
    platform::SleepMs(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(argument)));
    platform::ExitProcessNow(0);
}

}  // namespace

void ArmSuccessWatchdog() {
    if (g_armed.exchange(true)) return;
    const uint32_t override = g_deadlineOverride.load();
    const uintptr_t deadline = override != 0 ? override : kSuccessExitDeadlineMs;
    platform::StartThread(WatchdogThreadProc, reinterpret_cast<void*>(deadline));
}

#ifndef STUB_NO_TEST_SEAMS  // a release build links no test seam
void SetSuccessExitDeadlineForTesting(uint32_t milliseconds) {
    g_deadlineOverride = milliseconds;
    g_armed = false;
}
#endif
