// CMainDlg for assistive technology and the keyboard, on the null host: the tree the window
// layer hands its host in each view, the changes it announces, Tab and Shift+Tab among the
// visible buttons, Space and Enter pressing the focused one, and the focus cue that only the
// keyboard brings up.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/notifications.h"
#include "controller/outcome.h"
#include "ui/custom_button.h"
#include "toolkit/hosts/null/null_host.h"
#include "toolkit/lite/host.h"
#include "ui/main_dlg.h"
#include "ui/main_dlg_fixture.h"
#include "toolkit/ui_test_support.h"

namespace {

using namespace maintest;
using tk::AccessibleRole;
using tk::lite::AccessibleEvent;

// The accessibility calls name a window by an integer, which is the handle's own pointer value.
uintptr_t Id(tk::Handle window) { return reinterpret_cast<uintptr_t>(window); }

// One child of the dialog as assistive technology should see it. ExpectTree compares by position,
// so the order of a list of these is part of the expectation.
struct Expected {
    tk::Handle window;
    AccessibleRole role;
    std::wstring name;
    bool focusable;
};

// Extends the common window fixture with a message loop of its own. Tests here wait with Pump or
// Settled, which run that loop, so that tapped keys pass through its filter.
class MainWindowAccess : public MainWindow {
protected:
    // The window's keys go through the running loop's filter (the dialog keyboard), as in the
    // program: the loop is registered before the window, which adds itself to it.
    void SetUp() override {
        g_appModule.Init();
        ASSERT_TRUE(g_appModule.AddMessageLoop(&loop));
        MainWindow::SetUp();
    }
    void TearDown() override {
        // Undone in the reverse order of SetUp: the hook goes first, then the window, and the loop
        // is taken out only when no window is left that uses it.
        tk::nullhost::SetTurnHook(nullptr);
        MainWindow::TearDown();
        g_appModule.RemoveMessageLoop();
        g_appModule.Term();
    }
    // Runs the loop until `done` holds (a minute at most).
    bool Pump(const std::function<bool()>& done) {
        // A steady clock keeps the limit right even if the system time is changed during the run.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        bool held = done();
        // The hook is called on the loop's turns and ends the loop by posting a quit, either on
        // success or past the deadline. `held` latches, so a condition that was true for one turn
        // still counts if it has passed when the loop returns.
        tk::nullhost::SetTurnHook([&] {
            held = held || done();
            if (held || std::chrono::steady_clock::now() > deadline) tk::PostQuitMessage(0);
        });
        // A condition that holds from the start needs no loop; with nothing pending, there might
        // be no quit to end it.
        if (!held) loop.Run();
        // The hook refers to this call's locals and must be gone before they are.
        tk::nullhost::SetTurnHook(nullptr);
        return held || done();
    }
    bool Settled() {
        return Pump([] { return tk::nullhost::IsSettled(); });
    }

    // Compares the dialog's accessible children with the list, in order. The count is asserted
    // before the loop, because the loop indexes both vectors by the same i.
    void ExpectTree(const std::vector<Expected>& expected) {
        tk::lite::AccessibleState top;
        ASSERT_TRUE(tk::lite::DescribeAccessible(Id(dialog->m_hWnd), top));
        EXPECT_EQ(top.info.role, AccessibleRole::Window);
        EXPECT_EQ(top.info.name, kProductName);
        const std::vector<uintptr_t> children = tk::lite::AccessibleChildren(Id(dialog->m_hWnd));
        ASSERT_EQ(children.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(children[i], Id(expected[i].window));
            tk::lite::AccessibleState state;
            ASSERT_TRUE(tk::lite::DescribeAccessible(children[i], state));
            EXPECT_EQ(state.info.role, expected[i].role);
            EXPECT_EQ(state.info.name, expected[i].name);
            EXPECT_TRUE(state.shown);
            EXPECT_EQ(state.focusable, expected[i].focusable);
            tk::Rect rect;
            tk::GetWindowRect(expected[i].window, rect);
            const tk::Point origin = uitest::ScreenPoint(dialog->m_hWnd, 0, 0);
            // The surface starts one pixel outside the client area, at the border, so a control at
            // client x 534 is at surface x 535.
            EXPECT_EQ(state.surface.left, rect.left - origin.x + 1) << "surface coordinates, border included";
            EXPECT_EQ(state.surface.Width(), rect.Width());
        }
    }
    tk::AccessibleInfo BarInfo() {
        tk::AccessibleInfo info;
        tk::GetAccessibleInfo(dialog->m_progress.m_hWnd, info);
        return info;
    }
    // Counts exact pairs of window and event, which lets the tests demand one announcement and
    // fail on a duplicate as well as on a missing one.
    static size_t Count(const std::vector<std::pair<tk::Handle, AccessibleEvent>>& events, tk::Handle window,
                        AccessibleEvent event) {
        size_t n = 0;
        for (const auto& e : events) n += e.first == window && e.second == event ? 1 : 0;
        return n;
    }
    // Code 23 is the one these tests use to reach the error view. The record's address travels in
    // the message's lParam, and nothing here deletes it.
    void SwitchToErrorView() {
        auto* fatal = new DownloadEvent;
        fatal->errorCode = 23;
        PostAndSettle(UWM_FATAL_ERROR, reinterpret_cast<intptr_t>(fatal));
    }
    // Taps a key and runs the loop until the host is quiet. It suits keys whose effect is over by
    // then; a key that opens the question needs TapKey and a Pump that answers it.
    void Tap(uintptr_t key, bool shift = false) {
        uitest::TapKey(key, false, shift);
        ASSERT_TRUE(Settled());
    }

    // Lives as long as the fixture object, so it is still there when TearDown removes it from the
    // module.
    tk::MessageLoop loop;
};

TEST_F(MainWindowAccess, DownloadViewExposesItsVisibleControlsWithNamesRolesAndTheBarsValue) {
    ExpectTree({
        {dialog->m_btnClose.m_hWnd, AccessibleRole::PushButton, L"关闭", true},
        {dialog->m_btnMin.m_hWnd, AccessibleRole::PushButton, L"最小化", true},
        {dialog->m_logo.m_hWnd, AccessibleRole::Graphic, kProductName, false},
        // The fixture's only endpoint refused: the status tells the end of the road, an alert.
        {dialog->m_status, AccessibleRole::Alert, kStatusExhausted, false},
        {dialog->m_progress.m_hWnd, AccessibleRole::ProgressBar, L"下载进度", false},
    });
    const tk::AccessibleInfo bar = BarInfo();
    EXPECT_TRUE(bar.hasValue);
    EXPECT_EQ(bar.minimum, 0);
    EXPECT_EQ(bar.maximum, 100);
    EXPECT_EQ(bar.value, 0);
}

TEST_F(MainWindowAccess, ProgressAnnouncesTheBarsValueAndTheStatusText) {
    // Empties the queue of what opening the window announced, so that the counts below belong to
    // the progress message alone.
    tk::nullhost::TakeAccessibleEvents();
    PostAndSettle(UWM_PROGRESS, 41);
    auto events = tk::nullhost::TakeAccessibleEvents();
    EXPECT_EQ(Count(events, dialog->m_progress.m_hWnd, AccessibleEvent::ValueChanged), 1u);
    EXPECT_EQ(Count(events, dialog->m_status, AccessibleEvent::NameChanged), 1u);
    tk::AccessibleInfo status;
    tk::GetAccessibleInfo(dialog->m_status, status);
    EXPECT_EQ(status.name, L"下载中......已下载41%");
    EXPECT_EQ(BarInfo().value, 41);
    // With a range of 0 to 100 the value and the percentage are the same number.
    EXPECT_EQ(tk::AccessiblePercent(BarInfo()), 41);

    // A repeated value draws nothing and announces nothing; a reset announces the 0.
    PostAndSettle(UWM_PROGRESS, 41);
    EXPECT_TRUE(tk::nullhost::TakeAccessibleEvents().empty());
    // Called directly and without running the loop: the announcement has to be made during the
    // call, not on a later repaint.
    dialog->ResetProgress();
    events = tk::nullhost::TakeAccessibleEvents();
    EXPECT_EQ(Count(events, dialog->m_progress.m_hWnd, AccessibleEvent::ValueChanged), 1u);
    EXPECT_EQ(BarInfo().value, 0);
}

TEST_F(MainWindowAccess, ErrorViewExposesTheErrorLineAndItsButtonsAndNoLongerTheBar) {
    tk::nullhost::TakeAccessibleEvents();
    SwitchToErrorView();
    ExpectTree({
        {dialog->m_btnClose.m_hWnd, AccessibleRole::PushButton, L"关闭", true},
        {dialog->m_btnMin.m_hWnd, AccessibleRole::PushButton, L"最小化", true},
        {dialog->m_logo.m_hWnd, AccessibleRole::Graphic, kProductName, false},
        {dialog->m_btnHelp.m_hWnd, AccessibleRole::PushButton, L"帮助", true},
        {dialog->m_btnExit.m_hWnd, AccessibleRole::PushButton, L"关闭", true},
        {dialog->m_error, AccessibleRole::Alert, L"下载发生错误,错误码23", false},
    });
    const auto events = tk::nullhost::TakeAccessibleEvents();
    // The error line appears with its text: its showing is what raises it, not a text change.
    EXPECT_EQ(Count(events, dialog->m_error, AccessibleEvent::Alert), 0u);
    // The hidden bar is reset without a word.
    dialog->ResetProgress();
    EXPECT_EQ(Count(tk::nullhost::TakeAccessibleEvents(), dialog->m_progress.m_hWnd, AccessibleEvent::ValueChanged),
              0u);
    EXPECT_EQ(Count(events, dialog->m_status, AccessibleEvent::Hidden), 1u);
    EXPECT_EQ(Count(events, dialog->m_progress.m_hWnd, AccessibleEvent::Hidden), 1u);
    EXPECT_EQ(Count(events, dialog->m_error, AccessibleEvent::Shown), 1u);
    EXPECT_EQ(Count(events, dialog->m_error, AccessibleEvent::NameChanged), 1u);
    EXPECT_EQ(Count(events, dialog->m_btnHelp.m_hWnd, AccessibleEvent::Shown), 1u);
}

struct StatusStep {
    const char* what;
    std::function<void()> act;
    AccessibleRole role;
    size_t alerts;
};

TEST_F(MainWindowAccess, OutcomeTextsAreAlertsRaisedAsTheyComeAndTheProgressIsALabel) {
    auto progress = [this](int percent) { return [this, percent] { PostAndSettle(UWM_PROGRESS, percent); }; };
    auto outcome = [this](const wchar_t* text) { return [this, text] { dialog->SetStatusText(text); }; };
    const std::vector<StatusStep> steps = {
        {"progress after the end of the road", progress(30), AccessibleRole::StaticText, 0},
        {"more progress", progress(31), AccessibleRole::StaticText, 0},
        {"a failed URL", outcome(kStatusRetrying), AccessibleRole::Alert, 1},
        {"the same text again", outcome(kStatusRetrying), AccessibleRole::Alert, 0},
        {"the last endpoint failing", outcome(kStatusExhausted), AccessibleRole::Alert, 1},
        {"progress again", progress(32), AccessibleRole::StaticText, 0},
        {"a failed digest check", outcome(kStatusVerifyFailed), AccessibleRole::Alert, 1},
        {"a failed start", outcome(kStatusInstallFailed), AccessibleRole::Alert, 1},
    };
    for (const StatusStep& step : steps) {
        SCOPED_TRACE(step.what);
        tk::nullhost::TakeAccessibleEvents();
        step.act();
        const auto events = tk::nullhost::TakeAccessibleEvents();
        tk::AccessibleInfo status;
        ASSERT_TRUE(tk::GetAccessibleInfo(dialog->m_status, status));
        EXPECT_EQ(status.role, step.role);
        EXPECT_EQ(status.name, tk::GetText(dialog->m_status));
        EXPECT_EQ(Count(events, dialog->m_status, AccessibleEvent::Alert), step.alerts);
    }
    // A hidden alert is not raised.
    tk::ShowWindow(dialog->m_status, SW_HIDE);
    tk::nullhost::TakeAccessibleEvents();
    dialog->SetStatusText(kStatusRetrying);
    EXPECT_EQ(Count(tk::nullhost::TakeAccessibleEvents(), dialog->m_status, AccessibleEvent::Alert), 0u);
}

// One walk of the focus. The last id in three of the orders repeats the first, which shows the
// wrap from one end of the buttons to the other.
struct TabCase {
    const char* name;
    bool errorView;
    bool backwards;
    std::vector<int> order;  // control ids the focus visits, starting with no focus
};

TEST_F(MainWindowAccess, TabAndShiftTabGoRoundTheVisibleButtons) {
    // The download cases must stay in front: the switch to the error view is not undone, so a
    // download case after it would find two more buttons.
    const std::vector<TabCase> cases = {
        {"download view, Tab", false, false, {IDC_CLOSE_GLYPH, IDC_MIN_GLYPH, IDC_CLOSE_GLYPH}},
        {"download view, Shift+Tab", false, true, {IDC_MIN_GLYPH, IDC_CLOSE_GLYPH, IDC_MIN_GLYPH}},
        {"error view, Tab", true, false,
         {IDC_CLOSE_GLYPH, IDC_MIN_GLYPH, IDC_HELP_BUTTON, IDC_CLOSE_BUTTON, IDC_CLOSE_GLYPH}},
        {"error view, Shift+Tab", true, true, {IDC_CLOSE_BUTTON, IDC_HELP_BUTTON, IDC_MIN_GLYPH, IDC_CLOSE_GLYPH}},
    };
    uitest::FocusWindow(dialog->m_hWnd);
    for (const TabCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.errorView && !tk::IsWindowVisible(dialog->m_error)) SwitchToErrorView();
        // With no focus, Tab starts at the first button and Shift+Tab at the last, so a case does
        // not depend on where the one before it ended.
        tk::SetFocus(nullptr);
        for (int id : c.order) {
            Tap(VK_TAB, c.backwards);
            EXPECT_EQ(tk::GetFocus(), tk::GetDlgItem(dialog->m_hWnd, id));
        }
        EXPECT_EQ(dialog->m_lastPercent, 0) << "moving the focus presses nothing";
    }
    EXPECT_TRUE(uitest::SystemWindowShown(dialog->m_hWnd));
}

TEST_F(MainWindowAccess, SpaceAndEnterPressTheFocusedButtonAsTheMouseDoes) {
    uitest::FocusWindow(dialog->m_hWnd);
    // Enter and Esc with no button focused do nothing.
    Tap(VK_RETURN);
    Tap(VK_ESCAPE);
    EXPECT_FALSE(tk::nullhost::QuestionOpen());
    EXPECT_TRUE(uitest::SystemWindowShown(dialog->m_hWnd));

    const std::vector<std::pair<const char*, uintptr_t>> keys = {{"Space", VK_SPACE}, {"Enter", VK_RETURN}};
    for (const auto& key : keys) {
        SCOPED_TRACE(key.first);
        // The close glyph: its question, answered with Cancel (Esc in the question).
        tk::SetFocus(nullptr);
        // The first Tab from no focus lands on the close glyph. The second round needs the reset
        // too, because the first one ends on the minimise glyph.
        Tap(VK_TAB);
        ASSERT_EQ(tk::GetFocus(), dialog->m_btnClose.m_hWnd);
        // Not Tap: its wait would run the loop with a hook that leaves the question unanswered.
        uitest::TapKey(key.second);
        // Answered from inside the question's own loop.
        std::wstring question;
        bool asked = false;
        ASSERT_TRUE(Pump([&] {
            // The answer is given once only. If the same key opened a second question, it would
            // stay open, the condition below would not come true and the pump would run into its
            // deadline.
            if (!asked && tk::nullhost::QuestionOpen(&question)) {
                asked = true;
                uitest::TapKey(VK_ESCAPE);
            }
            return asked && !tk::nullhost::QuestionOpen() && tk::nullhost::IsSettled();
        }));
        EXPECT_EQ(question, kCloseQuestion);
        EXPECT_FALSE(tk::nullhost::QuestionOpen()) << "one key, one question";

        // The minimise glyph: the minimised state, then shown again.
        Tap(VK_TAB);
        ASSERT_EQ(tk::GetFocus(), dialog->m_btnMin.m_hWnd);
        // Again without Tap, since the thing to wait for is the minimised state rather than a
        // quiet host.
        uitest::TapKey(key.second);
        tk::WindowPlacement placement;
        ASSERT_TRUE(Pump([&] {
            return tk::GetWindowPlacement(dialog->m_hWnd, placement) && placement.showCmd == SW_SHOWMINIMIZED;
        }));
        // Brings the window back so that the next key starts from the same state.
        tk::ShowWindow(dialog->m_hWnd, SW_SHOWNORMAL);
        ASSERT_TRUE(Settled());
    }
}

// The focus cue: a mouse press focuses the button and changes no pixel; Tab shows the cue on
// the focused button, moves it with the focus, and leaves every other pixel as it was.
TEST_F(MainWindowAccess, FocusCueShowsOnlyAfterTheKeyboardMovesTheFocus) {
    uitest::FocusWindow(dialog->m_hWnd);
    // The reference for the pixel comparisons below, taken before any key or button has been
    // pressed.
    const uitest::Shot mouseOnly = uitest::Grab(window);
    EXPECT_FALSE(tk::FocusCuesShown(dialog->m_hWnd));

    // The drag a press on the glyph would start is of no concern here: the press is on the
    // button, and the release ends it.
    uitest::MovePointer(uitest::ScreenPoint(dialog->m_hWnd, 518, 24));
    // The pointer is on the centre of the minimise glyph, which covers x 510 to 526 and y 16 to
    // 32.
    uitest::PressButton(true);
    uitest::PressButton(false);
    tk::WindowPlacement placement;
    ASSERT_TRUE(Pump([&] {
        return tk::GetWindowPlacement(dialog->m_hWnd, placement) && placement.showCmd == SW_SHOWMINIMIZED;
    }));
    tk::ShowWindow(dialog->m_hWnd, SW_SHOWNORMAL);
    ASSERT_TRUE(Settled());
    EXPECT_EQ(tk::GetFocus(), dialog->m_btnMin.m_hWnd) << "the press focused the glyph";
    EXPECT_EQ(uitest::Grab(window).pixels, mouseOnly.pixels) << "a mouse user sees no cue";

    Tap(VK_TAB);  // from the minimise glyph round to the close glyph
    ASSERT_EQ(tk::GetFocus(), dialog->m_btnClose.m_hWnd);
    EXPECT_TRUE(tk::FocusCuesShown(dialog->m_hWnd));
    const uitest::Shot cue = uitest::Grab(window);
    const tk::Rect glyph = OnScreen(tk::Rect{534, 16, 550, 32});
    int dots = 0;
    int changedElsewhere = 0;
    for (int32_t y = cue.rect.top; y < cue.rect.bottom; ++y) {
        for (int32_t x = cue.rect.left; x < cue.rect.right; ++x) {
            const bool inGlyph = glyph.Contains(tk::Point{x, y});
            // The outermost ring of the glyph. Its right and bottom are exclusive, hence the - 1.
            const bool edge = inGlyph && (x == glyph.left || x == glyph.right - 1 || y == glyph.top || y == glyph.bottom - 1);
            const bool differs = cue.At(x, y) != mouseOnly.At(x, y);
            // A dot is expected where the distances from the left and the top add up to an even
            // number. Inside and outside the ring, any difference from the reference is counted as
            // a stray change.
            if (edge && ((x - glyph.left + y - glyph.top) & 1) == 0) dots += cue.At(x, y) == 0x000000u ? 1 : 0;
            if (!edge && differs) ++changedElsewhere;
        }
    }
    // A 16 by 16 square has 4 * 16 - 4 = 60 edge pixels, and half of them are dots.
    EXPECT_EQ(dots, 30) << "every other pixel of the glyph's edge is black";
    EXPECT_EQ(changedElsewhere, 0) << "nothing but the cue changed";

    Tap(VK_TAB);
    ASSERT_EQ(tk::GetFocus(), dialog->m_btnMin.m_hWnd);
    const uitest::Shot moved = uitest::Grab(window);
    const tk::Rect closeGlyph = glyph;
    // The corner pixel has the offsets 0 and 0, so it is a dot whenever the cue is there. That
    // makes this one pixel enough to tell whether the cue has gone, and likewise for the minimise
    // glyph below.
    EXPECT_EQ(moved.At(closeGlyph.left, closeGlyph.top), mouseOnly.At(closeGlyph.left, closeGlyph.top))
        << "the cue left the close glyph";
    const tk::Rect minGlyph = OnScreen(tk::Rect{510, 16, 526, 32});
    EXPECT_EQ(moved.At(minGlyph.left, minGlyph.top), 0x000000u) << "and is on the minimise glyph";
}

// The large face is inset by 3 on each side, from 70 by 30 to 64 by 24, while the 16 by 16 glyph
// keeps its full rectangle.
TEST(FocusCue, LabelledFacesShowItInsideTheirBorderAndGlyphsOnTheirEdge) {
    EXPECT_EQ(FocusCueRect(tk::Rect{0, 0, 70, 30}), (tk::Rect{3, 3, 67, 27}));
    EXPECT_EQ(FocusCueRect(tk::Rect{0, 0, 16, 16}), (tk::Rect{0, 0, 16, 16}));
}

}  // namespace
