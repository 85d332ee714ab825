// The window toolkit's GTK host on the X display: the top-level window as the X server sees it,
// a real press on a static text, the window manager's close and the question box's loop. What
// every backend does alike (the dialog keyboard with real keys among it) is toolkit_behaviour_test,
// which runs here as well.
#include "toolkit/toolkit.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "toolkit/hosts/gtk/gtk_host.h"
#include "toolkit/display_test_support.h"

namespace {

class ToolkitWindow : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(uitest::OpenDisplay());
        parent = std::make_unique<uitest::TestParent>();
        ASSERT_TRUE(parent->CreateShown());
        ASSERT_TRUE(uitest::Settle());
    }
    void TearDown() override {
        tk::SetMessageHook(nullptr);
        parent.reset();
    }
    size_t Received(uint32_t message, uintptr_t wParam) const {
        size_t n = 0;
        for (const tk::Message& m : parent->received) n += m.message == message && m.wParam == wParam ? 1 : 0;
        return n;
    }
    std::unique_ptr<uitest::TestParent> parent;
};

TEST_F(ToolkitWindow, TopLevelIsAnUndecoratedBorderedWindowOfItsSize) {
    tk::Rect x;
    ASSERT_TRUE(uitest::SystemWindowRect(parent->m_hWnd, x));
    tk::Rect rect;
    ASSERT_TRUE(tk::GetWindowRect(parent->m_hWnd, rect));
    EXPECT_EQ(x, rect);
    EXPECT_EQ(x.Width(), 566);
    EXPECT_EQ(x.Height(), 296);
    tk::Rect client;
    ASSERT_TRUE(tk::GetClientRect(parent->m_hWnd, client));
    EXPECT_EQ(client, (tk::Rect{0, 0, 564, 294}));
    EXPECT_EQ(uitest::XWindowDecorations(parent->m_hWnd), 0) << "no window-manager decorations asked for";

    // A one-pixel border on every side, the white client inside it.
    const uitest::Shot shot = uitest::Grab(x);
    for (int32_t i = 0; i < 566; i += 5) {
        EXPECT_EQ(shot.At(x.left + i, x.top), 0x646464u);
        EXPECT_EQ(shot.At(x.left + i, x.bottom - 1), 0x646464u);
        if (i > 0 && i < 565) {
            EXPECT_EQ(shot.At(x.left + i, x.top + 1), 0xFFFFFFu);
        }
    }
    for (int32_t i = 0; i < 296; i += 5) {
        EXPECT_EQ(shot.At(x.left, x.top + i), 0x646464u);
        EXPECT_EQ(shot.At(x.right - 1, x.top + i), 0x646464u);
        if (i > 0 && i < 295) {
            EXPECT_EQ(shot.At(x.right - 2, x.top + i), 0xFFFFFFu);
        }
    }
    const tk::Point origin = uitest::ScreenPoint(parent->m_hWnd, 0, 0);
    EXPECT_EQ(origin.x, x.left + 1);
    EXPECT_EQ(origin.y, x.top + 1);
}

TEST_F(ToolkitWindow, PressOnAStaticTextReachesItsParent) {
    const tk::Handle text = tk::CreateWindowOf(tk::WindowClass::Static, parent->m_hWnd, tk::Rect{50, 90, 516, 118},
                                               WS_CHILD | WS_VISIBLE | SS_CENTER, 1003, nullptr, nullptr);
    ASSERT_NE(text, nullptr);
    tk::SetText(text, L"下载中");
    ASSERT_TRUE(uitest::Settle());
    uitest::MovePointer(uitest::ScreenPoint(parent->m_hWnd, 283, 100));
    uitest::PressButton(true);
    uitest::PressButton(false);
    ASSERT_TRUE(uitest::PumpUntil([&] { return parent->Count(WM_LBUTTONUP) == 1; }));
    for (const tk::Message& m : parent->received) {
        if (m.message == WM_LBUTTONDOWN) {
            EXPECT_EQ(m.wParam, MK_LBUTTON);
            EXPECT_EQ(tk::PointX(m.lParam), 283);
            EXPECT_EQ(tk::PointY(m.lParam), 100);
        }
    }
    EXPECT_EQ(parent->Count(WM_LBUTTONDOWN), 1u);
}

TEST_F(ToolkitWindow, WindowManagerCloseLeavesTheWindowToItsOwner) {
    gtk_window_close(tk::gtk::GtkWindowOf(parent->m_hWnd));
    ASSERT_TRUE(uitest::PumpUntil([&] { return parent->Count(WM_COMMAND) == 1; }));
    EXPECT_EQ(parent->Count(WM_SYSCOMMAND), 1u);
    EXPECT_EQ(parent->Count(WM_CLOSE), 1u);
    EXPECT_EQ(Received(WM_COMMAND, tk::MakeWParam(IDCANCEL, BN_CLICKED)), 1u);
    ASSERT_TRUE(uitest::Settle());
    EXPECT_TRUE(tk::IsWindow(parent->m_hWnd));
    EXPECT_TRUE(uitest::SystemWindowShown(parent->m_hWnd));
}

// Drives an open question box from inside its own loop: a notification posted from another
// thread must be delivered while the box is open; then the box is answered with a key.
struct BoxDriver {
    uitest::TestParent* parent = nullptr;
    uintptr_t answerKey = 0;
    int state = 0;
    bool deliveredWhileOpen = false;
    std::thread poster;

    static gboolean Step(gpointer data) {
        auto* d = static_cast<BoxDriver*>(data);
        void* box = uitest::FindQuestionBox();
        if (d->state == 0 && box != nullptr) {
            d->poster = std::thread([window = d->parent->m_hWnd] { tk::Post(window, WM_USER + 5, 42, 0); });
            d->state = 1;
        } else if (d->state == 1 && d->parent->Count(WM_USER + 5) == 1) {
            d->deliveredWhileOpen = uitest::FindQuestionBox() != nullptr;
            uitest::FocusGtkWindow(box);
            uitest::TapKey(d->answerKey);
            d->state = 2;
        }
        return d->state == 2 ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
    }
};

TEST_F(ToolkitWindow, QuestionBoxKeepsDeliveringPostedMessagesAndGivesTheAnswer) {
    struct Case {
        const char* name;
        uintptr_t key;
        int answer;
    } cases[] = {{"Enter answers OK", VK_RETURN, IDOK}, {"Esc answers Cancel", VK_ESCAPE, IDCANCEL}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        parent->received.clear();
        BoxDriver driver;
        driver.parent = parent.get();
        driver.answerKey = c.key;
        const guint source = g_timeout_add(20, BoxDriver::Step, &driver);
        const int answer = tk::ShowMessageBox(parent->m_hWnd, L"尚未完成下载，是否取消下载", L"",
                                              MB_OKCANCEL | MB_ICONQUESTION);
        if (driver.state != 2) g_source_remove(source);
        if (driver.poster.joinable()) driver.poster.join();
        EXPECT_EQ(answer, c.answer);
        EXPECT_TRUE(driver.deliveredWhileOpen);
        EXPECT_EQ(uitest::FindQuestionBox(), nullptr);
        EXPECT_TRUE(tk::IsWindow(parent->m_hWnd));
    }
}

}  // namespace
