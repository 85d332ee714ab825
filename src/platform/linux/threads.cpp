// Threads on Linux: detached std::threads, counted while they run so that tests can wait for
// them; and sleeping.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/platform.h"

#ifndef STUB_NO_TEST_SEAMS
#include "common/test_seams.h"
#endif

namespace platform {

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
