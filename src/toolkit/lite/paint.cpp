// The lite layer's painting: Win32-like update regions per window, the paint pass that sends
// WM_PAINT down each tree, and the canvases of BeginPaint on the top-level's picture.
#include <algorithm>

#include "toolkit/lite/renderer.h"
#include "toolkit/lite/tree.h"

namespace tk {
namespace lite {

constexpr uint32_t kBorderRgb = 0x646464;

void SchedulePaint() {
    State& s = S();
    if (s.paintScheduled || !s.initialized) return;
    s.paintScheduled = true;
    s.host->schedule(Task::Paint);
}

void Present(Win* top, const Rect& deviceRect) {
    if (top == nullptr || top->host == nullptr || deviceRect.IsEmpty()) return;
    S().host->present(top->host, deviceRect);
}

void DrawBorder(Win* top) {
    if (top->picture == nullptr || top->border == 0) return;
    Canvas canvas = CreateCanvas(top->picture);
    const int32_t w = top->rect.Width();
    const int32_t h = top->rect.Height();
    const int32_t b = top->border;
    const uint32_t colour = 0xFF000000u | kBorderRgb;
    FillRect(canvas, Rect{0, 0, w, b}, colour);
    FillRect(canvas, Rect{0, h - b, w, h}, colour);
    FillRect(canvas, Rect{0, b, b, h - b}, colour);
    FillRect(canvas, Rect{w - b, b, w, h - b}, colour);
    DeleteCanvas(canvas);
    Present(top, Rect{0, 0, w, h});
}

// The visible children under `area` (client coordinates of w) get the part of it they cover.
void InvalidateChildren(Win* w, const Rect& area, bool erase) {
    for (uintptr_t childId : w->children) {
        Win* child = Find(childId);
        if (child == nullptr || !child->visible) continue;
        const Rect overlap = Intersect(area, child->rect);
        if (overlap.IsEmpty()) continue;
        const Rect local = Offset(overlap, -child->rect.left, -child->rect.top);
        Invalidate(child, &local, erase, true);
    }
}

void Invalidate(Win* w, const Rect* rect, bool erase, bool children) {
    if (w == nullptr || !EffectivelyVisible(w)) return;
    const Rect client = ClientRectOf(w);
    const Rect area = rect != nullptr ? Intersect(*rect, client) : client;
    if (area.IsEmpty()) return;
    w->update.Add(area);
    w->erase = w->erase || erase;
    if (children) InvalidateChildren(w, area, erase);
    SchedulePaint();
}

bool HasUpdate(const Win* w) { return !w->update.IsEmpty(); }

// Sends WM_PAINT when the window has something to repaint; BeginPaint takes the update.
void PaintNow(uintptr_t id) {
    Win* w = Find(id);
    if (w == nullptr || !HasUpdate(w) || !EffectivelyVisible(w)) return;
    w->paintBegun = false;
    Send(HandleOf(id), WM_PAINT, 0, 0);
    w = Find(id);
    if (w != nullptr && !w->paintBegun) {
        // A handler that never called BeginPaint would otherwise be asked again and again.
        w->update.Clear();
        w->erase = false;
    }
}

void PaintTree(uintptr_t id) {
    PaintNow(id);
    Win* w = Find(id);
    if (w == nullptr) return;
    const std::vector<uintptr_t> children = w->children;
    for (uintptr_t child : children) PaintTree(child);
}

void PaintPass() {
    State& s = S();
    s.paintScheduled = false;
    std::vector<uintptr_t> tops;
    for (const auto& entry : s.windows) {
        if (entry.second->parent == 0) tops.push_back(entry.first);
    }
    std::sort(tops.begin(), tops.end());
    for (uintptr_t top : tops) PaintTree(top);
}

void ResizePicture(Win* top) {
    DestroyBitmap(top->picture);
    top->picture = CreateBitmap(std::max(1, top->rect.Width()), std::max(1, top->rect.Height()));
    Canvas canvas = CreateCanvas(top->picture);
    FillRect(canvas, Rect{0, 0, std::max(1, top->rect.Width()), std::max(1, top->rect.Height())}, 0xFFFFFFFFu);
    DeleteCanvas(canvas);
    DrawBorder(top);
}

bool PaintPending() { return S().paintScheduled; }

void PresentAll() {
    for (const auto& entry : S().windows) {
        Win* w = entry.second.get();
        if (w->parent == 0 && w->visible) Present(w, Rect{0, 0, w->rect.Width(), w->rect.Height()});
    }
}

}  // namespace lite

using namespace lite;

bool InvalidateRect(Handle window, const Rect* rect, bool erase) {
    Win* w = Find(window);
    if (w == nullptr) return false;
    Invalidate(w, rect, erase, true);
    return true;
}

bool UpdateWindow(Handle window) {
    Win* w = Find(window);
    if (w == nullptr) return false;
    PaintNow(w->id);
    return true;
}

bool RedrawWindow(Handle window, const Rect* rect, uint32_t flags) {
    Win* w = Find(window);
    if (w == nullptr) return false;
    const uintptr_t id = w->id;
    const bool children = (flags & RDW_NOCHILDREN) == 0;
    if ((flags & RDW_INVALIDATE) != 0) Invalidate(w, rect, (flags & RDW_ERASE) != 0, children);
    if ((flags & RDW_UPDATENOW) != 0) {
        if (children) {
            PaintTree(id);
        } else {
            PaintNow(id);
        }
    }
    return true;
}

Canvas BeginPaint(Handle window, PaintInfo& paint) {
    paint = PaintInfo{};
    Win* w = Find(window);
    if (w == nullptr) return nullptr;
    Win* top = TopOf(w);
    if (top == nullptr || top->picture == nullptr) return nullptr;
    const uintptr_t id = w->id;
    // The update, in device coordinates, kept inside the window and each of its ancestors.
    const Point origin = ClientOriginInTop(w);
    Region clip = w->update;
    clip.Translate(origin.x, origin.y);
    for (Win* a = w; a != nullptr; a = a->parent != 0 ? Find(a->parent) : nullptr) {
        const Point o = ClientOriginInTop(a);
        const Rect client = ClientRectOf(a);
        clip.IntersectWith(Rect{o.x, o.y, o.x + client.Width(), o.y + client.Height()});
    }
    paint.rcPaint = Offset(clip.Extents(), -origin.x, -origin.y);
    Canvas canvas = CanvasOnBitmap(top->picture, origin, clip.Rects());
    const bool erase = w->erase;
    // The window paints over its children (no clipping of children), so they repaint after it.
    const std::vector<Rect> updated = w->update.Rects();
    for (const Rect& r : updated) InvalidateChildren(w, r, true);
    w->update.Clear();
    w->erase = false;
    w->paintBegun = true;
    w->paintCanvas = canvas;
    paint.hdc = canvas;
    if (erase) paint.erase = Send(window, WM_ERASEBKGND, reinterpret_cast<uintptr_t>(canvas), 0) == 0;
    if (Find(id) == nullptr) {
        DeleteCanvas(canvas);
        paint.hdc = nullptr;
        return nullptr;
    }
    return canvas;
}

void EndPaint(Handle window, const PaintInfo& paint) {
    Win* w = Find(window);
    if (paint.hdc == nullptr) return;
    if (w != nullptr) {
        if (w->paintCanvas == paint.hdc) w->paintCanvas = nullptr;
        const Point origin = ClientOriginInTop(w);
        Present(TopOf(w), Offset(paint.rcPaint, origin.x, origin.y));
    }
    DeleteCanvas(paint.hdc);
}

}  // namespace tk
