// Event reports go out from a queue: failure reports from a few threads, so that a burst of
// failures cannot pile up threads, and the success report on a thread of its own, so that it
// never waits behind them.
#pragma once

#include <cstdint>
#include <string>

#include "common/notifications.h"

// At most this many failure reports are in flight at once; the rest wait in the order queued.
// Each is taken by one thread and sent once. An endpoint that holds every attempt for its full
// time then delays a burst of failures by a fraction of what one thread would.
constexpr int kFailureReportThreads = 4;

// Sends one report now, on the calling thread: each configuration endpoint in order, whichever
// one the worker is on, until one takes it (a completed transfer with a status below 400).
// A delivered success report (UWM_DOWNLOAD_SUCCESS, UWM_LOCAL_SUCCESS) posts UWM_EXIT_APP to
// the request's window. True when delivered; an undelivered report is lost, never retried.
bool DeliverReport(const ReportRequest& request);

// Queues a report; never waits. A success report starts its first attempt at once, whatever
// is queued, and arms the success watchdog as it does, so the watchdog's time covers its
// attempts only. Once delivered, it lets the failure reports still queued or in flight finish
// (until the watchdog's deadline at the latest) before it posts UWM_EXIT_APP.
void QueueReport(ReportRequest request);

// Queues text for standard output, written by a thread of its own: a pipe nobody reads holds
// up neither the window nor the reports. Text beyond kMaxPendingOutputBytes waiting is dropped.
constexpr size_t kMaxPendingOutputBytes = 1024 * 1024;
void QueueStandardOutput(std::string text);
