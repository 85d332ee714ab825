// The end of the process when its display goes away. Kept apart from the other GTK files: the
// Xlib header's macros would clash with the toolkit's names.
#include "toolkit/hosts/gtk/gtk_host.h"

#include <gdk/gdk.h>
// After every header of ours: Xlib defines names such as FillSolid as macros.
#ifdef GDK_WINDOWING_X11
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#endif

#include "platform/platform.h"

namespace tk {
namespace gtk {

namespace {

#ifdef GDK_WINDOWING_X11
// The X server ended or the connection broke: the window is gone with it, and the process ends
// like every other end of it, with 0 (the toolkit's own handler would give 1).
int OnDisplayLost(Display*) { platform::ExitProcessNow(0); }
#endif

}  // namespace

void EndProcessWhenDisplayGoes() {
#ifdef GDK_WINDOWING_X11
    if (GDK_IS_X11_DISPLAY(gdk_display_get_default())) XSetIOErrorHandler(OnDisplayLost);
#endif
}

}  // namespace gtk
}  // namespace tk
