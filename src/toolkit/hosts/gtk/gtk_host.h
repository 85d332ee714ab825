// The GTK host's services for the window tests, and its start-up.
#pragma once

#include <gtk/gtk.h>

#include "toolkit/toolkit.h"

namespace tk {
namespace gtk {

// The GtkWindow of the window's top-level; null when there is none.
GtkWindow* GtkWindowOf(Handle window);
// True when nothing waits to be painted and every shown top-level is mapped with its latest
// picture handed to the display.
bool IsSettled();
// Hands every shown top-level's whole picture to the display again (after another window
// uncovered it, for instance).
void PresentAll();
// Once the display is open: losing it later ends the process with exit code 0.
void EndProcessWhenDisplayGoes();
// The environment variable that keeps the toolkit from opening OpenGL.
extern const char kToolkitGlVariable[];
// Runs the window toolkit's start-up with OpenGL turned off for this process; the variable
// that does so is back as it was when this returns, so programs started later never see it.
// Call it before any other thread runs.
bool RunToolkitStartup(bool (*start)());

}  // namespace gtk
}  // namespace tk
