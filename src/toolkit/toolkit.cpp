// The toolkit's portable half: window-class objects, reflection, the dialog keyboard, centring,
// the message loop's bookkeeping and the application module. The backends supply the rest.
#include "toolkit/toolkit.h"

#include <algorithm>

tk::AppModule g_appModule;

namespace tk {

int32_t MulDiv(int32_t number, int32_t numerator, int32_t denominator) {
    if (denominator == 0) return -1;
    const int64_t product = static_cast<int64_t>(number) * numerator;
    const bool negative = (product < 0) != (denominator < 0);
    const int64_t magnitude = product < 0 ? -product : product;
    const int64_t divisor = denominator < 0 ? -static_cast<int64_t>(denominator) : denominator;
    // Rounds half away from zero, like the platform call.
    const int64_t quotient = (magnitude + divisor / 2) / divisor;
    const int64_t result = negative ? -quotient : quotient;
    if (result > INT32_MAX || result < INT32_MIN) return -1;
    return static_cast<int32_t>(result);
}

Point CenteredPosition(const Rect& window, const Rect& workArea) {
    const int32_t width = window.Width();
    const int32_t height = window.Height();
    Point p;
    p.x = (workArea.left + workArea.right) / 2 - width / 2;
    p.y = (workArea.top + workArea.bottom) / 2 - height / 2;
    if (p.x + width > workArea.right) p.x = workArea.right - width;
    if (p.y + height > workArea.bottom) p.y = workArea.bottom - height;
    if (p.x < workArea.left) p.x = workArea.left;
    if (p.y < workArea.top) p.y = workArea.top;
    return p;
}

bool CenterWindow(Handle window) {
    Rect rect;
    Rect work;
    if (!GetWindowRect(window, rect) || !GetWorkAreaNearest(window, work)) return false;
    const Point p = CenteredPosition(rect, work);
    return SetWindowPos(window, nullptr, p.x, p.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

bool FocusCuesShown(Handle window) {
    return IsWindow(window) && (static_cast<uint32_t>(Send(window, WM_QUERYUISTATE, 0, 0)) & UISF_HIDEFOCUS) == 0;
}

bool ReflectNotifications(Handle parent, uint32_t message, uintptr_t wParam, intptr_t lParam, intptr_t& result) {
    Handle child = nullptr;
    switch (message) {
    case WM_COMMAND:
        if (lParam != 0) child = reinterpret_cast<Handle>(lParam);
        break;
    case WM_NOTIFY:
        if (lParam != 0) child = reinterpret_cast<const NotifyHeader*>(lParam)->hwndFrom;
        break;
    case WM_PARENTNOTIFY:
        if (LowWord(wParam) == WM_CREATE || LowWord(wParam) == WM_DESTROY) {
            child = reinterpret_cast<Handle>(lParam);
        } else {
            child = GetDlgItem(parent, static_cast<int>(HighWord(wParam)));
        }
        break;
    case WM_DRAWITEM:
    case WM_MEASUREITEM:
    case WM_COMPAREITEM:
    case WM_DELETEITEM:
        if (wParam != 0) child = GetDlgItem(parent, static_cast<int>(wParam));
        break;
    case WM_VKEYTOITEM:
    case WM_CHARTOITEM:
    case WM_HSCROLL:
    case WM_VSCROLL:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
        child = reinterpret_cast<Handle>(lParam);
        break;
    default:
        return false;
    }
    if (child == nullptr || !IsWindow(child)) return false;
    result = Send(child, OCM__BASE + message, wParam, lParam);
    return true;
}

// ---- Window-class objects ----------------------------------------------------------------------

WindowImpl::~WindowImpl() {
    if (m_hWnd != nullptr && IsWindow(m_hWnd)) {
        // The derived part is gone already: the window must not reach this map any more.
        const Handle window = m_hWnd;
        DetachMessageMap(window);
        DestroyWindow(window);
    }
}

Handle WindowImpl::Create(Handle parent, const Rect& rect, uint32_t style, int id) {
    return CreateWindowOf(ClassOf(), parent, rect, style, id, this, &m_hWnd);
}

DialogImpl::~DialogImpl() {
    if (m_hWnd != nullptr && IsWindow(m_hWnd)) {
        const Handle window = m_hWnd;
        DetachMessageMap(window);
        DestroyWindow(window);
    }
}

Handle DialogImpl::Create(Handle parent, uint32_t style, int32_t widthDlu, int32_t heightDlu, int templateId) {
    // Dialog units of the template's 8-point shell font at 96 dpi: 6 x 13 pixels per 4 x 8 units.
    const Rect rect{0, 0, MulDiv(widthDlu, 6, 4), MulDiv(heightDlu, 13, 8)};
    return CreateWindowOf(WindowClass::Dialog, parent, rect, style, templateId, this, &m_hWnd);
}

// ---- Message loop ----------------------------------------------------------------------------

void MessageLoop::AddMessageFilter(MessageFilter* filter) {
    if (filter != nullptr) m_filters.push_back(filter);
}

void MessageLoop::RemoveMessageFilter(MessageFilter* filter) {
    m_filters.erase(std::remove(m_filters.begin(), m_filters.end(), filter), m_filters.end());
}

void MessageLoop::AddIdleHandler(IdleHandler* handler) {
    if (handler != nullptr) m_idleHandlers.push_back(handler);
}

void MessageLoop::RemoveIdleHandler(IdleHandler* handler) {
    m_idleHandlers.erase(std::remove(m_idleHandlers.begin(), m_idleHandlers.end(), handler), m_idleHandlers.end());
}

bool MessageLoop::PreTranslateMessage(Message& message) {
    // A filter may remove itself while it runs: walk a copy.
    const std::vector<MessageFilter*> filters = m_filters;
    for (auto it = filters.rbegin(); it != filters.rend(); ++it) {
        if ((*it)->PreTranslateMessage(message)) return true;
    }
    return false;
}

bool MessageLoop::OnIdle(int /*idleCount*/) {
    const std::vector<IdleHandler*> handlers = m_idleHandlers;
    for (IdleHandler* handler : handlers) handler->OnIdle();
    return false;
}

// ---- Application module ------------------------------------------------------------------------

void AppModule::Init() {
    platform::LockGuard guard(m_lock);
    m_mainThread = platform::CurrentThreadId();
    if (m_loops == nullptr) m_loops = new std::map<uintptr_t, MessageLoop*>;
}

void AppModule::Term() {
    platform::LockGuard guard(m_lock);
    delete m_loops;
    m_loops = nullptr;
}

bool AppModule::AddMessageLoop(MessageLoop* loop) {
    platform::LockGuard guard(m_lock);
    if (m_loops == nullptr || loop == nullptr) return false;
    return m_loops->emplace(platform::CurrentThreadId(), loop).second;
}

bool AppModule::RemoveMessageLoop() {
    platform::LockGuard guard(m_lock);
    if (m_loops == nullptr) return false;
    return m_loops->erase(platform::CurrentThreadId()) != 0;
}

MessageLoop* AppModule::GetMessageLoop() {
    platform::LockGuard guard(m_lock);
    if (m_loops == nullptr) return nullptr;
    const auto it = m_loops->find(platform::CurrentThreadId());
    return it == m_loops->end() ? nullptr : it->second;
}

}  // namespace tk
