// What the lite window layer needs of a windowing system, and what a host hands back to it.
// A host (toolkit/hosts/gtk, toolkit/hosts/null) implements tk::Initialize: it starts its system and
// then the layer with its table. The layer reaches the host only through that table; a host
// calls the layer's functions below from its event handlers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "toolkit/toolkit.h"

namespace tk {
namespace lite {

using HostWindow = void*;  // the host's top-level, opaque to the layer

// Work the layer asks the host's loop to run soon: the paint pass after pending input and
// messages (before the host puts frames on screen), the idle pass when the loop goes idle.
enum class Task { Paint, Idle };

// What changed for assistive technology about a window of a top-level.
enum class AccessibleEvent {
    NameChanged,  // a static's text or a given name
    ValueChanged,
    Shown,
    Hidden,
    FocusGained,
    FocusLost,
    RoleChanged,
    Alert,      // raise the alert: its text changed while shown, or a shown static became one
    Destroyed,  // the host drops what it made for the window
};

struct Host {
    // An undecorated, fixed-size top level with its outer rectangle in screen coordinates,
    // hidden. `window` is the layer's id for it, handed back with every event.
    HostWindow (*createTopLevel)(uintptr_t window, const Rect& outer);
    void (*destroyTopLevel)(HostWindow top);
    void (*setBounds)(HostWindow top, const Rect& outer, bool moved, bool resized);
    // Shown at its outer top-left, whatever the system remembered; hidden.
    void (*show)(HostWindow top, const Point& position);
    void (*hide)(HostWindow top);
    void (*minimise)(HostWindow top, bool minimised);
    // The area (surface coordinates) of the top-level's picture changed: put it on screen.
    void (*present)(HostWindow top, const Rect& area);
    // The work area of the monitor nearest to a screen rectangle.
    bool (*workArea)(const Rect& window, Rect& out);
    bool (*pointerPosition)(Point& out);
    int (*screenDpiY)();
    // A modal question owned by `owner` (may be null); posted messages keep being delivered.
    int (*questionBox)(HostWindow owner, const std::wstring& text, const std::wstring& caption, uint32_t type);
    // Runs the system's loop until quitLoop ends the innermost one.
    void (*runLoop)();
    void (*quitLoop)();
    void (*schedule)(Task task);
    // Told as it happens, on the main thread; `window` is the layer's id.
    void (*accessibility)(HostWindow top, uintptr_t window, AccessibleEvent event);
};

// Called once by the host's tk::Initialize; the table must outlive the process.
void Start(const Host& host);
bool Started();

// Events of a top-level, by the id createTopLevel was given. Surface coordinates are the
// top-level's own, border included.
void OnPointer(uintptr_t window, uint32_t message, Point surface, bool buttonHeld);
void OnKey(uintptr_t window, uintptr_t virtualKey, bool down, bool alt, bool shift = false);
void OnClose(uintptr_t window);  // the window system's close
void OnMoved(uintptr_t window, Point position);  // moved by someone else (a window manager)
void OnMinimised(uintptr_t window, bool minimised);
// Posted messages are waiting: delivers a bounded batch, so input and painting keep their turn.
void DeliverPosted();
void RunTask(Task task);

// The tree as assistive technology sees it. The exposed windows of a top-level: its visible
// descendants with a role, in creation order (depth first).
std::vector<uintptr_t> AccessibleChildren(uintptr_t top);
struct AccessibleState {
    AccessibleInfo info;
    Rect surface;  // in the top-level's surface, border included
    bool shown = false;
    bool focusable = false;
    bool focused = false;
};
bool DescribeAccessible(uintptr_t window, AccessibleState& out);
// The default action of a push button: what a left press on it does. False for anything else.
bool PressAccessible(uintptr_t window);
// Gives a focusable window the focus.
bool FocusAccessible(uintptr_t window);

// The picture of a top-level (its whole surface); null when there is none.
Bitmap PictureOf(uintptr_t window);
// The host window of the window's top-level; null when there is none.
HostWindow HostWindowOf(Handle window);
// True while a paint pass is scheduled.
bool PaintPending();
// Presents every shown top-level's whole picture again.
void PresentAll();

}  // namespace lite
}  // namespace tk
