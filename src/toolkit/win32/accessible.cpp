// The Win32 backend's accessibility: every toolkit window with a role answers WM_GETOBJECT for
// its client with an IAccessible of its own, since the system's proxies (oleacc) know neither
// the image buttons' role nor the custom bar's value (Wine's give the client role to all of
// them). The dialog's object lists its visible children; names come from the window texts of
// the controls (not drawn: the buttons draw their pictures only) and of the statics; changes go
// out with NotifyWinEvent. oleacc is loaded from the system folder when first asked for.
// The backend's header first: it brings the system headers in the order they need.
#include "toolkit/win32/backend.h"

#include <oleacc.h>
#include <oleauto.h>

#include <cwchar>
#include <string>
#include <vector>

namespace tk {
namespace {

const IID kIidAccessible = {0x618736e0, 0x3c3d, 0x11cf, {0x81, 0x0c, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
const IID kIidDispatch = {0x00020400, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID kIidUnknown = {0x00000000, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

const wchar_t kPressAction[] = L"按下";

using LresultFromObjectProc = LRESULT(WINAPI*)(REFIID, WPARAM, LPUNKNOWN);
using CreateStdAccessibleObjectProc = HRESULT(WINAPI*)(HWND, LONG, REFIID, void**);

struct Oleacc {
    bool tried = false;
    LresultFromObjectProc lresultFromObject = nullptr;
    CreateStdAccessibleObjectProc createStdAccessibleObject = nullptr;
};

// Both calls are on Windows XP's oleacc. Loaded by full path: the program's folder is never searched.
Oleacc& Library() {
    static Oleacc library;
    if (library.tried) return library;
    library.tried = true;
    wchar_t folder[MAX_PATH];
    const UINT length = ::GetSystemDirectoryW(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return library;
    const std::wstring path = std::wstring(folder, length) + L"\\oleacc.dll";
    HMODULE module = ::LoadLibraryW(path.c_str());
    if (module == nullptr) return library;
    library.lresultFromObject =
        reinterpret_cast<LresultFromObjectProc>(reinterpret_cast<void*>(::GetProcAddress(module, "LresultFromObject")));
    library.createStdAccessibleObject = reinterpret_cast<CreateStdAccessibleObjectProc>(
        reinterpret_cast<void*>(::GetProcAddress(module, "CreateStdAccessibleObject")));
    return library;
}

LONG RoleConstant(AccessibleRole role) {
    switch (role) {
    case AccessibleRole::Window:
        return ROLE_SYSTEM_DIALOG;
    case AccessibleRole::StaticText:
        return ROLE_SYSTEM_STATICTEXT;
    case AccessibleRole::ProgressBar:
        return ROLE_SYSTEM_PROGRESSBAR;
    case AccessibleRole::PushButton:
        return ROLE_SYSTEM_PUSHBUTTON;
    case AccessibleRole::Graphic:
        return ROLE_SYSTEM_GRAPHIC;
    case AccessibleRole::Alert:
        return ROLE_SYSTEM_ALERT;
    case AccessibleRole::Default:
    case AccessibleRole::Hidden:
        break;
    }
    return ROLE_SYSTEM_CLIENT;
}

bool Exposed(HWND hwnd) {
    AccessibleInfo info;
    return ::IsWindowVisible(hwnd) && GetAccessibleInfo(hwnd, info) && info.role != AccessibleRole::Hidden;
}

// The dialog's exposed children: its visible child windows with a role, in creation order.
std::vector<HWND> ExposedChildren(HWND dialog) {
    std::vector<HWND> children;
    for (HWND child = ::GetWindow(dialog, GW_CHILD); child != nullptr; child = ::GetWindow(child, GW_HWNDNEXT)) {
        if (Exposed(child)) children.push_back(child);
    }
    return children;
}

bool IsSelf(const VARIANT& child) { return child.vt == VT_I4 && child.lVal == CHILDID_SELF; }

class WindowAccessible final : public IAccessible {
public:
    explicit WindowAccessible(HWND hwnd) : m_hwnd(hwnd) {}

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (out == nullptr) return E_POINTER;
        if (IsEqualIID(riid, kIidUnknown) || IsEqualIID(riid, kIidDispatch) || IsEqualIID(riid, kIidAccessible)) {
            *out = static_cast<IAccessible*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(::InterlockedIncrement(&m_refs)); }
    ULONG STDMETHODCALLTYPE Release() override {
        const LONG left = ::InterlockedDecrement(&m_refs);
        if (left == 0) delete this;
        return static_cast<ULONG>(left);
    }

    // IDispatch: not offered (no type information), as the system's own objects do.
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
        if (count == nullptr) return E_POINTER;
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        return E_NOTIMPL;
    }

    // IAccessible
    HRESULT STDMETHODCALLTYPE get_accParent(IDispatch** parent) override {
        if (parent == nullptr) return E_POINTER;
        *parent = nullptr;
        if (!::IsWindow(m_hwnd)) return RPC_E_DISCONNECTED;
        HWND up = ::GetParent(m_hwnd);
        if (up != nullptr && (::GetWindowLongW(m_hwnd, GWL_STYLE) & WS_CHILD) != 0) {
            *parent = new WindowAccessible(up);
            return S_OK;
        }
        // A top-level's parent is its window frame, the system's object.
        const Oleacc& library = Library();
        if (library.createStdAccessibleObject == nullptr) return S_FALSE;
        return library.createStdAccessibleObject(m_hwnd, OBJID_WINDOW, kIidDispatch, reinterpret_cast<void**>(parent));
    }
    HRESULT STDMETHODCALLTYPE get_accChildCount(long* count) override {
        if (count == nullptr) return E_POINTER;
        *count = 0;
        if (!::IsWindow(m_hwnd)) return RPC_E_DISCONNECTED;
        if (IsDialog()) *count = static_cast<long>(ExposedChildren(m_hwnd).size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_accChild(VARIANT child, IDispatch** out) override {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        if (!::IsWindow(m_hwnd)) return RPC_E_DISCONNECTED;
        if (child.vt != VT_I4 || !IsDialog()) return E_INVALIDARG;
        const std::vector<HWND> children = ExposedChildren(m_hwnd);
        if (child.lVal < 1 || static_cast<size_t>(child.lVal) > children.size()) return E_INVALIDARG;
        *out = new WindowAccessible(children[static_cast<size_t>(child.lVal - 1)]);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_accName(VARIANT child, BSTR* name) override {
        if (name == nullptr) return E_POINTER;
        *name = nullptr;
        AccessibleInfo info;
        if (!IsSelf(child)) return E_INVALIDARG;
        if (!GetAccessibleInfo(m_hwnd, info)) return RPC_E_DISCONNECTED;
        if (info.name.empty()) return S_FALSE;
        *name = ::SysAllocString(info.name.c_str());
        return *name != nullptr ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE get_accValue(VARIANT child, BSTR* value) override {
        if (value == nullptr) return E_POINTER;
        *value = nullptr;
        AccessibleInfo info;
        if (!IsSelf(child)) return E_INVALIDARG;
        if (!GetAccessibleInfo(m_hwnd, info)) return RPC_E_DISCONNECTED;
        if (!info.hasValue) return DISP_E_MEMBERNOTFOUND;
        // A progress bar's value is the per cent it shows, as the system's bar gives it.
        wchar_t text[16];
        std::swprintf(text, 16, L"%d%%", AccessiblePercent(info));
        *value = ::SysAllocString(text);
        return *value != nullptr ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT, BSTR* text) override { return Nothing(text); }
    HRESULT STDMETHODCALLTYPE get_accRole(VARIANT child, VARIANT* role) override {
        if (role == nullptr) return E_POINTER;
        ::VariantInit(role);
        AccessibleInfo info;
        if (!IsSelf(child)) return E_INVALIDARG;
        if (!GetAccessibleInfo(m_hwnd, info)) return RPC_E_DISCONNECTED;
        role->vt = VT_I4;
        role->lVal = RoleConstant(info.role);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_accState(VARIANT child, VARIANT* state) override {
        if (state == nullptr) return E_POINTER;
        ::VariantInit(state);
        AccessibleInfo info;
        if (!IsSelf(child)) return E_INVALIDARG;
        if (!GetAccessibleInfo(m_hwnd, info)) return RPC_E_DISCONNECTED;
        LONG flags = 0;
        if (!::IsWindowVisible(m_hwnd)) flags |= STATE_SYSTEM_INVISIBLE;
        if (Focusable()) flags |= STATE_SYSTEM_FOCUSABLE;
        if (::GetFocus() == m_hwnd) flags |= STATE_SYSTEM_FOCUSED;
        if (info.role == AccessibleRole::StaticText || info.role == AccessibleRole::Alert ||
            info.role == AccessibleRole::ProgressBar) {
            flags |= STATE_SYSTEM_READONLY;
        }
        state->vt = VT_I4;
        state->lVal = flags;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_accHelp(VARIANT, BSTR* text) override { return Nothing(text); }
    HRESULT STDMETHODCALLTYPE get_accHelpTopic(BSTR* file, VARIANT, long* topic) override {
        if (file != nullptr) *file = nullptr;
        if (topic != nullptr) *topic = 0;
        return S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE get_accKeyboardShortcut(VARIANT, BSTR* text) override { return Nothing(text); }
    HRESULT STDMETHODCALLTYPE get_accFocus(VARIANT* focus) override {
        if (focus == nullptr) return E_POINTER;
        ::VariantInit(focus);
        if (!::IsWindow(m_hwnd)) return RPC_E_DISCONNECTED;
        HWND focused = ::GetFocus();
        if (focused == m_hwnd) {
            focus->vt = VT_I4;
            focus->lVal = CHILDID_SELF;
        } else if (focused != nullptr && IsDialog() && ::IsChild(m_hwnd, focused) && Exposed(focused)) {
            focus->vt = VT_DISPATCH;
            focus->pdispVal = new WindowAccessible(focused);
        }
        return focus->vt == VT_EMPTY ? S_FALSE : S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_accSelection(VARIANT* selection) override {
        if (selection == nullptr) return E_POINTER;
        ::VariantInit(selection);
        return S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE get_accDefaultAction(VARIANT child, BSTR* action) override {
        if (action == nullptr) return E_POINTER;
        *action = nullptr;
        AccessibleInfo info;
        if (!IsSelf(child)) return E_INVALIDARG;
        if (!GetAccessibleInfo(m_hwnd, info)) return RPC_E_DISCONNECTED;
        if (info.role != AccessibleRole::PushButton) return S_FALSE;
        *action = ::SysAllocString(kPressAction);
        return *action != nullptr ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE accSelect(long flags, VARIANT child) override {
        if (!IsSelf(child)) return E_INVALIDARG;
        if (!::IsWindow(m_hwnd)) return RPC_E_DISCONNECTED;
        if ((flags & SELFLAG_TAKEFOCUS) == 0 || !Focusable() || !::IsWindowVisible(m_hwnd)) return S_FALSE;
        ::SetFocus(m_hwnd);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE accLocation(long* left, long* top, long* width, long* height, VARIANT child) override {
        if (left == nullptr || top == nullptr || width == nullptr || height == nullptr) return E_POINTER;
        *left = *top = *width = *height = 0;
        if (!IsSelf(child)) return E_INVALIDARG;
        RECT rect{};
        if (!::GetWindowRect(m_hwnd, &rect)) return RPC_E_DISCONNECTED;
        *left = rect.left;
        *top = rect.top;
        *width = rect.right - rect.left;
        *height = rect.bottom - rect.top;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE accNavigate(long direction, VARIANT start, VARIANT* end) override {
        if (end == nullptr) return E_POINTER;
        ::VariantInit(end);
        if (!IsSelf(start)) return E_INVALIDARG;
        if (!::IsWindow(m_hwnd)) return RPC_E_DISCONNECTED;
        HWND target = nullptr;
        if (direction == NAVDIR_FIRSTCHILD || direction == NAVDIR_LASTCHILD) {
            const std::vector<HWND> children = IsDialog() ? ExposedChildren(m_hwnd) : std::vector<HWND>();
            if (!children.empty()) target = direction == NAVDIR_FIRSTCHILD ? children.front() : children.back();
        } else if (direction == NAVDIR_NEXT || direction == NAVDIR_PREVIOUS) {
            HWND up = ::GetParent(m_hwnd);
            const std::vector<HWND> siblings = up != nullptr ? ExposedChildren(up) : std::vector<HWND>();
            for (size_t i = 0; i < siblings.size(); ++i) {
                if (siblings[i] != m_hwnd) continue;
                if (direction == NAVDIR_NEXT && i + 1 < siblings.size()) target = siblings[i + 1];
                if (direction == NAVDIR_PREVIOUS && i > 0) target = siblings[i - 1];
            }
        }
        if (target == nullptr) return S_FALSE;
        end->vt = VT_DISPATCH;
        end->pdispVal = new WindowAccessible(target);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE accHitTest(long x, long y, VARIANT* hit) override {
        if (hit == nullptr) return E_POINTER;
        ::VariantInit(hit);
        RECT rect{};
        if (!::GetWindowRect(m_hwnd, &rect)) return RPC_E_DISCONNECTED;
        const POINT point{x, y};
        if (!::PtInRect(&rect, point)) return S_FALSE;
        if (IsDialog()) {
            for (HWND child : ExposedChildren(m_hwnd)) {
                RECT childRect{};
                if (::GetWindowRect(child, &childRect) && ::PtInRect(&childRect, point)) {
                    hit->vt = VT_DISPATCH;
                    hit->pdispVal = new WindowAccessible(child);
                    return S_OK;
                }
            }
        }
        hit->vt = VT_I4;
        hit->lVal = CHILDID_SELF;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT child) override {
        AccessibleInfo info;
        if (!IsSelf(child)) return E_INVALIDARG;
        if (!GetAccessibleInfo(m_hwnd, info)) return RPC_E_DISCONNECTED;
        if (info.role != AccessibleRole::PushButton || !::IsWindowVisible(m_hwnd)) return DISP_E_MEMBERNOTFOUND;
        // What a left press and release on it do; the press's action runs from the queue.
        ::SendMessageW(m_hwnd, BM_CLICK, 0, 0);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_accName(VARIANT, BSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_accValue(VARIANT, BSTR) override { return E_NOTIMPL; }

private:
    ~WindowAccessible() = default;

    bool IsDialog() const {
        WindowClass windowClass = WindowClass::Custom;
        return GetWindowClass(m_hwnd, windowClass) && windowClass == WindowClass::Dialog;
    }
    bool Focusable() const {
        AccessibleInfo info;
        if (!GetAccessibleInfo(m_hwnd, info)) return false;
        return info.role == AccessibleRole::Window ||
               (info.role == AccessibleRole::PushButton && (::GetWindowLongW(m_hwnd, GWL_STYLE) & WS_TABSTOP) != 0);
    }
    static HRESULT Nothing(BSTR* text) {
        if (text == nullptr) return E_POINTER;
        *text = nullptr;
        return S_FALSE;
    }

    HWND m_hwnd;
    LONG m_refs = 1;
};

void Announce(HWND hwnd, DWORD event) { ::NotifyWinEvent(event, hwnd, OBJID_CLIENT, CHILDID_SELF); }

}  // namespace

namespace win32 {

bool AnswerGetObject(HWND hwnd, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    // The object id is a 32-bit value, sign-extended or not on 64-bit systems.
    if (static_cast<LONG>(static_cast<DWORD>(lParam)) != OBJID_CLIENT) return false;
    AccessibleInfo info;
    if (!GetAccessibleInfo(hwnd, info) || info.role == AccessibleRole::Hidden) return false;
    const Oleacc& library = Library();
    if (library.lresultFromObject == nullptr) return false;
    WindowAccessible* object = new WindowAccessible(hwnd);
    result = library.lresultFromObject(kIidAccessible, wParam, static_cast<IAccessible*>(object));
    object->Release();  // LresultFromObject holds its own reference while the caller fetches it
    return true;
}

void AnnounceTextChange(HWND hwnd, bool changed) {
    AccessibleInfo info;
    if (!GetAccessibleInfo(hwnd, info)) return;
    if (NamedByText(info.role)) Announce(hwnd, EVENT_OBJECT_NAMECHANGE);
    if (changed) RaiseIfAlert(hwnd);
}

void RaiseIfAlert(HWND hwnd) {
    AccessibleInfo info;
    if (::IsWindowVisible(hwnd) && GetAccessibleInfo(hwnd, info) && info.role == AccessibleRole::Alert &&
        !info.name.empty()) {
        Announce(hwnd, EVENT_SYSTEM_ALERT);
    }
}

}  // namespace win32

bool SetAccessibleRole(Handle window, AccessibleRole role) {
    HWND hwnd = win32::Hwnd(window);
    AccessibleInfo* record = win32::AccessibleRecordOf(hwnd);
    WindowClass windowClass = WindowClass::Custom;
    if (record == nullptr || !GetWindowClass(window, windowClass)) return false;
    if (SetRecordRole(*record, role, windowClass)) win32::RaiseIfAlert(hwnd);
    return true;
}

bool SetAccessibleName(Handle window, const std::wstring& name) {
    HWND hwnd = win32::Hwnd(window);
    AccessibleInfo* record = win32::AccessibleRecordOf(hwnd);
    if (record == nullptr) return false;
    if (record->name == name) return true;
    record->name = name;
    // A control's name is also its window text, which the standard proxies read; the controls
    // draw no text. The dialog keeps its empty title: its name is only its object's.
    if (record->role != AccessibleRole::Window && !NamedByText(record->role)) ::SetWindowTextW(hwnd, name.c_str());
    Announce(hwnd, EVENT_OBJECT_NAMECHANGE);
    return true;
}

bool SetAccessibleValue(Handle window, int32_t minimum, int32_t maximum, int32_t value) {
    HWND hwnd = win32::Hwnd(window);
    AccessibleInfo* record = win32::AccessibleRecordOf(hwnd);
    if (record == nullptr) return false;
    const bool changed = SetRecordValue(*record, minimum, maximum, value);
    // A hidden bar (the error view's) says nothing more.
    if (changed && ::IsWindowVisible(hwnd)) Announce(hwnd, EVENT_OBJECT_VALUECHANGE);
    return true;
}

bool GetAccessibleInfo(Handle window, AccessibleInfo& out) {
    const AccessibleInfo* record = win32::AccessibleRecordOf(win32::Hwnd(window));
    if (record == nullptr) return false;
    out = *record;
    if (NamedByText(out.role)) out.name = GetText(window);
    return true;
}

}  // namespace tk
