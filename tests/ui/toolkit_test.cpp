// The window toolkit and its GTK backend: arithmetic, posted-message routing, reflection, the
// dialog keyboard through the message loop, the question box's loop, and the top-level window
// as the X server sees it.
#include "ui/toolkit.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "ui/hosts/gtk/gtk_host.h"
#include "ui/display_test_support.h"

namespace {

TEST(ToolkitArithmetic, MulDivRoundsHalfAwayFromZero) {
    struct Case {
        int32_t a, b, c, result;
    } cases[] = {
        {96, 130, 720, 17},  {96, 150, 720, 20},   {120, 130, 720, 22}, {120, 150, 720, 25},
        {144, 130, 720, 26}, {144, 150, 720, 30},  {5, 1, 2, 3},        {-5, 1, 2, -3},
        {7, 1, -2, -4},      {1, 1, 0, -1},        {0x7FFFFFFF, 2, 2, 0x7FFFFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << "*" << c.b << "/" << c.c);
        EXPECT_EQ(tk::MulDiv(c.a, c.b, c.c), c.result);
    }
}

TEST(ToolkitArithmetic, CentredPositionTruncatesThenKeepsTheWindowInside) {
    struct Case {
        const char* name;
        tk::Rect window;
        tk::Rect work;
        int32_t x, y;
    } cases[] = {
        {"centred on a 1280 x 1024 screen", {0, 0, 566, 296}, {0, 0, 1280, 1024}, 357, 364},
        {"odd sizes truncate each division", {0, 0, 567, 297}, {0, 0, 1281, 1025}, 357, 364},
        {"a work area that does not start at 0", {0, 0, 566, 296}, {1280, 30, 2560, 1000}, 1637, 367},
        {"a negative work area divides toward zero", {0, 0, 566, 296}, {-1281, -3, 0, 600}, -923, 150},
        {"larger than the area: left and top win", {0, 0, 800, 700}, {0, 0, 640, 480}, 0, 0},
        {"as wide as the area", {0, 0, 640, 100}, {0, 0, 640, 480}, 0, 190},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const tk::Point p = tk::CenteredPosition(c.window, c.work);
        EXPECT_EQ(p.x, c.x);
        EXPECT_EQ(p.y, c.y);
    }
}

// Runs the toolkit's GTK host on a live X display and compares what the toolkit reports with what
// the X server shows. The fixture opens the display, shows a TestParent and lets it settle; the
// tests then read the screen, or cause an event and look in parent->received for the messages it
// gave. Events arrive through the loop, so a test pumps until the message it expects last has
// come, then counts the others. The question box blocks its caller, so BoxDriver works from a
// timer inside the box's loop.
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
        // At i = 0 and i = 565, both of which the step of 5 reaches, the pixel one row in belongs
        // to the side border and is not white.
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

TEST_F(ToolkitWindow, PostedMessagesArriveInOrderAndThoseForGoneWindowsAreDropped) {
    constexpr uint32_t kMessage = WM_USER + 77;
    std::thread poster([window = parent->m_hWnd] {
        for (uintptr_t i = 1; i <= 50; ++i) tk::Post(window, kMessage, i, static_cast<intptr_t>(i * 3));
    });
    poster.join();
    ASSERT_TRUE(uitest::PumpUntil([&] { return Received(kMessage, 50) == 1; }));
    uintptr_t expected = 1;
    for (const tk::Message& m : parent->received) {
        if (m.message != kMessage) continue;
        EXPECT_EQ(m.wParam, expected);
        EXPECT_EQ(m.lParam, static_cast<intptr_t>(expected * 3));
        ++expected;
    }
    EXPECT_EQ(expected, 51u);

    // A window that has gone gets nothing, and no later window ever has its handle.
    const tk::Handle gone = parent->m_hWnd;
    tk::Post(gone, kMessage, 1000, 0);
    parent = std::make_unique<uitest::TestParent>();
    ASSERT_TRUE(parent->CreateShown());
    EXPECT_NE(parent->m_hWnd, gone);
    EXPECT_FALSE(tk::IsWindow(gone));
    tk::Post(parent->m_hWnd, kMessage, 2000, 0);
    ASSERT_TRUE(uitest::PumpUntil([&] { return Received(kMessage, 2000) == 1; }));
    EXPECT_EQ(Received(kMessage, 1000), 0u);
}

// A child that records what reaches it.
class Recorder : public tk::WindowImpl {
public:
    bool ProcessWindowMessage(tk::Handle, uint32_t message, uintptr_t wParam, intptr_t lParam,
                              intptr_t& result) override {
        received.push_back(tk::Message{m_hWnd, message, wParam, lParam});
        result = 1234;
        return message >= OCM__BASE;
    }
    std::vector<tk::Message> received;
};

TEST_F(ToolkitWindow, NotificationsAreReflectedToTheChildConcerned) {
    Recorder child;
    ASSERT_NE(child.Create(parent->m_hWnd, tk::Rect{10, 10, 40, 40}, WS_CHILD | WS_VISIBLE, 321), nullptr);
    tk::NotifyHeader header{child.m_hWnd, 321, NM_CUSTOMDRAW};
    struct Case {
        const char* name;
        uint32_t message;
        uintptr_t wParam;
        intptr_t lParam;
        bool reflected;
    } cases[] = {
        {"command from a control", WM_COMMAND, tk::MakeWParam(321, BN_CLICKED), reinterpret_cast<intptr_t>(child.m_hWnd),
         true},
        {"command from a menu", WM_COMMAND, IDOK, 0, false},
        {"notify", WM_NOTIFY, 321, reinterpret_cast<intptr_t>(&header), true},
        {"button colours", WM_CTLCOLORBTN, 0, reinterpret_cast<intptr_t>(child.m_hWnd), true},
        {"draw item by id", WM_DRAWITEM, 321, 0, true},
        {"draw item of a menu", WM_DRAWITEM, 0, 0, false},
        {"parent notify of a creation", WM_PARENTNOTIFY, WM_CREATE, reinterpret_cast<intptr_t>(child.m_hWnd), true},
        {"parent notify by id", WM_PARENTNOTIFY, tk::MakeWParam(WM_LBUTTONDOWN, 321), 0, true},
        {"not a notification", WM_SIZE, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        child.received.clear();
        const intptr_t result = tk::Send(parent->m_hWnd, c.message, c.wParam, c.lParam);
        if (c.reflected) {
            ASSERT_EQ(child.received.size(), 1u);
            EXPECT_EQ(child.received[0].message, OCM__BASE + c.message);
            EXPECT_EQ(child.received[0].wParam, c.wParam);
            EXPECT_EQ(result, 1234) << "the child's answer is the parent's";
        } else {
            EXPECT_TRUE(child.received.empty());
        }
    }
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
    // The release follows the press, so once it has arrived the press can be counted without more
    // pumping.
    ASSERT_TRUE(uitest::PumpUntil([&] { return parent->Count(WM_LBUTTONUP) == 1; }));
    for (const tk::Message& m : parent->received) {
        if (m.message == WM_LBUTTONDOWN) {
            EXPECT_EQ(m.wParam, MK_LBUTTON);
            // The point is in the parent's client coordinates, not the text's, where it would be
            // (233, 10).
            EXPECT_EQ(tk::PointX(m.lParam), 283);
            EXPECT_EQ(tk::PointY(m.lParam), 100);
        }
    }
    // Without this count the loop above would pass with no press at all.
    EXPECT_EQ(parent->Count(WM_LBUTTONDOWN), 1u);
}

// The dialog keyboard as the program's loop gives it: a filter that hands keys to IsDialogMsg.
class DialogKeys : public tk::MessageFilter {
public:
    explicit DialogKeys(tk::Handle dialog) : m_dialog(dialog) {}
    bool PreTranslateMessage(tk::Message& message) override { return tk::IsDialogMsg(m_dialog, message); }

private:
    tk::Handle m_dialog;
};

gboolean GiveUp(gpointer) {
    tk::PostQuitMessage(1);
    return G_SOURCE_REMOVE;
}

TEST_F(ToolkitWindow, EscEnterAndAltF4BecomeCommandsThatLeaveTheWindowAlone) {
    struct Case {
        const char* name;
        uintptr_t key;
        bool alt;
        uintptr_t command;
        bool close;
    } cases[] = {
        {"Esc", VK_ESCAPE, false, IDCANCEL, false},
        {"Enter", VK_RETURN, false, IDOK, false},
        {"Alt+F4", VK_F4, true, IDCANCEL, true},
    };
    g_appModule.Init();
    tk::MessageLoop loop;
    ASSERT_TRUE(g_appModule.AddMessageLoop(&loop));
    ASSERT_EQ(g_appModule.GetMessageLoop(), &loop);
    DialogKeys keys(parent->m_hWnd);
    loop.AddMessageFilter(&keys);
    uitest::FocusWindow(parent->m_hWnd);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        parent->received.clear();
        tk::SetMessageHook([&](const tk::Message& m) {
            if (m.window == parent->m_hWnd && m.message == WM_COMMAND) tk::PostQuitMessage(0);
        });
        uitest::TapKey(c.key, c.alt);
        const guint guard = g_timeout_add_seconds(30, GiveUp, nullptr);
        EXPECT_EQ(loop.Run(), 0) << "no command came";
        g_source_remove(guard);
        tk::SetMessageHook(nullptr);
        EXPECT_EQ(parent->Count(WM_CLOSE), c.close ? 1u : 0u);
        EXPECT_EQ(Received(WM_COMMAND, tk::MakeWParam(static_cast<uint32_t>(c.command), BN_CLICKED)), 1u);
        EXPECT_TRUE(tk::IsWindow(parent->m_hWnd));
        EXPECT_TRUE(uitest::SystemWindowShown(parent->m_hWnd));
    }
    loop.RemoveMessageFilter(&keys);
    g_appModule.RemoveMessageLoop();
    g_appModule.Term();
}

TEST_F(ToolkitWindow, WindowManagerCloseLeavesTheWindowToItsOwner) {
    gtk_window_close(tk::gtk::GtkWindowOf(parent->m_hWnd));
    // Nothing more is pumped before the next two counts, so both messages must have come by the
    // time the command has.
    ASSERT_TRUE(uitest::PumpUntil([&] { return parent->Count(WM_COMMAND) == 1; }));
    EXPECT_EQ(parent->Count(WM_SYSCOMMAND), 1u);
    EXPECT_EQ(parent->Count(WM_CLOSE), 1u);
    EXPECT_EQ(Received(WM_COMMAND, tk::MakeWParam(IDCANCEL, BN_CLICKED)), 1u);
    // Settling first gives a late destroy or hide the chance to show.
    ASSERT_TRUE(uitest::Settle());
    EXPECT_TRUE(tk::IsWindow(parent->m_hWnd));
    EXPECT_TRUE(uitest::SystemWindowShown(parent->m_hWnd));
}

// Drives an open question box from inside its own loop: a notification posted from another
// thread must be delivered while the box is open; then the box is answered with a key.
struct BoxDriver {
    uitest::TestParent* parent = nullptr;
    uintptr_t answerKey = 0;
    // 0 waits for the box, 1 waits for the posted message, 2 means the key has been sent.
    int state = 0;
    bool deliveredWhileOpen = false;
    std::thread poster;

    // GLib calls this every 20 ms from the box's loop, on the thread that opened the box, so it
    // can read the parent's log and use GTK; only the Post runs on another thread.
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
        // A message left from the first case would be taken for the second's delivery.
        parent->received.clear();
        BoxDriver driver;
        driver.parent = parent.get();
        driver.answerKey = c.key;
        // The timer must be set before the box opens, since ShowMessageBox returns only with an
        // answer.
        const guint source = g_timeout_add(20, BoxDriver::Step, &driver);
        const int answer = tk::ShowMessageBox(parent->m_hWnd, L"尚未完成下载，是否取消下载", L"",
                                              MB_OKCANCEL | MB_ICONQUESTION);
        // Step removes its own source on reaching 2; otherwise it is removed here, before the
        // driver it points to goes out of scope.
        if (driver.state != 2) g_source_remove(source);
        // Destroying a std::thread that is still joinable ends the program, so it is joined before
        // driver goes.
        if (driver.poster.joinable()) driver.poster.join();
        EXPECT_EQ(answer, c.answer);
        EXPECT_TRUE(driver.deliveredWhileOpen);
        EXPECT_EQ(uitest::FindQuestionBox(), nullptr);
        EXPECT_TRUE(tk::IsWindow(parent->m_hWnd));
    }
}

}  // namespace
