// Shared by the window tests, on either host: the screen, a loop pumped until a condition holds,
// screenshots, and input as the window system delivers it. The display tests implement it over
// the X server (real input through XTest, display_test_support.cpp), the headless tests over the
// null host (headless_test_support.cpp).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "toolkit/toolkit.h"

namespace uitest {

// Connects the toolkit to the test display (for the display tests, without one the test fails,
// it never skips: they are meant to run under xvfb-run), or starts the null host.
::testing::AssertionResult OpenDisplay();

// Runs the main loop until `done` holds; false when it still does not after `seconds` (a guard
// against a hang, far beyond what any step takes).
bool PumpUntil(const std::function<bool()>& done, int seconds = 60);
// Until every window's latest picture is on the X server.
bool Settle();

// RGB pixels of a screen rectangle, read back from the screen.
struct Shot {
    tk::Rect rect;  // screen coordinates
    std::vector<uint32_t> pixels;  // 0xRRGGBB, row by row
    // By screen coordinates.
    uint32_t At(int32_t x, int32_t y) const;
    bool Contains(int32_t x, int32_t y) const { return rect.Contains(tk::Point{x, y}); }
};
Shot Grab(const tk::Rect& screen);
// The window's outer rectangle as the window system has it.
bool SystemWindowRect(tk::Handle topLevel, tk::Rect& out);
// Whether the window system shows the top-level (mapped and viewable, not minimised).
bool SystemWindowShown(tk::Handle topLevel);

// The screen point of a client point of a window.
tk::Point ScreenPoint(tk::Handle window, int32_t x, int32_t y);

// Input: the pointer, its left button, and keys by virtual-key code (VK_...); `alt` and `shift`
// hold Alt or Shift around the key.
void MovePointer(tk::Point screen);
void PressButton(bool down);
void TapKey(uintptr_t virtualKey, bool alt = false, bool shift = false);
void KeyEvent(uintptr_t virtualKey, bool down);
// Gives the top-level the input focus, so key events reach it.
void FocusWindow(tk::Handle topLevel);

inline int Red(uint32_t rgb) { return static_cast<int>((rgb >> 16) & 0xFF); }
inline int Green(uint32_t rgb) { return static_cast<int>((rgb >> 8) & 0xFF); }
inline int Blue(uint32_t rgb) { return static_cast<int>(rgb & 0xFF); }
inline uint32_t Rgb(int r, int g, int b) {
    return (static_cast<uint32_t>(r) << 16) | (static_cast<uint32_t>(g) << 8) | static_cast<uint32_t>(b);
}
// Largest difference of one channel.
int ChannelDistance(uint32_t a, uint32_t b);

// A plain top-level of the toolkit for the controls' tests: a white surface (or the painter's),
// notifications reflected to the child concerned, and every message it receives recorded.
class TestParent : public tk::DialogImpl {
public:
    using Painter = std::function<void(tk::Canvas, const tk::Rect&)>;
    explicit TestParent(Painter painter = nullptr);
    ~TestParent() override;
    // Creates it 566 x 296 with a border, centred, shown.
    bool CreateShown();

    bool ProcessWindowMessage(tk::Handle window, uint32_t message, uintptr_t wParam, intptr_t lParam,
                              intptr_t& result) override;

    std::vector<tk::Message> received;
    size_t Count(uint32_t message) const;

private:
    Painter m_painter;
};

}  // namespace uitest
