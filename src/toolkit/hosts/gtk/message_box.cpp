// The question box of the GTK host: a modal GtkMessageDialog. Its nested main loop runs the
// default context, so posted notifications keep being delivered while it is open.
#include <gtk/gtk.h>

#include "toolkit/cairo/canvas.h"

namespace tk {
namespace gtk {

int QuestionBox(GtkWindow* parent, const std::wstring& text, const std::wstring& caption, uint32_t type) {
    const bool okCancel = (type & 0x0Fu) == MB_OKCANCEL;
    const GtkMessageType kind = (type & 0xF0u) == MB_ICONQUESTION ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_OTHER;
    const std::string message = cairo::Utf8(text);
    GtkWidget* dialog =
        gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                               kind, okCancel ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s", message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), cairo::Utf8(caption).c_str());
    gtk_window_set_position(GTK_WINDOW(dialog), parent != nullptr ? GTK_WIN_POS_CENTER_ON_PARENT : GTK_WIN_POS_CENTER);
    gtk_window_set_role(GTK_WINDOW(dialog), "question");
    // OK is the default button and holds the focus: Enter answers OK, Esc answers Cancel.
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    if (GtkWidget* ok = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK)) {
        gtk_widget_grab_focus(ok);
    }
    const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    if (!okCancel) return IDOK;
    return response == GTK_RESPONSE_OK ? IDOK : IDCANCEL;
}

}  // namespace gtk
}  // namespace tk
