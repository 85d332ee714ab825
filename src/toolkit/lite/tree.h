// What the lite window layer's files share: the window tree and its state, and the steps one
// file takes for another (painting, the stock controls, input routing). Private to toolkit/lite.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "toolkit/accessible.h"
#include "toolkit/lite/host.h"
#include "toolkit/lite/region.h"
#include "toolkit/toolkit.h"

namespace tk {
namespace lite {

struct Win {
    uintptr_t id = 0;
    WindowClass windowClass = WindowClass::Custom;
    uintptr_t parent = 0;
    std::vector<uintptr_t> children;  // creation order
    Rect rect;  // a child: parent's client coordinates; a top-level: screen coordinates, border included
    uint32_t style = 0;
    bool visible = false;
    int controlId = 0;
    MessageMap* map = nullptr;
    Handle* slot = nullptr;
    std::wstring text;
    Font font = nullptr;

    Region update;  // client coordinates
    bool erase = false;
    Canvas paintCanvas = nullptr;  // between BeginPaint and EndPaint
    bool paintBegun = false;

    bool pressed = false;  // a button held by the mouse or the space bar
    bool spaceDown = false;

    AccessibleInfo accessible;  // the record (toolkit/accessible.h), its role set at creation

    // Top-level only.
    HostWindow host = nullptr;
    Bitmap picture = nullptr;
    int32_t border = 0;
    int showCmd = SW_SHOWNORMAL;
    uint32_t uiState = UISF_HIDEFOCUS | UISF_HIDEACCEL;  // cues hidden until keyboard use

    ~Win() { DestroyBitmap(picture); }
};

struct State {
    bool initialized = false;
    const Host* host = nullptr;
    uintptr_t nextId = 0x10000;
    std::unordered_map<uintptr_t, std::unique_ptr<Win>> windows;
    uintptr_t capture = 0;
    uintptr_t focus = 0;
    bool shiftDown = false;  // with the key being delivered
    MessageHook hook;
    bool paintScheduled = false;
    bool idleScheduled = false;
    std::vector<MessageLoop*> loops;  // running loops, innermost last
    int quitCode = 0;
};

// ---- The tree (window.cpp) ----
State& S();
uintptr_t IdOf(Handle window);
Handle HandleOf(uintptr_t id);
Win* Find(uintptr_t id);
Win* Find(Handle window);
Win* TopOf(Win* w);
Rect ClientRectOf(const Win* w);
// Where the window's client (0,0) lies in its top-level's picture, and on the screen.
Point ClientOriginInTop(Win* w);
Point ClientOriginOnScreen(Win* w);
bool EffectivelyVisible(Win* w);
// Moves and sizes any window; messages as the platform sends them.
void Place(uintptr_t id, int32_t x, int32_t y, int32_t width, int32_t height, bool move, bool size, bool repaint);
void ForgetFocusAndCapture(uintptr_t id);

// ---- Painting (paint.cpp) ----
void SchedulePaint();
void Present(Win* top, const Rect& deviceRect);
// A new white picture of the top-level's size, its border drawn.
void ResizePicture(Win* top);
void Invalidate(Win* w, const Rect* rect, bool erase, bool children);
// The visible children under `area` (client coordinates of w) get the part of it they cover.
void InvalidateChildren(Win* w, const Rect& area, bool erase);
// Sends WM_PAINT when the window has something to repaint; BeginPaint takes the update.
void PaintNow(uintptr_t id);
void PaintTree(uintptr_t id);
void PaintPass();

// ---- The stock controls' default processing (controls.cpp) ----
void ClassPaint(uintptr_t id, Canvas canvas);
intptr_t ClassErase(Win* w, Canvas canvas);
intptr_t ButtonDefault(uintptr_t id, uint32_t message, uintptr_t wParam, intptr_t lParam);

// ---- Accessibility (accessible.cpp) ----
void Announce(Win* w, AccessibleEvent event);
// An alert's text changed: raised when it is shown and has a text.
void RaiseIfAlert(Win* w);

// ---- Input and the loop (input.cpp) ----
// A message from the queue or from input: the running loop's filters first, then the window.
void Deliver(Message message);
void ScheduleIdle();
void IdlePass();

}  // namespace lite
}  // namespace tk
