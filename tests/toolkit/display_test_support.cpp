// The window tests' support over the X server: the display, GTK's main loop pumped, screenshots
// from the root window, real input through the XTest extension, and what only the X server knows.
#include "toolkit/display_test_support.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "toolkit/hosts/gtk/gtk_host.h"

namespace uitest {
namespace {

Display* XDisplay() { return gdk_x11_display_get_xdisplay(gdk_display_get_default()); }

::Window XidOf(tk::Handle topLevel) {
    GtkWindow* window = tk::gtk::GtkWindowOf(topLevel);
    if (window == nullptr) return 0;
    GdkWindow* gdkWindow = gtk_widget_get_window(GTK_WIDGET(window));
    return gdkWindow != nullptr ? gdk_x11_window_get_xid(gdkWindow) : 0;
}

gboolean Wake(gpointer) { return G_SOURCE_CONTINUE; }

unsigned long KeysymOf(uintptr_t virtualKey) {
    switch (virtualKey) {
    case VK_ESCAPE:
        return XK_Escape;
    case VK_RETURN:
        return XK_Return;
    case VK_SPACE:
        return XK_space;
    case VK_TAB:
        return XK_Tab;
    case VK_F4:
        return XK_F4;
    default:
        return virtualKey;  // letters and digits are their own keysyms
    }
}

void XKeyEvent(unsigned long keysym, bool down) {
    Display* display = XDisplay();
    XTestFakeKeyEvent(display, XKeysymToKeycode(display, static_cast<KeySym>(keysym)), down ? True : False,
                      CurrentTime);
    XSync(display, False);
}

}  // namespace

::testing::AssertionResult OpenDisplay() {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') {
        return ::testing::AssertionFailure() << "no DISPLAY: the window tests run under xvfb-run (xvfb-run -a ctest)";
    }
    if (!tk::Initialize()) return ::testing::AssertionFailure() << "cannot open display " << display;
    return ::testing::AssertionSuccess();
}

bool PumpUntil(const std::function<bool()>& done, int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // A wake-up now and then, so that the deadline is seen even when nothing else happens.
    const guint wake = g_timeout_add(20, Wake, nullptr);
    bool ok = true;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            ok = false;
            break;
        }
        g_main_context_iteration(nullptr, TRUE);
    }
    g_source_remove(wake);
    return ok;
}

bool Settle() {
    if (!PumpUntil([] { return tk::gtk::IsSettled(); })) return false;
    XSync(XDisplay(), False);
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    // Whatever another window uncovered is drawn again from the toolkit's picture.
    tk::gtk::PresentAll();
    if (!PumpUntil([] { return tk::gtk::IsSettled(); })) return false;
    XSync(XDisplay(), False);
    return true;
}

Shot Grab(const tk::Rect& screen) {
    Shot shot;
    shot.rect = screen;
    Display* display = XDisplay();
    XSync(display, False);
    XImage* image = XGetImage(display, DefaultRootWindow(display), screen.left, screen.top,
                              static_cast<unsigned>(screen.Width()), static_cast<unsigned>(screen.Height()), AllPlanes,
                              ZPixmap);
    if (image == nullptr) return shot;
    shot.pixels.reserve(static_cast<size_t>(screen.Width()) * static_cast<size_t>(screen.Height()));
    for (int32_t y = 0; y < screen.Height(); ++y) {
        for (int32_t x = 0; x < screen.Width(); ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);
            shot.pixels.push_back(static_cast<uint32_t>(pixel & 0xFFFFFF));
        }
    }
    XDestroyImage(image);
    return shot;
}

bool SystemWindowRect(tk::Handle topLevel, tk::Rect& out) {
    Display* display = XDisplay();
    const ::Window xid = XidOf(topLevel);
    if (xid == 0) return false;
    XSync(display, False);
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, xid, &attributes) == 0) return false;
    int x = 0;
    int y = 0;
    ::Window child = 0;
    XTranslateCoordinates(display, xid, DefaultRootWindow(display), 0, 0, &x, &y, &child);
    out = tk::Rect{x, y, x + attributes.width, y + attributes.height};
    return true;
}

bool SystemWindowShown(tk::Handle topLevel) {
    Display* display = XDisplay();
    const ::Window xid = XidOf(topLevel);
    if (xid == 0) return false;
    XSync(display, False);
    XWindowAttributes attributes;
    return XGetWindowAttributes(display, xid, &attributes) != 0 && attributes.map_state == IsViewable;
}

long XWindowDecorations(tk::Handle topLevel) {
    const ::Window xid = XidOf(topLevel);
    return xid != 0 ? XWindowDecorations(static_cast<unsigned long>(xid)) : -1;
}

long XWindowDecorations(unsigned long xid) {
    Display* display = XDisplay();
    const Atom hints = XInternAtom(display, "_MOTIF_WM_HINTS", True);
    if (hints == None) return -1;
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, xid, hints, 0, 5, False, AnyPropertyType, &type, &format, &count, &after, &data) !=
            Success ||
        data == nullptr) {
        return -1;
    }
    long decorations = -1;
    const auto* values = reinterpret_cast<const unsigned long*>(data);
    constexpr unsigned long kDecorationsFlag = 1UL << 1;
    if (format == 32 && count >= 3 && (values[0] & kDecorationsFlag) != 0) decorations = static_cast<long>(values[2]);
    XFree(data);
    return decorations;
}

void MovePointer(tk::Point screen) {
    XTestFakeMotionEvent(XDisplay(), -1, screen.x, screen.y, CurrentTime);
    XSync(XDisplay(), False);
}

void PressButton(bool down) {
    XTestFakeButtonEvent(XDisplay(), 1, down ? True : False, CurrentTime);
    XSync(XDisplay(), False);
}

void KeyEvent(uintptr_t virtualKey, bool down) { XKeyEvent(KeysymOf(virtualKey), down); }

void TapKey(uintptr_t virtualKey, bool alt, bool shift) {
    if (alt) XKeyEvent(XK_Alt_L, true);
    if (shift) XKeyEvent(XK_Shift_L, true);
    KeyEvent(virtualKey, true);
    KeyEvent(virtualKey, false);
    if (shift) XKeyEvent(XK_Shift_L, false);
    if (alt) XKeyEvent(XK_Alt_L, false);
}

void FocusWindow(tk::Handle topLevel) {
    Display* display = XDisplay();
    const ::Window xid = XidOf(topLevel);
    if (xid == 0) return;
    XSetInputFocus(display, xid, RevertToParent, CurrentTime);
    XSync(display, False);
    GtkWindow* window = tk::gtk::GtkWindowOf(topLevel);
    PumpUntil([window] { return gtk_window_has_toplevel_focus(window) != FALSE; });
}

void* FindQuestionBox() {
    void* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item != nullptr; item = item->next) {
        GtkWidget* widget = GTK_WIDGET(item->data);
        if (GTK_IS_MESSAGE_DIALOG(widget) && gtk_widget_get_mapped(widget)) found = widget;
    }
    g_list_free(windows);
    return found;
}

void FocusGtkWindow(void* gtkWindow) {
    GtkWidget* widget = GTK_WIDGET(gtkWindow);
    GdkWindow* gdkWindow = gtk_widget_get_window(widget);
    if (gdkWindow == nullptr) return;
    Display* display = XDisplay();
    XSetInputFocus(display, gdk_x11_window_get_xid(gdkWindow), RevertToParent, CurrentTime);
    XSync(display, False);
}

}  // namespace uitest
