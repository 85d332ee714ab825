// Locks and events of the Linux backend, on the C++ runtime's own.
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>

#include "platform/platform.h"

namespace platform {
namespace {

// Builds the lock and the auto-reset event inside their owners' raw bytes: constructors place a
// runtime object in m_state, methods reach it through LockOf or EventOf, and destructors end it by
// hand. Signal and Wait meet on `set`, which is touched only under `lock`.
struct EventState {
    std::mutex lock;
    std::condition_variable changed;
    bool set = false;
};

static_assert(sizeof(std::recursive_mutex) <= kSyncStateBytes, "the runtime's lock fits the lock's state");
static_assert(sizeof(EventState) <= kSyncStateBytes, "the event fits its state");

// launder is needed because a pointer to the bytes does not by itself point to the object built in
// them.
std::recursive_mutex& LockOf(unsigned char* state) { return *std::launder(reinterpret_cast<std::recursive_mutex*>(state)); }
EventState& EventOf(unsigned char* state) { return *std::launder(reinterpret_cast<EventState*>(state)); }

}  // namespace

Mutex::Mutex() { new (m_state) std::recursive_mutex; }
Mutex::~Mutex() { LockOf(m_state).~recursive_mutex(); }
void Mutex::Lock() { LockOf(m_state).lock(); }
void Mutex::Unlock() { LockOf(m_state).unlock(); }

Event::Event() { new (m_state) EventState; }
Event::~Event() { EventOf(m_state).~EventState(); }

void Event::Signal() {
    EventState& e = EventOf(m_state);
    {
        std::lock_guard<std::mutex> guard(e.lock);
        e.set = true;
    }
    e.changed.notify_one();
}

bool Event::Wait(int timeoutMs) {
    EventState& e = EventOf(m_state);
    std::unique_lock<std::mutex> guard(e.lock);
    // Tested before sleeping, so an earlier Signal is not lost, and again after each wake-up, so a
    // spurious one does not count.
    const auto isSet = [&e] { return e.set; };
    if (timeoutMs < 0) {
        e.changed.wait(guard, isSet);
    } else if (!e.changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), isSet)) {
        return false;
    }
    // Cleared while still holding the lock, so two waiters cannot take one signal.
    e.set = false;  // auto-reset: this wait takes the signal
    return true;
}

uintptr_t CurrentThreadId() { return static_cast<uintptr_t>(gettid()); }

}  // namespace platform
