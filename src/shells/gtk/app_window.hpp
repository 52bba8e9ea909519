#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <vector>

#include "shells/gtk/bridge.hpp"
#include "shells/gtk/gobject.hpp"
#include "shells/gtk/page_picture.hpp"
#include "shells/gtk/startup_timings.hpp"

namespace tarnly::shell {

// The window `main`: a GTK window holding the web view that shows the compiled-in
// page from tarnly://app/. Owns the web context (page scheme, persistent storage,
// automation) and the navigation policy that keeps the view on the app's origin.
//
// While the window stays hidden longer than `release_after_ms`, the web view, its
// context and data manager are ended (their web and network processes exit) and the
// page's memory is given back; a moment later the process returns its free heap and
// drops its idle library pages (memory_trim.hpp). show() loads the page again, which
// finds its settings in its storage and the rest in the host. Until the new page has
// drawn its first frame the window shows the picture of the page taken just before the
// release, over the page's own background colour, so a tray click shows the app at once
// instead of an empty window. The picture is kept on disk as well (PagePictureFile), so
// the first show after a start in the tray, which made no web view, opens the same way.
class AppWindow {
 public:
  // How long after the release, or a start in the tray, the process gives its memory back.
  static constexpr guint trim_after_release_ms = 2000;

  struct Options {
    bool automation = false;   // allow WebKitWebDriver sessions (TARNLY_AUTOMATION=1)
    int release_after_ms = 0;  // 0: the page stays loaded while hidden
    // Called just before the page is ended (release what the host holds for it).
    std::function<void()> before_release;
    const StartupTimings* timings = nullptr;  // the start-up benchmark's figures, or null
    // `tarnly --tray`: the window stays hidden, and has no web view, until first shown.
    bool start_in_tray = false;
    // Where the page's last picture is kept between runs; none: only while running.
    std::optional<PagePictureFile> picture_file;
  };

  AppWindow(GtkApplication* application, Bridge& bridge, const std::vector<GdkPixbuf*>& icons, Options options);
  AppWindow(const AppWindow&) = delete;
  AppWindow& operator=(const AppWindow&) = delete;
  ~AppWindow();

  [[nodiscard]] GtkWindow* window() const { return window_; }
  // Null while the page is released, and until the first show of a start in the tray.
  [[nodiscard]] WebKitWebView* view() const { return view_; }

  // show_main_window: visible, unminimised, focused; loads the page first if it was
  // released. Failures are ignored.
  void show();
  // Hides the window and starts the release countdown.
  void hide();
  // At exit: a page shown since its look was last read may have changed its language or
  // theme, so the kept picture goes.
  void exiting();

 private:
  void load_page();
  void mark(const char* name) const;
  // Keeps the page's background colour and a picture of it, then ends the page.
  void release_page();
  void end_page();
  static void look_read(GObject* view, GAsyncResult* result, gpointer self);
  // The kept picture goes unless it shows the page's language and theme of now.
  void check_kept_picture();
  // The picture kept on disk, for a show with none in memory.
  void take_kept_picture();
  static void snapshot_taken(GObject* view, GAsyncResult* result, gpointer self);
  void paint_background();
  // The picture of the released page over the new one, until that has drawn.
  void show_cover();
  void drop_cover();
  void watch_first_frame(int attempts_left);
  static gboolean draw_cover(GtkWidget* widget, cairo_t* cairo, gpointer self);
  static gboolean on_page_load_due(gpointer self);
  static gboolean on_release_due(gpointer self);
  static gboolean on_trim_due(gpointer self);
  static void load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  void read_page_timings(int attempts_left);
  static void serve(WebKitURISchemeRequest* request, gpointer self);
  static gboolean decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                gpointer self);
  static gboolean close_requested(GtkWidget* window, GdkEvent* event, gpointer self);
  static void automation_started(WebKitWebContext* context, WebKitAutomationSession* session, gpointer self);
  static WebKitWebView* automation_view(WebKitAutomationSession* session, gpointer self);

  Bridge& bridge_;
  Options options_;
  GObjectPtr<WebKitWebsiteDataManager> data_manager_;
  GObjectPtr<WebKitWebContext> context_;
  GObjectPtr<WebKitUserContentManager> content_;
  GtkWindow* window_ = nullptr;    // owned by the application (and by GTK's window list)
  GtkOverlay* overlay_ = nullptr;  // owned by window_; holds the view and the cover
  WebKitWebView* view_ = nullptr;  // owned by overlay_
  GtkWidget* cover_ = nullptr;     // owned by overlay_ while shown
  // Set while the release reads the page's colour and picture; cancelled by a show.
  GObjectPtr<GCancellable> releasing_;
  std::optional<GdkRGBA> page_background_;
  CairoSurfacePtr page_picture_;
  PageLook releasing_look_;  // the page's look, read at the release with its colour
  // A page was loaded since its look was last compared with the kept picture's.
  bool look_unchecked_ = false;
  GObjectPtr<GCancellable> look_check_;
  GObjectPtr<GtkCssProvider> background_style_;
  bool cover_drawn_ = false;
  // The first-frame watch: its pending question to the page, or its next turn.
  GObjectPtr<GCancellable> first_frame_ask_;
  SourceHandle first_frame_poll_;
  int first_frame_attempts_ = 0;
  SignalConnection close_signal_;
  SourceHandle release_due_;
  SourceHandle trim_due_;
  SourceHandle page_load_due_;  // the released page's load, once its picture is drawn
};

// Whether a URI is on the app's own origin (tarnly://app).
bool is_app_origin(const char* uri);

}  // namespace tarnly::shell
