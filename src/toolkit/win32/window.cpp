// The Win32 backend's window half. Every toolkit window has a record that ties its HWND to its
// message map; the record is handed to the window procedure through a per-thread creation slot
// before the window's first message. Dialogs come from a dialog template (CreateDialogParamW),
// image buttons are a superclass of the system "BUTTON" (the common controls of version 6, which
// send the custom-draw notifications), static texts are the system "STATIC", subclassed, and
// windows of a class of their own get a registered class. The main loop is GetMessageW with the
// loop's message filters and idle handlers.
#include "toolkit/win32/backend.h"

#include <cstddef>
#include <memory>
#include <unordered_map>
#include <vector>

namespace tk {
namespace {

static_assert(sizeof(NotifyHeader) == sizeof(NMHDR) && offsetof(NotifyHeader, code) == offsetof(NMHDR, code),
              "a notification header is the system's");
static_assert(sizeof(CustomDrawInfo) == sizeof(NMCUSTOMDRAW) &&
                  offsetof(CustomDrawInfo, dwDrawStage) == offsetof(NMCUSTOMDRAW, dwDrawStage) &&
                  offsetof(CustomDrawInfo, hdc) == offsetof(NMCUSTOMDRAW, hdc) &&
                  offsetof(CustomDrawInfo, rc) == offsetof(NMCUSTOMDRAW, rc) &&
                  offsetof(CustomDrawInfo, lItemlParam) == offsetof(NMCUSTOMDRAW, lItemlParam),
              "a custom-draw record is the system's");

const wchar_t kWindowClassName[] = L"DownloadStub.Window";
const wchar_t kButtonClassName[] = L"DownloadStub.Button";

struct Record {
    WindowClass windowClass = WindowClass::Custom;
    MessageMap* map = nullptr;
    Handle* slot = nullptr;
    WNDPROC baseProc = nullptr;  // the superclassed or subclassed system procedure
    int depth = 0;               // messages of this window being handled right now
    bool gone = false;           // WM_NCDESTROY seen: freed when the last of them returns
    // A dialog's message that DefaultProc hands to the system's dialog processing: the dialog
    // procedure lets exactly that one pass once.
    bool passPending = false;
    UINT passMessage = 0;
    WPARAM passWParam = 0;
    LPARAM passLParam = 0;
    AccessibleInfo accessible;  // its role set at creation
    HWND savedFocus = nullptr;  // a dialog's control that had the focus when it was deactivated
    bool keyboardUsed = false;  // a dialog's: Tab was pressed in it, focus cues may show
};

struct State {
    std::unordered_map<HWND, Record*> records;
    MessageHook hook;
    WNDPROC buttonProc = nullptr;
    bool classesRegistered = false;
    bool servicesStarted = false;
    WORD nextControlId = 0xC000;  // for children created without an id of their own
};

State& S() {
    static auto* state = new State;  // posts may still arrive while the process ends
    return *state;
}

// The record of the window being created on this thread, until its first message claims it.
thread_local Record* t_creating = nullptr;

Record* Find(HWND hwnd) {
    if (hwnd == nullptr) return nullptr;
    const auto it = S().records.find(hwnd);
    return it == S().records.end() ? nullptr : it->second;
}

// A dialog's record goes to the dialog procedure, any other to the window procedure: a message
// of another window that comes in between cannot take it.
Record* Claim(HWND hwnd, bool dialog) {
    Record* record = Find(hwnd);
    if (record != nullptr || t_creating == nullptr) return record;
    if ((t_creating->windowClass == WindowClass::Dialog) != dialog) return nullptr;
    record = t_creating;
    t_creating = nullptr;
    S().records[hwnd] = record;
    if (record->slot != nullptr) *record->slot = hwnd;
    return record;
}

void Forget(HWND hwnd, Record* record) {
    if (record->slot != nullptr && *record->slot == hwnd) *record->slot = nullptr;
    S().records.erase(hwnd);
    record->gone = true;
}

// Keeps a record alive while one of its window's messages is being handled.
class InDispatch {
public:
    explicit InDispatch(Record* record) : m_record(record) { ++m_record->depth; }
    ~InDispatch() {
        if (--m_record->depth == 0 && m_record->gone) delete m_record;
    }
    InDispatch(const InDispatch&) = delete;
    InDispatch& operator=(const InDispatch&) = delete;

private:
    Record* m_record;
};

void CallHook(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (!S().hook) return;
    const MessageHook hook = S().hook;  // the hook may replace itself
    hook(Message{hwnd, message, wParam, lParam});
}

// The map's answer, or none; then the caller's default processing.
bool RunMap(Record* record, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, intptr_t& result) {
    CallHook(hwnd, message, wParam, lParam);
    MessageMap* map = record->map;
    if (map == nullptr || record->gone) return false;
    return map->ProcessWindowMessage(hwnd, message, wParam, lParam, result);
}

LRESULT ClassDefault(Record* record, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (record->baseProc != nullptr) return ::CallWindowProcW(record->baseProc, hwnd, message, wParam, lParam);
    return ::DefWindowProcW(hwnd, message, wParam, lParam);
}

LRESULT QueryUiState(Record* record, HWND hwnd, WPARAM wParam, LPARAM lParam);

// Window procedure of the registered class, of the button superclass and of subclassed statics.
LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    Record* record = Claim(hwnd, false);
    if (record == nullptr) return ::DefWindowProcW(hwnd, message, wParam, lParam);
    InDispatch keep(record);
    intptr_t result = 0;
    LRESULT answer = 0;
    if (message == WM_GETOBJECT && win32::AnswerGetObject(hwnd, wParam, lParam, answer)) return answer;
    if (message == WM_QUERYUISTATE) return QueryUiState(record, hwnd, wParam, lParam);
    if (message == WM_SETTEXT && record->windowClass == WindowClass::Static) {
        const std::wstring before = GetText(hwnd);
        answer = RunMap(record, hwnd, message, wParam, lParam, result) ? result
                                                                        : ClassDefault(record, hwnd, message, wParam, lParam);
        win32::AnnounceTextChange(hwnd, GetText(hwnd) != before);
        return answer;
    }
    if (RunMap(record, hwnd, message, wParam, lParam, result)) {
        answer = result;
    } else {
        answer = ClassDefault(record, hwnd, message, wParam, lParam);
    }
    if (message == WM_NCDESTROY && !record->gone) Forget(hwnd, record);
    return answer;
}

// The system's UI state, with focus cues hidden in a dialog until Tab was pressed in it: not
// every system keeps the state the dialog set at its creation (Wine shows cues from the start).
LRESULT QueryUiState(Record* record, HWND hwnd, WPARAM wParam, LPARAM lParam) {
    LRESULT state = ClassDefault(record, hwnd, WM_QUERYUISTATE, wParam, lParam);
    const Record* top = Find(::GetAncestor(hwnd, GA_ROOT));
    if (top != nullptr && top->windowClass == WindowClass::Dialog && !top->keyboardUsed) state |= UISF_HIDEFOCUS;
    return state;
}

// Messages whose answer a dialog procedure gives as its return value; the others go through
// DWLP_MSGRESULT.
bool AnswersDirectly(UINT message) {
    switch (message) {
    case WM_INITDIALOG:
    case WM_COMPAREITEM:
    case WM_VKEYTOITEM:
    case WM_CHARTOITEM:
    case WM_QUERYDRAGICON:
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
        return true;
    default:
        return false;
    }
}

// A dialog starts with none of its controls focused, so Enter and Esc press nothing until the
// user chose a button; the system's dialog processing would focus the first tab stop whenever
// the dialog is activated or focused. The control the user had is given back on activation.
bool KeepsFocusOnItself(Record* record, HWND hwnd, UINT message, WPARAM wParam) {
    auto usable = [hwnd](HWND control) {
        return control != nullptr && ::IsChild(hwnd, control) && ::IsWindowVisible(control) && ::IsWindowEnabled(control);
    };
    switch (message) {
    case WM_ACTIVATE:
        if (LOWORD(wParam) == WA_INACTIVE) {
            HWND focus = ::GetFocus();
            record->savedFocus = usable(focus) ? focus : nullptr;
        } else if (HIWORD(wParam) == 0) {  // not minimised
            ::SetFocus(usable(record->savedFocus) ? record->savedFocus : hwnd);
        }
        return true;
    case WM_SETFOCUS:
        if (usable(record->savedFocus)) ::SetFocus(record->savedFocus);
        return true;
    default:
        return false;
    }
}

INT_PTR CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    Record* record = Claim(hwnd, true);
    if (record == nullptr) return FALSE;
    if (record->passPending && record->passMessage == message && record->passWParam == wParam &&
        record->passLParam == lParam) {
        record->passPending = false;
        return FALSE;
    }
    InDispatch keep(record);
    intptr_t result = 0;
    LRESULT object = 0;
    if (message == WM_GETOBJECT && win32::AnswerGetObject(hwnd, wParam, lParam, object)) {
        ::SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, static_cast<LONG_PTR>(object));
        return TRUE;
    }
    bool handled = RunMap(record, hwnd, message, wParam, lParam, result);
    if (!handled && !record->gone && KeepsFocusOnItself(record, hwnd, message, wParam)) {
        handled = true;
        result = 0;
    }
    if (message == WM_NCDESTROY && !record->gone) Forget(hwnd, record);
    if (!handled) return FALSE;
    if (AnswersDirectly(message)) return static_cast<INT_PTR>(result);
    ::SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, static_cast<LONG_PTR>(result));
    return TRUE;
}

void RegisterClasses() {
    State& s = S();
    if (s.classesRegistered) return;
    const HINSTANCE module = win32::ResourceModule();
    WNDCLASSEXW window{};
    window.cbSize = sizeof window;
    window.style = CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS;
    window.lpfnWndProc = WindowProc;
    window.hInstance = module;
    window.hCursor = ::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    window.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1));
    window.lpszClassName = kWindowClassName;
    ::RegisterClassExW(&window);

    // A copy of the system's button class under a name of its own; what the button leaves goes
    // to the system's button procedure. With the version 6 common controls active (the
    // manifest), "BUTTON" names their button, the one that sends custom-draw notifications.
    WNDCLASSEXW button{};
    button.cbSize = sizeof button;
    if (::GetClassInfoExW(nullptr, L"BUTTON", &button)) {
        s.buttonProc = button.lpfnWndProc;
        button.cbSize = sizeof button;
        button.style &= ~static_cast<UINT>(CS_GLOBALCLASS);
        button.lpfnWndProc = WindowProc;
        button.hInstance = module;
        button.lpszClassName = kButtonClassName;
        ::RegisterClassExW(&button);
    }
    s.classesRegistered = true;
}

// A dialog template in memory, for a dialog without a template resource: the given style, no
// controls, an empty title and the 8-point shell font.
std::vector<WORD> MemoryTemplate(uint32_t style, const Rect& rect) {
    std::vector<WORD> t;
    auto word = [&t](uint32_t value) { t.push_back(static_cast<WORD>(value & 0xFFFFu)); };
    auto dword = [&](uint32_t value) {
        word(value);
        word(value >> 16);
    };
    auto text = [&](const wchar_t* value) {
        for (; *value != L'\0'; ++value) word(static_cast<uint32_t>(*value));
        word(0);
    };
    word(1);       // version
    word(0xFFFF);  // extended template
    dword(0);      // help id
    dword(0);      // extended style
    dword(style | DS_SETFONT);
    word(0);  // no controls
    word(0);  // x
    word(0);  // y
    // Pixels back to dialog units of the shell font at 96 dpi (6 x 13 pixels per 4 x 8 units);
    // initialisation sets the real size anyway.
    word(static_cast<uint32_t>(::MulDiv(rect.Width(), 4, 6)));
    word(static_cast<uint32_t>(::MulDiv(rect.Height(), 8, 13)));
    word(0);  // no menu
    word(0);  // the dialog class
    text(L"");
    word(8);    // point size
    word(400);  // weight
    word(0x0100);  // not italic; character set 1
    text(L"MS Shell Dlg");
    return t;
}

// A modeless dialog from the module's template `templateId`; without one, from a template made
// here with the asked style and size.
HWND CreateDialogWindow(Handle parent, const Rect& rect, uint32_t style, int templateId) {
    const HINSTANCE module = win32::ResourceModule();
    HWND dialog = nullptr;
    if (templateId != 0 && ::FindResourceW(module, MAKEINTRESOURCEW(templateId), MAKEINTRESOURCEW(5) /* RT_DIALOG */) != nullptr) {
        dialog = ::CreateDialogParamW(module, MAKEINTRESOURCEW(templateId), win32::Hwnd(parent), DialogProc, 0);
    } else {
        const std::vector<WORD> memory = MemoryTemplate(style, rect);
        dialog = ::CreateDialogIndirectParamW(module, reinterpret_cast<LPCDLGTEMPLATEW>(memory.data()),
                                              win32::Hwnd(parent), DialogProc, 0);
    }
    if (dialog != nullptr) {
        // The default focus the creation gave the first tab stop is taken back (see above), and
        // focus cues stay hidden until the keyboard moves the focus, whatever the last input was.
        HWND focus = ::GetFocus();
        if (focus != nullptr && ::IsChild(dialog, focus)) ::SetFocus(nullptr);
        ::SendMessageW(dialog, WM_CHANGEUISTATE, MAKEWPARAM(UIS_SET, UISF_HIDEFOCUS | UISF_HIDEACCEL), 0);
    }
    return dialog;
}

}  // namespace

namespace win32 {

HINSTANCE ResourceModule() { return ::GetModuleHandleW(nullptr); }

AccessibleInfo* AccessibleRecordOf(HWND hwnd) {
    Record* record = Find(hwnd);
    return record != nullptr && !record->gone ? &record->accessible : nullptr;
}

}  // namespace win32

// ---- Start-up -----------------------------------------------------------------------------------

bool Initialize() {
    State& s = S();
    if (s.servicesStarted) return true;
    // The process-wide services, in the order the program starts them: COM for this thread,
    // the socket library, GDI+, the system's window classes and the common controls.
    ::CoInitialize(nullptr);
    WSADATA sockets{};
    ::WSAStartup(MAKEWORD(2, 2), &sockets);
    win32::StartGdiplus();
    ::DefWindowProcW(nullptr, 0, 0, 0);
    INITCOMMONCONTROLSEX controls{};
    controls.dwSize = sizeof controls;
    controls.dwICC = ICC_BAR_CLASSES;
    ::InitCommonControlsEx(&controls);
    RegisterClasses();
    s.servicesStarted = true;
    return true;
}

void Shutdown() {
    State& s = S();
    if (!s.servicesStarted) return;
    ::CoUninitialize();
    win32::StopGdiplus();
    ::WSACleanup();
    s.servicesStarted = false;
}

int ScreenDpiY() {
    HDC screen = ::GetDC(nullptr);
    const int dpi = screen != nullptr ? ::GetDeviceCaps(screen, LOGPIXELSY) : 0;
    if (screen != nullptr) ::ReleaseDC(nullptr, screen);
    return dpi > 0 ? dpi : 96;
}

// ---- Windows ------------------------------------------------------------------------------------

Handle CreateWindowOf(WindowClass windowClass, Handle parent, const Rect& rect, uint32_t style, int id,
                      MessageMap* map, Handle* slot) {
    RegisterClasses();
    auto record = std::make_unique<Record>();
    record->windowClass = windowClass;
    record->accessible.role = ClassRole(windowClass);
    record->map = map;
    record->slot = slot;
    const HINSTANCE module = win32::ResourceModule();
    const bool child = (style & WS_CHILD) != 0;
    WORD controlId = static_cast<WORD>(id);
    if (child && controlId == 0) controlId = S().nextControlId++;
    HMENU menu = child ? reinterpret_cast<HMENU>(static_cast<UINT_PTR>(controlId)) : nullptr;

    HWND hwnd = nullptr;
    Record* pending = record.get();
    switch (windowClass) {
    case WindowClass::Dialog:
        // For a dialog the id names its template.
        t_creating = record.release();
        hwnd = CreateDialogWindow(parent, rect, style, id);
        break;
    case WindowClass::Custom:
    case WindowClass::Button:
        if (windowClass == WindowClass::Button) {
            if (S().buttonProc == nullptr) return nullptr;
            record->baseProc = S().buttonProc;
        }
        t_creating = record.release();
        hwnd = ::CreateWindowExW(0, windowClass == WindowClass::Button ? kButtonClassName : kWindowClassName, L"",
                                 style, rect.left, rect.top, rect.Width(), rect.Height(), win32::Hwnd(parent), menu,
                                 module, nullptr);
        break;
    case WindowClass::Static:
        // The system's static text, subclassed once it exists: the messages of its creation
        // reach only the system's procedure.
        hwnd = ::CreateWindowExW(0, L"STATIC", L"", style, rect.left, rect.top, rect.Width(), rect.Height(),
                                 win32::Hwnd(parent), menu, module, nullptr);
        if (hwnd != nullptr) {
            record->baseProc = reinterpret_cast<WNDPROC>(
                ::SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(WindowProc)));
            S().records[hwnd] = record.get();
            if (slot != nullptr) *slot = hwnd;
            record.release();
        }
        return hwnd;
    }
    if (t_creating == pending) {
        // No message reached the window: it was never made.
        t_creating = nullptr;
        delete pending;
        return nullptr;
    }
    return hwnd;
}

bool IsWindow(Handle window) { return window != nullptr && ::IsWindow(win32::Hwnd(window)) != FALSE; }

bool DestroyWindow(Handle window) { return window != nullptr && ::DestroyWindow(win32::Hwnd(window)) != FALSE; }

void DetachMessageMap(Handle window) {
    if (Record* record = Find(win32::Hwnd(window))) record->map = nullptr;
}

intptr_t Send(Handle window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    return ::SendMessageW(win32::Hwnd(window), message, wParam, lParam);
}

bool Post(Handle window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    return platform::Post(window, message, wParam, lParam);
}

intptr_t DefaultProc(Handle window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    HWND hwnd = win32::Hwnd(window);
    Record* record = Find(hwnd);
    if (record == nullptr) return ::DefWindowProcW(hwnd, message, wParam, lParam);
    if (record->windowClass == WindowClass::Dialog) {
        // The system's dialog processing asks the dialog procedure first; it lets this one pass.
        record->passPending = true;
        record->passMessage = message;
        record->passWParam = wParam;
        record->passLParam = lParam;
        const LRESULT result = ::DefDlgProcW(hwnd, message, wParam, lParam);
        if (Record* still = Find(hwnd)) still->passPending = false;
        return result;
    }
    return ClassDefault(record, hwnd, message, wParam, lParam);
}

void SetMessageHook(MessageHook hook) { S().hook = std::move(hook); }

Handle GetParent(Handle window) { return ::GetParent(win32::Hwnd(window)); }

int GetDlgCtrlID(Handle window) { return ::GetDlgCtrlID(win32::Hwnd(window)); }

Handle GetDlgItem(Handle dialog, int id) { return ::GetDlgItem(win32::Hwnd(dialog), id); }

bool IsChild(Handle parent, Handle window) {
    return ::IsChild(win32::Hwnd(parent), win32::Hwnd(window)) != FALSE;
}

bool GetWindowClass(Handle window, WindowClass& out) {
    Record* record = Find(win32::Hwnd(window));
    if (record == nullptr) return false;
    out = record->windowClass;
    return true;
}

bool GetClientRect(Handle window, Rect& out) {
    RECT rect{};
    if (!::GetClientRect(win32::Hwnd(window), &rect)) return false;
    out = Rect{rect.left, rect.top, rect.right, rect.bottom};
    return true;
}

bool GetWindowRect(Handle window, Rect& out) {
    RECT rect{};
    if (!::GetWindowRect(win32::Hwnd(window), &rect)) return false;
    out = Rect{rect.left, rect.top, rect.right, rect.bottom};
    return true;
}

bool MapWindowPoints(Handle from, Handle to, Point* points, int count) {
    if ((from != nullptr && !IsWindow(from)) || (to != nullptr && !IsWindow(to))) return false;
    if (count <= 0) return true;
    std::vector<POINT> converted(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) converted[static_cast<size_t>(i)] = POINT{points[i].x, points[i].y};
    // A zero answer is also a zero offset; only the last error tells a failure.
    ::SetLastError(0);
    const int offset = ::MapWindowPoints(win32::Hwnd(from), win32::Hwnd(to), converted.data(), static_cast<UINT>(count));
    if (offset == 0 && ::GetLastError() != 0) return false;
    for (int i = 0; i < count; ++i) points[i] = Point{converted[static_cast<size_t>(i)].x, converted[static_cast<size_t>(i)].y};
    return true;
}

bool SetText(Handle window, const std::wstring& text) {
    return ::SetWindowTextW(win32::Hwnd(window), text.c_str()) != FALSE;
}

std::wstring GetText(Handle window) {
    const int length = ::GetWindowTextLengthW(win32::Hwnd(window));
    if (length <= 0) return std::wstring();
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    const int copied = ::GetWindowTextW(win32::Hwnd(window), &text[0], length + 1);
    text.resize(copied > 0 ? static_cast<size_t>(copied) : 0);
    return text;
}

bool InvalidateRect(Handle window, const Rect* rect, bool erase) {
    RECT area{};
    if (rect != nullptr) area = RECT{rect->left, rect->top, rect->right, rect->bottom};
    return ::InvalidateRect(win32::Hwnd(window), rect != nullptr ? &area : nullptr, erase ? TRUE : FALSE) != FALSE;
}

bool UpdateWindow(Handle window) { return ::UpdateWindow(win32::Hwnd(window)) != FALSE; }

bool RedrawWindow(Handle window, const Rect* rect, uint32_t flags) {
    RECT area{};
    if (rect != nullptr) area = RECT{rect->left, rect->top, rect->right, rect->bottom};
    return ::RedrawWindow(win32::Hwnd(window), rect != nullptr ? &area : nullptr, nullptr, flags) != FALSE;
}

Canvas BeginPaint(Handle window, PaintInfo& paint) {
    paint = PaintInfo{};
    PAINTSTRUCT ps{};
    HDC dc = ::BeginPaint(win32::Hwnd(window), &ps);
    if (dc == nullptr) return nullptr;
    paint.hdc = win32::CanvasOf(dc);
    paint.erase = ps.fErase != FALSE;
    paint.rcPaint = Rect{ps.rcPaint.left, ps.rcPaint.top, ps.rcPaint.right, ps.rcPaint.bottom};
    return paint.hdc;
}

void EndPaint(Handle window, const PaintInfo& paint) {
    if (paint.hdc == nullptr) return;
    PAINTSTRUCT ps{};
    ps.hdc = win32::Dc(paint.hdc);
    ps.fErase = paint.erase ? TRUE : FALSE;
    ps.rcPaint = RECT{paint.rcPaint.left, paint.rcPaint.top, paint.rcPaint.right, paint.rcPaint.bottom};
    ::EndPaint(win32::Hwnd(window), &ps);
}

bool ShowWindow(Handle window, int command) {
    HWND hwnd = win32::Hwnd(window);
    const bool wasVisible = ::IsWindowVisible(hwnd) != FALSE;
    const bool result = ::ShowWindow(hwnd, command) != FALSE;
    if (!wasVisible && ::IsWindowVisible(hwnd)) win32::RaiseIfAlert(hwnd);
    return result;
}

bool IsWindowVisible(Handle window) { return ::IsWindowVisible(win32::Hwnd(window)) != FALSE; }

bool MoveWindow(Handle window, int32_t x, int32_t y, int32_t width, int32_t height, bool repaint) {
    return ::MoveWindow(win32::Hwnd(window), x, y, width, height, repaint ? TRUE : FALSE) != FALSE;
}

bool SetWindowPos(Handle window, Handle insertAfter, int32_t x, int32_t y, int32_t width, int32_t height,
                  uint32_t flags) {
    return ::SetWindowPos(win32::Hwnd(window), win32::Hwnd(insertAfter), x, y, width, height, flags) != FALSE;
}

bool GetWindowPlacement(Handle window, WindowPlacement& out) {
    WINDOWPLACEMENT placement{};
    placement.length = sizeof placement;
    if (!::GetWindowPlacement(win32::Hwnd(window), &placement)) return false;
    out.showCmd = static_cast<int>(placement.showCmd);
    const RECT& r = placement.rcNormalPosition;
    out.normalPosition = Rect{r.left, r.top, r.right, r.bottom};
    return true;
}

bool SetWindowPlacement(Handle window, const WindowPlacement& placement) {
    WINDOWPLACEMENT current{};
    current.length = sizeof current;
    if (!::GetWindowPlacement(win32::Hwnd(window), &current)) return false;
    current.showCmd = static_cast<UINT>(placement.showCmd);
    const Rect& r = placement.normalPosition;
    if (!r.IsEmpty()) current.rcNormalPosition = RECT{r.left, r.top, r.right, r.bottom};
    return ::SetWindowPlacement(win32::Hwnd(window), &current) != FALSE;
}

Handle SetCapture(Handle window) { return ::SetCapture(win32::Hwnd(window)); }

bool ReleaseCapture() { return ::ReleaseCapture() != FALSE; }

Handle GetCapture() { return ::GetCapture(); }

Handle SetFocus(Handle window) { return ::SetFocus(win32::Hwnd(window)); }

Handle GetFocus() { return ::GetFocus(); }

bool GetCursorPos(Point& out) {
    POINT cursor{};
    if (!::GetCursorPos(&cursor)) return false;
    out = Point{cursor.x, cursor.y};
    return true;
}

bool GetWorkAreaNearest(Handle window, Rect& out) {
    HMONITOR monitor = ::MonitorFromWindow(win32::Hwnd(window), MONITOR_DEFAULTTONEAREST);
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (monitor == nullptr || !::GetMonitorInfoW(monitor, &info)) return false;
    out = Rect{info.rcWork.left, info.rcWork.top, info.rcWork.right, info.rcWork.bottom};
    return true;
}

// ---- Message loop -------------------------------------------------------------------------------

namespace {

// Messages that come by the hundred without anything having happened: they do not start a new
// idle pass.
bool StartsIdle(UINT message) {
    return message != WM_MOUSEMOVE && message != WM_NCMOUSEMOVE && message != WM_PAINT && message != 0x0118;
}

}  // namespace

int MessageLoop::Run() {
    bool idle = true;
    int idleCount = 0;
    MSG msg{};
    for (;;) {
        while (idle && !::PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
            if (!OnIdle(idleCount++)) idle = false;
        }
        const BOOL got = ::GetMessageW(&msg, nullptr, 0, 0);
        if (got == -1) continue;
        if (got == 0) return static_cast<int>(msg.wParam);
        Message message{msg.hwnd, msg.message, msg.wParam, msg.lParam};
        if (!PreTranslateMessage(message)) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
        if (StartsIdle(msg.message)) {
            idle = true;
            idleCount = 0;
        }
    }
}

void PostQuitMessage(int code) { ::PostQuitMessage(code); }

// The system's dialog keyboard for the dialog and its controls.
bool IsDialogMsg(Handle dialog, const Message& message) {
    MSG msg{};
    msg.hwnd = win32::Hwnd(message.window);
    msg.message = message.message;
    msg.wParam = static_cast<WPARAM>(message.wParam);
    msg.lParam = static_cast<LPARAM>(message.lParam);
    msg.time = ::GetMessageTime();
    const DWORD position = ::GetMessagePos();
    msg.pt.x = static_cast<int16_t>(LOWORD(position));
    msg.pt.y = static_cast<int16_t>(HIWORD(position));
    if (msg.message == WM_KEYDOWN && msg.wParam == VK_TAB &&
        (msg.hwnd == win32::Hwnd(dialog) || ::IsChild(win32::Hwnd(dialog), msg.hwnd))) {
        // Tab is keyboard use: focus cues show from now on (the system does it too, not on every version).
        if (Record* record = Find(win32::Hwnd(dialog))) record->keyboardUsed = true;
        ::SendMessageW(win32::Hwnd(dialog), WM_CHANGEUISTATE, MAKEWPARAM(UIS_CLEAR, UISF_HIDEFOCUS), 0);
    }
    return ::IsDialogMessageW(win32::Hwnd(dialog), &msg) != FALSE;
}

}  // namespace tk
