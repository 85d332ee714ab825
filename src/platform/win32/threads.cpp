// Detached threads through the C runtime, so its per-thread data is set up and freed, counted
// while they run so that tests can wait for them; and Sleep.
#include <windows.h>
#include <process.h>

#include <new>

#include "platform/platform.h"

#ifndef STUB_NO_TEST_SEAMS
#include "common/test_seams.h"
#endif

namespace platform {
namespace {

// Threads started and not yet returned.
volatile LONG g_liveThreads = 0;

struct ThreadStart {
    ThreadProc proc;
    void* argument;
};

// _beginthreadex wants a __stdcall routine; ThreadProc is a plain one (they differ on x86).
unsigned __stdcall RunThread(void* raw) {
    ThreadStart* start = static_cast<ThreadStart*>(raw);
    const ThreadProc proc = start->proc;
    void* argument = start->argument;
    delete start;
    const unsigned result = proc(argument);
    InterlockedDecrement(&g_liveThreads);
    return result;
}

}  // namespace

bool StartThread(ThreadProc proc, void* argument) {
    ThreadStart* start = new (std::nothrow) ThreadStart{proc, argument};
    if (start == nullptr) return false;
    InterlockedIncrement(&g_liveThreads);
    const uintptr_t handle = _beginthreadex(nullptr, 0, RunThread, start, 0, nullptr);
    if (handle == 0) {
        InterlockedDecrement(&g_liveThreads);
        delete start;  // the thread never ran: the argument is still the caller's
        return false;
    }
    // Hereafter the new thread owns `start` and the argument; nobody waits for it.
    CloseHandle(reinterpret_cast<HANDLE>(handle));
    return true;
}

#ifndef STUB_NO_TEST_SEAMS  // a release build links no test seam
bool WaitForThreadsForTesting(int timeoutMs) {
    // Polled: a test seam needs no wake-up, so the count stays a plain interlocked integer.
    const DWORD startTick = GetTickCount();
    while (InterlockedCompareExchange(&g_liveThreads, 0, 0) != 0) {
        if (GetTickCount() - startTick >= static_cast<DWORD>(timeoutMs)) return false;
        Sleep(5);
    }
    return true;
}
#endif

void SleepMs(uint32_t milliseconds) { Sleep(milliseconds); }

}  // namespace platform
