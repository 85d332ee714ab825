// The image services and the toolkit's canvas, on every backend (the lite layer's cairo canvas,
// and GDI with GDI+ under Wine): decoding the embedded PNGs with alpha, flattening for the bar,
// the image slot's ownership, the stretch-copy into rectangles, origins, fills, blits and the
// image button's face composed step by step. All off screen.
#include "ui/images.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "resource_data.h"
#include "resource_ids.h"
#include "toolkit/toolkit_environment.h"

namespace {

#ifdef _WIN32
// The Win32 toolkit decodes through GDI+, which its start-up starts.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new uitest::ToolkitEnvironment);
#endif

// Colours for comparison are 0xRRGGBB without alpha, so pixels read as ARGB are masked before they
// are compared with them.
constexpr uint32_t kWhite = 0xFFFFFF;
constexpr uint32_t kGlyphGrey = 0x606268;
constexpr uint32_t kTrackGrey = 0xD2D4D8;
// The ground that transparent pixels are flattened onto: 0xD1, 0xD6, 0xDC is (209,214,220).
constexpr uint32_t kFlatten = 0xD1D6DC;
constexpr uint32_t kFillBlue = 0x3D96FF;

uint32_t BitmapRgb(tk::Bitmap bitmap, int32_t x, int32_t y) {
    uint32_t argb = 0;
    // EXPECT, because ASSERT returns without a value and so cannot be used here. The failure is
    // recorded and the test goes on.
    EXPECT_TRUE(tk::ReadBitmapPixel(bitmap, x, y, argb)) << x << "," << y;
    return argb & 0xFFFFFFu;
}

uint32_t BitmapPixel(tk::Bitmap bitmap, int32_t x, int32_t y) {
    uint32_t argb = 0;
    EXPECT_TRUE(tk::ReadBitmapPixel(bitmap, x, y, argb));
    return argb & 0xFFFFFF;
}

// Keeps the alpha in the top byte, unlike the two bitmap helpers, so callers shift by 24 to test
// transparency.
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
        // ASSERT stops at the first wrong pixel; with EXPECT a wrong colour would report up to
        // 1950 failures.
        for (int32_t x = 0; x < width; ++x) ASSERT_EQ(BitmapPixel(fill, x, y), 0x3D96FFu) << x << "," << y;
    }
}

TEST(Images, TrackResourceCornersBecomeTheFlatteningColour) {
    // The same resource is loaded with its alpha and flattened, so each flattened pixel can be
    // checked against the source it came from.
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
                // Adding 127 before dividing by 255 rounds to the nearest level. A channel of 0 at
                // alpha 128 over 209 gives (0 + 209 * 127 + 127) / 255 = 104.
                const uint32_t expected = (blend((source >> 16) & 0xFF, 209) << 16) |
                                          (blend((source >> 8) & 0xFF, 214) << 8) | blend(source & 0xFF, 220);
                for (int shift : {16, 8, 0}) {
                    const int got = static_cast<int>((flat >> shift) & 0xFF);
                    const int want = static_cast<int>((expected >> shift) & 0xFF);
                    // Two levels of slack per channel allow for backends that round the blend
                    // differently. Fully clear and fully opaque pixels involve no blending and
                    // must match exactly.
                    ASSERT_NEAR(got, want, 2) << x << "," << y;
                }
            } else {
                ASSERT_EQ(flat, source & 0xFFFFFF);
            }
        }
    }
    // Guards the loop above: a picture decoded without its alpha would have no clear or partial
    // pixels, and those branches would pass without being run.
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
        // If the palette's transparency were ignored, this corner would come out opaque, with
        // alpha 255.
        EXPECT_EQ(ImagePixel(glyph, 0, 0) >> 24, 0u);
    }
    tk::OwnedImage minimise(LoadPngBitmap(IDR_PNG_MINIMISE));
    // Two neighbouring pixels, (10,15) opaque and (10,14) clear, pin the upper edge of the stroke,
    // so a shift by one row would be noticed.
    EXPECT_EQ(ImagePixel(minimise, 10, 15), 0xFF606268u);
    EXPECT_EQ(ImagePixel(minimise, 10, 14) >> 24, 0u);
}

TEST(Images, MissingResourceGivesNullEverywhereAndEmptiesTheSlot) {
    EXPECT_EQ(LoadPngBitmap(207), nullptr);
    EXPECT_EQ(LoadPngHBitmap(207), nullptr);
    CImageSlot slot;
    // An image is loaded first so that the failed load after it has something to empty.
    ASSERT_NE(slot.Load(tk::MakeIntResource(IDR_PNG_LOGO), L"PNG"), nullptr);
    EXPECT_EQ(slot.Load(tk::MakeIntResource(207), L"PNG"), nullptr);
    EXPECT_EQ(slot.Get(), nullptr) << "the image held before is gone";
    // The id exists, but under the type PNG; the lookup has to match type and id together.
    EXPECT_EQ(slot.Load(tk::MakeIntResource(IDR_PNG_LOGO), L"ICON"), nullptr) << "another resource type";
}

TEST(Images, SlotKeepsOnlyTheLastImage) {
    CImageSlot slot;
    // The slot keeps ownership, so this handle is good only until the next Load. Its width is
    // therefore read before the second image is loaded.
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
        // The inner block closes the stream, which flushes the bytes to disk before the slot opens
        // the file.
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data), static_cast<std::streamsize>(bytes.size));
    }
    // Widens byte by byte, which is correct only while the temporary path is plain ASCII.
    const std::wstring widePath(path.begin(), path.end());
    CImageSlot slot;
    const tk::Image image = slot.Load(widePath.c_str(), L"PNG");
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(tk::ImageWidth(image), 70);
    EXPECT_EQ(tk::ImageHeight(image), 30);
    EXPECT_EQ(ImagePixel(image, 0, 0), 0xFF616369u) << "the face's border";
    const std::wstring missing = widePath + L".absent";
    // A missing file behaves like a missing resource: the result is null and the image held before
    // is released.
    EXPECT_EQ(slot.Load(missing.c_str(), L"PNG"), nullptr);
    EXPECT_EQ(slot.Get(), nullptr);
    std::remove(path.c_str());
}

// Gives each test a fresh magenta strip and the blue fill picture. The strip is 460 wide, 12 more
// than the 448 columns the widest draw covers, so drawing past the right edge would show.
class Stretch : public ::testing::Test {
protected:
    void SetUp() override {
        target.Reset(tk::CreateBitmap(460, 13));
        canvas.Reset(tk::CreateCanvas(target));
        // Magenta differs from the fill's blue, so untouched columns can be told from drawn ones.
        tk::FillRect(canvas, tk::Rect{0, 0, 460, 13}, 0xFFFF00FFu);
        fill.Reset(LoadPngHBitmap(IDR_PNG_FILL));
        ASSERT_NE(fill, nullptr);
    }
    int32_t BlueColumns(int32_t y) {
        int32_t n = 0;
        // Counts exact matches only, so a column blended at the edge of a stretch is not counted
        // as covered.
        for (int32_t x = 0; x < 460; ++x) n += BitmapPixel(target, x, y) == 0x3D96FFu ? 1 : 0;
        return n;
    }
    tk::OwnedBitmap target;
    // Declared after the target, so it is destroyed before the bitmap it draws on.
    tk::OwnedCanvas canvas;
    tk::OwnedBitmap fill;
};

TEST_F(Stretch, RightEdgeIsExclusiveAndTheFillCoversEveryColumn) {
    EXPECT_NE(StretchDrawBitmap(canvas, fill, 0, 0, 448, 13), 0);
    // Rows 0 and 12 are the first and last of the strip. Stretching 150 columns to 448 has to
    // leave pure blue right up to the edges, with no blending against the ground.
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
    // Zero is the answer for a missing bitmap, and the strip must stay untouched as well.
    EXPECT_EQ(StretchDrawBitmap(canvas, nullptr, 0, 0, 448, 13), 0);
    EXPECT_EQ(BlueColumns(6), 0);
}

TEST_F(Stretch, ViewportOriginShiftsLogicalCoordinates) {
    // The origin is added to logical coordinates: 100 - 100 = 0 and 110 - 100 = 10, so device
    // columns 0 to 9 are drawn and column 10 is not. It also shows that the last two arguments are
    // the right and bottom edges, not a size.
    tk::SetViewportOrigin(canvas, -100, 0);
    StretchDrawBitmap(canvas, fill, 100, 0, 110, 13);
    EXPECT_EQ(BitmapPixel(target, 0, 6), 0x3D96FFu);
    EXPECT_EQ(BitmapPixel(target, 9, 6), 0x3D96FFu);
    EXPECT_EQ(BitmapPixel(target, 10, 6), 0xFF00FFu);
}

TEST(Images, FlattenedBitmapsOfTheBar) {
    // Each row pairs a resource id with its size and four points to sample. The points must lie
    // inside the picture, since a failed read fails the test.
    struct Case {
        const char* name;
        int id;
        int32_t width, height;
        struct Probe {
            int32_t x, y;
            uint32_t rgb;
        } probes[4];
    } const cases[] = {
        {"fill", 212, 150, 13, {{0, 0, kFillBlue}, {149, 12, kFillBlue}, {75, 6, kFillBlue}, {10, 3, kFillBlue}}},
        {"track", 211, 448, 13, {{0, 0, kFlatten}, {447, 12, kFlatten}, {224, 6, kTrackGrey}, {447, 0, kFlatten}}},
    };
    for (const Case& c : cases) {
        tk::OwnedBitmap bitmap(LoadPngHBitmap(c.id));
        ASSERT_NE(bitmap, nullptr) << c.name;
        int32_t width = 0;
        int32_t height = 0;
        ASSERT_TRUE(tk::GetBitmapSize(bitmap, width, height));
        EXPECT_EQ(width, c.width) << c.name;
        EXPECT_EQ(height, c.height) << c.name;
        for (const auto& p : c.probes) EXPECT_EQ(BitmapRgb(bitmap, p.x, p.y), p.rgb) << c.name << " " << p.x << "," << p.y;
    }
    // Every pixel of the fill, not only the probes.
    tk::OwnedBitmap fill(LoadPngHBitmap(212));
    // Mismatches are counted and checked once, so a failure reports how many pixels are wrong
    // instead of one message for each.
    int wrong = 0;
    for (int32_t y = 0; y < 13; ++y) {
        for (int32_t x = 0; x < 150; ++x) wrong += BitmapRgb(fill, x, y) == kFillBlue ? 0 : 1;
    }
    EXPECT_EQ(wrong, 0);
}

TEST(Images, DecodedWithAlphaAndMissingOnesNull) {
    tk::OwnedImage glyph(LoadPngBitmap(208));  // 4-bit palette with transparency
    ASSERT_NE(glyph, nullptr);
    EXPECT_EQ(tk::ImageWidth(glyph), 32);
    uint32_t corner = 0;
    ASSERT_TRUE(tk::ReadImagePixel(glyph, 0, 0, corner));
    EXPECT_EQ(corner >> 24, 0u) << "transparent ground";
    // Samples the 32 points where x equals y. Points in the clear margin or on softened edges do
    // not match the opaque grey exactly, so the test asks for more than 10 and not for all.
    int opaqueGrey = 0;
    for (int32_t i = 0; i < 32; ++i) {
        uint32_t argb = 0;
        if (tk::ReadImagePixel(glyph, i, i, argb) && argb == (0xFF000000u | kGlyphGrey)) ++opaqueGrey;
    }
    EXPECT_GT(opaqueGrey, 10) << "the cross's diagonal";

    EXPECT_EQ(LoadPngBitmap(207), nullptr);
    EXPECT_EQ(LoadPngHBitmap(207), nullptr);
    CImageSlot slot;
    ASSERT_NE(slot.Load(tk::MakeIntResource(210), L"PNG"), nullptr);
    EXPECT_EQ(slot.Load(tk::MakeIntResource(207), L"PNG"), nullptr);
    EXPECT_EQ(slot.Get(), nullptr) << "the image held before is gone";

    // The data starts with BM, the signature of another image format. The decoder must refuse it,
    // even where the library beneath could read such files.
    const unsigned char bmp[] = {'B', 'M', 0x3A, 0, 0, 0, 0, 0, 0, 0, 0x36, 0, 0, 0};
    EXPECT_EQ(tk::DecodePng(bmp, sizeof bmp), nullptr);
}

TEST(Canvas, StretchDrawBitmapCoversTheRectangleOnly) {
    tk::OwnedBitmap fill(LoadPngHBitmap(212));
    tk::OwnedBitmap target(tk::CreateBitmap(460, 13));
    tk::OwnedCanvas canvas(tk::CreateCanvas(target));
    ASSERT_NE(canvas, nullptr);
    tk::FillRect(canvas, tk::Rect{0, 0, 460, 13}, 0xFFFF0000u);
    // An empty rectangle is a success with nothing to draw, so the result is non-zero; only the
    // null bitmap below gives 0.
    EXPECT_NE(StretchDrawBitmap(canvas, fill, 6, 0, 6, 13), 0);  // right == left: nothing
    EXPECT_EQ(BitmapRgb(target, 6, 5), 0xFF0000u);
    EXPECT_NE(StretchDrawBitmap(canvas, fill, 6, 0, 454, 13), 0);
    EXPECT_EQ(StretchDrawBitmap(canvas, nullptr, 0, 0, 10, 10), 0);
    int blue = 0;
    for (int32_t x = 0; x < 460; ++x) blue += BitmapRgb(target, x, 6) == kFillBlue ? 1 : 0;
    // 454 - 6 = 448 columns. The checks of columns 5 and 454, the neighbours on either side, show
    // that they are the right ones.
    EXPECT_EQ(blue, 448);
    EXPECT_EQ(BitmapRgb(target, 5, 6), 0xFF0000u);
    EXPECT_EQ(BitmapRgb(target, 454, 6), 0xFF0000u);
}

TEST(Canvas, ViewportOriginMovesFillsCopiesAndBlits) {
    tk::OwnedBitmap target(tk::CreateBitmap(20, 10));
    tk::OwnedCanvas canvas(tk::CreateCanvas(target));
    tk::FillRect(canvas, tk::Rect{0, 0, 20, 10}, 0xFF000000u);
    // The call returns the origin it replaces, (0,0) on a new canvas, which lets a caller restore
    // it later.
    const tk::Point previous = tk::SetViewportOrigin(canvas, -10, -5);
    EXPECT_EQ(previous.x, 0);
    EXPECT_EQ(previous.y, 0);
    tk::FillRect(canvas, tk::Rect{10, 5, 12, 7}, 0xFFFFFFFFu);  // lands at device (0,0)-(2,2)
    EXPECT_EQ(BitmapRgb(target, 0, 0), kWhite);
    EXPECT_EQ(BitmapRgb(target, 1, 1), kWhite);
    // The square's right and bottom edges are exclusive, so device pixel (2,2) keeps the black
    // ground.
    EXPECT_EQ(BitmapRgb(target, 2, 2), 0u);
    tk::OwnedBitmap fill(LoadPngHBitmap(212));
    EXPECT_TRUE(tk::StretchCopy(canvas, tk::Rect{15, 5, 20, 15}, fill));  // device (5,0)-(10,10)
    EXPECT_EQ(BitmapRgb(target, 5, 0), kFillBlue);
    EXPECT_EQ(BitmapRgb(target, 9, 9), kFillBlue);
    EXPECT_EQ(BitmapRgb(target, 10, 0), 0u);

    // A blit reads the source at its logical coordinates.
    tk::OwnedBitmap copy(tk::CreateBitmap(4, 4));
    tk::OwnedCanvas copyCanvas(tk::CreateCanvas(copy));
    // Logical (10,5) in the source is device (0,0), so the copy starts with the 2 x 2 white
    // square: (1,1) is white and (3,3) black. Were the source's origin ignored, the white square
    // would be missed.
    EXPECT_TRUE(tk::BlitRect(copyCanvas, 0, 0, 4, 4, canvas, 10, 5));
    EXPECT_EQ(BitmapRgb(copy, 1, 1), kWhite);
    EXPECT_EQ(BitmapRgb(copy, 3, 3), 0u);
}

// The image button's face, step by step: a captured white background as a tiling brush, the
// 32 x 32 glyph drawn at half size over it, into a 32-bit image.
TEST(Canvas, ComposedFaceShowsTheBackgroundExactlyWhereThePictureIsClear) {
    tk::OwnedBitmap background(tk::CreateBitmap(16, 16));
    tk::OwnedCanvas backgroundCanvas(tk::CreateCanvas(background));
    tk::FillRect(backgroundCanvas, tk::Rect{0, 0, 16, 16}, 0xFFFFFFFFu);
    // Taken while the bitmap is still selected into its canvas, as the capture does.
    tk::OwnedImage piece(tk::ImageFromBitmap(background));
    ASSERT_NE(piece, nullptr);
    tk::OwnedTexture brush(tk::CreateTexture(piece));
    ASSERT_NE(brush, nullptr);

    tk::OwnedImage face(tk::CreateImage(16, 16));
    tk::OwnedCanvas canvas(tk::CreateCanvas(face));
    ASSERT_NE(canvas, nullptr);
    // The brush's tile is as large as the face, so one tile covers it with the captured background
    // before the glyph goes on top.
    tk::FillRect(canvas, tk::Rect{0, 0, 16, 16}, brush);
    tk::OwnedImage glyph(LoadPngBitmap(208));
    tk::DrawImageScaled(canvas, glyph, tk::Rect{0, 0, 16, 16});
    // The canvas is released first so that no drawing into the face is outstanding when its pixels
    // are read.
    canvas.Reset();

    int white = 0;
    int dark = 0;
    int notOpaque = 0;
    for (int32_t y = 0; y < 16; ++y) {
        for (int32_t x = 0; x < 16; ++x) {
            uint32_t argb = 0;
            ASSERT_TRUE(tk::ReadImagePixel(face, x, y, argb));
            // Drawing over an opaque background must leave alpha at 255 everywhere, even where the
            // glyph is partly transparent.
            notOpaque += (argb >> 24) == 0xFF ? 0 : 1;
            white += (argb & 0xFFFFFFu) == kWhite ? 1 : 0;
            // The glyph's red is 0x60, or 96. Over white, a pixel falls below 160 once the glyph
            // covers about 60 percent of it; at half cover it is about 175 and is not counted.
            dark += ((argb >> 16) & 0xFF) < 160 ? 1 : 0;
        }
    }
    EXPECT_EQ(notOpaque, 0);
    // Of the 256 pixels, at least 150 must be untouched white and at least 10 clearly dark. The
    // room between allows for edges softened by the scaling.
    EXPECT_GE(white, 150) << "clear parts of the glyph show the white exactly";
    EXPECT_GE(dark, 10) << "the cross";
    uint32_t corner = 0;
    tk::ReadImagePixel(face, 0, 0, corner);
    EXPECT_EQ(corner, 0xFFFFFFFFu);

    // Drawn 1:1 onto a device bitmap, as the button's pre-erase stage does.
    tk::OwnedBitmap screen(tk::CreateBitmap(20, 20));
    tk::OwnedCanvas screenCanvas(tk::CreateCanvas(screen));
    tk::FillRect(screenCanvas, tk::Rect{0, 0, 20, 20}, 0xFF00FF00u);
    // The 16 x 16 face placed at (2,2) covers 2 to 17 both ways, so (1,1) and (18,18) stay green.
    tk::DrawImage(screenCanvas, face, 2, 2);
    EXPECT_EQ(BitmapRgb(screen, 1, 1), 0x00FF00u);
    EXPECT_EQ(BitmapRgb(screen, 2, 2), kWhite);
    EXPECT_EQ(BitmapRgb(screen, 18, 18), 0x00FF00u);
    int sameAsFace = 0;
    for (int32_t y = 0; y < 16; ++y) {
        for (int32_t x = 0; x < 16; ++x) {
            uint32_t argb = 0;
            tk::ReadImagePixel(face, x, y, argb);
            sameAsFace += BitmapRgb(screen, x + 2, y + 2) == (argb & 0xFFFFFFu) ? 1 : 0;
        }
    }
    // 16 * 16 = 256, so every pixel must arrive unchanged; any resampling would alter the softened
    // edges of the glyph and lower the count.
    EXPECT_EQ(sameAsFace, 256) << "unscaled";

}

TEST(Canvas, BlitsBetweenImagesAndBitmaps) {
    tk::OwnedBitmap source(tk::CreateBitmap(8, 8));
    tk::OwnedCanvas sourceCanvas(tk::CreateCanvas(source));
    tk::FillRect(sourceCanvas, tk::Rect{0, 0, 8, 8}, 0xFF0000FFu);
    // Blue with a red lower-right quarter starting at (4,4), so the colour of a copied pixel tells
    // which part of the source it came from.
    tk::FillRect(sourceCanvas, tk::Rect{4, 4, 8, 8}, 0xFFFF0000u);

    tk::OwnedImage image(tk::CreateImage(4, 4));
    tk::OwnedCanvas imageCanvas(tk::CreateCanvas(image));
    // Copying from (2,2) puts source (2,2), blue, at the image's (0,0) and source (5,5), red, at
    // its (3,3).
    EXPECT_TRUE(tk::BlitRect(imageCanvas, 0, 0, 4, 4, sourceCanvas, 2, 2));
    uint32_t argb = 0;
    tk::ReadImagePixel(image, 0, 0, argb);
    // The whole ARGB value is compared here, so a blit that left the image's alpha at 0 would
    // fail.
    EXPECT_EQ(argb, 0xFF0000FFu);
    tk::ReadImagePixel(image, 3, 3, argb);
    EXPECT_EQ(argb, 0xFFFF0000u);

    // Out of an image, from the logical point its origin gives: (1,1) is the image's (2,2).
    tk::OwnedBitmap back(tk::CreateBitmap(4, 4));
    tk::OwnedCanvas backCanvas(tk::CreateCanvas(back));
    tk::SetViewportOrigin(imageCanvas, 1, 1);
    // The area read is the image's (2,2) to (4,4), which is all red. Without the origin it would
    // start at (1,1), which is blue, and the first check would fail.
    EXPECT_TRUE(tk::BlitRect(backCanvas, 0, 0, 2, 2, imageCanvas, 1, 1));
    EXPECT_EQ(BitmapRgb(back, 0, 0), 0xFF0000u);
    EXPECT_EQ(BitmapRgb(back, 1, 1), 0xFF0000u);

}

}  // namespace
