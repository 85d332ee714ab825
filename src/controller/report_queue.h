// Event reports go out from one queue on one thread, in the order they were queued, so that a
// burst of failures cannot pile up threads and a slow endpoint holds up only the reports.
#pragma once

#include <cstdint>
#include <string>

#include "common/notifications.h"

// Sends one report now, on the calling thread: each configuration endpoint in order, whichever
// one the worker is on, until one takes it (a completed transfer with a status below 400).
// A delivered success report (UWM_DOWNLOAD_SUCCESS, UWM_LOCAL_SUCCESS) posts UWM_EXIT_APP to
// the request's window. True when delivered; an undelivered report is lost, never retried.
bool DeliverReport(const ReportRequest& request);

// Queues a report for the queue's thread (started on first use); never waits.
void QueueReport(ReportRequest request);

// Queues text for standard output, written by a thread of its own: a pipe nobody reads holds
// up neither the window nor the reports. Text beyond kMaxPendingOutputBytes waiting is dropped.
constexpr size_t kMaxPendingOutputBytes = 1024 * 1024;
void QueueStandardOutput(std::string text);
