// Linux backend of posted notifications: one process-wide queue, drained on the main thread.
// A single FIFO keeps every sender's order; an eventfd mirrors "queue not empty" for poll loops.
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/platform.h"

#ifndef STUB_NO_TEST_SEAMS
#include "common/test_seams.h"
#endif

namespace platform {
namespace {

struct Queue {
    std::mutex lock;
    std::condition_variable ready;
    std::deque<PostedMessage> messages;
    int descriptor = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
};

Queue& TheQueue() {
    static Queue* queue = new Queue;  // never destroyed: posts may come while the process ends
    return *queue;
}

}  // namespace

bool Post(Window window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    if (window == nullptr) return false;
    Queue& q = TheQueue();
    {
        std::lock_guard<std::mutex> guard(q.lock);
        if (q.messages.empty() && q.descriptor >= 0) {
            uint64_t one = 1;
            [[maybe_unused]] ssize_t n = write(q.descriptor, &one, sizeof one);
        }
        q.messages.push_back(PostedMessage{window, message, wParam, lParam});
    }
    q.ready.notify_one();
    return true;
}

bool TakePosted(PostedMessage& out, int timeoutMs) {
    Queue& q = TheQueue();
    std::unique_lock<std::mutex> guard(q.lock);
    auto hasMessage = [&q] { return !q.messages.empty(); };
    if (timeoutMs < 0) {
        q.ready.wait(guard, hasMessage);
    } else if (!q.ready.wait_for(guard, std::chrono::milliseconds(timeoutMs), hasMessage)) {
        return false;
    }
    out = q.messages.front();
    q.messages.pop_front();
    if (q.messages.empty() && q.descriptor >= 0) {
        uint64_t value = 0;
        [[maybe_unused]] ssize_t n = read(q.descriptor, &value, sizeof value);
    }
    return true;
}

int PostedQueueDescriptor() { return TheQueue().descriptor; }

// Threads started and not yet returned, so that tests can wait for them.
struct LiveThreads {
    std::mutex lock;
    std::condition_variable ended;
    int count = 0;

    void Add(int n) {
        {
            std::lock_guard<std::mutex> guard(lock);
            count += n;
        }
        ended.notify_all();
    }
};

LiveThreads& TheLiveThreads() {
    static LiveThreads* live = new LiveThreads;  // never destroyed: detached threads outlive main
    return *live;
}

bool StartThread(ThreadProc proc, void* argument) {
    LiveThreads& live = TheLiveThreads();
    live.Add(1);
    try {
        std::thread([proc, argument, &live] {
            proc(argument);
            live.Add(-1);
        }).detach();
        return true;
    } catch (const std::system_error&) {
        live.Add(-1);
        return false;
    }
}

#ifndef STUB_NO_TEST_SEAMS  // a release build links no test seam
bool WaitForThreadsForTesting(int timeoutMs) {
    LiveThreads& live = TheLiveThreads();
    std::unique_lock<std::mutex> guard(live.lock);
    return live.ended.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&live] { return live.count == 0; });
}
#endif

void SleepMs(uint32_t milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

}  // namespace platform
