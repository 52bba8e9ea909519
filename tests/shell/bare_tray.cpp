// The memory benchmark's floor for the app hidden in the tray: a bare GTK process with
// an XEmbed tray icon and a hidden window, and no web view. A click on the icon shows
// the window.
#include <gtk/gtk.h>

namespace {

void show_window(GtkStatusIcon*, gpointer window) { gtk_window_present(GTK_WINDOW(window)); }

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "bare-tray");
  gtk_window_set_default_size(GTK_WINDOW(window), 760, 690);
  gtk_container_add(GTK_CONTAINER(window), gtk_label_new("bare-tray"));
  g_signal_connect(window, "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), nullptr);
  // A plain square icon: nothing to load from disk.
  GdkPixbuf* image = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 64, 64);
  gdk_pixbuf_fill(image, 0x3a7bd5ff);
  // GtkStatusIcon is the XEmbed tray's API in GTK 3 (deprecated there, still the way).
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  GtkStatusIcon* icon = gtk_status_icon_new_from_pixbuf(image);
  gtk_status_icon_set_name(icon, "bare-tray");  // the icon window's class, for the benchmark
  gtk_status_icon_set_title(icon, "bare-tray");
  g_signal_connect(icon, "activate", G_CALLBACK(show_window), window);
  G_GNUC_END_IGNORE_DEPRECATIONS
  g_object_unref(image);
  gtk_main();
  return 0;
}
