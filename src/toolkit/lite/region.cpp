// Update regions as disjoint rectangles: a rectangle joins as the pieces the region lacks.
#include "toolkit/lite/region.h"

#include <algorithm>

namespace tk {
namespace lite {
namespace {

// The parts of `a` outside `b`, appended to `out`.
void Subtract(const Rect& a, const Rect& b, std::vector<Rect>& out) {
    const Rect overlap = Intersect(a, b);
    if (overlap.IsEmpty()) {
        out.push_back(a);
        return;
    }
    if (a.top < overlap.top) out.push_back(Rect{a.left, a.top, a.right, overlap.top});
    if (overlap.bottom < a.bottom) out.push_back(Rect{a.left, overlap.bottom, a.right, a.bottom});
    if (a.left < overlap.left) out.push_back(Rect{a.left, overlap.top, overlap.left, overlap.bottom});
    if (overlap.right < a.right) out.push_back(Rect{overlap.right, overlap.top, a.right, overlap.bottom});
}

}  // namespace

Rect Intersect(const Rect& a, const Rect& b) {
    Rect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
    if (r.IsEmpty()) return Rect{};
    return r;
}

Rect Offset(const Rect& r, int32_t dx, int32_t dy) { return Rect{r.left + dx, r.top + dy, r.right + dx, r.bottom + dy}; }

void Region::Add(const Rect& rect) {
    if (rect.IsEmpty()) return;
    std::vector<Rect> pieces{rect};
    for (const Rect& held : m_rects) {
        std::vector<Rect> rest;
        for (const Rect& piece : pieces) Subtract(piece, held, rest);
        pieces.swap(rest);
        if (pieces.empty()) return;
    }
    m_rects.insert(m_rects.end(), pieces.begin(), pieces.end());
}

void Region::IntersectWith(const Rect& rect) {
    std::vector<Rect> kept;
    for (const Rect& r : m_rects) {
        const Rect overlap = Intersect(r, rect);
        if (!overlap.IsEmpty()) kept.push_back(overlap);
    }
    m_rects.swap(kept);
}

void Region::Translate(int32_t dx, int32_t dy) {
    for (Rect& r : m_rects) r = Offset(r, dx, dy);
}

Rect Region::Extents() const {
    if (m_rects.empty()) return Rect{};
    Rect e = m_rects.front();
    for (const Rect& r : m_rects) {
        e.left = std::min(e.left, r.left);
        e.top = std::min(e.top, r.top);
        e.right = std::max(e.right, r.right);
        e.bottom = std::max(e.bottom, r.bottom);
    }
    return e;
}

}  // namespace lite
}  // namespace tk
