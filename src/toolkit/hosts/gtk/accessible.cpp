// The GTK host's accessibility: the layer's tree through ATK, which GTK's bridge puts on the
// AT-SPI bus. A top-level is a GtkWindow subclass whose accessible (a frame named as the layer
// says) has the layer's exposed windows as its children in place of the drawing area; each of
// them is an AtkObject of its own, made when an assistive technology first asks for it.
//
// The AT-SPI bridge attaches its listeners only once the registry has answered it, and again
// when an assistive technology comes after all had gone: a window that took the focus before
// then was activated unheard. The bridge attaches them through ATK's utility class, so a
// wrapper there learns the moment, and what was lost (the activation and the focused control)
// is announced again; a window activated while the bridge listened is not announced twice.
#include <atk/atk.h>
#include <gtk/gtk-a11y.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "toolkit/cairo/canvas.h"
#include "toolkit/hosts/gtk/backend.h"
#include "toolkit/hosts/gtk/gtk_host.h"
#include "toolkit/lite/host.h"

namespace {

using tk::AccessibleRole;
using tk::lite::AccessibleEvent;
using tk::lite::AccessibleState;

// ---- The top-level window ---------------------------------------------------------------------

struct LiteWindow {
    GtkWindow parent;
    uintptr_t layerId;
    gboolean accessibleMade;     // nothing is announced before an assistive technology asked
    gboolean activationUnheard;  // took the focus while the bridge was not listening
};
struct LiteWindowClass {
    GtkWindowClass parentClass;
};

struct LiteFrame {
    GtkWindowAccessible parent;
    std::string* name;
    std::vector<uintptr_t>* exposed;  // the children as last told
};
struct LiteFrameClass {
    GtkWindowAccessibleClass parentClass;
};

GType lite_window_get_type();
GType lite_frame_get_type();
G_DEFINE_TYPE(LiteWindow, lite_window, GTK_TYPE_WINDOW)
G_DEFINE_TYPE(LiteFrame, lite_frame, GTK_TYPE_WINDOW_ACCESSIBLE)

// ---- The controls -------------------------------------------------------------------------------

struct LiteControl {
    AtkObject parent;
    uintptr_t layerId;
    GtkWidget* window;  // the top-level it is in (not referenced: it outlives its controls)
    gboolean defunct;
    gboolean alertPending;  // raised once the handler that changed it is done
};
struct LiteControlClass {
    AtkObjectClass parentClass;
};
// Push buttons add the press action, progress bars their value.
struct LiteButton {
    LiteControl parent;
};
struct LiteButtonClass {
    LiteControlClass parentClass;
};
struct LiteBar {
    LiteControl parent;
};
struct LiteBarClass {
    LiteControlClass parentClass;
};

GType lite_control_get_type();
GType lite_button_get_type();
GType lite_bar_get_type();
void lite_control_component_init(AtkComponentIface* iface);
void lite_button_action_init(AtkActionIface* iface);
void lite_bar_value_init(AtkValueIface* iface);
G_DEFINE_TYPE_WITH_CODE(LiteControl, lite_control, ATK_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_COMPONENT, lite_control_component_init))
G_DEFINE_TYPE_WITH_CODE(LiteButton, lite_button, lite_control_get_type(),
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_ACTION, lite_button_action_init))
G_DEFINE_TYPE_WITH_CODE(LiteBar, lite_bar, lite_control_get_type(),
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_VALUE, lite_bar_value_init))

LiteWindow* AsWindow(gpointer p) { return reinterpret_cast<LiteWindow*>(p); }
LiteFrame* AsFrame(gpointer p) { return reinterpret_cast<LiteFrame*>(p); }
LiteControl* AsControl(gpointer p) { return reinterpret_cast<LiteControl*>(p); }

// Every control object made, by the layer's id of its window.
std::unordered_map<uintptr_t, AtkObject*>& Controls() {
    static auto* controls = new std::unordered_map<uintptr_t, AtkObject*>;
    return *controls;
}

AtkRole AtkRoleOf(AccessibleRole role) {
    switch (role) {
    case AccessibleRole::Window:
        return ATK_ROLE_FRAME;
    case AccessibleRole::StaticText:
        return ATK_ROLE_LABEL;
    case AccessibleRole::ProgressBar:
        return ATK_ROLE_PROGRESS_BAR;
    case AccessibleRole::PushButton:
        return ATK_ROLE_PUSH_BUTTON;
    case AccessibleRole::Graphic:
        return ATK_ROLE_IMAGE;
    case AccessibleRole::Alert:
        return ATK_ROLE_ALERT;
    case AccessibleRole::Default:
    case AccessibleRole::Hidden:
        break;
    }
    return ATK_ROLE_UNKNOWN;
}

std::string NameOf(uintptr_t id) {
    tk::AccessibleInfo info;
    if (!tk::GetAccessibleInfo(reinterpret_cast<tk::Handle>(id), info)) return std::string();
    return tk::cairo::Utf8(info.name);
}

uintptr_t LayerIdOfFrame(AtkObject* frame) {
    GtkWidget* widget = gtk_accessible_get_widget(GTK_ACCESSIBLE(frame));
    return widget != nullptr ? AsWindow(widget)->layerId : 0;
}

AtkObject* ControlFor(GtkWidget* window, uintptr_t id, bool make) {
    auto& controls = Controls();
    const auto found = controls.find(id);
    if (found != controls.end()) return found->second;
    if (!make) return nullptr;
    AccessibleState state;
    if (!tk::lite::DescribeAccessible(id, state)) return nullptr;
    GType type = lite_control_get_type();
    if (state.info.role == AccessibleRole::PushButton) type = lite_button_get_type();
    if (state.info.role == AccessibleRole::ProgressBar) type = lite_bar_get_type();
    auto* object = static_cast<AtkObject*>(g_object_new(type, nullptr));
    LiteControl* control = AsControl(object);
    control->layerId = id;
    control->window = window;
    atk_object_initialize(object, nullptr);
    object->role = AtkRoleOf(state.info.role);
    atk_object_set_parent(object, gtk_widget_get_accessible(window));
    const std::string name = NameOf(id);
    atk_object_set_name(object, name.c_str());
    controls.emplace(id, object);
    return object;
}

// ---- LiteWindow ---------------------------------------------------------------------------------

void lite_window_init(LiteWindow* window) {
    window->layerId = 0;
    window->accessibleMade = FALSE;
    window->activationUnheard = FALSE;
}

void lite_window_class_init(LiteWindowClass* klass) {
    gtk_widget_class_set_accessible_type(GTK_WIDGET_CLASS(klass), lite_frame_get_type());
}

// ---- LiteFrame ----------------------------------------------------------------------------------

const gchar* FrameName(AtkObject* object) {
    LiteFrame* frame = AsFrame(object);
    *frame->name = NameOf(LayerIdOfFrame(object));
    return frame->name->c_str();
}

gint FrameChildCount(AtkObject* object) {
    return static_cast<gint>(tk::lite::AccessibleChildren(LayerIdOfFrame(object)).size());
}

AtkObject* FrameChild(AtkObject* object, gint index) {
    GtkWidget* widget = gtk_accessible_get_widget(GTK_ACCESSIBLE(object));
    if (widget == nullptr || index < 0) return nullptr;
    const std::vector<uintptr_t> children = tk::lite::AccessibleChildren(AsWindow(widget)->layerId);
    if (static_cast<size_t>(index) >= children.size()) return nullptr;
    AtkObject* child = ControlFor(widget, children[static_cast<size_t>(index)], true);
    return child != nullptr ? static_cast<AtkObject*>(g_object_ref(child)) : nullptr;
}

void FrameInitialize(AtkObject* object, gpointer data) {
    ATK_OBJECT_CLASS(lite_frame_parent_class)->initialize(object, data);
    if (data != nullptr) AsWindow(data)->accessibleMade = TRUE;
    *AsFrame(object)->exposed = tk::lite::AccessibleChildren(AsWindow(data)->layerId);
}

void FrameFinalize(GObject* object) {
    delete AsFrame(object)->name;
    delete AsFrame(object)->exposed;
    G_OBJECT_CLASS(lite_frame_parent_class)->finalize(object);
}

void lite_frame_init(LiteFrame* frame) {
    frame->name = new std::string;
    frame->exposed = new std::vector<uintptr_t>;
}

void lite_frame_class_init(LiteFrameClass* klass) {
    AtkObjectClass* atk = ATK_OBJECT_CLASS(klass);
    atk->get_name = FrameName;
    atk->get_n_children = FrameChildCount;
    atk->ref_child = FrameChild;
    atk->initialize = FrameInitialize;
    G_OBJECT_CLASS(klass)->finalize = FrameFinalize;
}

// ---- LiteControl --------------------------------------------------------------------------------

gint ControlIndex(AtkObject* object) {
    LiteControl* control = AsControl(object);
    if (control->defunct) return -1;
    const std::vector<uintptr_t> children = tk::lite::AccessibleChildren(AsWindow(control->window)->layerId);
    for (size_t i = 0; i < children.size(); ++i) {
        if (children[i] == control->layerId) return static_cast<gint>(i);
    }
    return -1;
}

AtkStateSet* ControlStates(AtkObject* object) {
    AtkStateSet* states = ATK_OBJECT_CLASS(lite_control_parent_class)->ref_state_set(object);
    LiteControl* control = AsControl(object);
    AccessibleState state;
    if (control->defunct || !tk::lite::DescribeAccessible(control->layerId, state)) {
        atk_state_set_add_state(states, ATK_STATE_DEFUNCT);
        return states;
    }
    atk_state_set_add_state(states, ATK_STATE_ENABLED);
    atk_state_set_add_state(states, ATK_STATE_SENSITIVE);
    if (state.shown) {
        atk_state_set_add_state(states, ATK_STATE_VISIBLE);
        if (gtk_widget_get_mapped(control->window)) atk_state_set_add_state(states, ATK_STATE_SHOWING);
    }
    if (state.focusable) atk_state_set_add_state(states, ATK_STATE_FOCUSABLE);
    if (state.focused && gtk_window_has_toplevel_focus(GTK_WINDOW(control->window))) {
        atk_state_set_add_state(states, ATK_STATE_FOCUSED);
    }
    if (state.info.role == AccessibleRole::StaticText || state.info.role == AccessibleRole::Alert) {
        atk_state_set_add_state(states, ATK_STATE_SINGLE_LINE);
    }
    return states;
}

AtkAttributeSet* ControlAttributes(AtkObject* object) {
    AccessibleState state;
    if (!tk::lite::DescribeAccessible(AsControl(object)->layerId, state)) return nullptr;
    if (state.info.role != AccessibleRole::StaticText && state.info.role != AccessibleRole::Alert) return nullptr;
    // A status line: its changes are read out as they come, without moving the focus; an
    // alert's at once.
    auto* live = static_cast<AtkAttribute*>(g_malloc(sizeof(AtkAttribute)));
    live->name = g_strdup("live");
    live->value = g_strdup(state.info.role == AccessibleRole::Alert ? "assertive" : "polite");
    return g_slist_append(nullptr, live);
}

void lite_control_init(LiteControl* control) {
    control->layerId = 0;
    control->window = nullptr;
    control->defunct = FALSE;
    control->alertPending = FALSE;
}

void lite_control_class_init(LiteControlClass* klass) {
    AtkObjectClass* atk = ATK_OBJECT_CLASS(klass);
    atk->get_index_in_parent = ControlIndex;
    atk->ref_state_set = ControlStates;
    atk->get_attributes = ControlAttributes;
}

void ControlExtents(AtkComponent* component, gint* x, gint* y, gint* width, gint* height, AtkCoordType coords) {
    LiteControl* control = AsControl(component);
    AccessibleState state;
    *x = *y = *width = *height = -1;
    if (control->defunct || !tk::lite::DescribeAccessible(control->layerId, state)) return;
    if (!state.shown) {
        // Hidden: no place on the screen, as a hidden widget has none.
        *x = *y = *width = *height = 0;
        return;
    }
    gint originX = 0;
    gint originY = 0;
    GdkWindow* gdkWindow = gtk_widget_get_window(control->window);
    if (coords == ATK_XY_SCREEN && gdkWindow != nullptr) gdk_window_get_origin(gdkWindow, &originX, &originY);
    *x = originX + state.surface.left;
    *y = originY + state.surface.top;
    *width = state.surface.Width();
    *height = state.surface.Height();
}

gboolean ControlGrabFocus(AtkComponent* component) {
    LiteControl* control = AsControl(component);
    return !control->defunct && tk::lite::FocusAccessible(control->layerId) ? TRUE : FALSE;
}

void lite_control_component_init(AtkComponentIface* iface) {
    iface->get_extents = ControlExtents;
    iface->grab_focus = ControlGrabFocus;
}

// ---- LiteButton: the press ----------------------------------------------------------------------

void lite_button_init(LiteButton*) {}
void lite_button_class_init(LiteButtonClass*) {}

gboolean ButtonDoAction(AtkAction* action, gint index) {
    LiteControl* control = AsControl(action);
    if (index != 0 || control->defunct) return FALSE;
    return tk::lite::PressAccessible(control->layerId) ? TRUE : FALSE;
}
gint ButtonActionCount(AtkAction*) { return 1; }
const gchar* ButtonActionName(AtkAction*, gint index) { return index == 0 ? "press" : nullptr; }
const gchar* ButtonActionLocalizedName(AtkAction*, gint index) { return index == 0 ? "按下" : nullptr; }

void lite_button_action_init(AtkActionIface* iface) {
    iface->do_action = ButtonDoAction;
    iface->get_n_actions = ButtonActionCount;
    iface->get_name = ButtonActionName;
    iface->get_localized_name = ButtonActionLocalizedName;
}

// ---- LiteBar: the value -------------------------------------------------------------------------

void lite_bar_init(LiteBar*) {}
void lite_bar_class_init(LiteBarClass*) {}

bool BarInfo(AtkValue* value, tk::AccessibleInfo& info) {
    LiteControl* control = AsControl(value);
    return !control->defunct && tk::GetAccessibleInfo(reinterpret_cast<tk::Handle>(control->layerId), info) &&
           info.hasValue;
}

void BarValueAndText(AtkValue* value, gdouble* current, gchar** text) {
    tk::AccessibleInfo info;
    const bool known = BarInfo(value, info);
    if (current != nullptr) *current = known ? info.value : 0.0;
    if (text != nullptr) *text = known ? g_strdup_printf("%d%%", tk::AccessiblePercent(info)) : nullptr;
}

AtkRange* BarRange(AtkValue* value) {
    tk::AccessibleInfo info;
    if (!BarInfo(value, info)) return nullptr;
    return atk_range_new(info.minimum, info.maximum, nullptr);
}

void BarDouble(AtkValue* value, GValue* out, int which) {
    tk::AccessibleInfo info;
    const bool known = BarInfo(value, info);
    const double number = !known ? 0.0 : which == 0 ? info.value : which == 1 ? info.minimum : info.maximum;
    g_value_init(out, G_TYPE_DOUBLE);
    g_value_set_double(out, number);
}
void BarCurrent(AtkValue* value, GValue* out) { BarDouble(value, out, 0); }
void BarMinimum(AtkValue* value, GValue* out) { BarDouble(value, out, 1); }
void BarMaximum(AtkValue* value, GValue* out) { BarDouble(value, out, 2); }

void lite_bar_value_init(AtkValueIface* iface) {
    iface->get_value_and_text = BarValueAndText;
    iface->get_range = BarRange;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    iface->get_current_value = BarCurrent;
    iface->get_minimum_value = BarMinimum;
    iface->get_maximum_value = BarMaximum;
    G_GNUC_END_IGNORE_DEPRECATIONS
}

// ---- Changes --------------------------------------------------------------------------------------

void ChildrenChanged(GtkWidget* window, AtkObject* frame) {
    std::vector<uintptr_t>& told = *AsFrame(frame)->exposed;
    const std::vector<uintptr_t> now = tk::lite::AccessibleChildren(AsWindow(window)->layerId);
    for (size_t i = told.size(); i-- > 0;) {
        bool kept = false;
        for (uintptr_t id : now) kept = kept || id == told[i];
        if (kept) continue;
        AtkObject* child = ControlFor(window, told[i], false);
        g_signal_emit_by_name(frame, "children-changed::remove", static_cast<guint>(i), child);
        if (child != nullptr) {
            atk_object_notify_state_change(child, ATK_STATE_SHOWING, FALSE);
            atk_object_notify_state_change(child, ATK_STATE_VISIBLE, FALSE);
        }
    }
    for (size_t i = 0; i < now.size(); ++i) {
        bool known = false;
        for (uintptr_t id : told) known = known || id == now[i];
        if (known) continue;
        AtkObject* child = ControlFor(window, now[i], true);
        if (child == nullptr) continue;
        g_signal_emit_by_name(frame, "children-changed::add", static_cast<guint>(i), child);
        atk_object_notify_state_change(child, ATK_STATE_VISIBLE, TRUE);
        atk_object_notify_state_change(child, ATK_STATE_SHOWING, TRUE);
    }
    told = now;
}

// ---- Alerts ----------------------------------------------------------------------------------------

// An alert is raised as a native one is when it appears: its showing state set. Several
// changes in one handler (a retry's text, then the last endpoint's) raise it once, with the text
// it ends with.
gboolean RaiseAlert(gpointer data) {
    auto* object = static_cast<AtkObject*>(data);
    LiteControl* control = AsControl(object);
    control->alertPending = FALSE;
    AccessibleState state;
    if (!control->defunct && tk::lite::DescribeAccessible(control->layerId, state) && state.shown &&
        state.info.role == AccessibleRole::Alert && !state.info.name.empty()) {
        const std::string name = NameOf(control->layerId);
        atk_object_set_name(object, name.c_str());
        atk_object_notify_state_change(object, ATK_STATE_SHOWING, TRUE);
    }
    g_object_unref(object);
    return G_SOURCE_REMOVE;
}

void ScheduleAlert(AtkObject* object) {
    LiteControl* control = AsControl(object);
    if (control->alertPending) return;
    control->alertPending = TRUE;
    g_idle_add(RaiseAlert, g_object_ref(object));
}

// ---- Activation and focus, and the bridge's listening -----------------------------------------

struct BridgeWatch {
    guint (*add)(GSignalEmissionHook listener, const gchar* eventType) = nullptr;
    void (*remove)(guint listener) = nullptr;
    guint activateListener = 0;  // the bridge's, while it listens
};

BridgeWatch& Watch() {
    static auto* watch = new BridgeWatch;
    return *watch;
}

bool BridgeListens() { return Watch().activateListener != 0; }

std::vector<GtkWidget*>& Windows() {
    static auto* windows = new std::vector<GtkWidget*>;
    return *windows;
}

// The control that has the focus in the window, as the focused state tells it.
AtkObject* FocusedControl(GtkWidget* window) {
    for (uintptr_t id : tk::lite::AccessibleChildren(AsWindow(window)->layerId)) {
        AccessibleState state;
        if (tk::lite::DescribeAccessible(id, state) && state.focused) return ControlFor(window, id, true);
    }
    return nullptr;
}

// After the window's own activation has gone out: the focused control, as a native window
// announces its focus widget when it is activated again.
gboolean AnnounceFocus(gpointer data) {
    auto* window = static_cast<GtkWidget*>(data);
    const auto& windows = Windows();
    const bool alive = std::find(windows.begin(), windows.end(), window) != windows.end();
    if (alive && AsWindow(window)->accessibleMade && BridgeListens() && gtk_window_is_active(GTK_WINDOW(window))) {
        if (AtkObject* control = FocusedControl(window))
            atk_object_notify_state_change(control, ATK_STATE_FOCUSED, TRUE);
    }
    return G_SOURCE_REMOVE;
}

gboolean OnFocusIn(GtkWidget* window, GdkEvent*, gpointer) {
    AsWindow(window)->activationUnheard = BridgeListens() ? FALSE : TRUE;
    if (BridgeListens()) g_idle_add(AnnounceFocus, window);
    return FALSE;
}

gboolean OnFocusOut(GtkWidget* window, GdkEvent*, gpointer) {
    AsWindow(window)->activationUnheard = FALSE;
    if (AsWindow(window)->accessibleMade && BridgeListens()) {
        if (AtkObject* control = FocusedControl(window))
            atk_object_notify_state_change(control, ATK_STATE_FOCUSED, FALSE);
    }
    return FALSE;
}

void OnWindowDestroyed(GtkWidget* window, gpointer) {
    auto& windows = Windows();
    windows.erase(std::remove(windows.begin(), windows.end(), window), windows.end());
}

// Once every listener of the bridge is attached: the activations it did not hear.
gboolean AnnounceUnheard(gpointer) {
    if (!BridgeListens()) return G_SOURCE_REMOVE;
    for (GtkWidget* window : Windows()) {
        LiteWindow* lite = AsWindow(window);
        if (!lite->activationUnheard) continue;
        lite->activationUnheard = FALSE;
        if (!gtk_window_is_active(GTK_WINDOW(window))) continue;
        AtkObject* frame = gtk_widget_get_accessible(window);
        g_signal_emit_by_name(frame, "activate");
        atk_object_notify_state_change(frame, ATK_STATE_ACTIVE, TRUE);
        AnnounceFocus(window);
    }
    return G_SOURCE_REMOVE;
}

bool IsActivateListener(const gchar* eventType) {
    return eventType != nullptr &&
           (std::strcmp(eventType, "window:activate") == 0 || std::strcmp(eventType, "Atk:AtkWindow:activate") == 0);
}

guint AddGlobalListener(GSignalEmissionHook listener, const gchar* eventType) {
    const guint id = Watch().add(listener, eventType);
    if (id != 0 && IsActivateListener(eventType)) {
        Watch().activateListener = id;
        // The rest of the bridge's listeners are attached in the same call.
        g_idle_add_full(G_PRIORITY_HIGH_IDLE, AnnounceUnheard, nullptr, nullptr);
    }
    return id;
}

void RemoveGlobalListener(guint id) {
    if (id != 0 && id == Watch().activateListener) Watch().activateListener = 0;
    Watch().remove(id);
}

}  // namespace

namespace tk {
namespace gtk {

void WatchAccessibilityBridge() {
    BridgeWatch& watch = Watch();
    if (watch.add != nullptr) return;
    auto* util = static_cast<AtkUtilClass*>(g_type_class_ref(ATK_TYPE_UTIL));
    if (util == nullptr || util->add_global_event_listener == nullptr || util->remove_global_event_listener == nullptr)
        return;
    watch.add = util->add_global_event_listener;
    watch.remove = util->remove_global_event_listener;
    util->add_global_event_listener = AddGlobalListener;
    util->remove_global_event_listener = RemoveGlobalListener;
}

GtkWidget* NewTopLevelWindow(uintptr_t layerId) {
    auto* window = static_cast<GtkWidget*>(g_object_new(lite_window_get_type(), "type", GTK_WINDOW_TOPLEVEL, nullptr));
    AsWindow(window)->layerId = layerId;
    Windows().push_back(window);
    g_signal_connect(window, "focus-in-event", G_CALLBACK(OnFocusIn), nullptr);
    g_signal_connect(window, "focus-out-event", G_CALLBACK(OnFocusOut), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(OnWindowDestroyed), nullptr);
    return window;
}

void AccessibleChanged(GtkWidget* window, uintptr_t id, lite::AccessibleEvent event) {
    if (window == nullptr || !AsWindow(window)->accessibleMade) return;
    AtkObject* frame = gtk_widget_get_accessible(window);
    if (id == AsWindow(window)->layerId) {
        if (event == AccessibleEvent::NameChanged) g_object_notify(G_OBJECT(frame), "accessible-name");
        if (event == AccessibleEvent::Shown || event == AccessibleEvent::Hidden) ChildrenChanged(window, frame);
        return;
    }
    AtkObject* control = ControlFor(window, id, false);
    switch (event) {
    case AccessibleEvent::NameChanged:
        if (control != nullptr) {
            const std::string name = NameOf(id);
            atk_object_set_name(control, name.c_str());
        }
        break;
    case AccessibleEvent::RoleChanged:
        if (control != nullptr) {
            AccessibleState state;
            if (tk::lite::DescribeAccessible(id, state)) atk_object_set_role(control, AtkRoleOf(state.info.role));
        }
        break;
    case AccessibleEvent::Alert:
        if (control == nullptr) control = ControlFor(window, id, true);
        if (control != nullptr) ScheduleAlert(control);
        break;
    case AccessibleEvent::ValueChanged:
        if (control != nullptr) {
            tk::AccessibleInfo info;
            tk::GetAccessibleInfo(reinterpret_cast<Handle>(id), info);
            gchar* text = g_strdup_printf("%d%%", AccessiblePercent(info));
            g_signal_emit_by_name(control, "value-changed", static_cast<gdouble>(info.value), text);
            g_free(text);
            g_object_notify(G_OBJECT(control), "accessible-value");
        }
        break;
    case AccessibleEvent::Shown:
    case AccessibleEvent::Hidden:
        ChildrenChanged(window, frame);
        break;
    case AccessibleEvent::FocusGained:
    case AccessibleEvent::FocusLost:
        if (control == nullptr && event == AccessibleEvent::FocusGained) control = ControlFor(window, id, true);
        if (control != nullptr) {
            atk_object_notify_state_change(control, ATK_STATE_FOCUSED, event == AccessibleEvent::FocusGained);
        }
        break;
    case AccessibleEvent::Destroyed:
        if (control != nullptr) {
            Controls().erase(id);
            AsControl(control)->defunct = TRUE;
            atk_object_notify_state_change(control, ATK_STATE_DEFUNCT, TRUE);
            g_object_unref(control);
        }
        break;
    }
}

}  // namespace gtk
}  // namespace tk
