// The lite layer's update regions: the pixel set of every union, intersection and translation,
// checked pixel by pixel against a plain grid, with the rectangles kept disjoint and none empty.
#include "toolkit/lite/region.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using tk::Rect;
using tk::lite::Region;

constexpr int32_t kSize = 24;  // the grid covers [-4, 20) on both axes
constexpr int32_t kLow = -4;

struct Grid {
    std::vector<bool> in = std::vector<bool>(kSize * kSize, false);
    void Add(const Rect& r) {
        for (int32_t y = kLow; y < kLow + kSize; ++y)
            for (int32_t x = kLow; x < kLow + kSize; ++x)
                if (r.Contains({x, y})) in[Index(x, y)] = true;
    }
    void Keep(const Rect& r) {
        for (int32_t y = kLow; y < kLow + kSize; ++y)
            for (int32_t x = kLow; x < kLow + kSize; ++x)
                if (!r.Contains({x, y})) in[Index(x, y)] = false;
    }
    static size_t Index(int32_t x, int32_t y) { return static_cast<size_t>((y - kLow) * kSize + (x - kLow)); }
};

// Each pixel of the grid is in exactly as many of the region's rectangles as the grid says (0 or 1).
void ExpectSamePixels(const Region& region, const Grid& grid) {
    Rect extents{};
    bool any = false;
    for (const Rect& r : region.Rects()) EXPECT_FALSE(r.IsEmpty());
    for (int32_t y = kLow; y < kLow + kSize; ++y) {
        for (int32_t x = kLow; x < kLow + kSize; ++x) {
            int holders = 0;
            for (const Rect& r : region.Rects()) holders += r.Contains({x, y}) ? 1 : 0;
            const bool expected = grid.in[Grid::Index(x, y)];
            ASSERT_EQ(holders, expected ? 1 : 0) << "pixel " << x << "," << y;
            if (!expected) continue;
            if (!any) extents = Rect{x, y, x + 1, y + 1};
            any = true;
            extents = Rect{std::min(extents.left, x), std::min(extents.top, y), std::max(extents.right, x + 1),
                           std::max(extents.bottom, y + 1)};
        }
    }
    EXPECT_EQ(region.IsEmpty(), !any);
    EXPECT_EQ(region.Extents(), extents) << "all zero when empty";
}

TEST(LiteRegion, UnionsHoldEveryPixelOnceWhateverTheOverlap) {
    struct Case {
        const char* name;
        std::vector<Rect> added;
    } cases[] = {
        {"nothing", {}},
        {"empty rectangles are no pixels", {{3, 3, 3, 9}, {5, 5, 2, 8}}},
        {"one", {{1, 2, 7, 5}}},
        {"a covered one adds nothing", {{0, 0, 10, 10}, {2, 2, 5, 5}, {0, 0, 10, 10}}},
        {"a cross", {{4, 0, 8, 16}, {0, 6, 16, 10}}},
        {"a hole punched in and filled", {{0, 0, 12, 3}, {0, 9, 12, 12}, {0, 3, 3, 9}, {9, 3, 12, 9}, {2, 2, 10, 10}}},
        {"negative coordinates", {{-4, -4, 2, 2}, {-1, -3, 5, 0}}},
        {"touching edges", {{0, 0, 5, 5}, {5, 0, 10, 5}, {0, 5, 10, 6}}},
        {"covering an earlier union", {{2, 2, 4, 4}, {6, 6, 8, 8}, {0, 0, 19, 19}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Region region;
        Grid grid;
        for (const Rect& r : c.added) {
            region.Add(r);
            grid.Add(r);
            ExpectSamePixels(region, grid);
        }
    }
}

TEST(LiteRegion, IntersectionAndTranslationMoveThePixelSet) {
    Region region;
    region.Add({0, 0, 10, 4});
    region.Add({6, 2, 14, 12});
    Grid grid;
    grid.Add({0, 0, 10, 4});
    grid.Add({6, 2, 14, 12});

    region.IntersectWith({3, 1, 12, 8});
    grid.Keep({3, 1, 12, 8});
    ExpectSamePixels(region, grid);

    Region moved = region;
    moved.Translate(-5, 3);
    Grid shifted;
    for (const Rect& r : region.Rects()) shifted.Add(tk::lite::Offset(r, -5, 3));
    ExpectSamePixels(moved, shifted);
    EXPECT_EQ(moved.Extents(), tk::lite::Offset(region.Extents(), -5, 3));

    region.IntersectWith({30, 30, 40, 40});
    ExpectSamePixels(region, Grid{});
    moved.Clear();
    EXPECT_TRUE(moved.IsEmpty());
}

}  // namespace
