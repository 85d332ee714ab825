// CCustomButton on the null host, without a display: the composed faces by their pixels, the
// press report, the ignored click notifications, the size rule of the background cache and the
// custom-draw answers.
#include "ui/custom_button.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "common/notifications.h"
#include "platform/posted_queue.h"
#include "resource_ids.h"
#include "ui/images.h"
#include "toolkit/ui_test_support.h"

namespace {

using uitest::Shot;

// Client coordinates with exclusive right and bottom edges, so kCloseRect is 550 - 534 = 16 pixels
// wide, the logo 119 by 27 and the two faces 70 by 30. The tests below hard-code these sizes in
// their loops, so a changed rectangle needs the loops changed too.
const tk::Rect kCloseRect{534, 16, 550, 32};
const tk::Rect kMinRect{510, 16, 526, 32};
const tk::Rect kLogoRect{223, 214, 342, 241};
const tk::Rect kHelpRect{402, 250, 472, 280};
const tk::Rect kExitRect{482, 250, 552, 280};

// A parent surface that differs from pixel to pixel, so that a background piece taken from the
// wrong place would show.
void PatternPainter(tk::Canvas canvas, const tk::Rect& client) {
    // The opaque columns come first. The rows go over them with alpha 0x80, so the result depends
    // on both x and y; in the reverse order the columns would hide the rows and a vertical shift
    // would go unnoticed.
    for (int32_t x = client.left; x < client.right; ++x) {
        const uint32_t colour = 0xFF000000u | uitest::Rgb((x * 37) & 0xFF, (x * 11 + 90) & 0xFF, 200);
        tk::FillRect(canvas, tk::Rect{x, client.top, x + 1, client.bottom}, colour);
    }
    for (int32_t y = client.top; y < client.bottom; ++y) {
        const uint32_t colour = 0x80000000u | uitest::Rgb((y * 29) & 0xFF, 40, (y * 13) & 0xFF);
        tk::FillRect(canvas, tk::Rect{client.left, y, client.right, y + 1}, colour);
    }
}

struct Pixel {
    double a, r, g, b;  // premultiplied, 0..255
};

// Scales each colour channel by alpha, so that averaging source pixels gives transparent ones no
// colour weight: 0x80FF0000 becomes a = 128, r = 255 * 128 / 255 = 128. As argb starts at 0, a
// read that writes nothing counts as fully transparent.
Pixel SourcePixel(tk::Image image, int32_t x, int32_t y) {
    uint32_t argb = 0;
    tk::ReadImagePixel(image, x, y, argb);
    const double a = (argb >> 24) & 0xFF;
    return Pixel{a, ((argb >> 16) & 0xFF) * a / 255.0, ((argb >> 8) & 0xFF) * a / 255.0, (argb & 0xFF) * a / 255.0};
}

// The picture's footprint of destination pixel (dx,dy) holds no opaque source pixel.
bool FootprintTransparent(tk::Image image, int32_t dx, int32_t dy, double sx, double sy) {
    // The block covered by the destination pixel is widened by two source pixels on each side,
    // leaving room for a scaling filter that reads neighbours, and clamped to the picture. For the
    // logo, dx = 10 and sx = 1.849 give columns 18 - 2 = 16 to 20 + 2 = 22; for a glyph, dx = 0
    // gives 0 to 4.
    const int32_t x0 = std::max(0, static_cast<int32_t>(dx * sx) - 2);
    const int32_t x1 = std::min(tk::ImageWidth(image) - 1, static_cast<int32_t>((dx + 1) * sx) + 2);
    const int32_t y0 = std::max(0, static_cast<int32_t>(dy * sy) - 2);
    const int32_t y1 = std::min(tk::ImageHeight(image) - 1, static_cast<int32_t>((dy + 1) * sy) + 2);
    for (int32_t y = y0; y <= y1; ++y) {
        for (int32_t x = x0; x <= x1; ++x) {
            // Any alpha above 0 disqualifies the pixel, not just full opacity, because a faint
            // source pixel could already tint the result.
            if (SourcePixel(image, x, y).a != 0) return false;
        }
    }
    return true;
}

// A test calls Open first, since AddButton needs the parent's window, and then Settle before it
// grabs pixels. The buttons are locals of the test body, so their objects are gone by the time
// TearDown runs. The helpers with ASSERT_ checks return void, as those macros require.
class ButtonWindow : public ::testing::Test {
protected:
    void Open(uitest::TestParent::Painter painter = nullptr) {
        ASSERT_TRUE(uitest::OpenDisplay());
        parent = std::make_unique<uitest::TestParent>(std::move(painter));
        ASSERT_TRUE(parent->CreateShown());
    }
    void AddButton(CCustomButton& button, const tk::Rect& rect, int id, int png) {
        ASSERT_NE(button.Create(parent->m_hWnd, rect, WS_CHILD | WS_VISIBLE, id), nullptr);
        // The source has to be set before SetImage: the background cache is already filled when
        // SetImage returns, as the cache test asserts, so the parent must be known by then.
        button.m_backgroundSource = parent->m_hWnd;
        // An id of 0 leaves the button without a face, which the custom-draw test uses to see the
        // answer before a picture is set.
        if (png != 0) button.SetImage(png);
    }
    void TearDown() override {
        // The hook goes first because the tests' lambdas hold references to locals that no longer
        // exist here; a message sent while the parent is being destroyed would otherwise run one
        // of them.
        tk::SetMessageHook(nullptr);
        if (parent && parent->m_hWnd != nullptr) tk::DestroyWindow(parent->m_hWnd);
    }
    // The rectangle is in screen coordinates and Shot::At takes the same, which is why the tests
    // add shot.rect.left and shot.rect.top to a pixel's place in the button.
    Shot GrabButton(const CCustomButton& button) {
        tk::Rect rect;
        tk::GetWindowRect(button.m_hWnd, rect);
        return uitest::Grab(rect);
    }
    // Counts over the whole life of the parent, as the tests do not empty the received list. A
    // second press is therefore expected as a total of 2, not as another 1.
    size_t PressesPosted() const {
        size_t n = 0;
        for (const tk::Message& m : parent->received) n += m.message == UWM_BUTTON_PRESSED ? 1 : 0;
        return n;
    }

    std::unique_ptr<uitest::TestParent> parent;
};

TEST_F(ButtonWindow, GlyphsAreDrawnAtHalfSizeOnWhite) {
    Open();
    CCustomButton close;
    CCustomButton minimise;
    AddButton(close, kCloseRect, 1000, IDR_PNG_CLOSE);
    AddButton(minimise, kMinRect, 1001, IDR_PNG_MINIMISE);
    ASSERT_TRUE(uitest::Settle());
    struct Case {
        const char* name;
        const CCustomButton* button;
        int png;
    } cases[] = {{"close glyph", &close, IDR_PNG_CLOSE}, {"minimise glyph", &minimise, IDR_PNG_MINIMISE}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tk::OwnedImage source(LoadPngBitmap(c.png));
        ASSERT_NE(source, nullptr);
        ASSERT_EQ(tk::ImageWidth(source), 32);
        const Shot shot = GrabButton(*c.button);
        int grey = 0;
        for (int32_t dy = 0; dy < 16; ++dy) {
            for (int32_t dx = 0; dx < 16; ++dx) {
                // Each screen pixel is the 2 x 2 source block it covers, composited over white.
                Pixel sum{0, 0, 0, 0};
                for (int32_t y = 2 * dy; y < 2 * dy + 2; ++y) {
                    for (int32_t x = 2 * dx; x < 2 * dx + 2; ++x) {
                        const Pixel p = SourcePixel(source, x, y);
                        // Each of the four source pixels weighs a quarter. For dx = 3 these are
                        // columns 6 and 7 of two neighbouring rows.
                        sum = Pixel{sum.a + p.a / 4, sum.r + p.r / 4, sum.g + p.g / 4, sum.b + p.b / 4};
                    }
                }
                // The uncovered share is filled with white. With two of the four pixels opaque
                // black, sum.a is 127.5, white is 127.5, and each channel becomes 127.5 + 0.5, so
                // 128.
                const double white = 255.0 - sum.a;
                const uint32_t expected = uitest::Rgb(static_cast<int>(sum.r + white + 0.5),
                                                      static_cast<int>(sum.g + white + 0.5),
                                                      static_cast<int>(sum.b + white + 0.5));
                const uint32_t actual = shot.At(shot.rect.left + dx, shot.rect.top + dy);
                EXPECT_LE(uitest::ChannelDistance(actual, expected), 3)
                    << "pixel " << dx << "," << dy << ": " << std::hex << actual << " vs " << expected;
                // The tolerance of 3 above allows for rounding in the scaler, but where nothing of
                // the picture reaches the pixel, the white must be exact.
                if (FootprintTransparent(source, dx, dy, 2.0, 2.0)) {
                    EXPECT_EQ(actual, 0xFFFFFFu) << "transparent pixel " << dx << "," << dy;
                }
                // Counts darker pixels whose red is below their blue. Without this count, a blank
                // picture on a blank button would pass the comparison above.
                if (uitest::Red(actual) < 200 && uitest::Red(actual) < uitest::Blue(actual)) ++grey;
            }
        }
        EXPECT_GT(grey, 8) << "the glyph's grey strokes show";
    }
}

TEST_F(ButtonWindow, LogoIsSqueezedTo119By27) {
    Open();
    CCustomButton logo;
    AddButton(logo, kLogoRect, 1002, IDR_PNG_LOGO);
    ASSERT_TRUE(uitest::Settle());
    tk::OwnedImage source(LoadPngBitmap(IDR_PNG_LOGO));
    ASSERT_NE(source, nullptr);
    ASSERT_EQ(tk::ImageWidth(source), 220);
    ASSERT_EQ(tk::ImageHeight(source), 48);
    // The two scales differ, about 1.849 across and 1.778 down, so the picture is not shrunk in
    // proportion and each axis needs its own factor.
    const double sx = 220.0 / 119.0;
    const double sy = 48.0 / 27.0;

    // The opaque part of the source, mapped to the button.
    int32_t left = 220, right = -1, top = 48, bottom = -1;
    for (int32_t y = 0; y < 48; ++y) {
        for (int32_t x = 0; x < 220; ++x) {
            if (SourcePixel(source, x, y).a == 0) continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    const Shot shot = GrabButton(logo);
    EXPECT_EQ(shot.rect.Width(), 119);
    EXPECT_EQ(shot.rect.Height(), 27);
    int32_t drawnLeft = 119, drawnRight = -1, drawnTop = 27, drawnBottom = -1;
    bool blue = false;
    bool cyan = false;
    for (int32_t dy = 0; dy < 27; ++dy) {
        for (int32_t dx = 0; dx < 119; ++dx) {
            const uint32_t actual = shot.At(shot.rect.left + dx, shot.rect.top + dy);
            if (FootprintTransparent(source, dx, dy, sx, sy)) {
                EXPECT_EQ(actual, 0xFFFFFFu) << "transparent pixel " << dx << "," << dy;
            }
            // Anything other than pure white counts as drawn, which works because this parent has
            // no painter of its own and shows white.
            if (actual == 0xFFFFFFu) continue;
            drawnLeft = std::min(drawnLeft, dx);
            drawnRight = std::max(drawnRight, dx);
            drawnTop = std::min(drawnTop, dy);
            drawnBottom = std::max(drawnBottom, dy);
            blue = blue || uitest::ChannelDistance(actual, uitest::Rgb(0, 112, 249)) <= 30;
            cyan = cyan || uitest::ChannelDistance(actual, uitest::Rgb(0, 214, 225)) <= 30;
        }
    }
    // A source edge is divided by the scale to get its place on the button: source column 110
    // would land at 110 / 1.849 = 59.5. The 1.5 pixels of slack cover rounding and the soft edge
    // left by scaling.
    EXPECT_NEAR(drawnLeft, left / sx, 1.5);
    EXPECT_NEAR(drawnRight, right / sx, 1.5);
    EXPECT_NEAR(drawnTop, top / sy, 1.5);
    EXPECT_NEAR(drawnBottom, bottom / sy, 1.5);
    EXPECT_TRUE(blue);
    EXPECT_TRUE(cyan);
}

TEST_F(ButtonWindow, OpaqueFacesAreDrawnOneToOne) {
    Open();
    CCustomButton help;
    CCustomButton exitButton;
    AddButton(help, kHelpRect, 1004, IDR_PNG_HELP_FACE);
    AddButton(exitButton, kExitRect, 1005, IDR_PNG_CLOSE_FACE);
    ASSERT_TRUE(uitest::Settle());
    for (auto [button, png] : {std::make_pair(&help, IDR_PNG_HELP_FACE), std::make_pair(&exitButton, IDR_PNG_CLOSE_FACE)}) {
        SCOPED_TRACE(png);
        tk::OwnedImage source(LoadPngBitmap(png));
        const Shot shot = GrabButton(*button);
        int different = 0;
        for (int32_t y = 0; y < 30; ++y) {
            for (int32_t x = 0; x < 70; ++x) {
                uint32_t argb = 0;
                tk::ReadImagePixel(source, x, y, argb);
                // The comparison adds 1 for each pixel with a channel off by more than 1. Button
                // and picture are both 70 by 30, so no scaling is involved and the tolerance can
                // be tighter than for the glyphs.
                different += uitest::ChannelDistance(shot.At(shot.rect.left + x, shot.rect.top + y), argb & 0xFFFFFF) > 1;
            }
        }
        EXPECT_EQ(different, 0);
    }
}

TEST_F(ButtonWindow, TransparentPixelsShowTheParentsPaintingExactly) {
    Open(PatternPainter);
    CCustomButton close;
    CCustomButton logo;
    AddButton(close, kCloseRect, 1000, IDR_PNG_CLOSE);
    AddButton(logo, kLogoRect, 1002, IDR_PNG_LOGO);
    ASSERT_TRUE(uitest::Settle());
    // What the parent paints, client pixel by client pixel.
    tk::Rect client;
    tk::GetClientRect(parent->m_hWnd, client);
    // The reference is made by running the same painter over a bitmap of the parent's client size,
    // so it can be read at client coordinates while the shot is read at screen coordinates.
    tk::OwnedBitmap painted(tk::CreateBitmap(client.Width(), client.Height()));
    tk::OwnedCanvas canvas(tk::CreateCanvas(painted));
    PatternPainter(canvas, client);
    canvas.Reset();
    struct Case {
        const CCustomButton* button;
        const tk::Rect rect;
        int png;
    } cases[] = {{&close, kCloseRect, IDR_PNG_CLOSE}, {&logo, kLogoRect, IDR_PNG_LOGO}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.png);
        tk::OwnedImage source(LoadPngBitmap(c.png));
        const double sx = static_cast<double>(tk::ImageWidth(source)) / c.rect.Width();
        const double sy = static_cast<double>(tk::ImageHeight(source)) / c.rect.Height();
        const Shot shot = GrabButton(*c.button);
        int checked = 0;
        for (int32_t dy = 0; dy < c.rect.Height(); ++dy) {
            for (int32_t dx = 0; dx < c.rect.Width(); ++dx) {
                // Pixels the picture may touch are skipped, since their colour is a blend; the
                // rest must equal the parent's painting with no tolerance.
                if (!FootprintTransparent(source, dx, dy, sx, sy)) continue;
                uint32_t expected = 0;
                tk::ReadBitmapPixel(painted, c.rect.left + dx, c.rect.top + dy, expected);
                ASSERT_EQ(shot.At(shot.rect.left + dx, shot.rect.top + dy), expected & 0xFFFFFF)
                    << "pixel " << dx << "," << dy;
                ++checked;
            }
        }
        // Guards against a loop that skipped nearly everything: more than one button row's worth
        // of pixels must have been compared, over 16 for the glyph and over 119 for the logo.
        EXPECT_GT(checked, c.rect.Width());
    }
}

TEST_F(ButtonWindow, PressPostsItsIdOnceBeforeItsOwnHandling) {
    Open();
    CCustomButton close;
    AddButton(close, kCloseRect, 1000, IDR_PNG_CLOSE);
    ASSERT_TRUE(uitest::Settle());

    // The message map itself: one post to the parent, then the press is left to the button.
    platform::PostedMessage posted;
    intptr_t result = 0;
    // Called directly, past the window's own procedure, so FALSE means the press was left
    // unhandled. The capture check that follows confirms that the message map did not start the
    // button's own press handling.
    EXPECT_FALSE(close.ProcessWindowMessage(close.m_hWnd, WM_LBUTTONDOWN, MK_LBUTTON, tk::MakeLParam(4, 4), result));
    EXPECT_NE(tk::GetCapture(), close.m_hWnd);
    ASSERT_TRUE(platform::TakePosted(posted, 0));
    EXPECT_EQ(posted.window, parent->m_hWnd);
    EXPECT_EQ(posted.message, static_cast<uint32_t>(UWM_BUTTON_PRESSED));
    EXPECT_EQ(posted.wParam, 1000u);
    EXPECT_EQ(posted.lParam, 0);
    // The queue must be empty again here. The taken post never reaches the parent, so
    // PressesPosted still starts from 0 for the real press below.
    EXPECT_FALSE(platform::TakePosted(posted, 0));

    // A real press and release: the report is queued by the time the button takes the focus
    // (its own handling), there is exactly one, and the release's click reaches the button
    // reflected and goes no further.
    bool queuedBeforeOwnHandling = false;
    int reflectedClicks = 0;
    tk::SetMessageHook([&](const tk::Message& m) {
        if (m.window == close.m_hWnd && m.message == WM_SETFOCUS) {
            platform::PostedMessage early;
            // There is no peek here, so the message is taken out and posted again; without the
            // second post the parent would never receive it and the wait for one press would fail.
            if (platform::TakePosted(early, 0)) {
                queuedBeforeOwnHandling = early.message == UWM_BUTTON_PRESSED;
                platform::Post(early.window, early.message, early.wParam, early.lParam);
            }
        }
        if (m.window == close.m_hWnd && m.message == OCM__BASE + WM_COMMAND) ++reflectedClicks;
    });
    uitest::MovePointer(uitest::ScreenPoint(close.m_hWnd, 8, 8));
    uitest::PressButton(true);
    ASSERT_TRUE(uitest::PumpUntil([&] { return PressesPosted() == 1; }));
    // The mouse button is still down, so the capture shows that the button's own handling ran
    // after the report.
    EXPECT_EQ(tk::GetCapture(), close.m_hWnd);
    uitest::PressButton(false);
    ASSERT_TRUE(uitest::PumpUntil([&] { return reflectedClicks == 1; }));
    // Settling before the final count gives a surplus second report time to arrive; the waits
    // above stop as soon as the first one is there.
    ASSERT_TRUE(uitest::Settle());
    EXPECT_TRUE(queuedBeforeOwnHandling);
    EXPECT_EQ(PressesPosted(), 1u);
    for (const tk::Message& m : parent->received) {
        if (m.message == UWM_BUTTON_PRESSED) {
            EXPECT_EQ(m.wParam, 1000u);
        }
    }
}

// The space bar's click is a press of the button, reported once like the mouse's; the click
// that follows a mouse press is not a second one.
TEST_F(ButtonWindow, SpaceBarOnTheFocusedButtonPressesItOnce) {
    Open();
    CCustomButton close;
    AddButton(close, kCloseRect, 1000, IDR_PNG_CLOSE);
    ASSERT_TRUE(uitest::Settle());
    int reflectedClicks = 0;
    tk::SetMessageHook([&](const tk::Message& m) {
        if (m.window == close.m_hWnd && m.message == OCM__BASE + WM_COMMAND) ++reflectedClicks;
    });
    // The focus starts on the parent, so that finding it on the button afterwards shows that the
    // click moved it there. The space bar needs that focus to reach the button.
    uitest::FocusWindow(parent->m_hWnd);
    uitest::MovePointer(uitest::ScreenPoint(close.m_hWnd, 8, 8));
    uitest::PressButton(true);
    uitest::PressButton(false);
    ASSERT_TRUE(uitest::PumpUntil([&] { return reflectedClicks == 1; }));
    ASSERT_EQ(tk::GetFocus(), close.m_hWnd);
    ASSERT_EQ(PressesPosted(), 1u);

    uitest::TapKey(VK_SPACE);
    ASSERT_TRUE(uitest::PumpUntil([&] { return reflectedClicks == 2; })) << "the space bar reached the button";
    ASSERT_TRUE(uitest::PumpUntil([&] { return PressesPosted() == 2; }));
    ASSERT_TRUE(uitest::Settle());
    EXPECT_EQ(PressesPosted(), 2u);
    for (const tk::Message& m : parent->received) {
        if (m.message == UWM_BUTTON_PRESSED) {
            EXPECT_EQ(m.wParam, 1000u);
        }
    }
}

// The logo is a graphic, not a push button: a click on it from the keyboard presses nothing.
TEST_F(ButtonWindow, KeyboardClickOnAGraphicPostsNothing) {
    Open();
    CCustomButton logo;
    AddButton(logo, tk::Rect{223, 214, 342, 241}, 1002, IDR_PNG_LOGO);
    tk::SetAccessibleRole(logo.m_hWnd, tk::AccessibleRole::Graphic);
    ASSERT_TRUE(uitest::Settle());
    tk::Send(parent->m_hWnd, WM_COMMAND, tk::MakeWParam(1002, BN_CLICKED), reinterpret_cast<intptr_t>(logo.m_hWnd));
    // The same command is sent again with only the role changed. This shows that the role decides,
    // and that the earlier silence did not come from a command that could not get through. Had the
    // graphic reported as well, the total would be 2.
    tk::SetAccessibleRole(logo.m_hWnd, tk::AccessibleRole::PushButton);
    tk::Send(parent->m_hWnd, WM_COMMAND, tk::MakeWParam(1002, BN_CLICKED), reinterpret_cast<intptr_t>(logo.m_hWnd));
    ASSERT_TRUE(uitest::PumpUntil([&] { return PressesPosted() == 1; }));
    ASSERT_TRUE(uitest::Settle());
    EXPECT_EQ(PressesPosted(), 1u) << "only the push button's click";
}

TEST_F(ButtonWindow, UnchangedSizeKeepsTheBackgroundCacheAndAChangedOneEmptiesIt) {
    Open();
    CCustomButton close;
    AddButton(close, kCloseRect, 1000, IDR_PNG_CLOSE);
    ASSERT_NE(close.m_backgroundBitmap, nullptr);
    ASSERT_NE(close.m_backgroundBrush, nullptr);
    EXPECT_EQ(close.m_width, 16);
    EXPECT_EQ(close.m_height, 16);
    // Plain handle values kept for comparing identity; they own nothing, and the cached one must
    // not be used once the size change has emptied the cache.
    const tk::Image cached = close.m_backgroundBitmap;
    const tk::Image face = close.m_composed;

    // The new size travels in lParam, width first and then height. Sending the message directly
    // tests the rule without resizing the window, and 16 by 16 equals the stored size, so the
    // cache stays.
    EXPECT_EQ(tk::Send(close.m_hWnd, WM_SIZE, 0, tk::MakeLParam(16, 16)), 1);
    EXPECT_EQ(close.m_backgroundBitmap, cached);

    EXPECT_EQ(tk::Send(close.m_hWnd, WM_SIZE, 0, tk::MakeLParam(20, 18)), 1);
    EXPECT_EQ(close.m_width, 20);
    EXPECT_EQ(close.m_height, 18);
    EXPECT_EQ(close.m_backgroundBitmap, nullptr);
    EXPECT_EQ(close.m_backgroundBrush, nullptr);
    EXPECT_EQ(close.m_composed, face) << "nothing is recomposed on a size change";

    // The size handler only empties the cache; composing fills it again. Code that reads the
    // bitmap or brush between the two has to expect null.
    close.Compose();
    EXPECT_NE(close.m_backgroundBitmap, nullptr) << "the next face captures the background afresh";
    EXPECT_NE(close.m_backgroundBrush, nullptr);
}

TEST_F(ButtonWindow, CustomDrawStagesAnswerAsTheFaceAllows) {
    Open();
    CCustomButton button;
    AddButton(button, kHelpRect, 1004, 0);  // no picture yet
    tk::OwnedBitmap scratch(tk::CreateBitmap(70, 30));
    tk::OwnedCanvas canvas(tk::CreateCanvas(scratch));
    tk::CustomDrawInfo draw;
    draw.hdr = tk::NotifyHeader{button.m_hWnd, 1004, NM_CUSTOMDRAW};
    draw.hdc = canvas;
    draw.rc = tk::Rect{0, 0, 70, 30};
    // Sends the notification the way a parent reflects it. The address of draw can be passed
    // because Send returns only after the button has answered, so the struct outlives its use.
    auto answer = [&](uint32_t stage) {
        draw.dwDrawStage = stage;
        return tk::Send(button.m_hWnd, OCM__BASE + WM_NOTIFY, 1004, reinterpret_cast<intptr_t>(&draw));
    };
    EXPECT_EQ(answer(CDDS_PREERASE), static_cast<intptr_t>(CDRF_DODEFAULT)) << "no face yet";
    button.SetImage(IDR_PNG_HELP_FACE);
    ASSERT_NE(button.m_composed, nullptr);
    EXPECT_EQ(answer(CDDS_PREERASE), static_cast<intptr_t>(CDRF_SKIPDEFAULT));
    uint32_t drawn = 0;
    uint32_t face = 0;
    tk::ReadBitmapPixel(scratch, 0, 0, drawn);
    // Both values are compared with their alpha byte, so the face must arrive in the canvas
    // unchanged, not merely with the same colour.
    tk::ReadImagePixel(button.m_composed, 0, 0, face);
    EXPECT_EQ(drawn, face) << "the face was drawn into the notification's canvas";

    struct Case {
        uint32_t stage;
        bool handled;
    } cases[] = {{CDDS_PREPAINT, true},     {CDDS_POSTPAINT, true},     {CDDS_POSTERASE, true},
                 {CDDS_ITEMPREPAINT, true}, {CDDS_ITEMPOSTPAINT, true}, {CDDS_ITEMPREERASE, true},
                 {CDDS_ITEMPOSTERASE, true}, {CDDS_ITEMPREPAINT | CDDS_SUBITEM, true}, {0x5, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stage);
        draw.dwDrawStage = c.stage;
        // Starts as the opposite of the expected value, so the check passes only if OnCustomDraw
        // writes the flag itself. For stage 0x5 it starts true and must come back false.
        bool handled = !c.handled;
        // Called directly because the handled flag is not visible through Send; the return value
        // is the same for the known stages and the unknown one.
        EXPECT_EQ(button.OnCustomDraw(draw, handled), static_cast<intptr_t>(CDRF_DODEFAULT));
        EXPECT_EQ(handled, c.handled);
    }
}

}  // namespace
