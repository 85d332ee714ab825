// The image services: decoding the embedded PNGs with alpha, flattening for the bar, the image
// slot's ownership, and the stretch-copy into rectangles. All off screen.
#include "ui/images.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "resource_data.h"
#include "resource_ids.h"

namespace {

uint32_t BitmapPixel(tk::Bitmap bitmap, int32_t x, int32_t y) {
    uint32_t argb = 0;
    EXPECT_TRUE(tk::ReadBitmapPixel(bitmap, x, y, argb));
    return argb & 0xFFFFFF;
}

uint32_t ImagePixel(tk::Image image, int32_t x, int32_t y) {
    uint32_t argb = 0;
    EXPECT_TRUE(tk::ReadImagePixel(image, x, y, argb));
    return argb;
}

TEST(Images, FillResourceFlattensToSolidBlue) {
    tk::OwnedBitmap fill(LoadPngHBitmap(IDR_PNG_FILL));
    ASSERT_NE(fill, nullptr);
    int32_t width = 0;
    int32_t height = 0;
    ASSERT_TRUE(tk::GetBitmapSize(fill, width, height));
    EXPECT_EQ(width, 150);
    EXPECT_EQ(height, 13);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) ASSERT_EQ(BitmapPixel(fill, x, y), 0x3D96FFu) << x << "," << y;
    }
}

TEST(Images, TrackResourceCornersBecomeTheFlatteningColour) {
    tk::OwnedImage alpha(LoadPngBitmap(IDR_PNG_TRACK));
    tk::OwnedBitmap track(LoadPngHBitmap(IDR_PNG_TRACK));
    ASSERT_NE(alpha, nullptr);
    ASSERT_NE(track, nullptr);
    int32_t width = 0;
    int32_t height = 0;
    ASSERT_TRUE(tk::GetBitmapSize(track, width, height));
    EXPECT_EQ(width, 448);
    EXPECT_EQ(height, 13);
    int transparent = 0;
    int partial = 0;
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            const uint32_t source = ImagePixel(alpha, x, y);
            const uint32_t a = source >> 24;
            const uint32_t flat = BitmapPixel(track, x, y);
            if (a == 0) {
                ++transparent;
                ASSERT_EQ(flat, 0xD1D6DCu) << x << "," << y;
            } else if (a < 255) {
                ++partial;
                // A blend of the pixel's colour and (209,214,220) by its alpha.
                auto blend = [a](uint32_t c, uint32_t bg) { return (c * a + bg * (255 - a) + 127) / 255; };
                const uint32_t expected = (blend((source >> 16) & 0xFF, 209) << 16) |
                                          (blend((source >> 8) & 0xFF, 214) << 8) | blend(source & 0xFF, 220);
                for (int shift : {16, 8, 0}) {
                    const int got = static_cast<int>((flat >> shift) & 0xFF);
                    const int want = static_cast<int>((expected >> shift) & 0xFF);
                    ASSERT_NEAR(got, want, 2) << x << "," << y;
                }
            } else {
                ASSERT_EQ(flat, source & 0xFFFFFF);
            }
        }
    }
    EXPECT_GT(transparent, 0) << "the corners are transparent";
    EXPECT_GT(partial, 0) << "the ends are anti-aliased";
    EXPECT_EQ(BitmapPixel(track, 224, 6), 0xD2D4D8u) << "the track's own grey in the middle";
}

TEST(Images, PaletteTransparencyIsKept) {
    // 208 and 209 carry their transparency in a palette table, not in an alpha channel.
    for (int id : {IDR_PNG_CLOSE, IDR_PNG_MINIMISE}) {
        SCOPED_TRACE(id);
        tk::OwnedImage glyph(LoadPngBitmap(id));
        ASSERT_NE(glyph, nullptr);
        EXPECT_EQ(tk::ImageWidth(glyph), 32);
        EXPECT_EQ(ImagePixel(glyph, 0, 0) >> 24, 0u);
    }
    tk::OwnedImage minimise(LoadPngBitmap(IDR_PNG_MINIMISE));
    EXPECT_EQ(ImagePixel(minimise, 10, 15), 0xFF606268u);
    EXPECT_EQ(ImagePixel(minimise, 10, 14) >> 24, 0u);
}

TEST(Images, MissingResourceGivesNullEverywhereAndEmptiesTheSlot) {
    EXPECT_EQ(LoadPngBitmap(207), nullptr);
    EXPECT_EQ(LoadPngHBitmap(207), nullptr);
    CImageSlot slot;
    ASSERT_NE(slot.Load(tk::MakeIntResource(IDR_PNG_LOGO), L"PNG"), nullptr);
    EXPECT_EQ(slot.Load(tk::MakeIntResource(207), L"PNG"), nullptr);
    EXPECT_EQ(slot.Get(), nullptr) << "the image held before is gone";
    EXPECT_EQ(slot.Load(tk::MakeIntResource(IDR_PNG_LOGO), L"ICON"), nullptr) << "another resource type";
}

TEST(Images, SlotKeepsOnlyTheLastImage) {
    CImageSlot slot;
    const tk::Image first = slot.Load(tk::MakeIntResource(IDR_PNG_LOGO), L"PNG");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(tk::ImageWidth(first), 220);
    const tk::Image second = slot.Load(tk::MakeIntResource(IDR_PNG_HELP_FACE), L"PNG");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(slot.Get(), second);
    EXPECT_EQ(tk::ImageWidth(slot.Get()), 70);
}

TEST(Images, SlotLoadsAFileByItsPath) {
    ResourceBytes bytes;
    ASSERT_TRUE(FindResourceBytes(L"PNG", IDR_PNG_CLOSE_FACE, bytes));
    const std::string path = ::testing::TempDir() + "slot_face.png";
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data), static_cast<std::streamsize>(bytes.size));
    }
    const std::wstring widePath(path.begin(), path.end());
    CImageSlot slot;
    const tk::Image image = slot.Load(widePath.c_str(), L"PNG");
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(tk::ImageWidth(image), 70);
    EXPECT_EQ(tk::ImageHeight(image), 30);
    EXPECT_EQ(ImagePixel(image, 0, 0), 0xFF616369u) << "the face's border";
    const std::wstring missing = widePath + L".absent";
    EXPECT_EQ(slot.Load(missing.c_str(), L"PNG"), nullptr);
    EXPECT_EQ(slot.Get(), nullptr);
    std::remove(path.c_str());
}

class Stretch : public ::testing::Test {
protected:
    void SetUp() override {
        target.Reset(tk::CreateBitmap(460, 13));
        canvas.Reset(tk::CreateCanvas(target));
        tk::FillRect(canvas, tk::Rect{0, 0, 460, 13}, 0xFFFF00FFu);
        fill.Reset(LoadPngHBitmap(IDR_PNG_FILL));
        ASSERT_NE(fill, nullptr);
    }
    int32_t BlueColumns(int32_t y) {
        int32_t n = 0;
        for (int32_t x = 0; x < 460; ++x) n += BitmapPixel(target, x, y) == 0x3D96FFu ? 1 : 0;
        return n;
    }
    tk::OwnedBitmap target;
    tk::OwnedCanvas canvas;
    tk::OwnedBitmap fill;
};

TEST_F(Stretch, RightEdgeIsExclusiveAndTheFillCoversEveryColumn) {
    EXPECT_NE(StretchDrawBitmap(canvas, fill, 0, 0, 448, 13), 0);
    EXPECT_EQ(BlueColumns(0), 448);
    EXPECT_EQ(BlueColumns(12), 448);
    EXPECT_EQ(BitmapPixel(target, 447, 6), 0x3D96FFu);
    EXPECT_EQ(BitmapPixel(target, 448, 6), 0xFF00FFu) << "column 448 is outside";
}

TEST_F(Stretch, EmptyRectangleDrawsNothing) {
    StretchDrawBitmap(canvas, fill, 20, 0, 20, 13);
    EXPECT_EQ(BlueColumns(6), 0);
}

TEST_F(Stretch, NullBitmapDrawsNothingAndGivesZero) {
    EXPECT_EQ(StretchDrawBitmap(canvas, nullptr, 0, 0, 448, 13), 0);
    EXPECT_EQ(BlueColumns(6), 0);
}

TEST_F(Stretch, ViewportOriginShiftsLogicalCoordinates) {
    tk::SetViewportOrigin(canvas, -100, 0);
    StretchDrawBitmap(canvas, fill, 100, 0, 110, 13);
    EXPECT_EQ(BitmapPixel(target, 0, 6), 0x3D96FFu);
    EXPECT_EQ(BitmapPixel(target, 9, 6), 0x3D96FFu);
    EXPECT_EQ(BitmapPixel(target, 10, 6), 0xFF00FFu);
}

}  // namespace
