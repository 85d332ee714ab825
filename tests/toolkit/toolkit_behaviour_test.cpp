// What the window toolkit does alike on every backend, from one source built against each (the
// lite layer on the null host and on GTK under the test display, and Win32): its arithmetic,
// posted messages in order and none for a window that has gone, reflection of notifications, the
// dialog keyboard through the message loop, and the loop's filters and idle pass. Everything runs
// inside the toolkit's own loop; what only one backend shows is in that backend's own tests.
#include "toolkit/toolkit.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

#ifdef _WIN32
#include <windows.h>
#else
#include "toolkit/ui_test_support.h"
#endif

namespace {

constexpr uint32_t kGiveUp = WM_USER + 99;  // the watchdog's: ends the loop with 1
constexpr uint32_t kDone = WM_USER + 98;    // ends the loop with 0
constexpr uint32_t kApp = WM_USER + 0x100;  // the filter test's messages: kApp + 1, kApp + 2

// A key as the system delivers it to the top-level: queued, taken by the running loop.
void TapKey(tk::Handle topLevel, uintptr_t virtualKey, bool alt) {
#ifdef _WIN32
    const LPARAM context = alt ? (1 | (1 << 29)) : 1;  // repeat count; Alt held
    PostMessageW(static_cast<HWND>(topLevel), alt ? WM_SYSKEYDOWN : WM_KEYDOWN, virtualKey, context);
    PostMessageW(static_cast<HWND>(topLevel), alt ? WM_SYSKEYUP : WM_KEYUP, virtualKey,
                 context | (static_cast<LPARAM>(3) << 30));
#else
    // Through the host's input: the null host's queue, or real keys on the test display.
    uitest::Settle();
    uitest::FocusWindow(topLevel);
    uitest::TapKey(virtualKey, alt);
#endif
}

// Whether the window system itself shows the top-level, beyond the toolkit's own flag.
bool SystemShows(tk::Handle topLevel) {
#ifdef _WIN32
    return IsWindowVisible(static_cast<HWND>(topLevel)) != FALSE;
#else
    return uitest::SystemWindowShown(topLevel);
#endif
}

// Posts kGiveUp to the window unless stopped within 30 seconds, so that a message that never
// comes fails the test instead of hanging it. Its thread is the platform's (the Windows runtime
// has no std::thread); the destructor waits until it has ended.
class Watchdog {
public:
    explicit Watchdog(tk::Handle window) : m_window(window) {
        m_started = platform::StartThread(
            [](void* raw) -> unsigned {
                Watchdog* self = static_cast<Watchdog*>(raw);
                if (!self->m_stop.Wait(30000)) tk::Post(self->m_window, kGiveUp, 0, 0);
                self->m_ended.Signal();
                return 0;
            },
            this);
    }
    ~Watchdog() {
        m_stop.Signal();
        if (m_started) m_ended.Wait(-1);
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    tk::Handle m_window;
    platform::Event m_stop;
    platform::Event m_ended;
    bool m_started = false;
};

// A plain top-level dialog that records what reaches its map and reflects its children's
// notifications; kDone and kGiveUp end the running loop.
class Parent : public tk::DialogImpl {
public:
    bool ProcessWindowMessage(tk::Handle window, uint32_t message, uintptr_t wParam, intptr_t lParam,
                              intptr_t& result) override {
        received.push_back(tk::Message{window, message, wParam, lParam});
        if (message == kDone || message == kGiveUp) {
            tk::PostQuitMessage(message == kDone ? 0 : 1);
            result = 0;
            return true;
        }
        return tk::ReflectNotifications(window, message, wParam, lParam, result);
    }
    size_t Received(uint32_t message, uintptr_t wParam) const {
        size_t n = 0;
        for (const tk::Message& m : received) n += m.message == message && m.wParam == wParam ? 1 : 0;
        return n;
    }
    size_t Count(uint32_t message) const {
        size_t n = 0;
        for (const tk::Message& m : received) n += m.message == message ? 1 : 0;
        return n;
    }
    std::vector<tk::Message> received;
};

class ToolkitBehaviour : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tk::Initialize());
        g_appModule.Init();
        ASSERT_TRUE(g_appModule.AddMessageLoop(&loop));
        ASSERT_EQ(g_appModule.GetMessageLoop(), &loop);
        parent = Open();
        ASSERT_NE(parent, nullptr);
    }
    void TearDown() override {
        tk::SetMessageHook(nullptr);
        parent.reset();
        g_appModule.RemoveMessageLoop();
        g_appModule.Term();
    }
    static std::unique_ptr<Parent> Open() {
        auto made = std::make_unique<Parent>();
        if (made->Create(nullptr, WS_POPUP | WS_BORDER, 392, 135) == nullptr) return nullptr;
        tk::SetWindowPos(made->m_hWnd, nullptr, 0, 0, 566, 296, SWP_NOZORDER | SWP_NOACTIVATE);
        tk::ShowWindow(made->m_hWnd, SW_SHOWNORMAL);
        return made;
    }
    // Runs the loop until kDone reaches the parent; false when the watchdog ended it.
    bool RunUntilDone() {
        Watchdog watchdog(parent->m_hWnd);
        return loop.Run() == 0;
    }

    tk::MessageLoop loop;
    std::unique_ptr<Parent> parent;
};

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

TEST_F(ToolkitBehaviour, PostedMessagesArriveInOrderAndThoseForGoneWindowsAreDropped) {
    constexpr uint32_t kMessage = WM_USER + 77;
    struct Poster {
        tk::Handle window;
        platform::Event done;
    } poster{parent->m_hWnd, {}};
    ASSERT_TRUE(platform::StartThread(
        [](void* raw) -> unsigned {
            Poster* p = static_cast<Poster*>(raw);
            for (uintptr_t i = 1; i <= 50; ++i) tk::Post(p->window, kMessage, i, static_cast<intptr_t>(i * 3));
            tk::Post(p->window, kDone, 0, 0);
            p->done.Signal();
            return 0;
        },
        &poster));
    ASSERT_TRUE(poster.done.Wait(30000));
    ASSERT_TRUE(RunUntilDone());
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
    parent = Open();
    ASSERT_NE(parent, nullptr);
    EXPECT_NE(parent->m_hWnd, gone);
    EXPECT_FALSE(tk::IsWindow(gone));
    tk::Post(parent->m_hWnd, kMessage, 2000, 0);
    tk::Post(parent->m_hWnd, kDone, 0, 0);
    ASSERT_TRUE(RunUntilDone());
    EXPECT_EQ(parent->Received(kMessage, 2000), 1u);
    EXPECT_EQ(parent->Received(kMessage, 1000), 0u);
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

TEST_F(ToolkitBehaviour, NotificationsAreReflectedToTheChildConcerned) {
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

// The dialog keyboard as the program's loop gives it: a filter that hands keys to IsDialogMsg.
class DialogKeys : public tk::MessageFilter {
public:
    explicit DialogKeys(tk::Handle dialog) : m_dialog(dialog) {}
    bool PreTranslateMessage(tk::Message& message) override { return tk::IsDialogMsg(m_dialog, message); }

private:
    tk::Handle m_dialog;
};

TEST_F(ToolkitBehaviour, EscEnterAndAltF4BecomeCommandsThatLeaveTheWindowAlone) {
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
    DialogKeys keys(parent->m_hWnd);
    loop.AddMessageFilter(&keys);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        parent->received.clear();
        tk::SetMessageHook([&](const tk::Message& m) {
            if (m.window == parent->m_hWnd && m.message == WM_COMMAND) tk::Post(parent->m_hWnd, kDone, 0, 0);
        });
        TapKey(parent->m_hWnd, c.key, c.alt);
        EXPECT_TRUE(RunUntilDone()) << "no command came";
        tk::SetMessageHook(nullptr);
        EXPECT_EQ(parent->Count(WM_CLOSE), c.close ? 1u : 0u);
        EXPECT_EQ(parent->Received(WM_COMMAND, tk::MakeWParam(static_cast<uint32_t>(c.command), BN_CLICKED)), 1u);
        EXPECT_TRUE(tk::IsWindow(parent->m_hWnd));
        EXPECT_TRUE(tk::IsWindowVisible(parent->m_hWnd));
        EXPECT_TRUE(SystemShows(parent->m_hWnd));
    }
    loop.RemoveMessageFilter(&keys);
}

// A window that is also a filter and an idle handler, and logs what it sees of two messages.
class Logger : public tk::WindowImpl, public tk::MessageFilter, public tk::IdleHandler {
public:
    explicit Logger(std::vector<std::string>& log, const char* name) : m_log(log), m_name(name) {}
    bool ProcessWindowMessage(tk::Handle, uint32_t message, uintptr_t, intptr_t, intptr_t& result) override {
        if (message == kApp + 1 || message == kApp + 2) m_log.push_back("window " + std::to_string(message - kApp));
        if (message == kApp + 2) tk::PostQuitMessage(5);
        result = 0;
        return message >= kApp;
    }
    bool PreTranslateMessage(tk::Message& message) override {
        if (message.message != kApp + 1 && message.message != kApp + 2) return false;
        m_log.push_back(std::string(m_name) + " " + std::to_string(message.message - kApp));
        return consume == message.message;
    }
    bool OnIdle() override {
        m_log.push_back("idle");
        if (!posted) {
            posted = true;
            tk::Post(m_hWnd, kApp + 1, 0, 0);
            tk::Post(m_hWnd, kApp + 2, 0, 0);
        }
        return false;
    }
    uint32_t consume = 0;
    bool posted = false;

private:
    std::vector<std::string>& m_log;
    const char* m_name;
};

TEST_F(ToolkitBehaviour, FiltersLastAddedFirstIdleWhenEmptyAndTheQuitCode) {
    std::vector<std::string> log;
    Logger first(log, "first");
    Logger second(log, "second");
    ASSERT_NE(first.Create(parent->m_hWnd, tk::Rect{0, 0, 10, 10}, WS_CHILD), nullptr);
    second.consume = kApp + 1;
    tk::MessageLoop logged;
    logged.AddMessageFilter(&first);
    logged.AddMessageFilter(&second);
    logged.AddIdleHandler(&first);
    Watchdog watchdog(parent->m_hWnd);
    EXPECT_EQ(logged.Run(), 5);
    const std::vector<std::string> expected = {"idle", "second 1", "second 2", "first 2", "window 2"};
    EXPECT_EQ(log, expected);
}

}  // namespace
