// Start-up and lifetime: one copy per session, the platform start-ups, the main window centred
// on the nearest work area, and the message loop. Every end of the process has exit code 0.
#include "app/app.h"

#include <memory>

#include "platform/platform.h"
#include "ui/main_dlg.h"
#include "toolkit/toolkit.h"

int RunMainDialog(int showCommand) {
    tk::MessageLoop loop;
    g_appModule.AddMessageLoop(&loop);
    int result = 0;
    auto dialog = std::make_unique<CMainDlg>();
    if (dialog->Create() != nullptr) {
        tk::CenterWindow(dialog->m_hWnd);
        tk::ShowWindow(dialog->m_hWnd, showCommand);
        result = loop.Run();
    }
    g_appModule.RemoveMessageLoop();
    dialog.reset();
    return result;
}

int ProgramMain() {
    // Another copy runs in this session: nothing is shown and it is not disturbed.
    if (!platform::AcquireSingleInstance()) return 0;
    if (!tk::Initialize()) {
        // Without a display there is no window to create, which ends the program like a failed creation.
        platform::DebugOutput("no display for the window");
        return 0;
    }
    g_appModule.Init();
    const int result = RunMainDialog(SW_SHOWDEFAULT);
    g_appModule.Term();
    tk::Shutdown();
    return result;
}
