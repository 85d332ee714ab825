// Locks and events on what Windows XP has: critical sections and auto-reset event objects.
#include <windows.h>

#include <new>

#include "platform/platform.h"

namespace platform {
namespace {

static_assert(sizeof(CRITICAL_SECTION) <= kSyncStateBytes, "a critical section fits the lock's state");
static_assert(sizeof(HANDLE) <= kSyncStateBytes, "an event handle fits the event's state");

CRITICAL_SECTION* SectionOf(unsigned char* state) { return reinterpret_cast<CRITICAL_SECTION*>(state); }
HANDLE& HandleOf(unsigned char* state) { return *reinterpret_cast<HANDLE*>(state); }

}  // namespace

// InitializeCriticalSection cannot fail from XP on (it may raise only on Windows 2000).
Mutex::Mutex() { InitializeCriticalSection(new (m_state) CRITICAL_SECTION); }
Mutex::~Mutex() { DeleteCriticalSection(SectionOf(m_state)); }
void Mutex::Lock() { EnterCriticalSection(SectionOf(m_state)); }
void Mutex::Unlock() { LeaveCriticalSection(SectionOf(m_state)); }

// An event that cannot be made (no handles left) never signals: Wait then only times out, and
// a wait without limit returns at once rather than hang.
Event::Event() { new (m_state) HANDLE(CreateEventW(nullptr, FALSE, FALSE, nullptr)); }
Event::~Event() {
    if (HandleOf(m_state) != nullptr) CloseHandle(HandleOf(m_state));
}
void Event::Signal() {
    if (HandleOf(m_state) != nullptr) SetEvent(HandleOf(m_state));
}
bool Event::Wait(int timeoutMs) {
    HANDLE event = HandleOf(m_state);
    if (event == nullptr) {
        if (timeoutMs > 0) Sleep(static_cast<DWORD>(timeoutMs));
        return false;
    }
    const DWORD limit = timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs);
    return WaitForSingleObject(event, limit) == WAIT_OBJECT_0;
}

uintptr_t CurrentThreadId() { return GetCurrentThreadId(); }

}  // namespace platform
