// Ends a process whose success report reached no endpoint: after the installer has run, the
// window is hidden and UWM_EXIT_APP would never come.
#pragma once

#include <cstdint>

// How long a success report may take, from its first attempt, before the process ends anyway.
constexpr uint32_t kSuccessExitDeadlineMs = 30000;

// Starts a detached timer thread that ends the process with exit code 0 at the deadline.
// Arming twice keeps the earlier deadline. The report queue arms it as the success report's
// first attempt starts.
void ArmSuccessWatchdog();
// The deadline in force: kSuccessExitDeadlineMs, or the tests' shorter one.
uint32_t SuccessExitDeadlineMs();
