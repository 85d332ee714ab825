// The report queue: failure reports in a list served by up to kFailureReportThreads threads,
// each success report on a thread of its own, and the standard-output writer. Every thread is
// detached and ends when its work is done; the program never waits for one.
#include "controller/report_queue.h"

#ifndef STUB_NO_TEST_SEAMS
#include "common/test_seams.h"
#endif

#include <algorithm>
#include <chrono>
#include <deque>
#include <memory>
#include <utility>

#include "controller/endpoints.h"
#include "controller/success_watchdog.h"
#include "platform/platform.h"
#include "protocol/report.h"
#include "transfer/http_client.h"

// A success report that the first two endpoints hold for their whole attempt still reaches the third.
static_assert(3 * kReportTimeoutSeconds * 1000 < kSuccessExitDeadlineMs, "reports must fit inside the watchdog");

namespace {

using Clock = std::chrono::steady_clock;

// Items wait here for one of at most `maxThreads` threads. A thread takes items under the lock
// until none is left, then ends; a producer starts another thread while fewer than
// `maxThreads` run. `idle` is signalled whenever the last thread ends; waiters check the state
// again under the lock, so a signal meant for another waiter costs only a round.
template <typename Item>
struct WorkList {
    explicit WorkList(int threads) : maxThreads(threads) {}
    platform::Mutex lock;
    platform::Event idle;
    std::deque<Item> items;
    int running = 0;
    const int maxThreads;
};

// Never destroyed: a thread may still use them while the process ends.
WorkList<ReportRequest>& FailureReports() {
    static auto* reports = new WorkList<ReportRequest>(kFailureReportThreads);
    return *reports;
}

// Success reports still being sent (in the program at most one).
WorkList<int>& SuccessReports() {
    static auto* reports = new WorkList<int>(0);
    return *reports;
}

struct Output {
    WorkList<std::string> list{1};
    size_t pendingBytes = 0;
};

Output& PendingOutput() {
    static auto* output = new Output;
    return *output;
}

bool IsSuccess(int32_t code) {
    return code == static_cast<int32_t>(UWM_DOWNLOAD_SUCCESS) || code == static_cast<int32_t>(UWM_LOCAL_SUCCESS);
}

// Each endpoint in order until one takes the report.
bool Send(const ReportRequest& request) {
    for (const UrlEntry& server : g_servers) {
        if (PerformReport(BuildReportUrl(server.url, request.query)) == 0) return true;
    }
    return false;
}

// Takes the next item, or ends the calling thread's turn (false) when none is left.
template <typename Item>
bool Next(WorkList<Item>& list, Item& item) {
    platform::LockGuard guard(list.lock);
    if (!list.items.empty()) {
        item = std::move(list.items.front());
        list.items.pop_front();
        return true;
    }
    if (--list.running == 0) list.idle.Signal();
    return false;
}

// True once no item waits and no thread runs; false at `until`.
template <typename Item>
bool WaitUntilIdle(WorkList<Item>& list, Clock::time_point until) {
    for (;;) {
        {
            platform::LockGuard guard(list.lock);
            if (list.items.empty() && list.running == 0) return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0) return false;
        list.idle.Wait(static_cast<int>(std::min<long long>(left, 100)));
    }
}

unsigned FailureReportThreadProc(void*) {
    ReportRequest request;
    while (Next(FailureReports(), request)) DeliverReport(request);
    return 0;
}

unsigned SuccessReportThreadProc(void* argument) {
    const std::unique_ptr<ReportRequest> request(static_cast<ReportRequest*>(argument));
    // The watchdog's time is this report's: nothing queued before it has used any of it.
    const Clock::time_point firstAttempt = Clock::now();
    ArmSuccessWatchdog();
    if (Send(*request)) {
        // Failure reports still under way get the rest of the watchdog's time; ending now
        // would lose them.
        WaitUntilIdle(FailureReports(), firstAttempt + std::chrono::milliseconds(SuccessExitDeadlineMs()));
        platform::Post(request->window, UWM_EXIT_APP, 0, 0);
    }
    WorkList<int>& successes = SuccessReports();
    platform::LockGuard guard(successes.lock);
    if (--successes.running == 0) successes.idle.Signal();
    return 0;
}

unsigned OutputThreadProc(void*) {
    Output& output = PendingOutput();
    std::string text;
    while (Next(output.list, text)) {
        platform::WriteStandardOutput(text);
        platform::LockGuard guard(output.list.lock);
        output.pendingBytes -= text.size();
    }
    return 0;
}

// Called with the list's lock held, after an item was added.
template <typename Item>
void StartIfRoom(WorkList<Item>& list, platform::ThreadProc proc) {
    if (list.running < list.maxThreads && platform::StartThread(proc, nullptr)) ++list.running;
}

}  // namespace

bool DeliverReport(const ReportRequest& request) {
    if (!Send(request)) return false;
    // A delivered success report is what lets the process end.
    if (IsSuccess(request.code)) platform::Post(request.window, UWM_EXIT_APP, 0, 0);
    return true;
}

void QueueReport(ReportRequest request) {
    if (IsSuccess(request.code)) {
        WorkList<int>& successes = SuccessReports();
        platform::LockGuard guard(successes.lock);
        auto* record = new ReportRequest(std::move(request));
        // Hereafter the record belongs to the report's thread.
        if (platform::StartThread(SuccessReportThreadProc, record)) {
            ++successes.running;
            return;
        }
        // No thread of its own: it goes first in the list, and the watchdog still ends the process.
        request = std::move(*record);
        delete record;
        ArmSuccessWatchdog();
    }
    WorkList<ReportRequest>& reports = FailureReports();
    platform::LockGuard guard(reports.lock);
    if (IsSuccess(request.code)) {
        reports.items.push_front(std::move(request));
    } else {
        reports.items.push_back(std::move(request));
    }
    StartIfRoom(reports, FailureReportThreadProc);
}

void QueueStandardOutput(std::string text) {
    Output& output = PendingOutput();
    platform::LockGuard guard(output.list.lock);
    if (text.empty() || output.pendingBytes + text.size() > kMaxPendingOutputBytes) return;
    output.pendingBytes += text.size();
    output.list.items.push_back(std::move(text));
    StartIfRoom(output.list, OutputThreadProc);
}

#ifndef STUB_NO_TEST_SEAMS  // a release build links no test seam
void StopReportQueueForTesting() {
    const Clock::time_point never = Clock::time_point::max();
    WaitUntilIdle(SuccessReports(), never);
    WaitUntilIdle(FailureReports(), never);
    WaitUntilIdle(PendingOutput().list, never);
}
#endif
