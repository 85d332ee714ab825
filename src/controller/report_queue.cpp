// The report queue and the standard-output writer: each a list of work and one detached thread
// that ends when told to by the tests (the program never stops them; they end with the process).
#include "controller/report_queue.h"

#ifndef STUB_NO_TEST_SEAMS
#include "common/test_seams.h"
#endif

#include <deque>
#include <utility>

#include "controller/success_watchdog.h"
#include "platform/platform.h"
#include "protocol/config.h"
#include "protocol/report.h"
#include "transfer/http_client.h"

// A success report that the first two endpoints hold for their whole attempt still reaches the third.
static_assert(3 * kReportTimeoutSeconds * 1000 < kSuccessExitDeadlineMs, "reports must fit inside the watchdog");

namespace {

// One consumer thread at a time. Producers add under the lock and signal `wake`; the thread takes
// items under the lock and waits for `wake` only when it found none (a signal given meanwhile
// stays set, so none is lost). `ended` tells a stopping caller that the thread has finished.
template <typename Item>
struct WorkList {
    platform::Mutex lock;
    platform::Event wake;
    platform::Event ended;
    std::deque<Item> items;
    bool running = false;
    bool stopping = false;
};

// Never destroyed: a thread may still wait on them while the process ends.
WorkList<ReportRequest>& Reports() {
    static auto* reports = new WorkList<ReportRequest>;
    return *reports;
}

struct Output {
    WorkList<std::string> list;
    size_t pendingBytes = 0;
};

Output& PendingOutput() {
    static auto* output = new Output;
    return *output;
}

// Takes the next item, or ends the thread's turn (false) once it is told to stop and nothing is left.
template <typename Item>
bool Next(WorkList<Item>& list, Item& item) {
    for (;;) {
        {
            platform::LockGuard guard(list.lock);
            if (!list.items.empty()) {
                item = std::move(list.items.front());
                list.items.pop_front();
                return true;
            }
            if (list.stopping) {
                list.running = false;
                list.ended.Signal();
                return false;
            }
        }
        list.wake.Wait(-1);
    }
}

unsigned ReportQueueThreadProc(void*) {
    ReportRequest request;
    while (Next(Reports(), request)) DeliverReport(request);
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

// Called with the list's lock held.
template <typename Item>
void StartIfIdle(WorkList<Item>& list, platform::ThreadProc proc) {
    if (list.running) return;
    list.running = platform::StartThread(proc, nullptr);
}

template <typename Item>
void StopAndWait(WorkList<Item>& list) {
    {
        platform::LockGuard guard(list.lock);
        if (!list.running) return;
        list.stopping = true;
    }
    list.wake.Signal();
    list.ended.Wait(-1);
    platform::LockGuard guard(list.lock);
    list.stopping = false;
}

}  // namespace

bool DeliverReport(const ReportRequest& request) {
    for (const UrlEntry& server : g_servers) {
        if (PerformReport(BuildReportUrl(server.url, request.query)) != 0) continue;
        // A delivered success report is what lets the process end.
        if (request.code == static_cast<int32_t>(UWM_DOWNLOAD_SUCCESS) ||
            request.code == static_cast<int32_t>(UWM_LOCAL_SUCCESS)) {
            platform::Post(request.window, UWM_EXIT_APP, 0, 0);
        }
        return true;
    }
    return false;
}

void QueueReport(ReportRequest request) {
    WorkList<ReportRequest>& reports = Reports();
    {
        platform::LockGuard guard(reports.lock);
        reports.items.push_back(std::move(request));
        StartIfIdle(reports, ReportQueueThreadProc);
    }
    reports.wake.Signal();
}

void QueueStandardOutput(std::string text) {
    Output& output = PendingOutput();
    {
        platform::LockGuard guard(output.list.lock);
        if (text.empty() || output.pendingBytes + text.size() > kMaxPendingOutputBytes) return;
        output.pendingBytes += text.size();
        output.list.items.push_back(std::move(text));
        StartIfIdle(output.list, OutputThreadProc);
    }
    output.list.wake.Signal();
}

#ifndef STUB_NO_TEST_SEAMS  // a release build links no test seam
void StopReportQueueForTesting() {
    StopAndWait(Reports());
    StopAndWait(PendingOutput().list);
}
#endif
