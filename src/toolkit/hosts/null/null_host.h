// The null host's controls for headless tests: a screen in memory, input queued as a window
// system would deliver it, and a loop the caller turns.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "toolkit/lite/host.h"
#include "toolkit/toolkit.h"

namespace tk {
namespace nullhost {

// The one monitor; its work area is the whole of it.
constexpr Rect kScreen{0, 0, 1280, 800};

// One turn of the loop: the turn hook, one queued input event, a batch of posted messages,
// then the scheduled paint pass and, when nothing else waits, the idle pass. With nothing to
// do it waits up to `timeoutMs` for a posted message.
void RunOnce(int timeoutMs);
// No input queued and nothing waiting to be painted; what is painted is on the screen.
bool IsSettled();
// Runs on every turn of every loop (the question box's included); null removes it.
void SetTurnHook(std::function<void()> hook);

// The screen's pixel, 0xRRGGBB: the shown top-levels as last presented, later ones on top;
// black where none is.
uint32_t ScreenPixel(Point screen);
bool IsShown(Handle topLevel);  // shown and not minimised
// Where the host has the top-level (outer, screen coordinates).
bool WindowRect(Handle topLevel, Rect& out);

// Input. The pointer and the button go to the top-level under the pointer, or to the one the
// button was pressed in while it is held; keys go to the focused top-level, or to an open
// question box, which Enter answers with OK and Esc with Cancel.
void MovePointer(Point screen);
void PressButton(bool down);
void KeyEvent(uintptr_t virtualKey, bool down, bool alt = false, bool shift = false);
void FocusWindow(Handle topLevel);
// The window system's close of a top-level.
void CloseWindow(Handle topLevel);

// The accessibility changes the layer told the host since the last call, oldest first.
std::vector<std::pair<Handle, lite::AccessibleEvent>> TakeAccessibleEvents();

// The open question box's text; false when none is open.
bool QuestionOpen(std::wstring* text = nullptr);

}  // namespace nullhost
}  // namespace tk
