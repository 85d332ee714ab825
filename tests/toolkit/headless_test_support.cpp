// The window tests' support over the null host: its screen in memory, its loop turned until a
// condition holds, and input queued as a window system would deliver it.
#include <chrono>

#include "toolkit/hosts/null/null_host.h"
#include "toolkit/ui_test_support.h"

namespace uitest {

::testing::AssertionResult OpenDisplay() {
    if (!tk::Initialize()) return ::testing::AssertionFailure() << "the null host did not start";
    return ::testing::AssertionSuccess();
}

bool PumpUntil(const std::function<bool()>& done, int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        tk::nullhost::RunOnce(20);
    }
    return true;
}

bool Settle() { return PumpUntil([] { return tk::nullhost::IsSettled(); }); }

Shot Grab(const tk::Rect& screen) {
    Shot shot;
    shot.rect = screen;
    shot.pixels.reserve(static_cast<size_t>(screen.Width()) * static_cast<size_t>(screen.Height()));
    for (int32_t y = screen.top; y < screen.bottom; ++y) {
        for (int32_t x = screen.left; x < screen.right; ++x) shot.pixels.push_back(tk::nullhost::ScreenPixel({x, y}));
    }
    return shot;
}

bool SystemWindowRect(tk::Handle topLevel, tk::Rect& out) { return tk::nullhost::WindowRect(topLevel, out); }

bool SystemWindowShown(tk::Handle topLevel) { return tk::nullhost::IsShown(topLevel); }

void MovePointer(tk::Point screen) { tk::nullhost::MovePointer(screen); }
void PressButton(bool down) { tk::nullhost::PressButton(down); }
void KeyEvent(uintptr_t virtualKey, bool down) { tk::nullhost::KeyEvent(virtualKey, down); }

void TapKey(uintptr_t virtualKey, bool alt, bool shift) {
    tk::nullhost::KeyEvent(virtualKey, true, alt, shift);
    tk::nullhost::KeyEvent(virtualKey, false, alt, shift);
}

void FocusWindow(tk::Handle topLevel) { tk::nullhost::FocusWindow(topLevel); }

}  // namespace uitest
