// The report queue and the standard-output writer: each a list of work and one detached thread
// that ends when told to by the tests (the program never stops them; they end with the process).
#include "controller/report_queue.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

#include "controller/success_watchdog.h"
#include "protocol/config.h"
#include "protocol/report.h"
#include "transfer/http_client.h"

// A success report that the first two endpoints hold for their whole attempt still reaches the third.
static_assert(3 * kReportTimeoutSeconds * 1000 < kSuccessExitDeadlineMs, "reports must fit inside the watchdog");

namespace {

template <typename Item>
struct WorkList {
    std::mutex lock;
    std::condition_variable changed;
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
    std::unique_lock<std::mutex> guard(list.lock);
    list.changed.wait(guard, [&list] { return !list.items.empty() || list.stopping; });
    if (list.items.empty()) {
        list.running = false;
        list.changed.notify_all();
        return false;
    }
    item = std::move(list.items.front());
    list.items.pop_front();
    return true;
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
        std::lock_guard<std::mutex> guard(output.list.lock);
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
    std::unique_lock<std::mutex> guard(list.lock);
    list.stopping = true;
    list.changed.notify_all();
    list.changed.wait(guard, [&list] { return !list.running; });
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
    std::lock_guard<std::mutex> guard(reports.lock);
    reports.items.push_back(std::move(request));
    StartIfIdle(reports, ReportQueueThreadProc);
    reports.changed.notify_all();
}

void QueueStandardOutput(std::string text) {
    Output& output = PendingOutput();
    std::lock_guard<std::mutex> guard(output.list.lock);
    if (text.empty() || output.pendingBytes + text.size() > kMaxPendingOutputBytes) return;
    output.pendingBytes += text.size();
    output.list.items.push_back(std::move(text));
    StartIfIdle(output.list, OutputThreadProc);
    output.list.changed.notify_all();
}

void StopReportQueueForTesting() {
    StopAndWait(Reports());
    StopAndWait(PendingOutput().list);
}
