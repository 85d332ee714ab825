// GoogleTest's Notification for the win32 thread model, whose C++ runtime has no std::mutex or
// std::condition_variable. GoogleTest uses it only to hold its own helper threads at their
// start, which none of these tests makes, so a spinning wait is enough.
#pragma once

#include <atomic>

namespace testing {
namespace internal {

class Notification {
public:
    Notification() = default;
    Notification(const Notification&) = delete;
    Notification& operator=(const Notification&) = delete;
    void Notify() { m_notified.store(true); }
    void WaitForNotification() {
        while (!m_notified.load()) {
        }
    }

private:
    std::atomic<bool> m_notified{false};
};

}  // namespace internal
}  // namespace testing
