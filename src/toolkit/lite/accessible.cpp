// The lite layer's accessibility: roles, names and values of its windows, the tree a host
// exposes to assistive technology, and the changes it is told about.
#include "toolkit/lite/tree.h"

namespace tk {
namespace lite {

void RaiseIfAlert(Win* w) {
    if (w->accessible.role == AccessibleRole::Alert && !w->text.empty() && EffectivelyVisible(w)) {
        Announce(w, AccessibleEvent::Alert);
    }
}

void Announce(Win* w, AccessibleEvent event) {
    const State& s = S();
    if (w == nullptr || s.host == nullptr || s.host->accessibility == nullptr) return;
    Win* top = TopOf(w);
    if (top == nullptr || top->host == nullptr) return;
    s.host->accessibility(top->host, w->id, event);
}

namespace {

void CollectExposed(const Win* w, std::vector<uintptr_t>& out) {
    for (uintptr_t id : w->children) {
        const Win* child = Find(id);
        if (child == nullptr || !child->visible) continue;
        if (child->accessible.role != AccessibleRole::Hidden) out.push_back(id);
        CollectExposed(child, out);
    }
}

}  // namespace

std::vector<uintptr_t> AccessibleChildren(uintptr_t top) {
    std::vector<uintptr_t> out;
    const Win* w = Find(top);
    if (w != nullptr && w->parent == 0 && w->visible) CollectExposed(w, out);
    return out;
}

bool DescribeAccessible(uintptr_t window, AccessibleState& out) {
    Win* w = Find(window);
    if (w == nullptr) return false;
    out = AccessibleState{};
    GetAccessibleInfo(HandleOf(window), out.info);
    const Point origin = w->parent == 0 ? Point{} : ClientOriginInTop(w);
    out.surface = w->parent == 0 ? Rect{0, 0, w->rect.Width(), w->rect.Height()}
                                 : Rect{origin.x, origin.y, origin.x + w->rect.Width(), origin.y + w->rect.Height()};
    out.shown = EffectivelyVisible(w);
    out.focusable = w->windowClass == WindowClass::Button && (w->style & WS_TABSTOP) != 0;
    out.focused = S().focus == window;
    return true;
}

bool PressAccessible(uintptr_t window) {
    Win* w = Find(window);
    if (w == nullptr || w->windowClass != WindowClass::Button || !EffectivelyVisible(w)) return false;
    Send(HandleOf(window), BM_CLICK, 0, 0);
    return true;
}

bool FocusAccessible(uintptr_t window) {
    AccessibleState state;
    if (!DescribeAccessible(window, state) || !state.focusable || !state.shown) return false;
    SetFocus(HandleOf(window));
    return true;
}

}  // namespace lite

using namespace lite;

bool SetAccessibleRole(Handle window, AccessibleRole role) {
    Win* w = Find(window);
    if (w == nullptr) return false;
    if (!SetRecordRole(w->accessible, role, w->windowClass)) return true;
    Announce(w, AccessibleEvent::RoleChanged);
    RaiseIfAlert(w);
    return true;
}

bool SetAccessibleName(Handle window, const std::wstring& name) {
    Win* w = Find(window);
    if (w == nullptr) return false;
    if (w->accessible.name == name) return true;
    w->accessible.name = name;
    if (!NamedByText(w->accessible.role)) Announce(w, AccessibleEvent::NameChanged);
    return true;
}

bool SetAccessibleValue(Handle window, int32_t minimum, int32_t maximum, int32_t value) {
    Win* w = Find(window);
    if (w == nullptr) return false;
    const bool changed = SetRecordValue(w->accessible, minimum, maximum, value);
    // A hidden bar (the error view's) says nothing more.
    if (changed && EffectivelyVisible(w)) Announce(w, AccessibleEvent::ValueChanged);
    return true;
}

bool GetAccessibleInfo(Handle window, AccessibleInfo& out) {
    const Win* w = Find(window);
    if (w == nullptr) return false;
    out = w->accessible;
    if (NamedByText(out.role)) out.name = w->text;
    return true;
}

}  // namespace tk
