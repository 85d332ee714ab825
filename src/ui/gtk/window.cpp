// The GTK backend's window half. A top-level is an undecorated GtkWindow whose whole area is a
// drawing area; the toolkit draws the one-pixel border and keeps the window's picture in a
// backing surface of its own. Child controls are toolkit rectangles painted into that surface
// with Win32-like update regions, and mouse input is routed to them by hit-testing.
// Posted messages come from the platform's queue through a GSource on the default context, so
// they are delivered in every main loop, a modal question box's included.
#include <gdk/gdk.h>
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <memory>
#include <unordered_map>
#include <vector>

#include "platform/linux/backend.h"
#include "ui/gtk/backend.h"
#include "ui/gtk/window_backend.h"

namespace tk {
namespace {

// Keeps a table of windows keyed by number and routes input, posted messages and repaints through
// it. GTK signals and the queue source build a Message; Deliver offers it to the innermost loop's
// filter, then Send tries the hook, the window's MessageMap and DefaultProc in turn. Invalidate
// gathers dirty regions per window, a later PaintPass turns them into WM_PAINT, and OnDraw copies
// the backing surface to the screen. A handler may destroy windows, so an id is looked up again
// after Send before its Win is used. Initialize has to succeed before windows can be created or a
// loop run.
constexpr uint32_t kBorderRgb = 0x646464;

// One window, child or top-level, owned by State::windows. Windows refer to each other by id
// instead of by pointer, so a reference to a destroyed window simply finds nothing. The destructor
// frees the cairo objects; the GTK widget is destroyed by FinalDestroy.
struct Win {
    uintptr_t id = 0;
    WindowClass windowClass = WindowClass::Custom;
    uintptr_t parent = 0;
    std::vector<uintptr_t> children;  // creation order
    Rect rect;  // a child: parent's client coordinates; a top-level: screen coordinates, border included
    uint32_t style = 0;
    bool visible = false;
    int controlId = 0;
    // Not owned. Null after DetachMessageMap; messages then go straight to DefaultProc.
    MessageMap* map = nullptr;
    // The creator's own handle variable. It is filled before WM_CREATE and set to null by
    // FinalDestroy if it still holds this window.
    Handle* slot = nullptr;
    std::wstring text;
    Font font = nullptr;

    // Created by Invalidate and taken by BeginPaint; null when there is nothing to repaint.
    cairo_region_t* update = nullptr;  // client coordinates
    bool erase = false;
    Canvas paintCanvas = nullptr;  // between BeginPaint and EndPaint
    // Cleared before WM_PAINT and set by BeginPaint, so PaintNow can tell whether the handler took
    // the update.
    bool paintBegun = false;

    bool pressed = false;  // a button held by the mouse or the space bar
    // Marks a press as the keyboard's, so that losing the mouse capture does not cancel it.
    bool spaceDown = false;

    // Top-level only.
    GtkWidget* gtkWindow = nullptr;
    GtkWidget* area = nullptr;
    cairo_surface_t* backing = nullptr;
    // Width of the frame on each side, 0 or 1; the client area is smaller than rect by twice this.
    int32_t border = 0;
    int showCmd = SW_SHOWNORMAL;
    // Set while a move asked for here has not been confirmed; OnConfigure then ignores other
    // positions.
    bool movePending = false;
    Point requested;
    bool drawPending = false;  // queued for the screen, not drawn yet

    ~Win() {
        if (update != nullptr) cairo_region_destroy(update);
        if (backing != nullptr) cairo_surface_destroy(backing);
    }
};

// Everything the window half shares. The code here takes no lock around it, so it belongs to the
// thread that runs the GTK loop; Post hands its message to the platform's queue instead of
// touching this state.
struct State {
    bool initialized = false;
    // Counts up by one per window, so the handle of a destroyed window is not given to the next
    // one.
    uintptr_t nextId = 0x10000;
    // Each Win has its own allocation, so a Win pointer survives the creation of other windows and
    // ends only when its entry is erased.
    std::unordered_map<uintptr_t, std::unique_ptr<Win>> windows;
    uintptr_t capture = 0;
    uintptr_t focus = 0;
    MessageHook hook;
    // The GLib source id of the queued pass, 0 when none is queued; this keeps a burst of
    // invalidations down to one pass. idleSource works the same way.
    guint paintSource = 0;
    guint idleSource = 0;
    std::vector<MessageLoop*> loops;  // running loops, innermost last
    // Runs parallel to `loops`: Run pushes and pops both together, and PostQuitMessage quits the
    // last entry.
    std::vector<GMainLoop*> mainLoops;
    int quitCode = 0;
};

State& S() {
    static State* state = new State;  // never destroyed: posts may arrive while the process ends
    return *state;
}

// A Handle is the window's number cast to a pointer type. It points at nothing and must not be
// dereferenced.
uintptr_t IdOf(Handle window) { return reinterpret_cast<uintptr_t>(window); }
Handle HandleOf(uintptr_t id) { return reinterpret_cast<Handle>(id); }

// Null for 0 and for ids no longer in the table. The pointer is good only until a handler runs
// that might destroy the window.
Win* Find(uintptr_t id) {
    if (id == 0) return nullptr;
    const auto it = S().windows.find(id);
    return it == S().windows.end() ? nullptr : it->second.get();
}

Win* Find(Handle window) { return Find(IdOf(window)); }

// Climbs the parent ids. A dialog created with an owner has parent 0, so the climb ends at the
// dialog and not at its owner.
Win* TopOf(Win* w) {
    while (w != nullptr && w->parent != 0) w = Find(w->parent);
    return w;
}

// A top-level of 302 x 202 with a border of 1 has a client area of 300 x 200. Children have border
// 0, so their client area is as large as their rect.
Rect ClientRectOf(const Win* w) {
    return Rect{0, 0, w->rect.Width() - 2 * w->border, w->rect.Height() - 2 * w->border};
}

// Where the window's client (0,0) lies in its top-level's backing surface.
Point ClientOriginInTop(Win* w) {
    Point p;
    // Adds up the offsets on the way to the top-level, then its border. A child at (10, 20) in a
    // top-level with border 1 starts at (11, 21) in the backing surface.
    while (w != nullptr && w->parent != 0) {
        p.x += w->rect.left;
        p.y += w->rect.top;
        w = Find(w->parent);
    }
    if (w != nullptr) {
        p.x += w->border;
        p.y += w->border;
    }
    return p;
}

// The origin in the backing surface plus the top-level's place on screen: with the top-level at
// (100, 50), an origin of (11, 21) becomes (111, 71).
Point ClientOriginOnScreen(Win* w) {
    Point p = ClientOriginInTop(w);
    Win* top = TopOf(w);
    if (top != nullptr) {
        p.x += top->rect.left;
        p.y += top->rect.top;
    }
    return p;
}

// A window counts as visible only if its own flag and those of all its ancestors are set; hiding a
// parent does not change the children's flags.
bool EffectivelyVisible(Win* w) {
    while (w != nullptr) {
        if (!w->visible) return false;
        w = w->parent != 0 ? Find(w->parent) : nullptr;
    }
    return true;
}

Rect Intersect(const Rect& a, const Rect& b) {
    Rect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
    // Rectangles that do not meet would give inverted edges. The zero rectangle stands for them,
    // so that multiplying width by height cannot turn two negative sides into a positive area.
    if (r.IsEmpty()) return Rect{};
    return r;
}

Rect Offset(const Rect& r, int32_t dx, int32_t dy) { return Rect{r.left + dx, r.top + dy, r.right + dx, r.bottom + dy}; }

void ScheduleIdle();

// ---- Painting --------------------------------------------------------------------------------

gboolean PaintPass(gpointer);

void SchedulePaint() {
    State& s = S();
    // One queued pass serves all windows, as PaintPass walks every top-level.
    if (s.paintSource != 0 || !s.initialized) return;
    // After the pending messages and input (like WM_PAINT), before GTK puts frames on screen.
    GSource* source = g_idle_source_new();
    // GLib runs lower numbers first. Messages and input at default priority 0 go before this
    // source at 110, and GDK's redraw at 120 follows it, so a frame shows what this pass has
    // painted.
    g_source_set_priority(source, G_PRIORITY_HIGH_IDLE + 10);
    g_source_set_can_recurse(source, TRUE);
    g_source_set_callback(source, PaintPass, nullptr, nullptr);
    s.paintSource = g_source_attach(source, nullptr);
    // The context keeps its own reference until the pass returns G_SOURCE_REMOVE.
    g_source_unref(source);
}

// Asks GTK to copy part of the backing surface to the screen; it paints nothing itself. The
// rectangle is in backing coordinates, border included. drawPending stays set until OnDraw has
// run, which is what IsSettled waits for.
void Present(Win* top, const Rect& deviceRect) {
    if (top == nullptr || top->area == nullptr || deviceRect.IsEmpty()) return;
    gtk_widget_queue_draw_area(top->area, deviceRect.left, deviceRect.top, deviceRect.Width(), deviceRect.Height());
    top->drawPending = true;
}

void DrawBorder(Win* top) {
    if (top->backing == nullptr || top->border == 0) return;
    cairo_t* cr = cairo_create(top->backing);
    cairo_set_source_rgb(cr, ((kBorderRgb >> 16) & 0xFF) / 255.0, ((kBorderRgb >> 8) & 0xFF) / 255.0,
                         (kBorderRgb & 0xFF) / 255.0);
    const int32_t w = top->rect.Width();
    const int32_t h = top->rect.Height();
    cairo_rectangle(cr, 0, 0, w, h);
    cairo_rectangle(cr, top->border, top->border, w - 2 * top->border, h - 2 * top->border);
    // Even-odd filling leaves out the area covered by both rectangles, so only the ring between
    // them is painted. With the default rule the whole window would be filled.
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_fill(cr);
    cairo_destroy(cr);
    Present(top, Rect{0, 0, w, h});
}

void Invalidate(Win* w, const Rect* rect, bool erase, bool children);

// The visible children under `area` (client coordinates of w) get the part of it they cover.
void InvalidateChildren(Win* w, const Rect& area, bool erase) {
    for (uintptr_t childId : w->children) {
        Win* child = Find(childId);
        if (child == nullptr || !child->visible) continue;
        const Rect overlap = Intersect(area, child->rect);
        if (overlap.IsEmpty()) continue;
        // Moves the overlap into the child's own coordinates. With area (0,0)-(50,50) and a child
        // at (40,10)-(100,30), the overlap is (40,10)-(50,30) and the child is given
        // (0,0)-(10,20).
        const Rect local = Offset(overlap, -child->rect.left, -child->rect.top);
        Invalidate(child, &local, erase, true);
    }
}

// Adds a rectangle, or the whole client area for null, to the window's update and queues a paint
// pass. Nothing is recorded for a window that is not effectively visible; ShowWindow invalidates
// all of it when it appears. With `children` set, the visible children under the area become dirty
// too.
void Invalidate(Win* w, const Rect* rect, bool erase, bool children) {
    if (w == nullptr || !EffectivelyVisible(w)) return;
    const Rect client = ClientRectOf(w);
    const Rect area = rect != nullptr ? Intersect(*rect, client) : client;
    if (area.IsEmpty()) return;
    if (w->update == nullptr) w->update = cairo_region_create();
    const cairo_rectangle_int_t r{area.left, area.top, area.Width(), area.Height()};
    cairo_region_union_rectangle(w->update, &r);
    // A request to erase sticks until BeginPaint takes it, even if later invalidations do not ask
    // for one.
    w->erase = w->erase || erase;
    if (children) InvalidateChildren(w, area, erase);
    SchedulePaint();
}

bool HasUpdate(const Win* w) { return w->update != nullptr && !cairo_region_is_empty(w->update); }

// Sends WM_PAINT when the window has something to repaint; BeginPaint takes the update.
void PaintNow(uintptr_t id) {
    Win* w = Find(id);
    if (w == nullptr || !HasUpdate(w) || !EffectivelyVisible(w)) return;
    // Reset here so that the flag tells, after Send, what this WM_PAINT did.
    w->paintBegun = false;
    Send(HandleOf(id), WM_PAINT, 0, 0);
    w = Find(id);
    if (w != nullptr && !w->paintBegun && w->update != nullptr) {
        // A handler that never called BeginPaint would otherwise be asked again and again.
        cairo_region_destroy(w->update);
        w->update = nullptr;
        w->erase = false;
    }
}

void PaintTree(uintptr_t id) {
    // The parent goes first: its BeginPaint marks the children under the painted area dirty, and
    // they then paint over it in the same walk.
    PaintNow(id);
    Win* w = Find(id);
    if (w == nullptr) return;
    // A copy, because a paint handler may create or destroy children. An id that has gone by its
    // turn is simply not found.
    const std::vector<uintptr_t> children = w->children;
    for (uintptr_t child : children) PaintTree(child);
}

gboolean PaintPass(gpointer) {
    State& s = S();
    // Cleared before painting, so that an invalidation made by a paint handler can queue another
    // pass.
    s.paintSource = 0;
    // The ids are collected first, since handlers may change the table during the walk. Sorting
    // them gives creation order, because ids count up.
    std::vector<uintptr_t> tops;
    for (const auto& entry : s.windows) {
        if (entry.second->parent == 0) tops.push_back(entry.first);
    }
    std::sort(tops.begin(), tops.end());
    for (uintptr_t top : tops) PaintTree(top);
    return G_SOURCE_REMOVE;
}

// ---- Class default behaviour -------------------------------------------------------------------

void NotifyClicked(Win* button) {
    const Handle handle = HandleOf(button->id);
    const Handle parent = HandleOf(button->parent);
    // The click is sent, not posted: the parent's handler has finished when this returns and may
    // have destroyed the button, so callers do not touch `button` afterwards.
    Send(parent, WM_COMMAND, MakeWParam(static_cast<uint32_t>(button->controlId), BN_CLICKED),
         reinterpret_cast<intptr_t>(handle));
}

// Paints a button by asking its parent at up to three stages. CDRF_SKIPDEFAULT at the first stops
// before the plain face is drawn, which lets the parent's side supply the whole picture; at the
// second it leaves out the last notification.
void PaintButton(uintptr_t id, Canvas canvas) {
    Win* w = Find(id);
    if (w == nullptr) return;
    // Lives on this stack frame and is passed by address, so a handler may use it only during the
    // notification.
    CustomDrawInfo draw;
    draw.hdr.hwndFrom = HandleOf(id);
    draw.hdr.idFrom = static_cast<uintptr_t>(w->controlId);
    draw.hdr.code = NM_CUSTOMDRAW;
    draw.hdc = canvas;
    draw.rc = ClientRectOf(w);
    // The parent and control id are kept aside because a handler may destroy the button between
    // stages.
    const Handle parent = HandleOf(w->parent);
    const uintptr_t controlId = static_cast<uintptr_t>(w->controlId);

    draw.dwDrawStage = CDDS_PREERASE;
    intptr_t answer = Send(parent, WM_NOTIFY, controlId, reinterpret_cast<intptr_t>(&draw));
    if ((static_cast<uint32_t>(answer) & CDRF_SKIPDEFAULT) != 0) return;
    w = Find(id);
    if (w == nullptr) return;
    gtk::DrawPushButtonFace(canvas, ClientRectOf(w), w->pressed);
    draw.dwDrawStage = CDDS_PREPAINT;
    answer = Send(parent, WM_NOTIFY, controlId, reinterpret_cast<intptr_t>(&draw));
    if ((static_cast<uint32_t>(answer) & CDRF_SKIPDEFAULT) != 0) return;
    draw.dwDrawStage = CDDS_POSTPAINT;
    Send(parent, WM_NOTIFY, controlId, reinterpret_cast<intptr_t>(&draw));
}

// Lets the parent choose the background through WM_CTLCOLORSTATIC, then draws the text over it.
// The canvas goes along in wParam so that the parent can also set colours on it.
void PaintStatic(uintptr_t id, Canvas canvas) {
    Win* w = Find(id);
    if (w == nullptr) return;
    const intptr_t answer =
        Send(HandleOf(w->parent), WM_CTLCOLORSTATIC, reinterpret_cast<uintptr_t>(canvas),
             reinterpret_cast<intptr_t>(HandleOf(id)));
    w = Find(id);
    if (w == nullptr) return;
    // An answer of 0 means no choice and takes the dialog's face brush. Other answers are used as
    // a Brush pointer, so a handler must return a brush that outlives this call.
    const Brush brush = answer != 0 ? reinterpret_cast<Brush>(answer) : gtk::DialogFaceBrush();
    const Rect client = ClientRectOf(w);
    // A hollow brush leaves what the parent has already painted showing behind the text.
    if (!brush->hollow) gtk::FillSolid(canvas, client, brush->rgb);
    gtk::DrawCentredText(canvas, client, w->text, w->font);
}

void ClassPaint(uintptr_t id, Canvas canvas) {
    Win* w = Find(id);
    if (w == nullptr || canvas == nullptr) return;
    switch (w->windowClass) {
    case WindowClass::Button:
        PaintButton(id, canvas);
        break;
    case WindowClass::Static:
        PaintStatic(id, canvas);
        break;
    // These classes have no picture beyond their erased background; what else they show comes from
    // their own handlers.
    case WindowClass::Dialog:
    case WindowClass::Custom:
        break;
    }
}

// Answers WM_ERASEBKGND. Nonzero means no erasing is left to do; BeginPaint turns 0 into
// PaintInfo::erase. A button reports 1 without drawing, as its face is drawn in the paint step,
// and a static text fills its own background in PaintStatic.
intptr_t ClassErase(Win* w, Canvas canvas) {
    switch (w->windowClass) {
    case WindowClass::Dialog:
        gtk::FillSolid(canvas, ClientRectOf(w), gtk::kDialogFaceRgb);
        return 1;
    case WindowClass::Custom:
        gtk::FillSolid(canvas, ClientRectOf(w), 0xFFFFFF);
        return 1;
    case WindowClass::Button:
        return 1;
    case WindowClass::Static:
        return 0;
    }
    return 0;
}

// Default behaviour of a push button: it goes down on a mouse press or on Space and reports a
// click on release. DefaultProc has just found the window, so `w` is not null on entry.
intptr_t ButtonDefault(uintptr_t id, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    Win* w = Find(id);
    const Handle handle = HandleOf(id);
    switch (message) {
    case WM_LBUTTONDOWN:
        SetFocus(handle);
        SetCapture(handle);
        // SetFocus and SetCapture both send messages whose handlers may destroy the button, so it
        // is looked up again.
        if ((w = Find(id)) != nullptr) {
            w->pressed = true;
            Invalidate(w, nullptr, true, false);
        }
        return 0;
    case WM_LBUTTONUP: {
        if (!w->pressed) return 0;
        // Cleared before the capture is released: ReleaseCapture sends WM_CAPTURECHANGED back to
        // this button, which then finds no press to cancel.
        w->pressed = false;
        // Worked out while `w` is known to exist. A release outside the button lifts it without a
        // click.
        const bool inside = ClientRectOf(w).Contains(Point{PointX(lParam), PointY(lParam)});
        Invalidate(w, nullptr, true, false);
        if (GetCapture() == handle) ReleaseCapture();
        if ((w = Find(id)) != nullptr && inside) NotifyClicked(w);
        return 0;
    }
    case WM_CAPTURECHANGED:
        // lParam names the new capture owner. A mouse press ends when another window takes the
        // capture or it is dropped; a press by Space does not depend on the capture.
        if (w->pressed && !w->spaceDown && reinterpret_cast<Handle>(lParam) != handle) {
            w->pressed = false;
            Invalidate(w, nullptr, true, false);
        }
        return 0;
    case WM_KEYDOWN:
        // A held key repeats WM_KEYDOWN; only the first one presses the button.
        if (wParam == VK_SPACE && !w->spaceDown) {
            w->spaceDown = true;
            w->pressed = true;
            Invalidate(w, nullptr, true, false);
        }
        return 0;
    case WM_KEYUP:
        // A release counts only if this button also saw the key go down, so Space held while the
        // focus arrives does not click.
        if (wParam == VK_SPACE && w->spaceDown) {
            w->spaceDown = false;
            w->pressed = false;
            Invalidate(w, nullptr, true, false);
            NotifyClicked(w);
        }
        return 0;
    // Losing the focus lifts the button without a click, whichever way it was pressed.
    case WM_KILLFOCUS:
        if (w->spaceDown || w->pressed) {
            w->spaceDown = false;
            w->pressed = false;
            Invalidate(w, nullptr, true, false);
        }
        return 0;
    default:
        return 0;
    }
}

// ---- Input -------------------------------------------------------------------------------------

MessageLoop* RunningLoop() { return S().loops.empty() ? nullptr : S().loops.back(); }

// A message from the queue or from input: the running loop's filters first, then the window.
void Deliver(Message message) {
    if (Find(message.window) == nullptr) return;  // the window has gone: dropped
    MessageLoop* loop = RunningLoop();
    // A filter that returns true has consumed the message, and the window does not see it.
    if (loop == nullptr || !loop->PreTranslateMessage(message)) {
        Send(message.window, message.message, message.wParam, message.lParam);
    }
    // Idle work follows the messages that may have changed something. Pointer movement and
    // painting are left out, so that moving the mouse does not keep triggering OnIdle.
    if (message.message != WM_MOUSEMOVE && message.message != WM_PAINT) ScheduleIdle();
}

uintptr_t HitTest(Win* w, Point client) {
    // Newest child first: children paint in creation order, so where siblings overlap the later
    // one lies on top and should get the press.
    for (auto it = w->children.rbegin(); it != w->children.rend(); ++it) {
        Win* child = Find(*it);
        if (child == nullptr || !child->visible || !child->rect.Contains(client)) continue;
        // A static text without the notify style lets the press through to its parent.
        if (child->windowClass == WindowClass::Static && (child->style & SS_NOTIFY) == 0) continue;
        // Descends with the point in the child's coordinates, so the deepest matching window is
        // found. If no child matches, the window itself is the target.
        return HitTest(child, Point{client.x - child->rect.left, client.y - child->rect.top});
    }
    return w->id;
}

void DeliverMouse(uintptr_t topId, uint32_t message, double x, double y, guint state) {
    Win* top = Find(topId);
    if (top == nullptr) return;
    // GTK reports positions in the drawing area, which includes the border. With a border of 1, x
    // = 11.7 becomes 11 - 1 = 10 in client coordinates.
    const Point client{static_cast<int32_t>(x) - top->border, static_cast<int32_t>(y) - top->border};
    // The capturing window gets the mouse wherever the pointer is, so a button still hears a
    // release outside it. Hit-testing is used when there is no capture or its window has gone.
    uintptr_t target = S().capture != 0 && Find(S().capture) != nullptr ? S().capture : HitTest(top, client);
    Win* t = Find(target);
    if (t == nullptr) return;
    Point local = client;
    // In the same top-level the target's origin is subtracted directly. The result can be negative
    // during a capture: x = 5 with an origin at 11 gives -6.
    if (TopOf(t) == top) {
        const Point origin = ClientOriginInTop(t);
        local = Point{static_cast<int32_t>(x) - origin.x, static_cast<int32_t>(y) - origin.y};
    } else {
        // The capture is held in another top-level, so the point goes through screen coordinates.
        Point screen = ClientOriginOnScreen(top);
        screen.x += client.x;
        screen.y += client.y;
        MapWindowPoints(nullptr, HandleOf(target), &screen, 1);
        local = screen;
    }
    uintptr_t keys = 0;
    if (message == WM_LBUTTONDOWN) keys |= MK_LBUTTON;
    // For a move, GDK's state tells whether the left button is held. A press sets the flag itself,
    // because GDK's state describes the moment before the event.
    if (message == WM_MOUSEMOVE && (state & GDK_BUTTON1_MASK) != 0) keys |= MK_LBUTTON;
    Deliver(Message{HandleOf(target), message, keys, MakeLParam(local.x, local.y)});
}

gboolean OnButtonPress(GtkWidget*, GdkEventButton* event, gpointer data) {
    // GDK adds separate double and triple click events to the ordinary presses. They are dropped
    // so that each physical press is delivered once.
    if (event->type != GDK_BUTTON_PRESS || event->button != 1) return TRUE;
    DeliverMouse(GPOINTER_TO_SIZE(data), WM_LBUTTONDOWN, event->x, event->y, event->state);
    return TRUE;
}

gboolean OnButtonRelease(GtkWidget*, GdkEventButton* event, gpointer data) {
    if (event->button != 1) return TRUE;
    DeliverMouse(GPOINTER_TO_SIZE(data), WM_LBUTTONUP, event->x, event->y, event->state);
    return TRUE;
}

gboolean OnMotion(GtkWidget*, GdkEventMotion* event, gpointer data) {
    DeliverMouse(GPOINTER_TO_SIZE(data), WM_MOUSEMOVE, event->x, event->y, event->state);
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
        return VK_TAB;
    case GDK_KEY_F4:
        return VK_F4;
    default:
        break;
    }
    // Letters share one code whatever their case: 'a' gives 97 - 97 + 65 = 65, the code of 'A'.
    // Digits keep their character code, and 0 marks a key that OnKey ignores.
    const guint32 c = gdk_keyval_to_unicode(keyval);
    if (c >= 'a' && c <= 'z') return c - 'a' + 'A';
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return c;
    return 0;
}

// Handles both press and release. TRUE keeps GTK's own key handling, such as moving its focus,
// from acting on the event.
gboolean OnKey(GtkWidget*, GdkEventKey* event, gpointer data) {
    Win* top = Find(static_cast<uintptr_t>(GPOINTER_TO_SIZE(data)));
    if (top == nullptr) return TRUE;
    const uintptr_t vk = VirtualKey(event->keyval);
    if (vk == 0) return TRUE;
    const bool down = event->type == GDK_KEY_PRESS;
    const bool alt = (event->state & GDK_MOD1_MASK) != 0;
    uint32_t message = down ? WM_KEYDOWN : WM_KEYUP;
    // With Alt held the system variants are sent, which is how DefaultProc comes to see Alt+F4.
    if (alt) message = down ? WM_SYSKEYDOWN : WM_SYSKEYUP;
    uintptr_t target = top->id;
    Win* focus = Find(S().focus);
    // The focused window gets the key only if it lies in the top-level that received the event;
    // otherwise the top-level itself does.
    if (focus != nullptr && TopOf(focus) == top) target = focus->id;
    Deliver(Message{HandleOf(target), message, vk, 1});
    return TRUE;
}

gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer data) {
    // The window manager's close goes the way of the system menu's close; the window decides.
    const uintptr_t id = GPOINTER_TO_SIZE(data);
    if (Find(id) != nullptr) Send(HandleOf(id), WM_SYSCOMMAND, SC_CLOSE, 0);
    // TRUE stops GTK from destroying the window on its own. It goes away only if the WM_SYSCOMMAND
    // handling leads to DestroyWindow.
    return TRUE;
}

gboolean OnConfigure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
    Win* top = Find(static_cast<uintptr_t>(GPOINTER_TO_SIZE(data)));
    if (top == nullptr) return FALSE;
    // Until the requested position is reported, events may still carry older ones. Following them
    // would overwrite the rect that Place has already set.
    if (top->movePending) {
        if (event->x == top->requested.x && event->y == top->requested.y) top->movePending = false;
        return FALSE;
    }
    if (event->x != top->rect.left || event->y != top->rect.top) {
        // Moved by someone else (a window manager): follow.
        const int32_t w = top->rect.Width();
        const int32_t h = top->rect.Height();
        top->rect = Rect{event->x, event->y, event->x + w, event->y + h};
        // WM_MOVE carries the client origin, hence the border is added.
        Send(HandleOf(top->id), WM_MOVE, 0, MakeLParam(event->x + top->border, event->y + top->border));
    }
    return FALSE;
}

gboolean OnWindowState(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    Win* top = Find(static_cast<uintptr_t>(GPOINTER_TO_SIZE(data)));
    if (top == nullptr) return FALSE;
    if ((event->changed_mask & GDK_WINDOW_STATE_ICONIFIED) != 0) {
        // Follows a minimize or restore done outside the toolkit, so that GetWindowPlacement
        // reports it.
        top->showCmd = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0 ? SW_SHOWMINIMIZED : SW_SHOWNORMAL;
    }
    return FALSE;
}

gboolean OnDraw(GtkWidget*, cairo_t* cr, gpointer data) {
    Win* top = Find(static_cast<uintptr_t>(GPOINTER_TO_SIZE(data)));
    if (top == nullptr || top->backing == nullptr) return TRUE;
    // SOURCE replaces the pixels instead of blending them. GTK has already clipped the context to
    // the area being redrawn.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, top->backing, 0, 0);
    cairo_paint(cr);
    top->drawPending = false;
    return TRUE;
}

// ---- Idle and posted messages ----------------------------------------------------------------------

gboolean IdlePass(gpointer) {
    // Cleared before OnIdle runs, so that the idle handler can cause another pass to be queued.
    S().idleSource = 0;
    MessageLoop* loop = RunningLoop();
    if (loop != nullptr) loop->OnIdle(0);
    return G_SOURCE_REMOVE;
}

void ScheduleIdle() {
    State& s = S();
    // At most one pass is queued, and none without a running loop, since there would be no one to
    // call.
    if (s.idleSource != 0 || RunningLoop() == nullptr) return;
    s.idleSource = g_idle_add(IdlePass, nullptr);
}

gboolean OnPosted(gint, GIOCondition, gpointer) {
    // A bounded batch, so that input and painting keep their turn under a flood of progress.
    for (int i = 0; i < 64; ++i) {
        platform::PostedMessage posted;
        // Stops as soon as nothing is taken. With 100 messages waiting, one call delivers 64 and
        // leaves 36 for a later dispatch.
        if (!platform::TakePosted(posted, 0)) break;
        Deliver(Message{posted.window, posted.message, posted.wParam, posted.lParam});
    }
    return G_SOURCE_CONTINUE;
}

// Fits OnPosted to the timer's callback signature. OnPosted ignores these arguments, and its
// G_SOURCE_CONTINUE keeps the timer going.
gboolean PollPosted(gpointer) { return OnPosted(-1, G_IO_IN, nullptr); }

// ---- Top-level windows ---------------------------------------------------------------------------

void ResizeBacking(Win* top) {
    // Replaces the picture with a white one of the new size. The old contents are lost, so the
    // window has to be invalidated afterwards: Place does this, and for a new window ShowWindow
    // does.
    if (top->backing != nullptr) cairo_surface_destroy(top->backing);
    // At least one pixel each way, so that an empty window still has a surface to paint on.
    top->backing = cairo_image_surface_create(CAIRO_FORMAT_RGB24, std::max(1, top->rect.Width()),
                                              std::max(1, top->rect.Height()));
    cairo_t* cr = cairo_create(top->backing);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_destroy(cr);
    DrawBorder(top);
}

// Builds the GTK side of a top-level without showing it; ShowWindow does that.
void CreateTopLevel(Win* top) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    // A window that cannot be resized takes its size from its content, so the size request on the
    // drawing area sets the window's size, both here and in Place.
    gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
    gtk_window_set_title(GTK_WINDOW(window), "");
    gtk_widget_set_app_paintable(window, TRUE);
    GtkWidget* area = gtk_drawing_area_new();
    gtk_widget_set_size_request(area, top->rect.Width(), top->rect.Height());
    // A drawing area does not ask for mouse events by default.
    gtk_widget_add_events(area, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK);
    gtk_container_add(GTK_CONTAINER(window), area);
    gtk_widget_show(area);
    // Signals carry the id and not the Win pointer, so one that arrives after the window has gone
    // finds nothing in the table.
    gpointer data = GSIZE_TO_POINTER(top->id);
    g_signal_connect(area, "draw", G_CALLBACK(OnDraw), data);
    g_signal_connect(area, "button-press-event", G_CALLBACK(OnButtonPress), data);
    g_signal_connect(area, "button-release-event", G_CALLBACK(OnButtonRelease), data);
    g_signal_connect(area, "motion-notify-event", G_CALLBACK(OnMotion), data);
    g_signal_connect(window, "key-press-event", G_CALLBACK(OnKey), data);
    g_signal_connect(window, "key-release-event", G_CALLBACK(OnKey), data);
    g_signal_connect(window, "delete-event", G_CALLBACK(OnDelete), data);
    g_signal_connect(window, "configure-event", G_CALLBACK(OnConfigure), data);
    g_signal_connect(window, "window-state-event", G_CALLBACK(OnWindowState), data);
    gtk_window_move(GTK_WINDOW(window), top->rect.left, top->rect.top);
    top->gtkWindow = window;
    top->area = area;
    ResizeBacking(top);
}

void MoveTopLevel(Win* top, int32_t x, int32_t y) {
    top->requested = Point{x, y};
    if (top->gtkWindow == nullptr) return;
    // Only a mapped window waits for confirmation. If the flag were set on an unmapped one,
    // OnConfigure could go on ignoring positions with no move under way.
    if (gtk_widget_get_mapped(top->gtkWindow)) top->movePending = true;
    gtk_window_move(GTK_WINDOW(top->gtkWindow), x, y);
}

// Moves and sizes any window; messages as the platform sends them.
void Place(uintptr_t id, int32_t x, int32_t y, int32_t width, int32_t height, bool move, bool size, bool repaint) {
    Win* w = Find(id);
    if (w == nullptr) return;
    const Rect old = w->rect;
    // A dimension that is not to change keeps its old value, and a negative size becomes 0.
    const int32_t newWidth = size ? std::max(0, width) : old.Width();
    const int32_t newHeight = size ? std::max(0, height) : old.Height();
    const int32_t left = move ? x : old.left;
    const int32_t top = move ? y : old.top;
    const bool moved = left != old.left || top != old.top;
    const bool resized = newWidth != old.Width() || newHeight != old.Height();
    // No change means no repaint, no WM_MOVE and no WM_SIZE.
    if (!moved && !resized) return;
    // Stored before the messages go out, so their handlers already see the new geometry.
    w->rect = Rect{left, top, left + newWidth, top + newHeight};
    if (w->parent == 0) {
        if (resized) {
            gtk_widget_set_size_request(w->area, newWidth, newHeight);
            ResizeBacking(w);
        }
        if (moved) MoveTopLevel(w, left, top);
        // ResizeBacking has wiped the picture, so everything is repainted. A pure move needs no
        // painting, as the backing surface stays valid.
        if (resized) Invalidate(w, nullptr, true, true);
    } else if (repaint) {
        // The uncovered part of the parent and the window at its new place.
        Win* parent = Find(w->parent);
        Invalidate(parent, &old, true, true);
        Invalidate(w, nullptr, true, true);
    }
    const Handle handle = HandleOf(id);
    if (moved) {
        // A top-level at (100, 50) with border 1 reports (101, 51), its client origin on screen. A
        // child reports its place in the parent's client area.
        const Point origin = w->parent == 0 ? Point{left + w->border, top + w->border} : Point{left, top};
        Send(handle, WM_MOVE, 0, MakeLParam(origin.x, origin.y));
    }
    if (resized && (w = Find(id)) != nullptr) {
        const Rect client = ClientRectOf(w);
        Send(handle, WM_SIZE, 0, MakeLParam(client.Width(), client.Height()));
    }
}

// Drops the references silently: no WM_KILLFOCUS or WM_CAPTURECHANGED goes to the window.
void ForgetFocusAndCapture(uintptr_t id) {
    State& s = S();
    if (s.capture == id) s.capture = 0;
    if (s.focus == id) s.focus = 0;
}

// First phase of destruction, parent before children. Nothing has been removed yet, so a
// WM_DESTROY handler can still reach its children.
void SendDestroy(uintptr_t id) {
    Send(HandleOf(id), WM_DESTROY, 0, 0);
    Win* w = Find(id);
    if (w == nullptr) return;
    const std::vector<uintptr_t> children = w->children;
    for (uintptr_t child : children) SendDestroy(child);
}

void FinalDestroy(uintptr_t id) {
    Win* w = Find(id);
    if (w == nullptr) return;
    // A copy is needed, because each child removes itself from this window's list as it goes.
    const std::vector<uintptr_t> children = w->children;
    // Second phase, children before parent, so a window's WM_NCDESTROY comes after its children
    // have been removed.
    for (uintptr_t child : children) FinalDestroy(child);
    Send(HandleOf(id), WM_NCDESTROY, 0, 0);
    w = Find(id);
    if (w == nullptr) return;
    ForgetFocusAndCapture(id);
    // The slot is cleared only while it still names this window, so a newer handle stored there is
    // kept.
    if (w->slot != nullptr && *w->slot == HandleOf(id)) *w->slot = nullptr;
    if (Win* parent = Find(w->parent)) {
        parent->children.erase(std::remove(parent->children.begin(), parent->children.end(), id),
                               parent->children.end());
    }
    // Saved because erasing the entry deletes the Win. The entry goes first, so signals raised
    // while GTK destroys the widget no longer find the window.
    GtkWidget* gtkWindow = w->gtkWindow;
    S().windows.erase(id);
    if (gtkWindow != nullptr) gtk_widget_destroy(gtkWindow);
}

}  // namespace

// ---- Backend services for the other files ---------------------------------------------------------

namespace gtk {

// Accepts a child as well and answers with its top-level's GTK window; null if the window has
// gone.
GtkWindow* GtkWindowOf(Handle window) {
    Win* top = TopOf(Find(window));
    return top != nullptr && top->gtkWindow != nullptr ? GTK_WINDOW(top->gtkWindow) : nullptr;
}

// True when no paint pass is queued and each visible top-level is mapped and has drawn what was
// last queued for the screen. Hidden windows do not count.
bool IsSettled() {
    const State& s = S();
    if (s.paintSource != 0) return false;
    for (const auto& entry : s.windows) {
        const Win& w = *entry.second;
        if (w.parent != 0 || !w.visible || w.area == nullptr) continue;
        if (!gtk_widget_get_mapped(w.area) || w.drawPending) return false;
    }
    return true;
}

void PresentAll() {
    // Queues the existing backing surfaces for the screen again; no window receives WM_PAINT.
    for (const auto& entry : S().windows) {
        Win* w = entry.second.get();
        if (w->parent == 0 && w->visible) Present(w, Rect{0, 0, w->rect.Width(), w->rect.Height()});
    }
}

}  // namespace gtk

// ---- Toolkit interface ------------------------------------------------------------------------------

bool Initialize() {
    State& s = S();
    // Later calls succeed at once, without attaching a second queue source.
    if (s.initialized) return true;
    // On failure `initialized` stays false, so windows and loops are refused and a later call can
    // try again.
    if (!platform::backend::RunToolkitStartup([] { return gtk_init_check(nullptr, nullptr) != FALSE; })) return false;
    s.initialized = true;
    const int descriptor = platform::PostedQueueDescriptor();
    GSource* source = nullptr;
    if (descriptor >= 0) {
        source = g_unix_fd_source_new(descriptor, G_IO_IN);
        // A descriptor source calls its callback with the descriptor and condition, which is
        // OnPosted's real signature. The detour through void (*)() only satisfies the setter's
        // parameter type.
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

int ScreenDpiY() {
    GdkScreen* screen = S().initialized ? gdk_screen_get_default() : nullptr;
    const double resolution = screen != nullptr ? gdk_screen_get_resolution(screen) : -1.0;
    // GDK gives -1 when no resolution is set, and 96 is used then. Otherwise the value is rounded:
    // 95.8 + 0.5 truncates to 96.
    return resolution > 0 ? static_cast<int>(resolution + 0.5) : 96;
}

// Creates a window and sends WM_CREATE, WM_SIZE and WM_MOVE, then WM_INITDIALOG for a dialog,
// before showing it if WS_VISIBLE is set. Returns null before Initialize, for a parent that has
// gone, for a child class without a parent, and when a handler refuses or destroys the window.
Handle CreateWindowOf(WindowClass windowClass, Handle parent, const Rect& rect, uint32_t style, int id,
                      MessageMap* map, Handle* slot) {
    State& s = S();
    if (!s.initialized) return nullptr;
    Win* parentWin = Find(parent);
    if (parent != nullptr && parentWin == nullptr) return nullptr;
    if (windowClass != WindowClass::Dialog && parentWin == nullptr) return nullptr;

    auto owned = std::make_unique<Win>();
    Win* w = owned.get();
    w->id = s.nextId++;
    w->windowClass = windowClass;
    w->style = style;
    w->controlId = id;
    w->map = map;
    w->slot = slot;
    // Negative sizes become 0.
    w->rect = Rect{rect.left, rect.top, rect.left + std::max(0, rect.Width()), rect.top + std::max(0, rect.Height())};
    const uintptr_t windowId = w->id;
    s.windows.emplace(windowId, std::move(owned));

    if (windowClass == WindowClass::Dialog) {
        w->parent = 0;  // an owner, not a parent: a top-level of its own
        w->border = (style & WS_BORDER) != 0 ? 1 : 0;
        CreateTopLevel(w);
    } else {
        w->parent = parentWin->id;
        parentWin->children.push_back(windowId);
    }
    const Handle handle = HandleOf(windowId);
    // Filled before WM_CREATE, so that the handler can already use its owner's handle.
    if (slot != nullptr) *slot = handle;

    // A handler refuses creation by answering -1. DestroyWindow then sends the destroy messages
    // and clears the slot.
    if (Send(handle, WM_CREATE, 0, 0) == -1) {
        DestroyWindow(handle);
        return nullptr;
    }
    if ((w = Find(windowId)) == nullptr) return nullptr;
    const Rect client = ClientRectOf(w);
    Send(handle, WM_SIZE, 0, MakeLParam(client.Width(), client.Height()));
    if ((w = Find(windowId)) == nullptr) return nullptr;
    Send(handle, WM_MOVE, 0, MakeLParam(w->rect.left + w->border, w->rect.top + w->border));
    if ((w = Find(windowId)) == nullptr) return nullptr;
    if (windowClass == WindowClass::Dialog) {
        Send(handle, WM_INITDIALOG, 0, 0);
    }
    if ((w = Find(windowId)) == nullptr) return nullptr;
    // Checked again because a handler may have shown the window already.
    if ((style & WS_VISIBLE) != 0 && !w->visible) ShowWindow(handle, SW_SHOWNORMAL);
    return Find(windowId) != nullptr ? handle : nullptr;
}

bool IsWindow(Handle window) { return Find(window) != nullptr; }

bool DestroyWindow(Handle window) {
    Win* w = Find(window);
    if (w == nullptr) return false;
    const uintptr_t id = w->id;
    // Copied while the window exists; they are needed afterwards to repaint the area it uncovers
    // in its parent.
    const Rect rect = w->rect;
    const uintptr_t parent = w->parent;
    const bool wasVisible = w->visible;
    SendDestroy(id);
    FinalDestroy(id);
    if (wasVisible && parent != 0) Invalidate(Find(parent), &rect, true, true);
    return true;
}

// For a map that goes away before its window: later messages skip it and get the default
// behaviour.
void DetachMessageMap(Handle window) {
    if (Win* w = Find(window)) w->map = nullptr;
}

// Delivers a message at once and returns the handler's answer, or 0 if the window does not exist.
// The hook only observes; the map comes next, and DefaultProc gets what the map leaves unhandled.
intptr_t Send(Handle window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    Win* w = Find(window);
    if (w == nullptr) return 0;
    if (S().hook) {
        // Called through a copy, so that the hook may replace itself while it runs.
        const MessageHook hook = S().hook;
        hook(Message{window, message, wParam, lParam});
        if ((w = Find(window)) == nullptr) return 0;
    }
    if (MessageMap* map = w->map) {
        intptr_t result = 0;
        if (map->ProcessWindowMessage(window, message, wParam, lParam, result)) return result;
        // The map may have destroyed the window and still returned false.
        if (Find(window) == nullptr) return 0;
    }
    return DefaultProc(window, message, wParam, lParam);
}

// Queues the message instead of calling the handler. It comes back through OnPosted and Deliver,
// so the loop's filters see it as well.
bool Post(Handle window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    return platform::Post(window, message, wParam, lParam);
}

intptr_t DefaultProc(Handle window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    Win* w = Find(window);
    if (w == nullptr) return 0;
    const uintptr_t id = w->id;
    switch (message) {
    case WM_SETTEXT:
        // The text is copied, so the caller's string has to live only for the duration of the
        // call.
        w->text = lParam != 0 ? std::wstring(reinterpret_cast<const wchar_t*>(lParam)) : std::wstring();
        if (w->windowClass == WindowClass::Static || w->windowClass == WindowClass::Button) {
            Invalidate(w, nullptr, true, false);
        }
        return 1;
    case WM_SETFONT:
        w->font = reinterpret_cast<Font>(wParam);
        // lParam says whether the new font should show at once; 0 leaves the old picture until the
        // next repaint.
        if (lParam != 0) Invalidate(w, nullptr, true, false);
        return 0;
    case WM_PAINT:
        // With a canvas in wParam the window is painted into that canvas, and its pending update
        // is left alone.
        if (wParam != 0) {
            ClassPaint(id, reinterpret_cast<Canvas>(wParam));
        } else {
            PaintInfo paint;
            BeginPaint(window, paint);
            ClassPaint(id, paint.hdc);
            EndPaint(window, paint);
        }
        return 0;
    case WM_PRINTCLIENT:
        ClassPaint(id, reinterpret_cast<Canvas>(wParam));
        return 0;
    case WM_ERASEBKGND:
        return wParam != 0 ? ClassErase(w, reinterpret_cast<Canvas>(wParam)) : 0;
    // Reached when the parent's map does not answer PaintStatic's question.
    case WM_CTLCOLORSTATIC:
        gtk::SetBkColor(reinterpret_cast<Canvas>(wParam), gtk::kDialogFaceRgb);
        return reinterpret_cast<intptr_t>(gtk::DialogFaceBrush());
    case WM_SYSKEYDOWN:
        if (wParam == VK_F4) {
            Win* top = TopOf(w);
            if (top != nullptr) Send(HandleOf(top->id), WM_SYSCOMMAND, SC_CLOSE, 0);
        }
        return 0;
    case WM_SYSCOMMAND:
        // Win32 keeps the low four bits of a system command for its own use, so they are masked
        // off before comparing.
        if ((wParam & 0xFFF0u) == SC_CLOSE) Send(window, WM_CLOSE, 0, 0);
        return 0;
    case WM_CLOSE:
        // A dialog's close is its Cancel; whether that closes anything is the dialog's choice.
        if (w->windowClass == WindowClass::Dialog) {
            Send(window, WM_COMMAND, MakeWParam(IDCANCEL, BN_CLICKED), 0);
        } else {
            DestroyWindow(window);
        }
        return 0;
    default:
        break;
    }
    if (w->windowClass == WindowClass::Button) return ButtonDefault(id, message, wParam, lParam);
    return 0;
}

void SetMessageHook(MessageHook hook) { S().hook = std::move(hook); }

Handle GetParent(Handle window) {
    Win* w = Find(window);
    return w != nullptr ? HandleOf(w->parent) : nullptr;
}

int GetDlgCtrlID(Handle window) {
    Win* w = Find(window);
    return w != nullptr ? w->controlId : 0;
}

// Looks at direct children only. If several share an id, the one created first is returned.
Handle GetDlgItem(Handle dialog, int id) {
    Win* w = Find(dialog);
    if (w == nullptr) return nullptr;
    for (uintptr_t child : w->children) {
        Win* c = Find(child);
        if (c != nullptr && c->controlId == id) return HandleOf(child);
    }
    return nullptr;
}

// True at any depth below `parent`. A window is not its own child, and a null parent gives false
// because the climb stops at parent 0.
bool IsChild(Handle parent, Handle window) {
    Win* w = Find(window);
    const uintptr_t parentId = IdOf(parent);
    while (w != nullptr && w->parent != 0) {
        if (w->parent == parentId) return true;
        w = Find(w->parent);
    }
    return false;
}

bool GetWindowClass(Handle window, WindowClass& out) {
    Win* w = Find(window);
    if (w == nullptr) return false;
    out = w->windowClass;
    return true;
}

bool GetClientRect(Handle window, Rect& out) {
    Win* w = Find(window);
    if (w == nullptr) return false;
    out = ClientRectOf(w);
    return true;
}

bool GetWindowRect(Handle window, Rect& out) {
    Win* w = Find(window);
    if (w == nullptr) return false;
    // A top-level's rect is already in screen coordinates, border included; a child's has to be
    // computed from its ancestors.
    if (w->parent == 0) {
        out = w->rect;
        return true;
    }
    const Point origin = ClientOriginOnScreen(w);
    out = Rect{origin.x, origin.y, origin.x + w->rect.Width(), origin.y + w->rect.Height()};
    return true;
}

// A null handle stands for the screen. An unknown one fails before a point is changed. From a
// window whose client origin is (111, 71) to the screen, (5, 5) becomes (116, 76).
bool MapWindowPoints(Handle from, Handle to, Point* points, int count) {
    Point fromOrigin;
    Point toOrigin;
    if (from != nullptr) {
        Win* w = Find(from);
        if (w == nullptr) return false;
        fromOrigin = ClientOriginOnScreen(w);
    }
    if (to != nullptr) {
        Win* w = Find(to);
        if (w == nullptr) return false;
        toOrigin = ClientOriginOnScreen(w);
    }
    for (int i = 0; i < count; ++i) {
        points[i].x += fromOrigin.x - toOrigin.x;
        points[i].y += fromOrigin.y - toOrigin.y;
    }
    return true;
}

bool SetText(Handle window, const std::wstring& text) {
    if (Find(window) == nullptr) return false;
    // Goes through Send, so the window's own handler can see or replace the text change.
    Send(window, WM_SETTEXT, 0, reinterpret_cast<intptr_t>(text.c_str()));
    return true;
}

std::wstring GetText(Handle window) {
    Win* w = Find(window);
    return w != nullptr ? w->text : std::wstring();
}

bool InvalidateRect(Handle window, const Rect* rect, bool erase) {
    Win* w = Find(window);
    if (w == nullptr) return false;
    Invalidate(w, rect, erase, true);
    return true;
}

bool UpdateWindow(Handle window) {
    Win* w = Find(window);
    if (w == nullptr) return false;
    // Paints this window now if it is dirty; its children wait for the paint pass.
    PaintNow(w->id);
    return true;
}

bool RedrawWindow(Handle window, const Rect* rect, uint32_t flags) {
    Win* w = Find(window);
    if (w == nullptr) return false;
    const uintptr_t id = w->id;
    const bool children = (flags & RDW_NOCHILDREN) == 0;
    // Invalidation comes first, so that RDW_UPDATENOW in the same call paints the new area too.
    if ((flags & RDW_INVALIDATE) != 0) Invalidate(w, rect, (flags & RDW_ERASE) != 0, children);
    if ((flags & RDW_UPDATENOW) != 0) {
        if (children) {
            PaintTree(id);
        } else {
            PaintNow(id);
        }
    }
    return true;
}

// Takes the pending update and returns a canvas on the top-level's backing surface, clipped to it.
// A canvas returned here must go to EndPaint, which deletes it. Null means the window is unknown,
// has no backing surface or was destroyed while erasing.
Canvas BeginPaint(Handle window, PaintInfo& paint) {
    paint = PaintInfo{};
    Win* w = Find(window);
    if (w == nullptr) return nullptr;
    Win* top = TopOf(w);
    if (top == nullptr || top->backing == nullptr) return nullptr;
    const uintptr_t id = w->id;
    // The update, in device coordinates, kept inside the window and each of its ancestors.
    const Point origin = ClientOriginInTop(w);
    // Without an update the clip is empty, so drawing has no effect.
    cairo_region_t* clip = w->update != nullptr ? cairo_region_copy(w->update) : cairo_region_create();
    cairo_region_translate(clip, origin.x, origin.y);
    // Clipping to each ancestor keeps a child that sticks out of its parent from painting over
    // other parts of the top-level.
    for (Win* a = w; a != nullptr; a = a->parent != 0 ? Find(a->parent) : nullptr) {
        const Point o = ClientOriginInTop(a);
        const Rect client = ClientRectOf(a);
        const cairo_rectangle_int_t r{o.x, o.y, client.Width(), client.Height()};
        cairo_region_intersect_rectangle(clip, &r);
    }
    cairo_rectangle_int_t extents;
    cairo_region_get_extents(clip, &extents);
    paint.rcPaint = Rect{extents.x - origin.x, extents.y - origin.y, extents.x - origin.x + extents.width,
                         extents.y - origin.y + extents.height};
    Canvas canvas = gtk::NewCanvas(top->backing, origin.x, origin.y, clip);
    cairo_region_destroy(clip);
    const bool erase = w->erase;
    // The window paints over its children (no clipping of children), so they repaint after it.
    if (w->update != nullptr) {
        const int count = cairo_region_num_rectangles(w->update);
        for (int i = 0; i < count; ++i) {
            cairo_rectangle_int_t r;
            cairo_region_get_rectangle(w->update, i, &r);
            InvalidateChildren(w, Rect{r.x, r.y, r.x + r.width, r.y + r.height}, true);
        }
    }
    // The update is dropped before WM_ERASEBKGND is sent, so an area invalidated by that handler
    // is kept for the next pass.
    if (w->update != nullptr) cairo_region_destroy(w->update);
    w->update = nullptr;
    w->erase = false;
    w->paintBegun = true;
    w->paintCanvas = canvas;
    paint.hdc = canvas;
    // An answer of 0 means the background was not erased, and `paint.erase` passes that on to the
    // caller.
    if (erase) paint.erase = Send(window, WM_ERASEBKGND, reinterpret_cast<uintptr_t>(canvas), 0) == 0;
    // The erase handler destroyed the window. The canvas is deleted here, as the caller gets
    // nothing to hand to EndPaint.
    if (Find(id) == nullptr) {
        DeleteCanvas(canvas);
        paint.hdc = nullptr;
        return nullptr;
    }
    return canvas;
}

void EndPaint(Handle window, const PaintInfo& paint) {
    Win* w = Find(window);
    if (paint.hdc == nullptr) return;
    if (w != nullptr) {
        if (w->paintCanvas == paint.hdc) w->paintCanvas = nullptr;
        const Point origin = ClientOriginInTop(w);
        // rcPaint is in client coordinates and the screen copy works in backing coordinates, hence
        // the shift.
        Present(TopOf(w), Offset(paint.rcPaint, origin.x, origin.y));
    }
    // Deleted even if the window was destroyed while it painted.
    DeleteCanvas(paint.hdc);
}

// Shows, hides or minimizes a window and returns whether it was visible before. A child is only a
// flag plus repainting; a top-level also drives its GTK window.
bool ShowWindow(Handle window, int command) {
    Win* w = Find(window);
    if (w == nullptr) return false;
    const bool wasVisible = w->visible;
    const uintptr_t id = w->id;
    if (w->parent != 0) {
        if (command == SW_HIDE) {
            if (!wasVisible) return false;
            Win* parent = Find(w->parent);
            const Rect rect = w->rect;
            w->visible = false;
            // A hidden child must not go on receiving keys or captured mouse input.
            ForgetFocusAndCapture(id);
            Invalidate(parent, &rect, true, true);
        } else if (!wasVisible) {
            w->visible = true;
            Invalidate(w, nullptr, true, true);
        }
        Send(window, WM_SHOWWINDOW, command != SW_HIDE ? 1 : 0, 0);
        return wasVisible;
    }

    GtkWindow* gtkWindow = GTK_WINDOW(w->gtkWindow);
    if (command == SW_HIDE) {
        w->visible = false;
        // A hidden window draws no frame, so nothing should wait for one.
        w->drawPending = false;
        gtk_widget_hide(w->gtkWindow);
    } else {
        w->visible = true;
        // Shown again where it was, whatever the window system remembered.
        gtk_window_move(gtkWindow, w->rect.left, w->rect.top);
        w->requested = Point{w->rect.left, w->rect.top};
        gtk_widget_show(w->gtkWindow);
        if (!wasVisible) w->drawPending = true;  // until the first frame after mapping is drawn
        if (command == SW_SHOWMINIMIZED || command == SW_MINIMIZE) {
            gtk_window_iconify(gtkWindow);
            w->showCmd = SW_SHOWMINIMIZED;
        } else if (w->showCmd == SW_SHOWMINIMIZED) {
            gtk_window_deiconify(gtkWindow);
            w->showCmd = SW_SHOWNORMAL;
        }
        // Invalidations are ignored while a window is hidden, so all of it is repainted when it
        // appears.
        if (!wasVisible) Invalidate(w, nullptr, true, true);
    }
    if (wasVisible != w->visible) Send(window, WM_SHOWWINDOW, w->visible ? 1 : 0, 0);
    return wasVisible;
}

bool IsWindowVisible(Handle window) {
    Win* w = Find(window);
    return w != nullptr && EffectivelyVisible(w);
}

bool MoveWindow(Handle window, int32_t x, int32_t y, int32_t width, int32_t height, bool repaint) {
    Win* w = Find(window);
    if (w == nullptr) return false;
    Place(w->id, x, y, width, height, true, true, repaint);
    return true;
}

bool SetWindowPos(Handle window, Handle /*insertAfter*/, int32_t x, int32_t y, int32_t width, int32_t height,
                  uint32_t flags) {
    Win* w = Find(window);
    if (w == nullptr) return false;
    Place(w->id, x, y, width, height, (flags & SWP_NOMOVE) == 0, (flags & SWP_NOSIZE) == 0,
          (flags & SWP_NOREDRAW) == 0);
    return true;
}

bool GetWindowPlacement(Handle window, WindowPlacement& out) {
    Win* w = Find(window);
    if (w == nullptr) return false;
    // Only a top-level can be minimized; a child reports just shown or hidden.
    out.showCmd = w->parent == 0 ? w->showCmd : (w->visible ? SW_SHOWNORMAL : SW_HIDE);
    GetWindowRect(window, out.normalPosition);
    return true;
}

bool SetWindowPlacement(Handle window, const WindowPlacement& placement) {
    Win* w = Find(window);
    if (w == nullptr) return false;
    const uintptr_t id = w->id;
    const Rect& r = placement.normalPosition;
    if (w->parent == 0) {
        // An empty rectangle moves the window and keeps its size.
        Place(id, r.left, r.top, r.Width(), r.Height(), true, !r.IsEmpty(), true);
    }
    ShowWindow(window, placement.showCmd);
    return Find(id) != nullptr;
}

Handle SetCapture(Handle window) {
    State& s = S();
    const uintptr_t previous = s.capture;
    // An unknown window leaves the capture where it is.
    if (Find(window) == nullptr) return HandleOf(previous);
    // Switched before the old owner is told, so that GetCapture in its WM_CAPTURECHANGED handler
    // already gives the new one.
    s.capture = IdOf(window);
    if (previous != 0 && previous != s.capture) {
        Send(HandleOf(previous), WM_CAPTURECHANGED, 0, reinterpret_cast<intptr_t>(window));
    }
    return HandleOf(previous);
}

bool ReleaseCapture() {
    State& s = S();
    const uintptr_t previous = s.capture;
    // Cleared before the message, so the former owner finds no capture while handling it.
    s.capture = 0;
    if (previous != 0) Send(HandleOf(previous), WM_CAPTURECHANGED, 0, 0);
    return true;
}

Handle GetCapture() { return Find(S().capture) != nullptr ? HandleOf(S().capture) : nullptr; }

Handle SetFocus(Handle window) {
    State& s = S();
    // An id whose window has gone counts as no focus.
    const uintptr_t previous = Find(s.focus) != nullptr ? s.focus : 0;
    // Null or an unknown window takes the focus away from the toolkit's windows.
    const uintptr_t next = Find(window) != nullptr ? IdOf(window) : 0;
    if (previous == next) return HandleOf(previous);
    // Set before either message, so that GetFocus in the handlers reports the new window.
    s.focus = next;
    if (previous != 0) Send(HandleOf(previous), WM_KILLFOCUS, reinterpret_cast<uintptr_t>(HandleOf(next)), 0);
    if (next != 0) Send(HandleOf(next), WM_SETFOCUS, reinterpret_cast<uintptr_t>(HandleOf(previous)), 0);
    return HandleOf(previous);
}

Handle GetFocus() { return Find(S().focus) != nullptr ? HandleOf(S().focus) : nullptr; }

bool GetCursorPos(Point& out) {
    if (!S().initialized) return false;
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

bool GetWorkAreaNearest(Handle window, Rect& out) {
    if (!S().initialized) return false;
    Rect rect;
    if (!GetWindowRect(window, rect)) return false;
    GdkDisplay* display = gdk_display_get_default();
    const int count = display != nullptr ? gdk_display_get_n_monitors(display) : 0;
    GdkMonitor* best = nullptr;
    // Below every possible area, so the first monitor is accepted even without an overlap.
    int64_t bestOverlap = -1;
    int64_t bestDistance = INT64_MAX;
    for (int i = 0; i < count; ++i) {
        GdkMonitor* monitor = gdk_display_get_monitor(display, i);
        GdkRectangle g;
        gdk_monitor_get_geometry(monitor, &g);
        const Rect m{g.x, g.y, g.x + g.width, g.y + g.height};
        const Rect overlap = Intersect(rect, m);
        const int64_t area = static_cast<int64_t>(overlap.Width()) * overlap.Height();
        // The horizontal gap, 0 when the spans meet. A window at 100..200 and a monitor starting
        // at 500 give 500 - 200 = 300.
        const int64_t dx = std::max<int64_t>({0, m.left - rect.right, rect.left - m.right});
        const int64_t dy = std::max<int64_t>({0, m.top - rect.bottom, rect.top - m.bottom});
        const int64_t distance = dx * dx + dy * dy;
        // The largest overlap wins. Only while no monitor overlaps the window does the nearest one
        // win, by squared distance.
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

// ---- Message loop ------------------------------------------------------------------------------------

int MessageLoop::Run() {
    State& s = S();
    if (!s.initialized) return 0;
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    s.loops.push_back(this);
    s.mainLoops.push_back(loop);
    // Gives the loop a first idle pass even if no message arrives.
    ScheduleIdle();
    g_main_loop_run(loop);
    s.mainLoops.pop_back();
    s.loops.pop_back();
    g_main_loop_unref(loop);
    return s.quitCode;
}

void PostQuitMessage(int code) {
    State& s = S();
    s.quitCode = code;
    // Ends only the innermost loop. With none running, just the code is stored.
    if (!s.mainLoops.empty()) g_main_loop_quit(s.mainLoops.back());
}

// The dialog keyboard of the platform's dialogs: Esc asks IDCANCEL, Enter IDOK or the focused
// button; other keys go to the window they were meant for.
bool IsDialogMsg(Handle dialog, const Message& message) {
    if (message.message != WM_KEYDOWN && message.message != WM_KEYUP && message.message != WM_SYSKEYDOWN &&
        message.message != WM_SYSKEYUP) {
        return false;
    }
    // Keys for windows outside this dialog are left to the caller.
    if (message.window != dialog && !IsChild(dialog, message.window)) return false;
    if (message.message == WM_KEYDOWN && message.wParam == VK_ESCAPE) {
        Send(dialog, WM_COMMAND, MakeWParam(IDCANCEL, BN_CLICKED), 0);
        return true;
    }
    if (message.message == WM_KEYDOWN && message.wParam == VK_RETURN) {
        const Handle focus = GetFocus();
        WindowClass focusClass = WindowClass::Custom;
        if (focus != nullptr && IsChild(dialog, focus) && GetWindowClass(focus, focusClass) &&
            focusClass == WindowClass::Button) {
            // Enter reports the focused button's click directly to the dialog, with the same
            // message that NotifyClicked sends; the button is not drawn pressed.
            Send(dialog, WM_COMMAND, MakeWParam(static_cast<uint32_t>(GetDlgCtrlID(focus)), BN_CLICKED),
                 reinterpret_cast<intptr_t>(focus));
        } else {
            Send(dialog, WM_COMMAND, MakeWParam(IDOK, BN_CLICKED), 0);
        }
        return true;
    }
    // The key is delivered here, and true tells the caller not to dispatch it a second time.
    Send(message.window, message.message, message.wParam, message.lParam);
    return true;
}

}  // namespace tk
