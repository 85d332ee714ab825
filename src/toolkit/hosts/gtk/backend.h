// What the GTK host's files call of each other; private to toolkit/hosts/gtk.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <string>

#include "toolkit/lite/host.h"

namespace tk {
namespace gtk {

// message_box.cpp: the modal question, owned by `parent` (may be null).
int QuestionBox(GtkWindow* parent, const std::wstring& text, const std::wstring& caption, uint32_t type);
// accessible.cpp: a top-level whose accessible shows the layer's tree, and what changed in it.
GtkWidget* NewTopLevelWindow(uintptr_t layerId);
// Learns when the accessibility bridge starts listening; before any window is made.
void WatchAccessibilityBridge();
void AccessibleChanged(GtkWidget* window, uintptr_t id, lite::AccessibleEvent event);

}  // namespace gtk
}  // namespace tk
