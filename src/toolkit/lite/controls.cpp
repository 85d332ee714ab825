// The lite layer's stock controls: the push button's press, capture, click and custom-draw
// notifications, the static text's colours and drawing, the classes' backgrounds, and the
// dialog keyboard.
#include "toolkit/lite/renderer.h"
#include "toolkit/lite/tree.h"

namespace tk {
namespace lite {

void NotifyClicked(Win* button) {
    const Handle handle = HandleOf(button->id);
    const Handle parent = HandleOf(button->parent);
    Send(parent, WM_COMMAND, MakeWParam(static_cast<uint32_t>(button->controlId), BN_CLICKED),
         reinterpret_cast<intptr_t>(handle));
}

void PaintButton(uintptr_t id, Canvas canvas) {
    Win* w = Find(id);
    if (w == nullptr) return;
    CustomDrawInfo draw;
    draw.hdr.hwndFrom = HandleOf(id);
    draw.hdr.idFrom = static_cast<uintptr_t>(w->controlId);
    draw.hdr.code = NM_CUSTOMDRAW;
    draw.hdc = canvas;
    draw.rc = ClientRectOf(w);
    const Handle parent = HandleOf(w->parent);
    const uintptr_t controlId = static_cast<uintptr_t>(w->controlId);

    draw.dwDrawStage = CDDS_PREERASE;
    intptr_t answer = Send(parent, WM_NOTIFY, controlId, reinterpret_cast<intptr_t>(&draw));
    if ((static_cast<uint32_t>(answer) & CDRF_SKIPDEFAULT) != 0) return;
    w = Find(id);
    if (w == nullptr) return;
    DrawPushButtonFace(canvas, ClientRectOf(w), w->pressed);
    draw.dwDrawStage = CDDS_PREPAINT;
    answer = Send(parent, WM_NOTIFY, controlId, reinterpret_cast<intptr_t>(&draw));
    if ((static_cast<uint32_t>(answer) & CDRF_SKIPDEFAULT) != 0) return;
    draw.dwDrawStage = CDDS_POSTPAINT;
    Send(parent, WM_NOTIFY, controlId, reinterpret_cast<intptr_t>(&draw));
}

void PaintStatic(uintptr_t id, Canvas canvas) {
    Win* w = Find(id);
    if (w == nullptr) return;
    const intptr_t answer =
        Send(HandleOf(w->parent), WM_CTLCOLORSTATIC, reinterpret_cast<uintptr_t>(canvas),
             reinterpret_cast<intptr_t>(HandleOf(id)));
    w = Find(id);
    if (w == nullptr) return;
    const Brush brush = answer != 0 ? reinterpret_cast<Brush>(answer) : DialogFaceBrush();
    const Rect client = ClientRectOf(w);
    FillBrush(canvas, client, brush);
    DrawCentredText(canvas, client, w->text, w->font);
}

void ClassPaint(uintptr_t id, Canvas canvas) {
    Win* w = Find(id);
    if (w == nullptr || canvas == nullptr) return;
    switch (w->windowClass) {
    case WindowClass::Button:
        PaintButton(id, canvas);
        break;
    case WindowClass::Static:
        PaintStatic(id, canvas);
        break;
    case WindowClass::Dialog:
    case WindowClass::Custom:
        break;
    }
}

intptr_t ClassErase(Win* w, Canvas canvas) {
    switch (w->windowClass) {
    case WindowClass::Dialog:
        FillRect(canvas, ClientRectOf(w), 0xFF000000u | kDialogFaceRgb);
        return 1;
    case WindowClass::Custom:
        FillRect(canvas, ClientRectOf(w), 0xFFFFFFFFu);
        return 1;
    case WindowClass::Button:
        return 1;
    case WindowClass::Static:
        return 0;
    }
    return 0;
}

intptr_t ButtonDefault(uintptr_t id, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    Win* w = Find(id);
    const Handle handle = HandleOf(id);
    switch (message) {
    case WM_LBUTTONDOWN:
        SetFocus(handle);
        SetCapture(handle);
        if ((w = Find(id)) != nullptr) {
            w->pressed = true;
            Invalidate(w, nullptr, true, false);
        }
        return 0;
    case WM_LBUTTONUP: {
        if (!w->pressed) return 0;
        w->pressed = false;
        const bool inside = ClientRectOf(w).Contains(Point{PointX(lParam), PointY(lParam)});
        Invalidate(w, nullptr, true, false);
        if (GetCapture() == handle) ReleaseCapture();
        if ((w = Find(id)) != nullptr && inside) NotifyClicked(w);
        return 0;
    }
    case WM_CAPTURECHANGED:
        if (w->pressed && !w->spaceDown && reinterpret_cast<Handle>(lParam) != handle) {
            w->pressed = false;
            Invalidate(w, nullptr, true, false);
        }
        return 0;
    case WM_KEYDOWN:
        if (wParam == VK_SPACE && !w->spaceDown) {
            w->spaceDown = true;
            w->pressed = true;
            Invalidate(w, nullptr, true, false);
        }
        return 0;
    case WM_KEYUP:
        if (wParam == VK_SPACE && w->spaceDown) {
            w->spaceDown = false;
            w->pressed = false;
            Invalidate(w, nullptr, true, false);
            NotifyClicked(w);
        }
        return 0;
    case BM_CLICK:
        // A press and a release in the middle, as the platform's button does it.
        Send(handle, WM_LBUTTONDOWN, MK_LBUTTON, 0);
        if (Find(id) != nullptr) Send(handle, WM_LBUTTONUP, 0, 0);
        return 0;
    case WM_UPDATEUISTATE:
        Invalidate(w, nullptr, true, false);
        return 0;
    case WM_KILLFOCUS:
        if (w->spaceDown || w->pressed) {
            w->spaceDown = false;
            w->pressed = false;
            Invalidate(w, nullptr, true, false);
        }
        return 0;
    default:
        return 0;
    }
}

void CollectTabStops(const Win* w, std::vector<uintptr_t>& out) {
    for (uintptr_t id : w->children) {
        const Win* child = Find(id);
        if (child == nullptr || !child->visible) continue;
        if ((child->style & WS_TABSTOP) != 0) out.push_back(id);
        CollectTabStops(child, out);
    }
}

// Tab and Shift+Tab: the next or previous visible tab stop, round; the first or last when the
// focus is elsewhere. The keyboard is in use from then on, so focus cues show.
void MoveFocus(Handle dialog, bool backwards) {
    const Win* d = Find(dialog);
    if (d == nullptr) return;
    std::vector<uintptr_t> stops;
    CollectTabStops(d, stops);
    Send(dialog, WM_CHANGEUISTATE, MakeWParam(UIS_CLEAR, UISF_HIDEFOCUS), 0);
    if (stops.empty()) return;
    const uintptr_t focus = S().focus;
    size_t at = stops.size();
    for (size_t i = 0; i < stops.size(); ++i) {
        if (stops[i] == focus) at = i;
    }
    size_t next = 0;
    if (at == stops.size()) {
        next = backwards ? stops.size() - 1 : 0;
    } else {
        next = backwards ? (at + stops.size() - 1) % stops.size() : (at + 1) % stops.size();
    }
    SetFocus(HandleOf(stops[next]));
}

}  // namespace lite

using namespace lite;

// The dialog keyboard of the platform's dialogs: Esc asks IDCANCEL, Enter IDOK or the focused
// button, Tab moves the focus; other keys go to the window they were meant for.
bool IsDialogMsg(Handle dialog, const Message& message) {
    if (message.message != WM_KEYDOWN && message.message != WM_KEYUP && message.message != WM_SYSKEYDOWN &&
        message.message != WM_SYSKEYUP) {
        return false;
    }
    if (message.window != dialog && !IsChild(dialog, message.window)) return false;
    if (message.message == WM_KEYDOWN && message.wParam == VK_ESCAPE) {
        Send(dialog, WM_COMMAND, MakeWParam(IDCANCEL, BN_CLICKED), 0);
        return true;
    }
    if (message.message == WM_KEYDOWN && message.wParam == VK_TAB) {
        MoveFocus(dialog, S().shiftDown);
        return true;
    }
    if (message.message == WM_KEYDOWN && message.wParam == VK_RETURN) {
        const Handle focus = GetFocus();
        WindowClass focusClass = WindowClass::Custom;
        if (focus != nullptr && IsChild(dialog, focus) && GetWindowClass(focus, focusClass) &&
            focusClass == WindowClass::Button) {
            Send(dialog, WM_COMMAND, MakeWParam(static_cast<uint32_t>(GetDlgCtrlID(focus)), BN_CLICKED),
                 reinterpret_cast<intptr_t>(focus));
        } else {
            Send(dialog, WM_COMMAND, MakeWParam(IDOK, BN_CLICKED), 0);
        }
        return true;
    }
    Send(message.window, message.message, message.wParam, message.lParam);
    return true;
}

}  // namespace tk
