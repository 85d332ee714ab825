// The embedded images: lookup by (type, id), the PNG formats read from the bytes themselves, the
// pixel facts the window draws with (decoded by cairo), and the application icon's directory.
#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "resource_data.h"
#include "resource_ids.h"

namespace {

// Straight RGBA in plain ints, so that the differences taken in NearColour can go below zero
// instead of wrapping. Equality is exact on all four channels.
struct Rgba {
    int r, g, b, a;
    bool operator==(const Rgba& o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
};

std::ostream& operator<<(std::ostream& os, const Rgba& c) {
    return os << "(" << c.r << "," << c.g << "," << c.b << "," << c.a << ")";
}

const Rgba kGlyphGrey{96, 98, 104, 255};
const Rgba kTrackGrey{210, 212, 216, 255};
const Rgba kFillBlue{61, 150, 255, 255};
const Rgba kFaceBorder{97, 99, 105, 255};
const Rgba kLogoBlue{0, 112, 249, 255};
const Rgba kLogoCyan{0, 214, 225, 255};

// PNG stores numbers big-endian. Each byte is widened to 32 bits unsigned before the shift, since
// p[0] << 24 on an int could run into the sign bit. The bytes 00 00 01 C0 give 256 + 192 = 448.
uint32_t Be32(const unsigned char* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}
uint32_t Le32(const unsigned char* p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
uint16_t Le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// The data pointer leads into the buffer handed to Chunks and owns nothing, so that buffer has to
// outlive the list. The type is a copy.
struct PngChunk {
    std::string type;
    const unsigned char* data;
    uint32_t size;
};

// Walks the chunk list; fails the test on a bad signature or a chunk running past the end.
std::vector<PngChunk> Chunks(const unsigned char* p, size_t n) {
    static const unsigned char kSig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::vector<PngChunk> out;
    if (n < 8 || std::memcmp(p, kSig, 8) != 0) {
        ADD_FAILURE() << "no PNG signature";
        return out;
    }
    size_t pos = 8;
    // Twelve bytes frame each chunk: length, type and CRC of four each; the length counts just the
    // data. The IHDR at 8 with 13 data bytes thus ends at 33.
    while (pos + 12 <= n) {
        uint32_t len = Be32(p + pos);
        if (pos + 12 + len > n) {
            ADD_FAILURE() << "chunk past the end at " << pos;
            return out;
        }
        out.push_back({std::string(reinterpret_cast<const char*>(p + pos + 4), 4), p + pos + 8, len});
        pos += 12 + len;
    }
    // Fewer than twelve bytes left over end the loop quietly, and this is where they show up.
    EXPECT_EQ(pos, n) << "trailing bytes";
    return out;
}

// The result points into the caller's vector and dies with it. Null means that no chunk has the
// type, which the caller has to test.
const PngChunk* FindChunk(const std::vector<PngChunk>& chunks, const char* type) {
    for (const PngChunk& c : chunks)
        if (c.type == type) return &c;
    return nullptr;
}

ResourceBytes Png(int id) {
    ResourceBytes r;
    EXPECT_TRUE(FindResourceBytes(L"PNG", id, r)) << id;
    return r;
}

// A file that cannot be opened gives an empty vector, not an error, so callers test the size
// before using the bytes. Binary mode keeps line-end bytes unchanged.
std::vector<unsigned char> ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// --- lookup and PNG headers ---------------------------------------------------------------------

struct FormatCase {
    const char* name;
    int id;
    uint32_t width, height;
    int bitDepth, colourType;  // colour type 3: palette, 6: RGBA
};

const FormatCase kFormats[] = {
    {"close_glyph", IDR_PNG_CLOSE, 32, 32, 4, 3},
    {"minimise_glyph", IDR_PNG_MINIMISE, 32, 32, 1, 3},
    {"logo", IDR_PNG_LOGO, 220, 48, 8, 6},
    {"track", IDR_PNG_TRACK, 448, 13, 8, 6},
    {"fill", IDR_PNG_FILL, 150, 13, 8, 6},
    {"help_face", IDR_PNG_HELP_FACE, 70, 30, 8, 6},
    {"close_face", IDR_PNG_CLOSE_FACE, 70, 30, 8, 6},
};

class ImageFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(ImageFormat, EmbeddedBytesAreTheFileWithTheTableFormat) {
    const FormatCase& c = GetParam();
    ResourceBytes r = Png(c.id);
    ASSERT_NE(r.data, nullptr);

    std::vector<unsigned char> file =
        ReadFile(std::string(STUB_RESOURCES_DIR) + "/png/" + std::to_string(c.id) + ".png");
    ASSERT_FALSE(file.empty());
    ASSERT_EQ(r.size, file.size());
    EXPECT_EQ(std::memcmp(r.data, file.data(), file.size()), 0);

    std::vector<PngChunk> chunks = Chunks(r.data, r.size);
    ASSERT_FALSE(chunks.empty());
    ASSERT_EQ(chunks.front().type, "IHDR");
    // Bytes 0 to 3 hold the width, 4 to 7 the height, 8 the bit depth and 9 the colour type, so a
    // length of 13 covers the reads below.
    ASSERT_EQ(chunks.front().size, 13u);
    const unsigned char* ihdr = chunks.front().data;
    EXPECT_EQ(Be32(ihdr), c.width);
    EXPECT_EQ(Be32(ihdr + 4), c.height);
    EXPECT_EQ(ihdr[8], c.bitDepth);
    EXPECT_EQ(ihdr[9], c.colourType);
    EXPECT_EQ(chunks.back().type, "IEND");

    const PngChunk* plte = FindChunk(chunks, "PLTE");
    const PngChunk* trns = FindChunk(chunks, "tRNS");
    if (c.colourType == 3) {
        // Palette images keep transparency in the table, every visible entry the glyph grey.
        ASSERT_NE(plte, nullptr);
        ASSERT_NE(trns, nullptr);
        // A PLTE entry is three bytes, and the bit depth bounds how many can be addressed: 2
        // entries at 1 bit, 16 at 4 bits.
        EXPECT_LE(plte->size / 3, 1u << c.bitDepth);
        // tRNS holds one alpha byte per palette entry and may be shorter than the palette; a
        // longer one would send the loop past the end of the PLTE data.
        ASSERT_LE(trns->size, plte->size / 3);
        bool anyClear = false;
        for (uint32_t i = 0; i < trns->size; ++i) {
            if (trns->data[i] == 0) {
                anyClear = true;
                continue;
            }
            Rgba entry{plte->data[3 * i], plte->data[3 * i + 1], plte->data[3 * i + 2], 255};
            EXPECT_EQ(entry, kGlyphGrey) << "palette entry " << i;
        }
        EXPECT_TRUE(anyClear);
    } else {
        EXPECT_EQ(trns, nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(Png, ImageFormat, ::testing::ValuesIn(kFormats),
                         [](const ::testing::TestParamInfo<FormatCase>& i) { return std::string(i.param.name); });

struct AbsentCase {
    const char* name;
    const wchar_t* type;
    int id;
};

// The ids just outside the table catch off-by-one ranges. The types PN and PNGX catch a comparison
// that stops at the end of the shorter string, and the null type has to be answered with false
// without being read.
const AbsentCase kAbsent[] = {
    {"id_below_table", L"PNG", 207},
    {"id_above_table", L"PNG", 215},
    {"id_zero", L"PNG", 0},
    {"negative_id", L"PNG", -IDR_PNG_FILL},
    {"dialog_id", L"PNG", IDD_MAINDLG},
    {"other_type", L"BITMAP", IDR_PNG_FILL},
    {"type_prefix", L"PN", IDR_PNG_FILL},
    {"type_longer", L"PNGX", IDR_PNG_FILL},
    {"empty_type", L"", IDR_PNG_FILL},
    {"null_type", nullptr, IDR_PNG_FILL},
};

class AbsentResource : public ::testing::TestWithParam<AbsentCase> {};

TEST_P(AbsentResource, IsNotFoundAndLeavesTheResultAlone) {
    // The address of this byte is a value the lookup has no way to produce, so a write to r.data
    // on a failed lookup would show, even a write of null.
    static const unsigned char kMarker = 0;
    ResourceBytes r;
    r.data = &kMarker;
    r.size = 12345;
    EXPECT_FALSE(FindResourceBytes(GetParam().type, GetParam().id, r));
    EXPECT_EQ(r.data, &kMarker);
    EXPECT_EQ(r.size, 12345u);
}

INSTANTIATE_TEST_SUITE_P(Lookup, AbsentResource, ::testing::ValuesIn(kAbsent),
                         [](const ::testing::TestParamInfo<AbsentCase>& i) { return std::string(i.param.name); });

TEST(Lookup, TypeNameIgnoresAsciiCaseLikeTheWin32Lookup) {
    ResourceBytes upper, lower;
    ASSERT_TRUE(FindResourceBytes(L"PNG", IDR_PNG_LOGO, upper));
    ASSERT_TRUE(FindResourceBytes(L"png", IDR_PNG_LOGO, lower));
    EXPECT_EQ(upper.data, lower.data);
    EXPECT_EQ(upper.size, lower.size);
}

TEST(Lookup, EveryIdHasItsOwnImage) {
    // Relies on the ids running without a gap from IDR_PNG_CLOSE to IDR_PNG_CLOSE_FACE, since Png
    // fails the test for an id it cannot find. Starting b above a compares each pair once.
    for (int a = IDR_PNG_CLOSE; a <= IDR_PNG_CLOSE_FACE; ++a)
        for (int b = a + 1; b <= IDR_PNG_CLOSE_FACE; ++b) {
            ResourceBytes ra = Png(a), rb = Png(b);
            EXPECT_FALSE(ra.size == rb.size && std::memcmp(ra.data, rb.data, ra.size) == 0) << a << " and " << b;
        }
}

// --- pixels -------------------------------------------------------------------------------------

// A decoded image with straight (not premultiplied) colours.
class Decoded {
public:
    // On a decoding failure the size stays 0 by 0 and px_ stays empty, so tests have to assert the
    // width and height before calling at().
    explicit Decoded(int id) {
        ResourceBytes r = Png(id);
        Reader rd{r.data, r.size, 0};
        cairo_surface_t* s = cairo_image_surface_create_from_png_stream(&Reader::Read, &rd);
        if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
            w_ = cairo_image_surface_get_width(s);
            h_ = cairo_image_surface_get_height(s);
            // Without an alpha channel cairo picks a format whose top byte is unused; Straight
            // then takes the pixel as opaque.
            bool hasAlpha = cairo_image_surface_get_format(s) == CAIRO_FORMAT_ARGB32;
            int stride = cairo_image_surface_get_stride(s);
            const unsigned char* base = cairo_image_surface_get_data(s);
            for (int y = 0; y < h_; ++y)
                for (int x = 0; x < w_; ++x) {
                    uint32_t v;
                    // cairo stores a pixel as a 32-bit word in native byte order, so loading the
                    // whole word makes the shifts in Straight right on either endianness. Rows are
                    // stride bytes apart, which can exceed w_ * 4.
                    std::memcpy(&v, base + y * stride + x * 4, 4);
                    px_.push_back(Straight(v, hasAlpha));
                }
        }
        cairo_surface_destroy(s);
    }

    int width() const { return w_; }
    int height() const { return h_; }
    // Both coordinates have to lie inside the image. Rows follow one another without padding, so x
    // = 3, y = 2 in an image 150 wide is entry 303.
    Rgba at(int x, int y) const { return px_[static_cast<size_t>(y * w_ + x)]; }
    int alpha(int x, int y) const { return at(x, y).a; }

private:
    struct Reader {
        const unsigned char* data;
        size_t size, pos;
        static cairo_status_t Read(void* closure, unsigned char* out, unsigned int len) {
            Reader* r = static_cast<Reader*>(closure);
            // The position does not pass size, so the subtraction cannot wrap. cairo wants the
            // full len or an error, so a short rest is reported, not copied.
            if (r->size - r->pos < len) return CAIRO_STATUS_READ_ERROR;
            std::memcpy(out, r->data + r->pos, len);
            r->pos += len;
            return CAIRO_STATUS_SUCCESS;
        }
    };

    // Undoes cairo's premultiplication, rounding to nearest by adding a / 2. Some precision is
    // lost: red 61 at alpha 128 is stored as about 31, and (31 * 255 + 64) / 128 gives 62.
    static Rgba Straight(uint32_t v, bool hasAlpha) {
        int a = hasAlpha ? static_cast<int>(v >> 24) : 255;
        int c[3] = {static_cast<int>((v >> 16) & 0xff), static_cast<int>((v >> 8) & 0xff), static_cast<int>(v & 0xff)};
        if (a != 0 && a != 255)
            for (int& k : c)
                k = (k * 255 + a / 2) / a;
        if (a == 0) c[0] = c[1] = c[2] = 0;
        return {c[0], c[1], c[2], a};
    }

    int w_ = 0, h_ = 0;
    std::vector<Rgba> px_;
};

// Colour of a partly covered pixel, close to `want` within the rounding of premultiplication.
bool NearColour(const Rgba& c, const Rgba& want) {
    // One step in a premultiplied channel is worth about 255 / a after Straight, so faint pixels
    // get more leeway: alpha 10 allows 26, alpha 64 and up allows 4. The alpha must not be zero
    // here, and the callers test that first.
    int tol = c.a >= 64 ? 4 : 255 / c.a + 1;
    return std::abs(c.r - want.r) <= tol && std::abs(c.g - want.g) <= tol && std::abs(c.b - want.b) <= tol;
}

TEST(Pixels, FillIsSolidBlueEverywhere) {
    Decoded img(IDR_PNG_FILL);
    ASSERT_EQ(img.width(), 150);
    ASSERT_EQ(img.height(), 13);
    for (int y = 0; y < 13; ++y)
        for (int x = 0; x < 150; ++x)
            ASSERT_EQ(img.at(x, y), kFillBlue) << x << "," << y;
}

TEST(Pixels, TrackIsAGreyBarWithRoundAntialiasedEnds) {
    Decoded img(IDR_PNG_TRACK);
    ASSERT_EQ(img.width(), 448);
    ASSERT_EQ(img.height(), 13);
    for (int x : {0, 447})
        for (int y : {0, 12}) {
            EXPECT_EQ(img.alpha(x, y), 0) << "corner " << x << "," << y;
        }
    EXPECT_EQ(img.at(224, 6), kTrackGrey);
    // Between the end caps every pixel is the opaque grey.
    for (int y = 0; y < 13; ++y)
        for (int x = 7; x <= 440; ++x)
            ASSERT_EQ(img.at(x, y), kTrackGrey) << x << "," << y;
    // A width of 448 mirrors column x to 447 - x, and a height of 13 mirrors row y to 12 - y; the
    // opaque span 7 to 440 above maps onto itself the same way.
    int partial = 0;
    for (int y = 0; y < 13; ++y)
        for (int x = 0; x < 448; ++x) {
            Rgba c = img.at(x, y);
            // The ends mirror each other and the bar is symmetric top to bottom.
            ASSERT_EQ(c.a, img.alpha(447 - x, y)) << x << "," << y;
            ASSERT_EQ(c.a, img.alpha(x, 12 - y)) << x << "," << y;
            if (c.a > 0 && c.a < 255) {
                ++partial;
                EXPECT_TRUE(NearColour(c, kTrackGrey)) << x << "," << y << " " << c;
            }
        }
    EXPECT_GT(partial, 8) << "the ends are not anti-aliased";
    // The end caps reach the outer columns only on the middle row.
    EXPECT_GT(img.alpha(0, 6), 0);
    EXPECT_EQ(img.alpha(0, 1), 0);
}

TEST(Pixels, CloseGlyphIsAGreyCrossInItsBoxOnATransparentGround) {
    Decoded img(IDR_PNG_CLOSE);
    ASSERT_EQ(img.width(), 32);
    ASSERT_EQ(img.height(), 32);
    int partial = 0, opaque = 0;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            Rgba c = img.at(x, y);
            bool inBox = x >= 3 && x <= 28 && y >= 5 && y <= 28;
            if (!inBox) {
                ASSERT_EQ(c.a, 0) << x << "," << y;
                continue;
            }
            if (c.a == 255) {
                ++opaque;
                EXPECT_EQ(c, kGlyphGrey) << x << "," << y;
            } else if (c.a > 0) {
                ++partial;
                EXPECT_TRUE(NearColour(c, kGlyphGrey)) << x << "," << y << " " << c;
            }
        }
    EXPECT_GT(opaque, 30);
    EXPECT_GT(partial, 30) << "edges are not anti-aliased";
    // Both strokes start in the top corners of the box and cross in its middle.
    EXPECT_EQ(img.at(3, 5), kGlyphGrey);
    EXPECT_EQ(img.at(28, 5), kGlyphGrey);
    EXPECT_EQ(img.at(3, 28), kGlyphGrey);
    EXPECT_EQ(img.at(28, 28), kGlyphGrey);
    // The centre of the box lies between pixels, at 15.5 by 16.5, so the two pixels diagonally
    // across it are tested.
    EXPECT_EQ(img.at(15, 16), kGlyphGrey);
    EXPECT_EQ(img.at(16, 17), kGlyphGrey);
    // Ground between the arms stays clear.
    EXPECT_EQ(img.alpha(16, 7), 0);
    EXPECT_EQ(img.alpha(5, 17), 0);
}

TEST(Pixels, MinimiseGlyphIsExactlyTheTwoRowBar) {
    Decoded img(IDR_PNG_MINIMISE);
    ASSERT_EQ(img.width(), 32);
    ASSERT_EQ(img.height(), 32);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            bool bar = (y == 15 || y == 16) && x >= 2 && x <= 29;
            if (bar)
                ASSERT_EQ(img.at(x, y), kGlyphGrey) << x << "," << y;
            else
                ASSERT_EQ(img.alpha(x, y), 0) << x << "," << y;
        }
}

struct FaceCase {
    const char* name;
    int id;
};

class ButtonFace : public ::testing::TestWithParam<FaceCase> {};

TEST_P(ButtonFace, OpaqueWhiteWithBorderAndCentredBlackLabel) {
    Decoded img(GetParam().id);
    ASSERT_EQ(img.width(), 70);
    ASSERT_EQ(img.height(), 30);
    // The bounds start inside out, so the first ink pixel sets all four. With no ink, w becomes -1
    // - 70 + 1 = -70 and fails the range check.
    int left = 70, right = -1, top = 30, bottom = -1, black = 0;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 70; ++x) {
            Rgba c = img.at(x, y);
            ASSERT_EQ(c.a, 255) << x << "," << y;
            // The border is one pixel wide and is kept out of the label's bounds by the continue,
            // or the box would span the whole face.
            if (x == 0 || y == 0 || x == 69 || y == 29) {
                ASSERT_EQ(c, kFaceBorder) << x << "," << y;
                continue;
            }
            // Anti-aliased black on white: neutral greys only.
            EXPECT_TRUE(c.r == c.g && c.g == c.b) << x << "," << y << " " << c;
            // Anything short of pure white counts as ink, so the box includes the faint edge
            // pixels; a value below 64 counts as solid stroke.
            if (c.r == 255) continue;
            if (c.r < 64) ++black;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    int w = right - left + 1, h = bottom - top + 1;
    EXPECT_GE(w, 26);
    EXPECT_LE(w, 30);
    EXPECT_GE(h, 12);
    EXPECT_LE(h, 16);
    // Centred to a pixel on both axes.
    EXPECT_LE(std::abs((left + right) - 69), 2) << left << ".." << right;
    // The sum of the bounds is compared instead of the middle, which avoids halves: rows 0 and 29
    // add up to 29, and a shift by one pixel changes the sum by 2.
    EXPECT_LE(std::abs((top + bottom) - 29), 2) << top << ".." << bottom;
    EXPECT_GT(black, 20) << "no solid strokes";
}

INSTANTIATE_TEST_SUITE_P(Faces, ButtonFace,
                         ::testing::Values(FaceCase{"help", IDR_PNG_HELP_FACE}, FaceCase{"close", IDR_PNG_CLOSE_FACE}),
                         [](const ::testing::TestParamInfo<FaceCase>& i) { return std::string(i.param.name); });

TEST(Pixels, LogoHasTheEmblemThenTheBlueWordmarkInTheirColumns) {
    Decoded img(IDR_PNG_LOGO);
    ASSERT_EQ(img.width(), 220);
    ASSERT_EQ(img.height(), 48);
    auto columnInked = [&](int x) {
        for (int y = 0; y < 48; ++y)
            if (img.alpha(x, y) > 0) return true;
        return false;
    };
    for (int x = 0; x < 220; ++x) {
        // Columns 0 to 3, 62 to 70 and 218 to 219 have to be clear. Ink is required just at the
        // edge columns tested next, so gaps between letters are allowed.
        bool expectInk = (x >= 4 && x <= 61) || (x >= 71 && x <= 217);
        if (!expectInk) {
            EXPECT_FALSE(columnInked(x)) << "column " << x;
        }
    }
    for (int x : {4, 61, 71, 217})
        EXPECT_TRUE(columnInked(x)) << "edge column " << x;
    EXPECT_EQ(img.alpha(0, 0), 0);
    int blue = 0, cyan = 0, wordBlue = 0;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 220; ++x) {
            Rgba c = img.at(x, y);
            if (c.a != 255) continue;
            if (x <= 61) {
                EXPECT_TRUE(c == kLogoBlue || c == kLogoCyan) << x << "," << y << " " << c;
                blue += c == kLogoBlue;
                cyan += c == kLogoCyan;
            } else {
                EXPECT_EQ(c, kLogoBlue) << x << "," << y;
                ++wordBlue;
            }
        }
    EXPECT_GT(blue, 100);
    EXPECT_GT(cyan, 100);
    EXPECT_GT(wordBlue, 300);
}

// --- application icon ---------------------------------------------------------------------------

TEST(AppIcon, HoldsNineSquare32BitImagesFrom256Down) {
    std::vector<unsigned char> ico = ReadFile(std::string(STUB_RESOURCES_DIR) + "/app.ico");
    ASSERT_GE(ico.size(), 6u);
    const unsigned char* p = ico.data();
    EXPECT_EQ(Le16(p), 0);
    EXPECT_EQ(Le16(p + 2), 1) << "not an icon";
    const int kSizes[] = {256, 128, 64, 48, 40, 32, 24, 20, 16};
    ASSERT_EQ(Le16(p + 4), 9);
    ASSERT_GE(ico.size(), 6u + 9 * 16);
    for (int i = 0; i < 9; ++i) {
        SCOPED_TRACE(kSizes[i]);
        const unsigned char* e = p + 6 + 16 * i;
        uint32_t n = static_cast<uint32_t>(kSizes[i]);
        EXPECT_EQ(e[0] == 0 ? 256u : e[0], n);
        EXPECT_EQ(e[1] == 0 ? 256u : e[1], n);
        EXPECT_EQ(Le16(e + 4), 1) << "planes";
        EXPECT_EQ(Le16(e + 6), 32) << "bits per pixel";
        uint32_t size = Le32(e + 8), offset = Le32(e + 12);
        ASSERT_LE(uint64_t{offset} + size, ico.size());
        const unsigned char* img = p + offset;
        ASSERT_GE(size, 40u);
        // Windows XP reads no PNG entries; the sizes its shell shows must be DIBs.
        if (n <= 48) EXPECT_NE(img[0], 0x89) << "a PNG entry Windows XP cannot read";
        if (img[0] == 0x89) {
            std::vector<PngChunk> chunks = Chunks(img, size);
            ASSERT_FALSE(chunks.empty());
            ASSERT_EQ(chunks.front().type, "IHDR");
            EXPECT_EQ(Be32(chunks.front().data), n);
            EXPECT_EQ(Be32(chunks.front().data + 4), n);
            EXPECT_EQ(chunks.front().data[8], 8);
            EXPECT_EQ(chunks.front().data[9], 6);
        } else {
            // BITMAPINFOHEADER: height covers colour and mask; 32-bit colour, then a 1-bit mask.
            EXPECT_EQ(Le32(img), 40u);
            EXPECT_EQ(Le32(img + 4), n);
            EXPECT_EQ(Le32(img + 8), 2 * n);
            EXPECT_EQ(Le16(img + 14), 32);
            EXPECT_EQ(Le32(img + 16), 0u) << "compressed";
            uint32_t maskRow = (n + 31) / 32 * 4;
            EXPECT_EQ(size, 40 + n * n * 4 + maskRow * n);
        }
    }
}

}  // namespace
