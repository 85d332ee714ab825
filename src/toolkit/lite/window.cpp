// The lite window layer: the toolkit's windows without a windowing system of their own. A
// top-level is one host window whose picture the layer keeps in a bitmap, its one-pixel border
// included; child controls are rectangles in it. This file holds the tree: creation and
// destruction, messages, geometry, placement and showing; the host runs the loop and presents
// the pictures (toolkit/lite/host.h).
#include <algorithm>

#include "toolkit/lite/renderer.h"
#include "toolkit/lite/tree.h"

namespace tk {
namespace lite {

State& S() {
    static State* state = new State;  // never destroyed: posts may arrive while the process ends
    return *state;
}

uintptr_t IdOf(Handle window) { return reinterpret_cast<uintptr_t>(window); }

Handle HandleOf(uintptr_t id) { return reinterpret_cast<Handle>(id); }

Win* Find(uintptr_t id) {
    if (id == 0) return nullptr;
    const auto it = S().windows.find(id);
    return it == S().windows.end() ? nullptr : it->second.get();
}

Win* Find(Handle window) { return Find(IdOf(window)); }

Win* TopOf(Win* w) {
    while (w != nullptr && w->parent != 0) w = Find(w->parent);
    return w;
}

Rect ClientRectOf(const Win* w) {
    return Rect{0, 0, w->rect.Width() - 2 * w->border, w->rect.Height() - 2 * w->border};
}

// Where the window's client (0,0) lies in its top-level's backing surface.
Point ClientOriginInTop(Win* w) {
    Point p;
    while (w != nullptr && w->parent != 0) {
        p.x += w->rect.left;
        p.y += w->rect.top;
        w = Find(w->parent);
    }
    if (w != nullptr) {
        p.x += w->border;
        p.y += w->border;
    }
    return p;
}

Point ClientOriginOnScreen(Win* w) {
    Point p = ClientOriginInTop(w);
    Win* top = TopOf(w);
    if (top != nullptr) {
        p.x += top->rect.left;
        p.y += top->rect.top;
    }
    return p;
}

bool EffectivelyVisible(Win* w) {
    while (w != nullptr) {
        if (!w->visible) return false;
        w = w->parent != 0 ? Find(w->parent) : nullptr;
    }
    return true;
}

// Moves and sizes any window; messages as the platform sends them.
void Place(uintptr_t id, int32_t x, int32_t y, int32_t width, int32_t height, bool move, bool size, bool repaint) {
    Win* w = Find(id);
    if (w == nullptr) return;
    const Rect old = w->rect;
    const int32_t newWidth = size ? std::max(0, width) : old.Width();
    const int32_t newHeight = size ? std::max(0, height) : old.Height();
    const int32_t left = move ? x : old.left;
    const int32_t top = move ? y : old.top;
    const bool moved = left != old.left || top != old.top;
    const bool resized = newWidth != old.Width() || newHeight != old.Height();
    if (!moved && !resized) return;
    w->rect = Rect{left, top, left + newWidth, top + newHeight};
    if (w->parent == 0) {
        if (resized) ResizePicture(w);
        if (w->host != nullptr) S().host->setBounds(w->host, w->rect, moved, resized);
        if (resized) Invalidate(w, nullptr, true, true);
    } else if (repaint) {
        // The uncovered part of the parent and the window at its new place.
        Win* parent = Find(w->parent);
        Invalidate(parent, &old, true, true);
        Invalidate(w, nullptr, true, true);
    }
    const Handle handle = HandleOf(id);
    if (moved) {
        const Point origin = w->parent == 0 ? Point{left + w->border, top + w->border} : Point{left, top};
        Send(handle, WM_MOVE, 0, MakeLParam(origin.x, origin.y));
    }
    if (resized && (w = Find(id)) != nullptr) {
        const Rect client = ClientRectOf(w);
        Send(handle, WM_SIZE, 0, MakeLParam(client.Width(), client.Height()));
    }
}

void ForgetFocusAndCapture(uintptr_t id) {
    State& s = S();
    if (s.capture == id) s.capture = 0;
    if (s.focus == id) s.focus = 0;
}

void BroadcastUiState(uintptr_t id, uintptr_t wParam) {
    Send(HandleOf(id), WM_UPDATEUISTATE, wParam, 0);
    Win* w = Find(id);
    if (w == nullptr) return;
    const std::vector<uintptr_t> children = w->children;
    for (uintptr_t child : children) BroadcastUiState(child, wParam);
}

void SendDestroy(uintptr_t id) {
    Send(HandleOf(id), WM_DESTROY, 0, 0);
    Win* w = Find(id);
    if (w == nullptr) return;
    const std::vector<uintptr_t> children = w->children;
    for (uintptr_t child : children) SendDestroy(child);
}

void FinalDestroy(uintptr_t id) {
    Win* w = Find(id);
    if (w == nullptr) return;
    const std::vector<uintptr_t> children = w->children;
    for (uintptr_t child : children) FinalDestroy(child);
    Send(HandleOf(id), WM_NCDESTROY, 0, 0);
    w = Find(id);
    if (w == nullptr) return;
    Announce(w, AccessibleEvent::Destroyed);
    ForgetFocusAndCapture(id);
    if (w->slot != nullptr && *w->slot == HandleOf(id)) *w->slot = nullptr;
    if (Win* parent = Find(w->parent)) {
        parent->children.erase(std::remove(parent->children.begin(), parent->children.end(), id),
                               parent->children.end());
    }
    const HostWindow host = w->host;
    S().windows.erase(id);
    if (host != nullptr) S().host->destroyTopLevel(host);
}

void Start(const Host& host) {
    State& s = S();
    s.host = &host;
    s.initialized = true;
}

bool Started() { return S().initialized; }

void OnClose(uintptr_t window) {
    // The window system's close goes the way of the system menu's close; the window decides.
    if (Find(window) != nullptr) Send(HandleOf(window), WM_SYSCOMMAND, SC_CLOSE, 0);
}

void OnMoved(uintptr_t window, Point position) {
    Win* top = Find(window);
    if (top == nullptr || top->parent != 0) return;
    if (position.x == top->rect.left && position.y == top->rect.top) return;
    const int32_t w = top->rect.Width();
    const int32_t h = top->rect.Height();
    top->rect = Rect{position.x, position.y, position.x + w, position.y + h};
    Send(HandleOf(top->id), WM_MOVE, 0, MakeLParam(position.x + top->border, position.y + top->border));
}

void OnMinimised(uintptr_t window, bool minimised) {
    Win* top = Find(window);
    if (top == nullptr || top->parent != 0) return;
    top->showCmd = minimised ? SW_SHOWMINIMIZED : SW_SHOWNORMAL;
}

Bitmap PictureOf(uintptr_t window) {
    Win* top = Find(window);
    return top != nullptr && top->parent == 0 ? top->picture : nullptr;
}

HostWindow HostWindowOf(Handle window) {
    Win* top = TopOf(Find(window));
    return top != nullptr ? top->host : nullptr;
}

}  // namespace lite

using namespace lite;

int ScreenDpiY() { return S().initialized ? S().host->screenDpiY() : 96; }

Handle CreateWindowOf(WindowClass windowClass, Handle parent, const Rect& rect, uint32_t style, int id,
                      MessageMap* map, Handle* slot) {
    State& s = S();
    if (!s.initialized) return nullptr;
    Win* parentWin = Find(parent);
    if (parent != nullptr && parentWin == nullptr) return nullptr;
    if (windowClass != WindowClass::Dialog && parentWin == nullptr) return nullptr;

    auto owned = std::make_unique<Win>();
    Win* w = owned.get();
    w->id = s.nextId++;
    w->windowClass = windowClass;
    w->accessible.role = ClassRole(windowClass);
    w->style = style;
    w->controlId = id;
    w->map = map;
    w->slot = slot;
    w->rect = Rect{rect.left, rect.top, rect.left + std::max(0, rect.Width()), rect.top + std::max(0, rect.Height())};
    const uintptr_t windowId = w->id;
    s.windows.emplace(windowId, std::move(owned));

    if (windowClass == WindowClass::Dialog) {
        w->parent = 0;  // an owner, not a parent: a top-level of its own
        w->border = (style & WS_BORDER) != 0 ? 1 : 0;
        w->host = s.host->createTopLevel(windowId, w->rect);
        ResizePicture(w);
    } else {
        w->parent = parentWin->id;
        parentWin->children.push_back(windowId);
    }
    const Handle handle = HandleOf(windowId);
    if (slot != nullptr) *slot = handle;

    if (Send(handle, WM_CREATE, 0, 0) == -1) {
        DestroyWindow(handle);
        return nullptr;
    }
    if ((w = Find(windowId)) == nullptr) return nullptr;
    const Rect client = ClientRectOf(w);
    Send(handle, WM_SIZE, 0, MakeLParam(client.Width(), client.Height()));
    if ((w = Find(windowId)) == nullptr) return nullptr;
    Send(handle, WM_MOVE, 0, MakeLParam(w->rect.left + w->border, w->rect.top + w->border));
    if ((w = Find(windowId)) == nullptr) return nullptr;
    if (windowClass == WindowClass::Dialog) {
        Send(handle, WM_INITDIALOG, 0, 0);
    }
    if ((w = Find(windowId)) == nullptr) return nullptr;
    if ((style & WS_VISIBLE) != 0 && !w->visible) ShowWindow(handle, SW_SHOWNORMAL);
    return Find(windowId) != nullptr ? handle : nullptr;
}

bool IsWindow(Handle window) { return Find(window) != nullptr; }

bool DestroyWindow(Handle window) {
    Win* w = Find(window);
    if (w == nullptr) return false;
    const uintptr_t id = w->id;
    const Rect rect = w->rect;
    const uintptr_t parent = w->parent;
    const bool wasVisible = w->visible;
    SendDestroy(id);
    FinalDestroy(id);
    if (wasVisible && parent != 0) Invalidate(Find(parent), &rect, true, true);
    return true;
}

void DetachMessageMap(Handle window) {
    if (Win* w = Find(window)) w->map = nullptr;
}

intptr_t Send(Handle window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    Win* w = Find(window);
    if (w == nullptr) return 0;
    if (S().hook) {
        const MessageHook hook = S().hook;
        hook(Message{window, message, wParam, lParam});
        if ((w = Find(window)) == nullptr) return 0;
    }
    if (MessageMap* map = w->map) {
        intptr_t result = 0;
        if (map->ProcessWindowMessage(window, message, wParam, lParam, result)) return result;
        if (Find(window) == nullptr) return 0;
    }
    return DefaultProc(window, message, wParam, lParam);
}

bool Post(Handle window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    return platform::Post(window, message, wParam, lParam);
}

intptr_t DefaultProc(Handle window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    Win* w = Find(window);
    if (w == nullptr) return 0;
    const uintptr_t id = w->id;
    switch (message) {
    case WM_SETTEXT: {
        std::wstring text = lParam != 0 ? std::wstring(reinterpret_cast<const wchar_t*>(lParam)) : std::wstring();
        const bool changed = text != w->text;
        w->text = std::move(text);
        if (w->windowClass == WindowClass::Static || w->windowClass == WindowClass::Button) {
            Invalidate(w, nullptr, true, false);
        }
        if (changed && NamedByText(w->accessible.role)) {
            Announce(w, AccessibleEvent::NameChanged);
            RaiseIfAlert(w);
        }
        return 1;
    }
    case WM_CHANGEUISTATE: {
        // Asked of the top-level, which tells its whole tree when the state changes.
        if (w->parent != 0) return Send(HandleOf(w->parent), WM_CHANGEUISTATE, wParam, lParam);
        const uint32_t flags = HighWord(wParam) & (UISF_HIDEFOCUS | UISF_HIDEACCEL);
        const uint32_t action = LowWord(wParam);
        uint32_t state = w->uiState;
        if (action == UIS_SET) state |= flags;
        if (action == UIS_CLEAR) state &= ~flags;
        if (state == w->uiState) return 0;
        w->uiState = state;
        BroadcastUiState(id, MakeWParam(action, flags));
        return 0;
    }
    case WM_QUERYUISTATE: {
        const Win* top = TopOf(w);
        return top != nullptr ? static_cast<intptr_t>(top->uiState) : 0;
    }
    case WM_SETFONT:
        w->font = reinterpret_cast<Font>(wParam);
        if (lParam != 0) Invalidate(w, nullptr, true, false);
        return 0;
    case WM_PAINT:
        if (wParam != 0) {
            ClassPaint(id, reinterpret_cast<Canvas>(wParam));
        } else {
            PaintInfo paint;
            BeginPaint(window, paint);
            ClassPaint(id, paint.hdc);
            EndPaint(window, paint);
        }
        return 0;
    case WM_PRINTCLIENT:
        ClassPaint(id, reinterpret_cast<Canvas>(wParam));
        return 0;
    case WM_ERASEBKGND:
        return wParam != 0 ? ClassErase(w, reinterpret_cast<Canvas>(wParam)) : 0;
    case WM_CTLCOLORSTATIC:
        SetBkColor(reinterpret_cast<Canvas>(wParam), kDialogFaceRgb);
        return reinterpret_cast<intptr_t>(DialogFaceBrush());
    case WM_SYSKEYDOWN:
        if (wParam == VK_F4) {
            Win* top = TopOf(w);
            if (top != nullptr) Send(HandleOf(top->id), WM_SYSCOMMAND, SC_CLOSE, 0);
        }
        return 0;
    case WM_SYSCOMMAND:
        if ((wParam & 0xFFF0u) == SC_CLOSE) Send(window, WM_CLOSE, 0, 0);
        return 0;
    case WM_CLOSE:
        // A dialog's close is its Cancel; whether that closes anything is the dialog's choice.
        if (w->windowClass == WindowClass::Dialog) {
            Send(window, WM_COMMAND, MakeWParam(IDCANCEL, BN_CLICKED), 0);
        } else {
            DestroyWindow(window);
        }
        return 0;
    default:
        break;
    }
    if (w->windowClass == WindowClass::Button) return ButtonDefault(id, message, wParam, lParam);
    return 0;
}

void SetMessageHook(MessageHook hook) { S().hook = std::move(hook); }

Handle GetParent(Handle window) {
    Win* w = Find(window);
    return w != nullptr ? HandleOf(w->parent) : nullptr;
}

int GetDlgCtrlID(Handle window) {
    Win* w = Find(window);
    return w != nullptr ? w->controlId : 0;
}

Handle GetDlgItem(Handle dialog, int id) {
    Win* w = Find(dialog);
    if (w == nullptr) return nullptr;
    for (uintptr_t child : w->children) {
        Win* c = Find(child);
        if (c != nullptr && c->controlId == id) return HandleOf(child);
    }
    return nullptr;
}

bool IsChild(Handle parent, Handle window) {
    Win* w = Find(window);
    const uintptr_t parentId = IdOf(parent);
    while (w != nullptr && w->parent != 0) {
        if (w->parent == parentId) return true;
        w = Find(w->parent);
    }
    return false;
}

bool GetWindowClass(Handle window, WindowClass& out) {
    Win* w = Find(window);
    if (w == nullptr) return false;
    out = w->windowClass;
    return true;
}

bool GetClientRect(Handle window, Rect& out) {
    Win* w = Find(window);
    if (w == nullptr) return false;
    out = ClientRectOf(w);
    return true;
}

bool GetWindowRect(Handle window, Rect& out) {
    Win* w = Find(window);
    if (w == nullptr) return false;
    if (w->parent == 0) {
        out = w->rect;
        return true;
    }
    const Point origin = ClientOriginOnScreen(w);
    out = Rect{origin.x, origin.y, origin.x + w->rect.Width(), origin.y + w->rect.Height()};
    return true;
}

bool MapWindowPoints(Handle from, Handle to, Point* points, int count) {
    Point fromOrigin;
    Point toOrigin;
    if (from != nullptr) {
        Win* w = Find(from);
        if (w == nullptr) return false;
        fromOrigin = ClientOriginOnScreen(w);
    }
    if (to != nullptr) {
        Win* w = Find(to);
        if (w == nullptr) return false;
        toOrigin = ClientOriginOnScreen(w);
    }
    for (int i = 0; i < count; ++i) {
        points[i].x += fromOrigin.x - toOrigin.x;
        points[i].y += fromOrigin.y - toOrigin.y;
    }
    return true;
}

bool SetText(Handle window, const std::wstring& text) {
    if (Find(window) == nullptr) return false;
    Send(window, WM_SETTEXT, 0, reinterpret_cast<intptr_t>(text.c_str()));
    return true;
}

std::wstring GetText(Handle window) {
    Win* w = Find(window);
    return w != nullptr ? w->text : std::wstring();
}

bool ShowWindow(Handle window, int command) {
    Win* w = Find(window);
    if (w == nullptr) return false;
    const bool wasVisible = w->visible;
    const uintptr_t id = w->id;
    if (w->parent != 0) {
        if (command == SW_HIDE) {
            if (!wasVisible) return false;
            Win* parent = Find(w->parent);
            const Rect rect = w->rect;
            w->visible = false;
            ForgetFocusAndCapture(id);
            Invalidate(parent, &rect, true, true);
            Announce(w, AccessibleEvent::Hidden);
        } else if (!wasVisible) {
            w->visible = true;
            Invalidate(w, nullptr, true, true);
            Announce(w, AccessibleEvent::Shown);
        }
        Send(window, WM_SHOWWINDOW, command != SW_HIDE ? 1 : 0, 0);
        return wasVisible;
    }

    const Host& host = *S().host;
    if (command == SW_HIDE) {
        w->visible = false;
        host.hide(w->host);
    } else {
        w->visible = true;
        // Shown again where it was, whatever the window system remembered.
        host.show(w->host, Point{w->rect.left, w->rect.top});
        if (command == SW_SHOWMINIMIZED || command == SW_MINIMIZE) {
            host.minimise(w->host, true);
            w->showCmd = SW_SHOWMINIMIZED;
        } else if (w->showCmd == SW_SHOWMINIMIZED) {
            host.minimise(w->host, false);
            w->showCmd = SW_SHOWNORMAL;
        }
        if (!wasVisible) Invalidate(w, nullptr, true, true);
    }
    if (wasVisible != w->visible) Send(window, WM_SHOWWINDOW, w->visible ? 1 : 0, 0);
    return wasVisible;
}

bool IsWindowVisible(Handle window) {
    Win* w = Find(window);
    return w != nullptr && EffectivelyVisible(w);
}

bool MoveWindow(Handle window, int32_t x, int32_t y, int32_t width, int32_t height, bool repaint) {
    Win* w = Find(window);
    if (w == nullptr) return false;
    Place(w->id, x, y, width, height, true, true, repaint);
    return true;
}

bool SetWindowPos(Handle window, Handle /*insertAfter*/, int32_t x, int32_t y, int32_t width, int32_t height,
                  uint32_t flags) {
    Win* w = Find(window);
    if (w == nullptr) return false;
    Place(w->id, x, y, width, height, (flags & SWP_NOMOVE) == 0, (flags & SWP_NOSIZE) == 0,
          (flags & SWP_NOREDRAW) == 0);
    return true;
}

bool GetWindowPlacement(Handle window, WindowPlacement& out) {
    Win* w = Find(window);
    if (w == nullptr) return false;
    out.showCmd = w->parent == 0 ? w->showCmd : (w->visible ? SW_SHOWNORMAL : SW_HIDE);
    GetWindowRect(window, out.normalPosition);
    return true;
}

bool SetWindowPlacement(Handle window, const WindowPlacement& placement) {
    Win* w = Find(window);
    if (w == nullptr) return false;
    const uintptr_t id = w->id;
    const Rect& r = placement.normalPosition;
    if (w->parent == 0) {
        Place(id, r.left, r.top, r.Width(), r.Height(), true, !r.IsEmpty(), true);
    }
    ShowWindow(window, placement.showCmd);
    return Find(id) != nullptr;
}

bool GetWorkAreaNearest(Handle window, Rect& out) {
    if (!S().initialized) return false;
    Rect rect;
    if (!GetWindowRect(window, rect)) return false;
    return S().host->workArea(rect, out);
}

int ShowMessageBox(Handle owner, const std::wstring& text, const std::wstring& caption, uint32_t type) {
    if (!S().initialized) return IDCANCEL;
    const HostWindow parent = lite::HostWindowOf(owner);
    // A press that opened the box must not keep a window of ours capturing the mouse.
    if (GetCapture() != nullptr) ReleaseCapture();
    return S().host->questionBox(parent, text, caption, type);
}

}  // namespace tk
