// The benchmark's floor: a bare WebKitGTK window that loads the same page from disk,
// with WebKit's defaults and nothing of the app around it. The files come through a
// plain scheme handler (module scripts do not load from file://).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <memory>
#include <string>

namespace {

// Streams files from one folder to a web view through a custom "bare" scheme, and opens a window
// on that scheme's index page. main fills page_folder and registers the scheme before the load
// starts, since serve reads that variable on each request. The GTK main loop then runs until the
// window is destroyed.
std::string page_folder;

// The suffix match is case-sensitive: "/a.js" is JavaScript, while "/a.JS" or an image gets the
// generic last type. Browsers refuse module scripts without a JavaScript type.
const char* content_type(const std::string& path) {
  if (path.ends_with(".html")) return "text/html";
  if (path.ends_with(".js")) return "text/javascript";
  if (path.ends_with(".css")) return "text/css";
  return "application/octet-stream";
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path == "/") path = "/index.html";
  // The path brings its own leading slash, so "dist" and "/index.html" give "dist/index.html".
  const std::string file_path = page_folder + path;
  GFile* file = g_file_new_for_path(file_path.c_str());
  GError* error = nullptr;
  GFileInputStream* stream = g_file_read(file, nullptr, &error);
  g_object_unref(file);
  if (stream == nullptr) {
    // finish_error only borrows the error, so it is freed here.
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // A length of -1 means unknown: WebKit reads the stream to its end. The request holds its own
  // reference, so ours can go at once.
  webkit_uri_scheme_request_finish(request, G_INPUT_STREAM(stream), -1, content_type(path));
  g_object_unref(stream);
}

}  // namespace

int main(int argc, char** argv) {
  const bool no_compositing = argc == 3 && std::string(argv[2]) == "--no-compositing";
  if (argc != 2 && !no_compositing) {
    std::fprintf(stderr, "usage: bare_webview <page folder> [--no-compositing]\n");
    return 2;
  }
  page_folder = argv[1];
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "bare", serve, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "bare");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "bare");
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "bare-webview");
  gtk_window_set_default_size(GTK_WINDOW(window), 760, 690);
  GtkWidget* view = webkit_web_view_new();
  if (no_compositing)
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bare://page/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
