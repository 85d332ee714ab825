// The main window as Active Accessibility shows it, read through oleacc as a screen reader reads
// it (AccessibleObjectFromWindow, AccessibleChildren, names, roles, states, values), the events
// it raises (a WinEvent hook), and the keyboard, with keys sent as input (SendInput).
#include <winsock2.h>
#include <windows.h>
#include <oleacc.h>
#include <oleauto.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/notifications.h"
#include "common/test_seams.h"
#include "ui/main_dlg.h"
#include "toolkit/toolkit.h"
#include "toolkit/toolkit_environment.h"

namespace {

// Each test drives a real CMainDlg on the test thread. The fixture lets the dialog's worker fail
// against a dead endpoint, and only then installs the event hook, so start-up events are not
// counted. Tests post messages or keys, pump the loop until a condition holds, and compare
// snapshots taken by Read and Children with what they expect. The hook is out of context: its
// callback runs on this same thread while messages are pumped, so g_events needs no lock but gains
// nothing until the loop runs.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new uitest::ToolkitEnvironment);

// Spelled out: MinGW's oleacc import library gives IID_IAccessible as an import thunk, not the GUID.
const IID kIidAccessible = {0x618736e0, 0x3c3d, 0x11cf, {0x81, 0x0c, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};

HWND H(tk::Handle window) { return static_cast<HWND>(window); }

// Window and event pairs in order of arrival. It is shared by the tests of the process, so SetUp
// empties it.
std::vector<std::pair<HWND, DWORD>> g_events;

void CALLBACK OnWinEvent(HWINEVENTHOOK, DWORD event, HWND hwnd, LONG object, LONG child, DWORD, DWORD) {
    // The tests expect exact counts, so events about other parts, such as the window object or a
    // numbered child, are dropped here.
    if (object == OBJID_CLIENT && child == CHILDID_SELF) g_events.emplace_back(hwnd, event);
}

// A copy of what an object reports, so the object can be released before anything is compared. A
// property that could not be read keeps its default.
struct Node {
    std::wstring name;
    LONG role = 0;
    LONG state = 0;
    std::wstring value;
    bool hasValue = false;
};

// Borrows the object: the caller still has to release it.
Node Read(IAccessible* object) {
    Node node;
    VARIANT self;
    self.vt = VT_I4;
    self.lVal = CHILDID_SELF;
    BSTR text = nullptr;
    if (object->get_accName(self, &text) == S_OK && text != nullptr) node.name = text;
    SysFreeString(text);
    // Reset because a failing get_accValue may leave the pointer alone, and the second
    // SysFreeString would then free the name again. SysFreeString itself accepts null.
    text = nullptr;
    if (object->get_accValue(self, &text) == S_OK && text != nullptr) {
        node.value = text;
        node.hasValue = true;
    }
    SysFreeString(text);
    VARIANT out;
    VariantInit(&out);
    if (object->get_accRole(self, &out) == S_OK && out.vt == VT_I4) node.role = out.lVal;
    // Clearing also sets the variant back to empty, so it can be reused for the state.
    VariantClear(&out);
    if (object->get_accState(self, &out) == S_OK && out.vt == VT_I4) node.state = out.lVal;
    VariantClear(&out);
    return node;
}

class Win32Access : public ::testing::Test {
protected:
    void SetUp() override {
        // An endpoint nothing answers: the worker's run ends quickly and the window goes quiet.
        SetServerUrlsForTesting({"http://127.0.0.1:9/client.php"});
        ASSERT_TRUE(g_appModule.AddMessageLoop(&loop));
        dialog = std::make_unique<CMainDlg>();
        ASSERT_NE(dialog->Create(), nullptr);
        tk::ShowWindow(H(dialog->m_hWnd), SW_SHOWNORMAL);
        ASSERT_TRUE(PumpUntil([this] { return tk::GetText(H(dialog->m_status)) == kStatusExhausted; }));
        hook = SetWinEventHook(EVENT_OBJECT_NAMECHANGE, EVENT_OBJECT_VALUECHANGE, nullptr, OnWinEvent,
                               GetCurrentProcessId(), 0, WINEVENT_OUTOFCONTEXT);
        alertHook = SetWinEventHook(EVENT_SYSTEM_ALERT, EVENT_SYSTEM_ALERT, nullptr, OnWinEvent, GetCurrentProcessId(),
                                    0, WINEVENT_OUTOFCONTEXT);
        g_events.clear();
    }
    void TearDown() override {
        if (hook != nullptr) UnhookWinEvent(hook);
        if (alertHook != nullptr) UnhookWinEvent(alertHook);
        dialog.reset();
        g_appModule.RemoveMessageLoop();
    }

    // The loop as the program runs it: its filters (the dialog keyboard) first.
    bool PumpUntil(const std::function<bool()>& done, int seconds = 30) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        // The condition is tested before any message is taken: if it already holds, nothing is
        // pumped. Tests that count events therefore call Settle afterwards.
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                tk::Message message{msg.hwnd, msg.message, msg.wParam, msg.lParam};
                // A true result means the filter has consumed the message. Dispatching it as well
                // would let one key act twice.
                if (!loop.PreTranslateMessage(message)) {
                    TranslateMessage(&msg);
                    DispatchMessageW(&msg);
                }
            }
            Sleep(5);
        }
        return true;
    }
    // Pumps for at least 300 ms whatever happens, so that late events and follow-up messages
    // arrive before a test counts or reads.
    void Settle() {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
        PumpUntil([until] { return std::chrono::steady_clock::now() > until; });
    }

    // The caller owns the returned reference. On failure the result is null, so callers check it
    // before use.
    IAccessible* Client(HWND hwnd) {
        IAccessible* object = nullptr;
        EXPECT_EQ(AccessibleObjectFromWindow(hwnd, static_cast<DWORD>(OBJID_CLIENT), kIidAccessible,
                                             reinterpret_cast<void**>(&object)),
                  S_OK);
        return object;
    }
    // The dialog's children as AccessibleChildren gives them.
    std::vector<Node> Children(IAccessible* parent) {
        long count = 0;
        EXPECT_EQ(parent->get_accChildCount(&count), S_OK);
        std::vector<VARIANT> children(static_cast<size_t>(count));
        long got = 0;
        std::vector<Node> nodes;
        if (count == 0) return nodes;
        EXPECT_EQ(AccessibleChildren(parent, 0, count, children.data(), &got), S_OK);
        for (long i = 0; i < got; ++i) {
            VARIANT& v = children[static_cast<size_t>(i)];
            IAccessible* child = nullptr;
            // A child without an object of its own becomes an empty Node. That keeps later
            // children at their positions and makes the role comparison fail at the right index.
            if (v.vt == VT_DISPATCH && v.pdispVal != nullptr &&
                v.pdispVal->QueryInterface(kIidAccessible, reinterpret_cast<void**>(&child)) == S_OK) {
                nodes.push_back(Read(child));
                child->Release();
            } else {
                nodes.push_back(Node{});
            }
            // Releases the reference held by the variant; the one from QueryInterface was released
            // separately above.
            VariantClear(&v);
        }
        return nodes;
    }
    struct Expected {
        LONG role;
        std::wstring name;
        bool focusable;
    };
    // Compares by position, so the order of the children matters as well as their number. A failed
    // ASSERT leaves only this function, and the calling test goes on.
    void ExpectTree(const std::vector<Expected>& expected, const char* view) {
        SCOPED_TRACE(view);
        IAccessible* top = Client(H(dialog->m_hWnd));
        ASSERT_NE(top, nullptr);
        const Node window = Read(top);
        EXPECT_EQ(window.name, kProductName);
        EXPECT_EQ(window.role, ROLE_SYSTEM_DIALOG);
        const std::vector<Node> nodes = Children(top);
        // Released before the size check, which may return early.
        top->Release();
        ASSERT_EQ(nodes.size(), expected.size());
        for (size_t i = 0; i < nodes.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(nodes[i].role, expected[i].role);
            EXPECT_EQ(nodes[i].name, expected[i].name);
            EXPECT_EQ(nodes[i].state & STATE_SYSTEM_INVISIBLE, 0);
            EXPECT_EQ((nodes[i].state & STATE_SYSTEM_FOCUSABLE) != 0, expected[i].focusable);
        }
    }
    size_t Events(HWND hwnd, DWORD event) const {
        size_t n = 0;
        for (const auto& e : g_events) n += e.first == hwnd && e.second == event ? 1 : 0;
        return n;
    }
    // A key as the queue delivers it to the focused window (or the dialog), through the loop's
    // filter: the dialog keyboard sees it as it sees typed keys.
    void PostKey(WORD key) {
        // Chosen once for both messages: Tab moves the focus on key-down, yet the key-up still
        // goes to the window that had it.
        HWND target = GetFocus() != nullptr ? GetFocus() : H(dialog->m_hWnd);
        PostMessageW(target, WM_KEYDOWN, key, 1);
        // The low part is a repeat count of one; the two top bits say that the key was down and is
        // now being released.
        PostMessageW(target, WM_KEYUP, key, static_cast<LPARAM>(0xC0000001u));
        Settle();
    }
    void Key(WORD key, bool shift = false) {
        std::vector<INPUT> inputs;
        auto add = [&inputs](WORD vk, bool up) {
            INPUT input{};
            input.type = INPUT_KEYBOARD;
            input.ki.wVk = vk;
            input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
            inputs.push_back(input);
        };
        if (shift) add(VK_SHIFT, false);
        add(key, false);
        add(key, true);
        if (shift) add(VK_SHIFT, true);
        SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
        Settle();
    }

    tk::MessageLoop loop;
    std::unique_ptr<CMainDlg> dialog;
    HWINEVENTHOOK hook = nullptr;
    HWINEVENTHOOK alertHook = nullptr;
};

TEST_F(Win32Access, DownloadViewReadsAsDialogWithItsControlsAndTheBarsValue) {
    ExpectTree({{ROLE_SYSTEM_PUSHBUTTON, L"关闭", true},
                {ROLE_SYSTEM_PUSHBUTTON, L"最小化", true},
                {ROLE_SYSTEM_GRAPHIC, kProductName, false},
                {ROLE_SYSTEM_ALERT, kStatusExhausted, false},  // the end of the road is an alert
                {ROLE_SYSTEM_PROGRESSBAR, L"下载进度", false}},
               "download view");

    // Each control answers for itself too; the bar's value is the per cent shown.
    IAccessible* bar = Client(H(dialog->m_progress.m_hWnd));
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(Read(bar).value, L"0%");
    tk::Post(H(dialog->m_hWnd), UWM_PROGRESS, 0, 41);
    ASSERT_TRUE(PumpUntil([this] { return dialog->m_lastPercent == 41; }));
    Settle();
    const Node progress = Read(bar);
    bar->Release();
    EXPECT_EQ(progress.role, ROLE_SYSTEM_PROGRESSBAR);
    EXPECT_EQ(progress.value, L"41%");
    IAccessible* status = Client(H(dialog->m_status));
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(Read(status).name, L"下载中......已下载41%");
    EXPECT_EQ(Read(status).role, ROLE_SYSTEM_STATICTEXT) << "the progress is no alert";

    // The events a screen reader announces from.
    EXPECT_EQ(Events(H(dialog->m_progress.m_hWnd), EVENT_OBJECT_VALUECHANGE), 1u);
    EXPECT_EQ(Events(H(dialog->m_status), EVENT_OBJECT_NAMECHANGE), 1u);
    EXPECT_EQ(Events(H(dialog->m_status), EVENT_SYSTEM_ALERT), 0u);

    // An outcome's text turns the status line into an alert, raised as it comes.
    dialog->SetStatusText(kStatusRetrying);
    Settle();
    const Node alert = Read(status);
    status->Release();
    EXPECT_EQ(alert.role, ROLE_SYSTEM_ALERT);
    EXPECT_EQ(alert.name, kStatusRetrying);
    EXPECT_EQ(Events(H(dialog->m_status), EVENT_SYSTEM_ALERT), 1u);

    // A button's name is its window text too (not drawn), which the system's proxies read;
    // Wine's window object shows no name, so the text itself is what is checked here.
    wchar_t text[32] = {};
    GetWindowTextW(H(dialog->m_btnMin.m_hWnd), text, 32);
    EXPECT_STREQ(text, L"最小化");
}

TEST_F(Win32Access, ErrorViewReadsWithItsLineAndButtonsAndNotTheBar) {
    tk::Post(H(dialog->m_hWnd), UWM_PROGRESS, 0, 41);
    ASSERT_TRUE(PumpUntil([this] { return dialog->m_lastPercent == 41; }));
    auto* fatal = new DownloadEvent;
    fatal->errorCode = 23;
    tk::Post(H(dialog->m_hWnd), UWM_FATAL_ERROR, 0, reinterpret_cast<intptr_t>(fatal));
    ASSERT_TRUE(PumpUntil([this] { return tk::IsWindowVisible(H(dialog->m_error)); }));
    Settle();
    ExpectTree({{ROLE_SYSTEM_PUSHBUTTON, L"关闭", true},
                {ROLE_SYSTEM_PUSHBUTTON, L"最小化", true},
                {ROLE_SYSTEM_GRAPHIC, kProductName, false},
                {ROLE_SYSTEM_PUSHBUTTON, L"帮助", true},
                {ROLE_SYSTEM_PUSHBUTTON, L"关闭", true},
                {ROLE_SYSTEM_ALERT, L"下载发生错误,错误码23", false}},
               "error view");
    EXPECT_EQ(Events(H(dialog->m_error), EVENT_OBJECT_NAMECHANGE), 1u);
    EXPECT_EQ(Events(H(dialog->m_error), EVENT_SYSTEM_ALERT), 1u) << "the error line is raised as it appears";
    // The hidden bar is reset without a word.
    g_events.clear();
    dialog->ResetProgress();
    Settle();
    EXPECT_EQ(Events(H(dialog->m_progress.m_hWnd), EVENT_OBJECT_VALUECHANGE), 0u);
    IAccessible* bar = Client(H(dialog->m_progress.m_hWnd));
    ASSERT_NE(bar, nullptr);
    EXPECT_NE(Read(bar).state & STATE_SYSTEM_INVISIBLE, 0) << "the hidden bar says so";
    bar->Release();
}

TEST_F(Win32Access, TabFocusesTheButtonsShowsTheCueAndSpacePressesTheFocusedOne) {
    SetForegroundWindow(H(dialog->m_hWnd));
    Settle();
    if (GetFocus() == nullptr) SetFocus(H(dialog->m_hWnd));  // no window manager to activate it
    EXPECT_EQ(GetFocus(), H(dialog->m_hWnd)) << "no control is focused at start";
    EXPECT_FALSE(tk::FocusCuesShown(H(dialog->m_btnClose.m_hWnd)));
    PostKey(VK_RETURN);
    PostKey(VK_ESCAPE);
    EXPECT_TRUE(IsWindowVisible(H(dialog->m_hWnd)));
    EXPECT_FALSE(IsIconic(H(dialog->m_hWnd))) << "Enter and Esc with no button focused do nothing";

    PostKey(VK_TAB);
    EXPECT_EQ(GetFocus(), H(dialog->m_btnClose.m_hWnd));
    EXPECT_TRUE(tk::FocusCuesShown(H(dialog->m_btnClose.m_hWnd)));
    IAccessible* top = Client(H(dialog->m_hWnd));
    ASSERT_NE(top, nullptr);
    VARIANT focus;
    VariantInit(&focus);
    ASSERT_EQ(top->get_accFocus(&focus), S_OK);
    // A child with its own object comes back as a dispatch pointer; a plain number would mean the
    // dialog itself or a simple element.
    ASSERT_EQ(focus.vt, VT_DISPATCH);
    IAccessible* focused = nullptr;
    ASSERT_EQ(focus.pdispVal->QueryInterface(kIidAccessible, reinterpret_cast<void**>(&focused)), S_OK);
    const Node node = Read(focused);
    EXPECT_EQ(node.name, L"关闭");
    EXPECT_NE(node.state & STATE_SYSTEM_FOCUSED, 0);
    focused->Release();
    VariantClear(&focus);
    top->Release();

    // The cue is drawn on the focused glyph: black dots along its top edge.
    HDC screen = GetDC(nullptr);
    // The pixels come from the screen, not from the window, so the glyph must be uncovered and
    // already painted.
    RECT glyph{};
    GetWindowRect(H(dialog->m_btnClose.m_hWnd), &glyph);
    int dots = 0;
    // Samples x = 0, 2, ... 14, eight pixels, and all of them must be black. A failed GetPixel
    // gives 0xFFFFFF after the mask and so does not count as a dot.
    for (int x = 0; x < 16; x += 2) dots += (GetPixel(screen, glyph.left + x, glyph.top) & 0xFFFFFF) == 0 ? 1 : 0;
    ReleaseDC(nullptr, screen);
    EXPECT_EQ(dots, 8);

    PostKey(VK_TAB);
    EXPECT_EQ(GetFocus(), H(dialog->m_btnMin.m_hWnd));
    PostKey(VK_TAB);
    EXPECT_EQ(GetFocus(), H(dialog->m_btnClose.m_hWnd)) << "Tab goes round";
    // Focus was back on the close glyph, so this Tab moves it to the minimise glyph, which Space
    // then presses.
    PostKey(VK_TAB);
    PostKey(VK_SPACE);
    EXPECT_TRUE(PumpUntil([this] { return IsIconic(H(dialog->m_hWnd)) != FALSE; }, 10))
        << "Space on the minimise glyph minimises the window";
}

TEST_F(Win32Access, DefaultActionPressesTheButtonAsTheMouseDoes) {
    IAccessible* glyph = Client(H(dialog->m_btnMin.m_hWnd));
    ASSERT_NE(glyph, nullptr);
    VARIANT self;
    self.vt = VT_I4;
    self.lVal = CHILDID_SELF;
    BSTR action = nullptr;
    ASSERT_EQ(glyph->get_accDefaultAction(self, &action), S_OK);
    EXPECT_STREQ(action, L"按下");
    SysFreeString(action);
    EXPECT_EQ(glyph->accDoDefaultAction(self), S_OK);
    glyph->Release();
    // Pumping covers both cases: the window may be minimised within the call or only by a message
    // handled later.
    EXPECT_TRUE(PumpUntil([this] { return IsIconic(H(dialog->m_hWnd)) != FALSE; }, 10));
}

}  // namespace
