// Detached threads through the C runtime, so its per-thread data is set up and freed; and Sleep.
#include <windows.h>
#include <process.h>

#include <new>

#include "platform/platform.h"

namespace platform {
namespace {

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
    return proc(argument);
}

}  // namespace

bool StartThread(ThreadProc proc, void* argument) {
    ThreadStart* start = new (std::nothrow) ThreadStart{proc, argument};
    if (start == nullptr) return false;
    const uintptr_t handle = _beginthreadex(nullptr, 0, RunThread, start, 0, nullptr);
    if (handle == 0) {
        delete start;  // the thread never ran: the argument is still the caller's
        return false;
    }
    // Hereafter the new thread owns `start` and the argument; nobody waits for it.
    CloseHandle(reinterpret_cast<HANDLE>(handle));
    return true;
}

void SleepMs(uint32_t milliseconds) { Sleep(milliseconds); }

}  // namespace platform
