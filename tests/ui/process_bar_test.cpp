// CProcessBar: the fill arithmetic as a table, and the bar's pixels in a window on the null host.
#include "ui/process_bar.h"

#include <gtest/gtest.h>

#include <memory>

#include "resource_ids.h"
#include "ui/images.h"
#include "toolkit/ui_test_support.h"

namespace {

// Tests CProcessBar at two levels. The arithmetic test calls FillRight directly and needs no
// window; the ProcessBarWindow tests create the bar as a child of a shown TestParent, then change
// its position or send it a message. Screen checks go through SetPos, Settle and Grab, and
// ExpectBar judges the grab against the fixture's own copy of the track image. The print and erase
// tests send the message themselves and read back a bitmap they coloured beforehand.
constexpr uint32_t kFillRgb = 0x3D96FF;  // (61,150,255)
const tk::Rect kBarRect{59, 150, 507, 163};

TEST(ProcessBarArithmetic, FillRightTruncatesLikeTheDrawingStep) {
    const tk::Rect track{0, 0, 448, 13};
    struct Case {
        const char* name;
        int32_t pos;
        tk::Rect fill;
        int32_t right;
    } cases[] = {
        {"zero fills nothing", 0, track, 0},
        {"one per cent is four columns (4.48)", 1, track, 4},
        {"37 per cent is 165 columns (165.76)", 37, track, 165},
        {"99 per cent (443.52)", 99, track, 443},
        {"full", 100, track, 448},
        {"past the end is not clamped here", 150, track, 672},
        {"the fill's left edge is added", 50, tk::Rect{10, 0, 458, 13}, 234},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The range is 0 to 100 in each case, so the result is fill.left + 448 * pos / 100 in
        // whole numbers: for the last case 10 + 22400 / 100 = 234.
        EXPECT_EQ(CProcessBar::FillRight(track, c.fill, c.pos, 0, 100), c.right);
    }
    // A range of width zero is outside what the owner sets; it must not divide by zero.
    EXPECT_EQ(CProcessBar::FillRight(track, track, 5, 100, 100), 0);
}

class ProcessBarWindow : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(uitest::OpenDisplay());
        parent = std::make_unique<uitest::TestParent>();
        ASSERT_TRUE(parent->CreateShown());
        // The range and both images are in place before Create, so the first paint of the visible
        // child already has them.
        bar.m_min = 0;
        bar.m_max = 100;
        bar.SetFillBitmap(LoadPngHBitmap(IDR_PNG_FILL));
        bar.SetTrackBitmap(LoadPngHBitmap(IDR_PNG_TRACK));
        ASSERT_NE(bar.m_fillBitmap, nullptr);
        ASSERT_NE(bar.m_trackBitmap, nullptr);
        ASSERT_NE(bar.Create(parent->m_hWnd, kBarRect, WS_CHILD | WS_VISIBLE), nullptr);
        bar.SetPos(0);
        // A second load of the same resource, so the expected pixels come from a bitmap the
        // fixture holds itself.
        track.Reset(LoadPngHBitmap(IDR_PNG_TRACK));
        ASSERT_TRUE(uitest::Settle());
        ASSERT_TRUE(tk::GetWindowRect(parent->m_hWnd, window));
    }
    void TearDown() override {
        // TearDown runs even when an assertion in SetUp has failed, so parent may still be empty.
        // The window is destroyed here while bar still exists; left to the members' destructors,
        // bar would go before parent.
        if (parent && parent->m_hWnd != nullptr) tk::DestroyWindow(parent->m_hWnd);
    }

    tk::Point BarOrigin() const { return uitest::ScreenPoint(bar.m_hWnd, 0, 0); }

    // Columns [0, filled) blue, the rest the track's own pixels.
    void ExpectBar(const uitest::Shot& shot, int32_t filled) {
        const tk::Point origin = BarOrigin();
        int wrong = 0;
        for (int32_t y = 0; y < 13; ++y) {
            for (int32_t x = 0; x < 448; ++x) {
                uint32_t trackPixel = 0;
                ASSERT_TRUE(tk::ReadBitmapPixel(track, x, y, trackPixel));
                const uint32_t expected = x < filled ? kFillRgb : (trackPixel & 0xFFFFFF);
                // The increment comes after the comparison, so every mismatch is counted but only
                // the first five are printed.
                if (shot.At(origin.x + x, origin.y + y) != expected && wrong++ < 5) {
                    ADD_FAILURE() << "bar pixel (" << x << "," << y << ") is " << std::hex
                                  << shot.At(origin.x + x, origin.y + y) << ", expected " << expected;
                }
            }
        }
        EXPECT_EQ(wrong, 0);
    }

    std::unique_ptr<uitest::TestParent> parent;
    CProcessBar bar;
    tk::OwnedBitmap track;
    tk::Rect window;
};

TEST_F(ProcessBarWindow, AfterCreationOnlyTheTrackShows) {
    EXPECT_EQ(bar.m_pos, 0);
    EXPECT_EQ(bar.m_trackRect, (tk::Rect{0, 0, 448, 13}));
    ExpectBar(uitest::Grab(window), 0);
}

TEST_F(ProcessBarWindow, PositionsFillTheirColumnsAndNothingOutsideTheBar) {
    // Positions go down as well as up: from 37 to 1, columns 4 to 164 must show the track again.
    // Position 150, for which FillRight alone gives 672, must look the same as 100.
    struct Case {
        int32_t pos;
        int32_t filled;
    } cases[] = {{37, 165}, {1, 4}, {100, 448}, {150, 448}, {0, 0}};
    const tk::Point origin = BarOrigin();
    const tk::Rect barOnScreen{origin.x, origin.y, origin.x + 448, origin.y + 13};
    const uitest::Shot before = uitest::Grab(window);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "position " << c.pos);
        bar.SetPos(c.pos);
        ASSERT_TRUE(uitest::Settle());
        const uitest::Shot shot = uitest::Grab(window);
        ExpectBar(shot, c.filled);
        int changed = 0;
        for (int32_t y = window.top; y < window.bottom; ++y) {
            for (int32_t x = window.left; x < window.right; ++x) {
                if (!barOnScreen.Contains(tk::Point{x, y}) && shot.At(x, y) != before.At(x, y)) ++changed;
            }
        }
        EXPECT_EQ(changed, 0) << "pixels outside the bar changed";
    }
}

TEST_F(ProcessBarWindow, SetPosRepaintsBeforeReturning) {
    int paints = 0;
    // No Settle follows SetPos, so a paint is counted only if it happens inside that call. The
    // hook refers to the local counter and is taken off before that goes.
    tk::SetMessageHook([&](const tk::Message& m) {
        if (m.window == bar.m_hWnd && m.message == WM_PAINT) ++paints;
    });
    bar.SetPos(42);
    tk::SetMessageHook(nullptr);
    EXPECT_EQ(paints, 1);
    EXPECT_EQ(bar.m_fillRect.right, 448 * 42 / 100);
}

TEST_F(ProcessBarWindow, PrintClientPaintsTheWholeBarIntoTheCanvasOnly) {
    bar.SetPos(0);
    ASSERT_TRUE(uitest::Settle());
    const uitest::Shot before = uitest::Grab(window);
    bar.m_pos = 50;  // drawn by the print only, never on screen
    tk::OwnedBitmap target(tk::CreateBitmap(448, 13));
    tk::OwnedCanvas canvas(tk::CreateCanvas(target));
    // The colour differs from kFillRgb, so a fill column the print missed would show. Only row 6
    // of the 13 is read, and 448 * 50 / 100 puts the edge at column 224.
    tk::FillRect(canvas, tk::Rect{0, 0, 448, 13}, 0xFFFF00FFu);
    EXPECT_EQ(tk::Send(bar.m_hWnd, WM_PRINTCLIENT, reinterpret_cast<uintptr_t>(canvas.Get()), 0), 0);
    for (int32_t x = 0; x < 448; ++x) {
        uint32_t pixel = 0;
        uint32_t trackPixel = 0;
        ASSERT_TRUE(tk::ReadBitmapPixel(target, x, 6, pixel));
        ASSERT_TRUE(tk::ReadBitmapPixel(track, x, 6, trackPixel));
        ASSERT_EQ(pixel & 0xFFFFFF, x < 224 ? kFillRgb : (trackPixel & 0xFFFFFF)) << "column " << x;
    }
    ASSERT_TRUE(uitest::Settle());
    EXPECT_EQ(uitest::Grab(window).pixels, before.pixels);
}

TEST_F(ProcessBarWindow, EraseBackgroundAnswersOneAndPaintsNothing) {
    tk::OwnedBitmap target(tk::CreateBitmap(448, 13));
    tk::OwnedCanvas canvas(tk::CreateCanvas(target));
    tk::FillRect(canvas, tk::Rect{0, 0, 448, 13}, 0xFFFF00FFu);
    // The answer 1 must come without any drawing: the 64 columns sampled on one row keep the
    // canvas's colour.
    EXPECT_EQ(tk::Send(bar.m_hWnd, WM_ERASEBKGND, reinterpret_cast<uintptr_t>(canvas.Get()), 0), 1);
    for (int32_t x = 0; x < 448; x += 7) {
        uint32_t pixel = 0;
        ASSERT_TRUE(tk::ReadBitmapPixel(target, x, 3, pixel));
        EXPECT_EQ(pixel & 0xFFFFFF, 0xFF00FFu);
    }
}

}  // namespace
