// The GTK host of the lite window layer. A top-level is an undecorated GtkWindow whose whole
// area is a drawing area showing the layer's picture of it. Posted messages come from the
// platform's queue through a GSource on the default context, so they are delivered in every
// main loop, a modal question box's included.
#include <gdk/gdk.h>
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <vector>

#include "platform/posted_queue.h"
#include "toolkit/cairo/canvas.h"
#include "toolkit/hosts/gtk/backend.h"
#include "toolkit/hosts/gtk/gtk_host.h"
#include "toolkit/lite/host.h"

namespace tk {
namespace {

struct TopLevel {
    uintptr_t id = 0;  // the layer's
    GtkWidget* window = nullptr;
    GtkWidget* area = nullptr;
    bool shown = false;
    bool movePending = false;
    Point requested;
    bool drawPending = false;  // queued for the screen, not drawn yet
};

std::vector<TopLevel*>& TopLevels() {
    static auto* tops = new std::vector<TopLevel*>;
    return *tops;
}

std::vector<GMainLoop*>& MainLoops() {
    static auto* loops = new std::vector<GMainLoop*>;
    return *loops;
}

TopLevel* Of(lite::HostWindow top) { return static_cast<TopLevel*>(top); }

// ---- Events --------------------------------------------------------------------------------------

gboolean OnButtonPress(GtkWidget*, GdkEventButton* event, gpointer data) {
    if (event->type != GDK_BUTTON_PRESS || event->button != 1) return TRUE;
    lite::OnPointer(Of(data)->id, WM_LBUTTONDOWN, Point{static_cast<int32_t>(event->x), static_cast<int32_t>(event->y)},
                    (event->state & GDK_BUTTON1_MASK) != 0);
    return TRUE;
}

gboolean OnButtonRelease(GtkWidget*, GdkEventButton* event, gpointer data) {
    if (event->button != 1) return TRUE;
    lite::OnPointer(Of(data)->id, WM_LBUTTONUP, Point{static_cast<int32_t>(event->x), static_cast<int32_t>(event->y)},
                    (event->state & GDK_BUTTON1_MASK) != 0);
    return TRUE;
}

gboolean OnMotion(GtkWidget*, GdkEventMotion* event, gpointer data) {
    lite::OnPointer(Of(data)->id, WM_MOUSEMOVE, Point{static_cast<int32_t>(event->x), static_cast<int32_t>(event->y)},
                    (event->state & GDK_BUTTON1_MASK) != 0);
    return TRUE;
}

uintptr_t VirtualKey(guint keyval) {
    switch (keyval) {
    case GDK_KEY_Escape:
        return VK_ESCAPE;
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
        return VK_RETURN;
    case GDK_KEY_space:
        return VK_SPACE;
    case GDK_KEY_Tab:
    case GDK_KEY_ISO_Left_Tab:  // Shift+Tab
        return VK_TAB;
    case GDK_KEY_F4:
        return VK_F4;
    default:
        break;
    }
    const guint32 c = gdk_keyval_to_unicode(keyval);
    if (c >= 'a' && c <= 'z') return c - 'a' + 'A';
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return c;
    return 0;
}

gboolean OnKey(GtkWidget*, GdkEventKey* event, gpointer data) {
    const uintptr_t vk = VirtualKey(event->keyval);
    if (vk == 0) return TRUE;
    lite::OnKey(Of(data)->id, vk, event->type == GDK_KEY_PRESS, (event->state & GDK_MOD1_MASK) != 0,
                (event->state & GDK_SHIFT_MASK) != 0);
    return TRUE;
}

gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer data) {
    lite::OnClose(Of(data)->id);
    return TRUE;
}

gboolean OnConfigure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
    TopLevel* top = Of(data);
    if (top->movePending) {
        if (event->x == top->requested.x && event->y == top->requested.y) top->movePending = false;
        return FALSE;
    }
    lite::OnMoved(top->id, Point{event->x, event->y});
    return FALSE;
}

gboolean OnWindowState(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    if ((event->changed_mask & GDK_WINDOW_STATE_ICONIFIED) != 0) {
        lite::OnMinimised(Of(data)->id, (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0);
    }
    return FALSE;
}

gboolean OnDraw(GtkWidget*, cairo_t* cr, gpointer data) {
    TopLevel* top = Of(data);
    const Bitmap picture = lite::PictureOf(top->id);
    if (picture == nullptr) return TRUE;
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, picture->surface, 0, 0);
    cairo_paint(cr);
    top->drawPending = false;
    return TRUE;
}

gboolean OnPosted(gint, GIOCondition, gpointer) {
    lite::DeliverPosted();
    return G_SOURCE_CONTINUE;
}

gboolean PollPosted(gpointer) { return OnPosted(-1, G_IO_IN, nullptr); }

gboolean PaintTask(gpointer) {
    lite::RunTask(lite::Task::Paint);
    return G_SOURCE_REMOVE;
}

gboolean IdleTask(gpointer) {
    lite::RunTask(lite::Task::Idle);
    return G_SOURCE_REMOVE;
}

// ---- The host table --------------------------------------------------------------------------------

lite::HostWindow CreateTopLevel(uintptr_t id, const Rect& outer) {
    auto* top = new TopLevel;
    top->id = id;
    GtkWidget* window = gtk::NewTopLevelWindow(id);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
    gtk_window_set_title(GTK_WINDOW(window), "");
    gtk_widget_set_app_paintable(window, TRUE);
    GtkWidget* area = gtk_drawing_area_new();
    gtk_widget_set_size_request(area, outer.Width(), outer.Height());
    gtk_widget_add_events(area, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK);
    gtk_container_add(GTK_CONTAINER(window), area);
    gtk_widget_show(area);
    gpointer data = top;
    g_signal_connect(area, "draw", G_CALLBACK(OnDraw), data);
    g_signal_connect(area, "button-press-event", G_CALLBACK(OnButtonPress), data);
    g_signal_connect(area, "button-release-event", G_CALLBACK(OnButtonRelease), data);
    g_signal_connect(area, "motion-notify-event", G_CALLBACK(OnMotion), data);
    g_signal_connect(window, "key-press-event", G_CALLBACK(OnKey), data);
    g_signal_connect(window, "key-release-event", G_CALLBACK(OnKey), data);
    g_signal_connect(window, "delete-event", G_CALLBACK(OnDelete), data);
    g_signal_connect(window, "configure-event", G_CALLBACK(OnConfigure), data);
    g_signal_connect(window, "window-state-event", G_CALLBACK(OnWindowState), data);
    gtk_window_move(GTK_WINDOW(window), outer.left, outer.top);
    top->window = window;
    top->area = area;
    TopLevels().push_back(top);
    return top;
}

void DestroyTopLevel(lite::HostWindow handle) {
    TopLevel* top = Of(handle);
    auto& tops = TopLevels();
    tops.erase(std::remove(tops.begin(), tops.end(), top), tops.end());
    gtk_widget_destroy(top->window);  // its handlers may still run: the record goes after it
    delete top;
}

void SetBounds(lite::HostWindow handle, const Rect& outer, bool moved, bool resized) {
    TopLevel* top = Of(handle);
    if (resized) gtk_widget_set_size_request(top->area, outer.Width(), outer.Height());
    if (moved) {
        top->requested = Point{outer.left, outer.top};
        // The configure events until the window is where we asked are our own move's.
        if (gtk_widget_get_mapped(top->window)) top->movePending = true;
        gtk_window_move(GTK_WINDOW(top->window), outer.left, outer.top);
    }
}

void Show(lite::HostWindow handle, const Point& position) {
    TopLevel* top = Of(handle);
    gtk_window_move(GTK_WINDOW(top->window), position.x, position.y);
    top->requested = position;
    gtk_widget_show(top->window);
    if (!top->shown) top->drawPending = true;  // until the first frame after mapping is drawn
    top->shown = true;
}

void Hide(lite::HostWindow handle) {
    TopLevel* top = Of(handle);
    top->shown = false;
    top->drawPending = false;
    gtk_widget_hide(top->window);
}

void Minimise(lite::HostWindow handle, bool minimised) {
    TopLevel* top = Of(handle);
    if (minimised) {
        gtk_window_iconify(GTK_WINDOW(top->window));
    } else {
        gtk_window_deiconify(GTK_WINDOW(top->window));
    }
}

void Present(lite::HostWindow handle, const Rect& area) {
    TopLevel* top = Of(handle);
    gtk_widget_queue_draw_area(top->area, area.left, area.top, area.Width(), area.Height());
    top->drawPending = true;
}

bool WorkArea(const Rect& rect, Rect& out) {
    GdkDisplay* display = gdk_display_get_default();
    const int count = display != nullptr ? gdk_display_get_n_monitors(display) : 0;
    GdkMonitor* best = nullptr;
    int64_t bestOverlap = -1;
    int64_t bestDistance = INT64_MAX;
    for (int i = 0; i < count; ++i) {
        GdkMonitor* monitor = gdk_display_get_monitor(display, i);
        GdkRectangle g;
        gdk_monitor_get_geometry(monitor, &g);
        const Rect m{g.x, g.y, g.x + g.width, g.y + g.height};
        const Rect overlap{std::max(rect.left, m.left), std::max(rect.top, m.top), std::min(rect.right, m.right),
                           std::min(rect.bottom, m.bottom)};
        const int64_t area = overlap.IsEmpty() ? 0 : static_cast<int64_t>(overlap.Width()) * overlap.Height();
        const int64_t dx = std::max<int64_t>({0, m.left - rect.right, rect.left - m.right});
        const int64_t dy = std::max<int64_t>({0, m.top - rect.bottom, rect.top - m.bottom});
        const int64_t distance = dx * dx + dy * dy;
        if (area > bestOverlap || (area == 0 && bestOverlap == 0 && distance < bestDistance)) {
            best = monitor;
            bestOverlap = area;
            bestDistance = distance;
        }
    }
    if (best == nullptr) return false;
    GdkRectangle work;
    gdk_monitor_get_workarea(best, &work);
    out = Rect{work.x, work.y, work.x + work.width, work.y + work.height};
    return true;
}

bool PointerPosition(Point& out) {
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = display != nullptr ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
    if (pointer == nullptr) return false;
    gint x = 0;
    gint y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    out = Point{x, y};
    return true;
}

int ScreenDpi() {
    GdkScreen* screen = gdk_screen_get_default();
    const double resolution = screen != nullptr ? gdk_screen_get_resolution(screen) : -1.0;
    return resolution > 0 ? static_cast<int>(resolution + 0.5) : 96;
}

int Question(lite::HostWindow owner, const std::wstring& text, const std::wstring& caption, uint32_t type) {
    return gtk::QuestionBox(owner != nullptr ? GTK_WINDOW(Of(owner)->window) : nullptr, text, caption, type);
}

void RunLoop() {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    MainLoops().push_back(loop);
    g_main_loop_run(loop);
    MainLoops().pop_back();
    g_main_loop_unref(loop);
}

void QuitLoop() {
    if (!MainLoops().empty()) g_main_loop_quit(MainLoops().back());
}

void Schedule(lite::Task task) {
    if (task == lite::Task::Idle) {
        g_idle_add(IdleTask, nullptr);
        return;
    }
    // After the pending messages and input (like WM_PAINT), before GTK puts frames on screen.
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_HIGH_IDLE + 10);
    g_source_set_can_recurse(source, TRUE);
    g_source_set_callback(source, PaintTask, nullptr, nullptr);
    g_source_attach(source, nullptr);
    g_source_unref(source);
}

void Accessibility(lite::HostWindow top, uintptr_t window, lite::AccessibleEvent event) {
    gtk::AccessibleChanged(Of(top)->window, window, event);
}

// Filled by member name: two entries of the same type cannot trade places unnoticed.
constexpr lite::Host MakeHost() {
    lite::Host host{};
    host.createTopLevel = CreateTopLevel;
    host.destroyTopLevel = DestroyTopLevel;
    host.setBounds = SetBounds;
    host.show = Show;
    host.hide = Hide;
    host.minimise = Minimise;
    host.present = Present;
    host.workArea = WorkArea;
    host.pointerPosition = PointerPosition;
    host.screenDpiY = ScreenDpi;
    host.questionBox = Question;
    host.runLoop = RunLoop;
    host.quitLoop = QuitLoop;
    host.schedule = Schedule;
    host.accessibility = Accessibility;
    return host;
}

constexpr lite::Host kHost = MakeHost();

}  // namespace

namespace gtk {

GtkWindow* GtkWindowOf(Handle window) {
    TopLevel* top = Of(lite::HostWindowOf(window));
    return top != nullptr ? GTK_WINDOW(top->window) : nullptr;
}

bool IsSettled() {
    if (lite::PaintPending()) return false;
    for (const TopLevel* top : TopLevels()) {
        if (!top->shown) continue;
        if (!gtk_widget_get_mapped(top->area) || top->drawPending) return false;
    }
    return true;
}

void PresentAll() { lite::PresentAll(); }

}  // namespace gtk

bool Initialize() {
    if (lite::Started()) return true;
    if (!gtk::RunToolkitStartup([] { return gtk_init_check(nullptr, nullptr) != FALSE; })) return false;
    gtk::EndProcessWhenDisplayGoes();
    gtk::WatchAccessibilityBridge();
    lite::Start(kHost);
    const int descriptor = platform::PostedQueueDescriptor();
    GSource* source = nullptr;
    if (descriptor >= 0) {
        source = g_unix_fd_source_new(descriptor, G_IO_IN);
        g_source_set_callback(source, reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(OnPosted)), nullptr,
                              nullptr);
    } else {
        source = g_timeout_source_new(10);  // no descriptor to wait on: look at the queue often
        g_source_set_callback(source, PollPosted, nullptr, nullptr);
    }
    // Messages must keep coming inside loops that run from a message handler (the question box).
    g_source_set_can_recurse(source, TRUE);
    g_source_attach(source, nullptr);
    g_source_unref(source);
    return true;
}

void Shutdown() {}

}  // namespace tk
