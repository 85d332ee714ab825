// The Windows program's entry point: a GUI program with a wide-character entry. The command
// line is ignored; the show command reaches the window through SW_SHOWDEFAULT, which takes the
// one of the process's start-up information.
#include <windows.h>

#include "app/app.h"
#include "platform/platform.h"

int WINAPI wWinMain(HINSTANCE /*instance*/, HINSTANCE /*previous*/, PWSTR /*commandLine*/, int /*showCommand*/) {
    // Before anything loads a library by name: the program runs from a folder anyone can write to.
    platform::RestrictLibrarySearch();
    return ProgramMain();
}
