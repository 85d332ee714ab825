// What only the display tests have: the X server's view of a window and GTK's question box.
#pragma once

#include "toolkit/ui_test_support.h"

namespace uitest {

// The decorations a window manager is asked to draw (_MOTIF_WM_HINTS); -1 when not set.
long XWindowDecorations(tk::Handle topLevel);
long XWindowDecorations(unsigned long xid);  // any X window, another process's too
// The shown question box of this process, or null.
void* FindQuestionBox();  // a GtkWindow*
// Gives a GtkWindow (as found above) the X input focus.
void FocusGtkWindow(void* gtkWindow);

}  // namespace uitest
