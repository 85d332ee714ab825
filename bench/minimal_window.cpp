// stub-minimal-window: the lightest window of the toolkit the program uses, as the benchmark's
// yardstick for first paint and memory: an undecorated window of the program's size, centred,
// white, with one line of text. It starts the toolkit the way the program does (no OpenGL probe)
// and runs until it is ended.
//
//   stub-minimal-window X Y [--toolkit-defaults]
//
// X Y is the window's top-left corner on the screen; --toolkit-defaults starts GTK as it comes,
// OpenGL probe included, to show what the program's start-up saves.
#include <gtk/gtk.h>

#include <cstdlib>

namespace {

constexpr int kWidth = 566, kHeight = 296;

gboolean Draw(GtkWidget*, cairo_t* cr, gpointer) {
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* font = pango_font_description_from_string("Sans 12");
    pango_layout_set_font_description(layout, font);
    pango_layout_set_text(layout, "Downloading the installer", -1);
    int width = 0, height = 0;
    pango_layout_get_pixel_size(layout, &width, &height);
    cairo_set_source_rgb(cr, 0, 0, 0);
    // Centred, so that the middle row of the window crosses the glyphs.
    cairo_move_to(cr, (kWidth - width) / 2, (kHeight - height) / 2);
    pango_cairo_show_layout(cr, layout);
    pango_font_description_free(font);
    g_object_unref(layout);
    return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) return 2;
    const bool defaults = argc == 4;
    if (!defaults) setenv("GDK_GL", "disable", 1);
    if (!gtk_init_check(nullptr, nullptr)) return 1;
    if (!defaults) unsetenv("GDK_GL");
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_window_set_default_size(GTK_WINDOW(window), kWidth, kHeight);
    gtk_window_move(GTK_WINDOW(window), std::atoi(argv[1]), std::atoi(argv[2]));
    GtkWidget* area = gtk_drawing_area_new();
    g_signal_connect(area, "draw", G_CALLBACK(Draw), nullptr);
    gtk_container_add(GTK_CONTAINER(window), area);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
