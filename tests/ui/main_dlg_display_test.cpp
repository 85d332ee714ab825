// CMainDlg's window on the X display, for what only a real display shows: the undecorated
// window where the window system puts it, the texts in their fonts, mapping after hiding and
// showing, a drag with real input, and the window manager's close.
#include "ui/main_dlg.h"

#include <gtest/gtest.h>

#include <memory>

#include "common/notifications.h"
#include "toolkit/display_test_support.h"
#include "toolkit/hosts/gtk/gtk_host.h"
#include "ui/main_dlg_fixture.h"

namespace {

using namespace maintest;

TEST_F(MainWindow, IsAnUndecoratedWindowCentredOnTheWorkAreaWithItsTextsInTheirFonts) {
    EXPECT_EQ(window.Width(), 566);
    EXPECT_EQ(window.Height(), 296);
    tk::Rect work;
    ASSERT_TRUE(tk::GetWorkAreaNearest(dialog->m_hWnd, work));
    // Worked out from the rectangle the window system reported, so the check is on where the
    // window really is, not on where it was asked to be.
    const tk::Point centred = tk::CenteredPosition(window, work);
    EXPECT_EQ(window.left, centred.x);
    EXPECT_EQ(window.top, centred.y);
    EXPECT_EQ(uitest::XWindowDecorations(dialog->m_hWnd), 0);

    // The status line in black on white at about 17 pixels.
    const uitest::Shot shot = uitest::Grab(window);
    ExpectBar(shot, 0);
    EXPECT_GT(Inked(shot, kStatusRect), 200);
    // A range and not one number, because the inked rows depend on the glyphs drawn and the font
    // found, not just on the font's height.
    const int height = InkHeight(shot, kStatusRect);
    EXPECT_GE(height, 12);
    EXPECT_LE(height, 20);

    auto* fatal = new DownloadEvent;
    fatal->errorCode = 23;
    PostAndSettle(UWM_FATAL_ERROR, reinterpret_cast<intptr_t>(fatal));
    const uitest::Shot error = uitest::Grab(window);
    EXPECT_GT(Inked(error, kErrorRect), 300) << "the error line is drawn";
    const int errorHeight = InkHeight(error, kErrorRect);
    EXPECT_GE(errorHeight, 15) << "the 15-point error font";
    EXPECT_LE(errorHeight, 24);
}

TEST_F(MainWindow, HiddenAndShownAgainAtTheSamePlace) {
    // An lParam of 0 hides the window and 5 shows it. The display follows in its own time, so each
    // change is waited for before the next is asked for.
    PostAndSettle(UWM_SHOW_MAIN, 0);
    ASSERT_TRUE(uitest::PumpUntil([this] { return !uitest::SystemWindowShown(dialog->m_hWnd); }));
    PostAndSettle(UWM_SHOW_MAIN, 5);
    ASSERT_TRUE(uitest::PumpUntil([this] { return uitest::SystemWindowShown(dialog->m_hWnd); }));
    ASSERT_TRUE(uitest::Settle());
    tk::Rect again;
    ASSERT_TRUE(uitest::SystemWindowRect(dialog->m_hWnd, again));
    EXPECT_EQ(again, window);
    ExpectBar(uitest::Grab(again), 0);
}

TEST_F(MainWindow, PressAndMoveWithRealInputDragsTheWindow) {
    tk::Rect start;
    ASSERT_TRUE(uitest::SystemWindowRect(dialog->m_hWnd, start));
    const tk::Point from = uitest::ScreenPoint(dialog->m_hWnd, 100, 50);
    uitest::MovePointer(from);
    uitest::PressButton(true);
    // The drag starts when the dialog has the capture. Moving earlier could let the moves arrive
    // before it has begun.
    ASSERT_TRUE(uitest::PumpUntil([&] { return tk::GetCapture() == dialog->m_hWnd; }));
    uitest::MovePointer(tk::Point{from.x + 20, from.y + 12});
    // Both moves are measured from the press, so the window ends 40 to the right. Adding up the
    // travel of each move would give 20 + 40 = 60.
    uitest::MovePointer(tk::Point{from.x + 40, from.y + 25});
    const tk::Rect moved{start.left + 40, start.top + 25, start.right + 40, start.bottom + 25};
    ASSERT_TRUE(uitest::PumpUntil([&] {
        tk::Rect now;
        return uitest::SystemWindowRect(dialog->m_hWnd, now) && now == moved;
    }));
    uitest::PressButton(false);
    ASSERT_TRUE(uitest::PumpUntil([&] { return tk::GetCapture() == nullptr; }));
    ASSERT_TRUE(uitest::Settle());
    tk::Rect end;
    ASSERT_TRUE(uitest::SystemWindowRect(dialog->m_hWnd, end));
    EXPECT_EQ(end, moved);
    tk::Rect toolkit;
    tk::GetWindowRect(dialog->m_hWnd, toolkit);
    // The toolkit's own record of the position has to agree with the display's after the drag.
    EXPECT_EQ(toolkit, end);
}

TEST_F(MainWindow, WindowManagerCloseLeavesTheWindowOpen) {
    int commands = 0;
    // The hook counts in a local variable. TearDown clears the hook before it destroys the dialog,
    // so messages sent during destruction do not reach it.
    tk::SetMessageHook([&](const tk::Message& m) {
        if (m.window == dialog->m_hWnd && m.message == WM_COMMAND) ++commands;
    });
    gtk_window_close(tk::gtk::GtkWindowOf(dialog->m_hWnd));
    // The close request arrives at the dialog as one command. The window must outlive it, which
    // the checks after settling show.
    ASSERT_TRUE(uitest::PumpUntil([&] { return commands == 1; }));
    ASSERT_TRUE(uitest::Settle());
    EXPECT_TRUE(tk::IsWindow(dialog->m_hWnd));
    EXPECT_TRUE(uitest::SystemWindowShown(dialog->m_hWnd));
    ExpectBar(uitest::Grab(window), 0);
}

}  // namespace
