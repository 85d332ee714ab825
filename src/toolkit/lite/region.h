// An update region of the lite window layer: a set of pixels kept as disjoint rectangles.
#pragma once

#include <vector>

#include "toolkit/toolkit.h"

namespace tk {
namespace lite {

Rect Intersect(const Rect& a, const Rect& b);
Rect Offset(const Rect& r, int32_t dx, int32_t dy);

class Region {
public:
    void Add(const Rect& rect);
    void IntersectWith(const Rect& rect);
    void Translate(int32_t dx, int32_t dy);
    bool IsEmpty() const { return m_rects.empty(); }
    // The smallest rectangle holding every pixel; all zero for an empty region.
    Rect Extents() const;
    const std::vector<Rect>& Rects() const { return m_rects; }
    void Clear() { m_rects.clear(); }

private:
    std::vector<Rect> m_rects;  // disjoint, none empty
};

}  // namespace lite
}  // namespace tk
