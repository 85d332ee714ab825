// Posted notifications on Win32: the window is the HWND, and the system's own message queue
// keeps each sender's order.
#include <windows.h>

#include "platform/platform.h"

namespace platform {

bool Post(Window window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    // A record in lParam is the receiver's from here on; a failed post loses it, which the
    // callers accept (the window is gone by then).
    return PostMessageW(static_cast<HWND>(window), message, static_cast<WPARAM>(wParam),
                        static_cast<LPARAM>(lParam)) != 0;
}

}  // namespace platform
