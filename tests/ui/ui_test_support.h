// Shared by the window tests: the display, a main loop that is pumped until a condition holds,
// screenshots taken from the X server's root window, and real input through the XTest extension.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ui/toolkit.h"

namespace uitest {

// Connects the toolkit to the test display. Without one the test fails (it never skips): the
// window tests are meant to run under xvfb-run.
::testing::AssertionResult OpenDisplay();

// Runs the main loop until `done` holds; false when it still does not after `seconds` (a guard
// against a hang, far beyond what any step takes).
bool PumpUntil(const std::function<bool()>& done, int seconds = 60);
// Until every window's latest picture is on the X server.
bool Settle();

// RGB pixels of a screen rectangle, read back from the X server.
struct Shot {
    tk::Rect rect;  // screen coordinates
    std::vector<uint32_t> pixels;  // 0xRRGGBB, row by row
    // By screen coordinates.
    uint32_t At(int32_t x, int32_t y) const;
    bool Contains(int32_t x, int32_t y) const { return rect.Contains(tk::Point{x, y}); }
};
Shot Grab(const tk::Rect& screen);
// The window's outer rectangle as the X server has it (position and size of the X window).
bool XWindowRect(tk::Handle topLevel, tk::Rect& out);
// Whether the top-level's X window is mapped and viewable.
bool XWindowViewable(tk::Handle topLevel);
// The decorations a window manager is asked to draw (_MOTIF_WM_HINTS); -1 when not set.
long XWindowDecorations(tk::Handle topLevel);
long XWindowDecorations(unsigned long xid);  // any X window, another process's too

// The screen point of a client point of a window.
tk::Point ScreenPoint(tk::Handle window, int32_t x, int32_t y);

// Real input, through the X server.
void MovePointer(tk::Point screen);
void PressButton(bool down);
// Key by X keysym; `alt` holds Alt_L around it.
void TapKey(unsigned long keysym, bool alt = false);
void KeyEvent(unsigned long keysym, bool down);
// Gives the top-level the X input focus, so key events reach it.
void FocusWindow(tk::Handle topLevel);
// The shown question box of this process, or null.
void* FindQuestionBox();  // a GtkWindow*
// Gives a GtkWindow (as found above) the X input focus.
void FocusGtkWindow(void* gtkWindow);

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
