// The benchmark's copy of the program with one addition: each progress message the window handles
// is told to the benchmark as one byte ('p') on descriptor 3, each paint as 'w'. The program as
// shipped has no such hook; this copy only counts what the window does.
#include <unistd.h>

#include "app/app.h"
#include "common/notifications.h"
#include "toolkit/toolkit.h"

int main() {
    tk::SetMessageHook([](const tk::Message& message) {
        const char mark = message.message == UWM_PROGRESS ? 'p' : message.message == WM_PAINT ? 'w' : 0;
        if (mark != 0) {
            [[maybe_unused]] const ssize_t n = write(3, &mark, 1);
        }
    });
    return ProgramMain();
}
