// Linux backend of posted notifications: one process-wide queue, drained on the main thread.
// A single FIFO keeps every sender's order; an eventfd mirrors "queue not empty" for poll loops.
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "platform/platform.h"
#include "platform/posted_queue.h"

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

}  // namespace platform
