// CMainDlg: its state arithmetic on its own, then its window on the null host, without a
// display: layout and pixels, the error view, progress de-duplication, dragging, minimising,
// the help page, and the close question keeping the window alive while notifications go on.
#include "ui/main_dlg.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "common/notifications.h"
#include "protocol/config.h"
#include "resource_ids.h"
#include "settings.h"
#include "support/temp_folder.h"
#include "toolkit/hosts/null/null_host.h"
#include "ui/main_dlg_fixture.h"
#include "toolkit/ui_test_support.h"

namespace {

using namespace maintest;

// The height is dpi * tenths / 720, rounded to the nearest pixel and negated, as an inch has 720
// tenths of a point. For 96 and 130 that is 17.33, giving -17; for 120 and 130 it is 21.67, giving
// -22, which plain truncation would miss.
TEST(MainDialogState, FontHeightsFollowTheScreensResolution) {
    struct Case {
        int dpi;
        int32_t tenths;
        int32_t height;
    } cases[] = {{96, 130, -17}, {96, 150, -20}, {120, 130, -22}, {120, 150, -25}, {144, 130, -26}, {144, 150, -30}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dpi << " dpi, " << c.tenths);
        EXPECT_EQ(FontHeightForTenths(c.dpi, c.tenths), c.height);
    }
}

TEST(MainDialogState, TextsCarryTheirNumbers) {
    EXPECT_EQ(ProgressText(5), L"下载中......已下载5%");
    EXPECT_EQ(ProgressText(100), L"下载中......已下载100%");
    EXPECT_EQ(ErrorText(23), L"下载发生错误,错误码23");
}

// The result is the window's corner plus the cursor's distance from the press: 357 + (440 - 400) =
// 397 and 364 + (325 - 300) = 389. In the last case 0 + (2 - 10) = -8 stands as it is, since
// positions off the screen are not clamped.
TEST(MainDialogState, DragMovesTheWindowByTheCursorsTravel) {
    struct Case {
        const char* name;
        tk::Point pressed;
        tk::Rect window;
        tk::Point cursor;
        tk::Point result;
    } cases[] = {
        {"no travel", {400, 300}, {357, 364, 923, 660}, {400, 300}, {357, 364}},
        {"right and down", {400, 300}, {357, 364, 923, 660}, {440, 325}, {397, 389}},
        {"left and up past the screen edge", {10, 10}, {0, 0, 566, 296}, {2, 1}, {-8, -9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const tk::Point p = DragPosition(c.pressed, c.window, c.cursor);
        EXPECT_EQ(p.x, c.result.x);
        EXPECT_EQ(p.y, c.result.y);
    }
}

TEST(MainDialogState, ProgressIsShownOnlyWhenItChangesAndZeroIsOnlyRemembered) {
    CMainDlg dialog;  // no window: the state alone
    struct Step {
        int32_t value;
        // The step from 6 to 0 is the telling one: the dialog remembers 0 but the bar stays at 6.
        // Only ResetProgress moves both back to 0.
        int32_t pos;
    } steps[] = {{0, 0}, {0, 0}, {5, 5}, {5, 5}, {6, 6}, {0, 6}, {7, 7}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.value);
        dialog.OnProgress(s.value);
        EXPECT_EQ(dialog.m_lastPercent, s.value);
        EXPECT_EQ(dialog.m_progress.m_pos, s.pos);
    }
    dialog.ResetProgress();
    EXPECT_EQ(dialog.m_lastPercent, 0);
    EXPECT_EQ(dialog.m_progress.m_pos, 0);
}

TEST_F(MainWindow, ControlsSitAtTheirPlacesWithTheirTexts) {
    // SetUp reads this text right after creating the window. By now the failed run has replaced it
    // with another.
    EXPECT_EQ(startingText, L"下载中......请稍候");
    EXPECT_EQ(window.Width(), 566);
    EXPECT_EQ(window.Height(), 296);
    tk::Rect work;
    ASSERT_TRUE(tk::GetWorkAreaNearest(dialog->m_hWnd, work));
    const tk::Point centred = tk::CenteredPosition(window, work);
    EXPECT_EQ(window.left, centred.x);
    EXPECT_EQ(window.top, centred.y);

    // The controls that can be looked up by id, in client coordinates. Hidden ones are listed too,
    // because they have their places from the start and the error view only shows them.
    struct Control {
        int id;
        tk::Rect rect;
        bool visible;
    } controls[] = {
        {IDC_CLOSE_GLYPH, {534, 16, 550, 32}, true}, {IDC_MIN_GLYPH, {510, 16, 526, 32}, true},
        {IDC_LOGO, {223, 214, 342, 241}, true},      {IDC_STATUS_TEXT, kStatusRect, true},
        {IDC_HELP_BUTTON, kHelpRect, false},          {IDC_CLOSE_BUTTON, kExitRect, false},
        {IDC_ERROR_TEXT, kErrorRect, false},
    };
    for (const Control& c : controls) {
        SCOPED_TRACE(c.id);
        const tk::Handle control = tk::GetDlgItem(dialog->m_hWnd, c.id);
        ASSERT_NE(control, nullptr);
        tk::Rect rect;
        ASSERT_TRUE(tk::GetWindowRect(control, rect));
        EXPECT_EQ(rect, OnScreen(c.rect));
        EXPECT_EQ(tk::IsWindowVisible(control), c.visible);
    }
    // The bar is checked through its own handle, apart from the table.
    tk::Rect bar;
    ASSERT_TRUE(tk::GetWindowRect(dialog->m_progress.m_hWnd, bar));
    EXPECT_EQ(bar, OnScreen(kBarRect));
    EXPECT_EQ(dialog->m_status, tk::GetDlgItem(dialog->m_hWnd, IDC_STATUS_TEXT));
    EXPECT_EQ(dialog->m_lastPercent, 0);
    EXPECT_EQ(g_serverIndex, 1) << "the only endpoint was tried";

    const uitest::Shot shot = uitest::Grab(window);
    ExpectBar(shot, 0);
    // Nothing but the controls draws on the white surface.
    const tk::Rect controlsOnScreen[] = {OnScreen({534, 16, 550, 32}), OnScreen({510, 16, 526, 32}),
                                         OnScreen({223, 214, 342, 241}), OnScreen(kStatusRect),
                                         OnScreen(kBarRect)};
    int stray = 0;
    // One pixel is left out on each side, which keeps the window's border out of the count. Stray
    // pixels are added up so that a fault gives one failure and not thousands.
    for (int32_t y = window.top + 1; y < window.bottom - 1; ++y) {
        for (int32_t x = window.left + 1; x < window.right - 1; ++x) {
            bool inControl = false;
            for (const tk::Rect& r : controlsOnScreen) inControl = inControl || r.Contains(tk::Point{x, y});
            if (!inControl && shot.At(x, y) != 0xFFFFFFu) ++stray;
        }
    }
    EXPECT_EQ(stray, 0);
    // These are lower limits: they show that something is drawn in each place without fixing the
    // exact shape.
    EXPECT_GT(Inked(shot, {534, 16, 550, 32}), 10);
    EXPECT_GT(Inked(shot, {510, 16, 526, 32}), 10);
    EXPECT_GT(Inked(shot, {223, 214, 342, 241}), 500);
    EXPECT_GT(Inked(shot, kStatusRect), 200) << "the status line is drawn";
}

// Two messages that must be ignored: a record with a code other than 23, and an lParam of 0, which
// is a null record. Comparing the whole window's pixels catches any visible reaction.
TEST_F(MainWindow, FatalErrorOtherThan23OrWithoutRecordChangesNothing) {
    const uitest::Shot before = uitest::Grab(window);
    auto* seven = new DownloadEvent;
    seven->errorCode = 7;
    PostAndSettle(UWM_FATAL_ERROR, reinterpret_cast<intptr_t>(seven));
    PostAndSettle(UWM_FATAL_ERROR, 0);
    EXPECT_EQ(uitest::Grab(window).pixels, before.pixels);
    EXPECT_TRUE(tk::IsWindowVisible(dialog->m_status));
    EXPECT_FALSE(tk::IsWindowVisible(dialog->m_error));
}

TEST_F(MainWindow, WriteErrorSwitchesToTheErrorView) {
    // Set on the bar itself, past the dialog, so the dialog's remembered percentage is still 0
    // when the error arrives.
    dialog->m_progress.SetPos(37);  // the bar must go whatever it showed
    auto* fatal = new DownloadEvent;
    fatal->errorCode = 23;
    PostAndSettle(UWM_FATAL_ERROR, reinterpret_cast<intptr_t>(fatal));
    EXPECT_FALSE(tk::IsWindowVisible(dialog->m_status));
    EXPECT_FALSE(tk::IsWindowVisible(dialog->m_progress.m_hWnd));
    EXPECT_TRUE(tk::IsWindowVisible(dialog->m_btnHelp.m_hWnd));
    EXPECT_TRUE(tk::IsWindowVisible(dialog->m_btnExit.m_hWnd));
    EXPECT_TRUE(tk::IsWindowVisible(dialog->m_error));
    EXPECT_EQ(tk::GetText(dialog->m_error), L"下载发生错误,错误码23");

    const uitest::Shot shot = uitest::Grab(window);
    // The error line's rectangle covers rows 130 to 170, so the strip above it, where the status
    // line was, and the one below it must be white.
    EXPECT_EQ(Inked(shot, {50, 90, 516, 130}), 0) << "the status line is gone";
    EXPECT_EQ(Inked(shot, {50, 170, 516, 180}), 0);
    // The error line's rectangle also covers the bar's rows 150 to 163, so most of the old bar
    // cannot be told from text by its ink.
    const tk::Rect barLeft{59, 150, 110, 163};  // left of the error text's glyphs
    EXPECT_EQ(Inked(shot, barLeft), 0) << "the bar is gone";
    ExpectFace(shot, kHelpRect, IDR_PNG_HELP_FACE);
    ExpectFace(shot, kExitRect, IDR_PNG_CLOSE_FACE);
    EXPECT_GT(Inked(shot, kErrorRect), 300) << "the error line is drawn";
    EXPECT_GT(Inked(shot, {223, 214, 342, 241}), 500) << "the logo stays";
    EXPECT_GT(Inked(shot, {534, 16, 550, 32}), 10) << "the close glyph stays";
}

TEST_F(MainWindow, ProgressDrawsOnlyChangesAndAgainAfterAReset) {
    int barPaints = 0;
    std::vector<std::wstring> texts;
    // Set through the fixture's member and not with SetMessageHook, because PostAndSettle installs
    // a hook of its own, calls this one from it and puts it back afterwards.
    hook = [&](const tk::Message& m) {
        if (m.window == dialog->m_progress.m_hWnd && m.message == WM_PAINT) ++barPaints;
        if (m.window == dialog->m_status && m.message == WM_SETTEXT) {
            // Copied while the message is being handled; the pointer in lParam need not stay valid
            // after that.
            texts.emplace_back(reinterpret_cast<const wchar_t*>(m.lParam));
        }
    };
    // Five messages but two changes. The zeros match the starting value and the second 5 repeats
    // the first, so only 5 and 6 are drawn.
    for (intptr_t value : {0, 0, 5, 5, 6}) PostAndSettle(UWM_PROGRESS, value);
    EXPECT_EQ(barPaints, 2);
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], L"下载中......已下载5%");
    EXPECT_EQ(texts[1], L"下载中......已下载6%");
    // Whole columns only: 448 * 6 / 100 is 26.88, cut to 26.
    ExpectBar(uitest::Grab(window), 448 * 6 / 100);

    // A failure resets the bar; the same value then draws again.
    dialog->ResetProgress();
    // Lets the repaint for the reset happen before the counters are cleared, or it would be
    // counted with the next one.
    ASSERT_TRUE(uitest::Settle());
    ExpectBar(uitest::Grab(window), 0);
    barPaints = 0;
    texts.clear();
    PostAndSettle(UWM_PROGRESS, 6);
    EXPECT_EQ(barPaints, 1);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], L"下载中......已下载6%");
    ExpectBar(uitest::Grab(window), 26);
}

// The status text and the logo are controls in front of the surface, yet a press on them drags the
// window. The bar keeps its press, and the window must then stay where it is.
TEST_F(MainWindow, PressAndMoveDragsFromTheSurfaceTextAndLogoButNotFromTheBar) {
    struct Case {
        const char* name;
        tk::Point press;  // client coordinates
        bool drags;
    } cases[] = {
        {"surface", {100, 50}, true},
        {"status text", {283, 100}, true},
        {"logo", {282, 227}, true},
        {"progress bar", {283, 156}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tk::Rect start;
        // Read anew for each case, since every drag leaves the window 40 further right and 25
        // further down.
        ASSERT_TRUE(uitest::SystemWindowRect(dialog->m_hWnd, start));
        const tk::Point from = uitest::ScreenPoint(dialog->m_hWnd, c.press.x, c.press.y);
        bool pressReachedBar = false;
        bool heldMoveReachedSurface = false;
        tk::SetMessageHook([&](const tk::Message& m) {
            if (m.window == dialog->m_progress.m_hWnd && m.message == WM_LBUTTONDOWN) pressReachedBar = true;
            if (m.window == dialog->m_hWnd && m.message == WM_MOUSEMOVE && (m.wParam & MK_LBUTTON) != 0) {
                heldMoveReachedSurface = true;
            }
        });
        uitest::MovePointer(from);
        uitest::PressButton(true);
        if (c.drags) {
            // Waits until the press has been taken before the pointer moves. A drag shows it by
            // the dialog holding the capture; on the bar there is no capture by the dialog to wait
            // for, so the hook reports the press.
            ASSERT_TRUE(uitest::PumpUntil([&] { return tk::GetCapture() == dialog->m_hWnd; }));
        } else {
            ASSERT_TRUE(uitest::PumpUntil([&] { return pressReachedBar; }));
        }
        uitest::MovePointer(tk::Point{from.x + 20, from.y + 12});
        uitest::MovePointer(tk::Point{from.x + 40, from.y + 25});
        // The whole travel from the press to the last move, not the sum of both moves.
        const tk::Rect moved{start.left + 40, start.top + 25, start.right + 40, start.bottom + 25};
        if (c.drags) {
            ASSERT_TRUE(uitest::PumpUntil([&] {
                tk::Rect now;
                return uitest::SystemWindowRect(dialog->m_hWnd, now) && now == moved;
            }));
        } else {
            // That nothing moves cannot be waited for. Instead this waits until the dialog has
            // been sent a move with the button held, so the comparison with start comes after its
            // chance to react.
            ASSERT_TRUE(uitest::PumpUntil([&] { return heldMoveReachedSurface; }));
        }
        uitest::PressButton(false);
        ASSERT_TRUE(uitest::PumpUntil([&] { return tk::GetCapture() == nullptr; }));
        ASSERT_TRUE(uitest::Settle());
        tk::SetMessageHook(nullptr);
        tk::Rect end;
        ASSERT_TRUE(uitest::SystemWindowRect(dialog->m_hWnd, end));
        EXPECT_EQ(end, c.drags ? moved : start);
        tk::Rect toolkit;
        tk::GetWindowRect(dialog->m_hWnd, toolkit);
        EXPECT_EQ(toolkit, end);
    }
}

TEST_F(MainWindow, HelpButtonOpensTheHelpPageAndLeavesTheWindowAsItIs) {
    // A stand-in browser on PATH records the address it is asked to open.
    test_support::TempDir bin("stub-help");
    const std::string seen = bin / "seen";
    { std::ofstream(bin / "xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$1\" > '" << seen << "'\n"; }
    // The search along PATH takes only files that may be executed. The stream that wrote the
    // script was a temporary and is closed by now.
    std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
    const char* path = getenv("PATH");
    const std::string savedPath = path ? path : "";
    // The folder goes in front, so that the script is found before any real xdg-open.
    setenv("PATH", (bin.path + ":" + savedPath).c_str(), 1);

    auto* fatal = new DownloadEvent;
    fatal->errorCode = 23;
    PostAndSettle(UWM_FATAL_ERROR, reinterpret_cast<intptr_t>(fatal));
    // Taken in the error view, after its repaint, as the help button is visible only there.
    const uitest::Shot before = uitest::Grab(window);
    tk::Post(dialog->m_hWnd, UWM_BUTTON_PRESSED, 1004, 0);
    const bool opened = uitest::PumpUntil([&] { return std::filesystem::exists(seen); });
    // Put back before the assertion, which would leave the test on failure and pass the changed
    // PATH on to the tests after it.
    setenv("PATH", savedPath.c_str(), 1);
    ASSERT_TRUE(opened);
    std::ifstream in(seen);
    std::string url;
    std::getline(in, url);
    EXPECT_EQ(url, STUB_HELP_URL);
    ASSERT_TRUE(uitest::Settle());
    EXPECT_TRUE(tk::IsWindowVisible(dialog->m_hWnd));
    EXPECT_TRUE(tk::IsWindowVisible(dialog->m_error));
    EXPECT_EQ(uitest::Grab(window).pixels, before.pixels) << "the window does not change";
}

TEST_F(MainWindow, MinimiseGlyphAsksForTheMinimisedState) {
    // The middle of the minimise glyph, so the press is well inside its 16 by 16 pixels.
    uitest::MovePointer(uitest::ScreenPoint(dialog->m_hWnd, 518, 24));
    uitest::PressButton(true);
    uitest::PressButton(false);
    tk::WindowPlacement placement;
    ASSERT_TRUE(uitest::PumpUntil([&] {
        return tk::GetWindowPlacement(dialog->m_hWnd, placement) && placement.showCmd == SW_SHOWMINIMIZED;
    }));
    // While minimised, the window still remembers the place it returns to.
    EXPECT_EQ(placement.normalPosition, window);
}

// Drives the close question from inside its loop: progress posted from another thread is shown
// while the question is open, then the question is answered with Esc (Cancel).
struct QuestionDriver {
    CMainDlg* dialog = nullptr;
    // 0 waits for the question to open, 1 waits for the posted progress to show in the status
    // line, and 2 means that the question has been answered.
    int state = 0;
    bool progressShownWhileOpen = false;
    std::thread worker;

    // Called on the turns of whichever loop is running, the question's included. Each call does at
    // most one step and returns, so it does not hold up the loop it depends on.
    void Step() {
        const bool open = tk::nullhost::QuestionOpen();
        if (state == 0 && open) {
            // The thread gets a copy of the window handle and does not touch the dialog object,
            // which belongs to the window's thread.
            worker = std::thread([window = dialog->m_hWnd] { tk::Post(window, UWM_PROGRESS, 0, 42); });
            state = 1;
        } else if (state == 1 && tk::GetText(dialog->m_status) == ProgressText(42)) {
            // Taken before Esc is tapped, when the text has just been seen, so it tells whether
            // the question was still open at that moment.
            progressShownWhileOpen = open;
            uitest::TapKey(VK_ESCAPE);
            state = 2;
        }
    }
};

TEST_F(MainWindow, CloseQuestionKeepsNotificationsGoingAndCancelChangesNothing) {
    QuestionDriver driver;
    driver.dialog = dialog.get();
    // Installed before the click, because the question's own loop may start as soon as the click
    // is handled and only the hook can answer it.
    tk::nullhost::SetTurnHook([&driver] { driver.Step(); });
    uitest::MovePointer(uitest::ScreenPoint(dialog->m_hWnd, 542, 24));
    uitest::PressButton(true);
    uitest::PressButton(false);
    const bool answered = uitest::PumpUntil([&] { return driver.state == 2 && !tk::nullhost::QuestionOpen(); });
    // The hook refers to the local driver, so it is removed before anything can leave the test.
    // The join also comes before the assertion: destroying a thread that is still joinable ends
    // the whole process.
    tk::nullhost::SetTurnHook(nullptr);
    if (driver.worker.joinable()) driver.worker.join();
    ASSERT_TRUE(answered);
    EXPECT_TRUE(driver.progressShownWhileOpen);
    ASSERT_TRUE(uitest::Settle());
    EXPECT_TRUE(tk::IsWindow(dialog->m_hWnd));
    EXPECT_TRUE(uitest::SystemWindowShown(dialog->m_hWnd));
    tk::Rect now;
    ASSERT_TRUE(uitest::SystemWindowRect(dialog->m_hWnd, now));
    EXPECT_EQ(now, window);
    // Cancel does not undo the progress that arrived meanwhile. The bar shows 448 * 42 / 100 = 188
    // columns.
    EXPECT_EQ(dialog->m_lastPercent, 42);
    ExpectBar(uitest::Grab(now), 448 * 42 / 100);
}

// The ways out end the process at once with exit code 0. Each runs in a fresh copy of this test
// process, which builds its own window first.
class MainWindowExit : public MainWindow {
protected:
    void SetUp() override {
        // The threadsafe style starts the test program again for the child instead of carrying on
        // from a plain fork, in which other threads would be missing. It has to be set before
        // EXPECT_EXIT runs.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        MainWindow::SetUp();
    }
};

TEST_F(MainWindowExit, DeliveredSuccessReportEndsTheProcess) {
    // The statement runs only in the child. If Send returned, the child would be reported as not
    // having died, so a pass means that the message itself ended the process.
    EXPECT_EXIT(tk::Send(dialog->m_hWnd, UWM_EXIT_APP, 0, 0), testing::ExitedWithCode(0), "");
}

TEST_F(MainWindowExit, CloseButtonOfTheErrorViewEndsTheProcess) {
    // Sends the message a press leads to, so no pointer input and no switch to the error view are
    // needed first.
    EXPECT_EXIT(tk::Send(dialog->m_hWnd, UWM_BUTTON_PRESSED, IDC_CLOSE_BUTTON, 0), testing::ExitedWithCode(0), "");
}

TEST_F(MainWindowExit, DeliveredSuccessReportEndsTheProcessWhileTheQuestionIsOpen) {
    // OnLButtonDown opens the question and does not return while it is open, so the exit message
    // has to come from the turn hook. The codes 3 for a hang and 4 for a question that returned
    // differ from the expected 0, and the failure output then tells which happened.
    EXPECT_EXIT(
        {
            const tk::Handle dialogWindow = dialog->m_hWnd;
            const auto hungUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            bool posted = false;
            tk::nullhost::SetTurnHook([&] {
                if (std::chrono::steady_clock::now() > hungUp) _exit(3);
                // The hook runs on many turns, but the message is to be posted once, and only with
                // the question open.
                if (posted || !tk::nullhost::QuestionOpen()) return;
                posted = true;
                // Detached, because the process is expected to end under it and nobody is left to
                // join. It holds the handle by value and needs nothing from this frame.
                std::thread([dialogWindow] { tk::Post(dialogWindow, UWM_EXIT_APP, 0, 0); }).detach();
            });
            intptr_t result = 0;
            dialog->OnLButtonDown(IDC_CLOSE_GLYPH, result);
            _exit(4);  // the question returned without the process ending
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
