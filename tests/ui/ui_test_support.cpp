// Display, main-loop pumping, X server screenshots and XTest input for the window tests.
#include "ui/ui_test_support.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "ui/hosts/gtk/gtk_host.h"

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

// Turns screenshots and window messages into values a test can compare. ScreenPoint maps client
// points to screen coordinates, and Shot::At takes such coordinates to index its row-by-row
// pixels, answering 0xFFFFFFFF outside the rectangle, a value no 0xRRGGBB pixel has. TestParent
// records its messages as they arrive, so Count can be asked about them afterwards.
uint32_t Shot::At(int32_t x, int32_t y) const {
    if (!Contains(x, y)) return 0xFFFFFFFFu;
    return pixels[static_cast<size_t>(y - rect.top) * static_cast<size_t>(rect.Width()) +
                  static_cast<size_t>(x - rect.left)];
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

bool XWindowRect(tk::Handle topLevel, tk::Rect& out) {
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

bool XWindowViewable(tk::Handle topLevel) {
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

tk::Point ScreenPoint(tk::Handle window, int32_t x, int32_t y) {
    tk::Point p{x, y};
    tk::MapWindowPoints(window, nullptr, &p, 1);
    return p;
}

void MovePointer(tk::Point screen) {
    XTestFakeMotionEvent(XDisplay(), -1, screen.x, screen.y, CurrentTime);
    XSync(XDisplay(), False);
}

void PressButton(bool down) {
    XTestFakeButtonEvent(XDisplay(), 1, down ? True : False, CurrentTime);
    XSync(XDisplay(), False);
}

void KeyEvent(unsigned long keysym, bool down) {
    Display* display = XDisplay();
    XTestFakeKeyEvent(display, XKeysymToKeycode(display, static_cast<KeySym>(keysym)), down ? True : False,
                      CurrentTime);
    XSync(display, False);
}

void TapKey(unsigned long keysym, bool alt) {
    if (alt) KeyEvent(XK_Alt_L, true);
    KeyEvent(keysym, true);
    KeyEvent(keysym, false);
    if (alt) KeyEvent(XK_Alt_L, false);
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

int ChannelDistance(uint32_t a, uint32_t b) {
    const int r = std::abs(Red(a) - Red(b));
    const int g = std::abs(Green(a) - Green(b));
    const int bl = std::abs(Blue(a) - Blue(b));
    return std::max(r, std::max(g, bl));
}

// ---- TestParent --------------------------------------------------------------------------------

TestParent::TestParent(Painter painter) : m_painter(std::move(painter)) {}

TestParent::~TestParent() {
    // Destroyed in the destructor's body, while `received` and m_painter still exist for any
    // message the destruction sends.
    if (m_hWnd != nullptr && tk::IsWindow(m_hWnd)) tk::DestroyWindow(m_hWnd);
}

bool TestParent::CreateShown() {
    if (Create(nullptr, WS_POPUP | WS_BORDER, 392, 135) == nullptr) return false;
    tk::SetWindowPos(m_hWnd, nullptr, 0, 0, 566, 296, 0);
    tk::CenterWindow(m_hWnd);
    tk::ShowWindow(m_hWnd, SW_SHOWNORMAL);
    return true;
}

size_t TestParent::Count(uint32_t message) const {
    size_t n = 0;
    for (const tk::Message& m : received) n += m.message == message ? 1 : 0;
    return n;
}

bool TestParent::ProcessWindowMessage(tk::Handle window, uint32_t message, uintptr_t wParam, intptr_t lParam,
                                      intptr_t& result) {
    // Recorded before the switch, so messages that are painted or reflected below are counted as
    // well.
    received.push_back(tk::Message{window, message, wParam, lParam});
    switch (message) {
    case WM_PAINT:
    case WM_PRINTCLIENT: {
        tk::Rect client;
        tk::GetClientRect(window, client);
        tk::PaintInfo paint;
        tk::Canvas canvas = reinterpret_cast<tk::Canvas>(wParam);
        // A zero wParam means the message brought no canvas, so BeginPaint supplies one; EndPaint
        // below runs under the same condition to keep the two paired.
        if (canvas == nullptr) canvas = tk::BeginPaint(window, paint);
        if (m_painter) {
            m_painter(canvas, client);
        } else {
            tk::FillRect(canvas, client, 0xFFFFFFFFu);
        }
        if (wParam == 0) tk::EndPaint(window, paint);
        result = 0;
        return true;
    }
    default:
        return tk::ReflectNotifications(window, message, wParam, lParam, result);
    }
}

}  // namespace uitest
