#include "shells/gtk/app_window.hpp"

#include <chrono>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "page_files/page_files.hpp"
#include "shell_config.hpp"
#include "shells/gtk/memory_trim.hpp"

namespace tarnly::shell {
namespace {

struct UriUnref {
  void operator()(GUri* uri) const { g_uri_unref(uri); }
};
using UriPtr = std::unique_ptr<GUri, UriUnref>;

// Keeps scheme and host as written and the path still percent-encoded, so that the
// page table is matched against exactly what was asked.
UriPtr parse_uri(const char* text) {
  if (text == nullptr) return nullptr;
  return UriPtr(g_uri_parse(text, static_cast<GUriFlags>(G_URI_FLAGS_ENCODED | G_URI_FLAGS_NON_DNS), nullptr));
}

void respond(WebKitURISchemeRequest* request, int status, std::string_view content_type, std::string body) {
  auto owned = std::make_unique<std::string>(std::move(body));
  const gpointer data = owned->data();
  const gsize length = owned->size();
  const auto size = static_cast<gint64>(length);
  // `bytes` takes the string over and frees it with the last reference.
  GBytesPtr bytes(g_bytes_new_with_free_func(
      data, length, [](gpointer text) { std::default_delete<std::string>{}(static_cast<std::string*>(text)); },
      owned.release()));
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), size));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), status == 200 ? "OK" : "Not Found");
  const std::string type(content_type);
  webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
  // Also as a header, so fetch() and the page see it like any served file.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", type.c_str());
  soup_message_headers_replace(headers, "Cache-Control", "no-cache");
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// The page's look: its background colour, language and theme.
constexpr const char* page_look_script = R"JS(JSON.stringify({
  background: getComputedStyle(document.documentElement).backgroundColor,
  language: document.documentElement.lang,
  theme: document.documentElement.classList.contains('dark') ? 'dark' : 'light',
}))JS";

std::optional<PageLook> page_look(WebKitWebView* view, GAsyncResult* result, GErrorSlot& error) {
  GObjectPtr<JSCValue> value(webkit_web_view_evaluate_javascript_finish(view, result, error.out()));
  if (!value || !jsc_value_is_string(value.get())) return std::nullopt;
  const GCharPtr text(jsc_value_to_string(value.get()));
  const auto fields = nlohmann::json::parse(text.get(), nullptr, false);
  if (!fields.is_object()) return std::nullopt;
  const auto text_of = [&fields](const char* name) {
    const auto found = fields.find(name);
    return found != fields.end() && found->is_string() ? found->get<std::string>() : std::string();
  };
  return PageLook{text_of("background"), text_of("language"), text_of("theme")};
}

std::string app_url(std::string_view path) {
  return std::string(config::page_scheme) + "://" + std::string(config::page_host) + std::string(path);
}

GCharPtr app_directory(const gchar* base) {
  const std::string identifier(config::identity.identifier);
  return GCharPtr(g_build_filename(base, identifier.c_str(), nullptr));
}

}  // namespace

bool is_app_origin(const char* text) {
  const auto uri = parse_uri(text);
  if (!uri) return false;
  const char* scheme = g_uri_get_scheme(uri.get());
  const char* host = g_uri_get_host(uri.get());
  return scheme != nullptr && host != nullptr && config::page_scheme == scheme && config::page_host == host &&
         g_uri_get_port(uri.get()) == -1 && g_uri_get_userinfo(uri.get()) == nullptr;
}

AppWindow::AppWindow(GtkApplication* application, Bridge& bridge, const std::vector<GdkPixbuf*>& icons, Options options)
    : bridge_(bridge), options_(std::move(options)) {
  const auto& config = config::main_window;
  window_ = GTK_WINDOW(gtk_application_window_new(application));
  // Cleared by GTK if the window is destroyed before us.
  g_object_add_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
  const std::string title(config.title);
  gtk_window_set_title(window_, title.c_str());
  gtk_window_set_default_size(window_, config.width, config.height);
  GdkGeometry limits{};
  limits.min_width = config.min_width;
  limits.min_height = config.min_height;
  gtk_window_set_geometry_hints(window_, nullptr, &limits, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(window_, config.resizable ? TRUE : FALSE);
  gtk_window_set_decorated(window_, config.decorated ? TRUE : FALSE);
  if (config.centred) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  GList* icon_list = nullptr;
  for (auto* icon : icons) icon_list = g_list_append(icon_list, icon);
  gtk_window_set_icon_list(window_, icon_list);
  g_list_free(icon_list);
  close_signal_ =
      SignalConnection(window_, g_signal_connect(window_, "delete-event", G_CALLBACK(close_requested), this));
  overlay_ = GTK_OVERLAY(gtk_overlay_new());
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(overlay_));
  gtk_widget_show(GTK_WIDGET(overlay_));

  // A start in the tray makes no web view: it costs most of the app's memory and would
  // be made at login, when everything starts at once. The first show makes it. What the
  // start itself used goes back once it has settled, as after a release.
  if (options_.start_in_tray) {
    trim_due_ = SourceHandle(g_timeout_add(trim_after_release_ms, on_trim_due, this));
    return;
  }
  load_page();
  if (config.visible) gtk_window_present(window_);
}

AppWindow::~AppWindow() {
  release_due_.reset();
  page_load_due_.reset();
  trim_due_.reset();
  // Pending reads of the page answer "cancelled" and leave this object alone.
  if (releasing_) g_cancellable_cancel(releasing_.get());
  first_frame_poll_.reset();
  if (first_frame_ask_) g_cancellable_cancel(first_frame_ask_.get());
  // The bridge outlives the view it was attached to.
  bridge_.detach();
  close_signal_.disconnect();
  if (look_check_) g_cancellable_cancel(look_check_.get());
  if (window_ != nullptr) {
    g_object_remove_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
    gtk_widget_destroy(GTK_WIDGET(window_));
  }
}

// For the benchmarks: when something happened, in ms after the launch (on the same clock
// as the page's own time origin).
void AppWindow::mark(const char* name) const {
  if (options_.timings == nullptr) return;
  options_.timings->record(
      std::string("at:") + name,
      std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count() -
          options_.timings->launched_epoch_ms());
}

void AppWindow::load_page() {
  if (view_ != nullptr || window_ == nullptr) return;
  trim_due_.reset();
  // localStorage and the rest of the page's storage persist under the user's XDG
  // data directory for the app identifier.
  const auto data_directory = app_directory(g_get_user_data_dir());
  const auto cache_directory = app_directory(g_get_user_cache_dir());
  data_manager_.reset(webkit_website_data_manager_new("base-data-directory", data_directory.get(),
                                                      "base-cache-directory", cache_directory.get(), nullptr));
  context_.reset(webkit_web_context_new_with_website_data_manager(data_manager_.get()));
  // One local page: the smallest cache model is enough.
  webkit_web_context_set_cache_model(context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  const std::string scheme(config::page_scheme);
  webkit_web_context_register_uri_scheme(context_.get(), scheme.c_str(), serve, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_.get());
  // A secure origin of its own: storage and module scripts behave as on https.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

  if (options_.automation) {
    webkit_web_context_set_automation_allowed(context_.get(), TRUE);
    g_signal_connect(context_.get(), "automation-started", G_CALLBACK(automation_started), this);
  }

  content_.reset(webkit_user_content_manager_new());
  WebKitSettings* settings = webkit_settings_new();
  // No GPU is assumed; software rendering without compositing also costs less memory.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(), "user-content-manager",
                                       content_.get(), "settings", settings, "is-controlled-by-automation",
                                       options_.automation ? TRUE : FALSE, nullptr));
  g_object_unref(settings);  // the view holds its own reference
  // Cleared by GTK when the window goes with the view in it.
  g_object_add_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
  // Before its document paints, a view fills with white: the page's own colour instead.
  if (page_background_) webkit_web_view_set_background_color(view_, &*page_background_);
  const auto attaching = StartupTimings::Clock::now();
  bridge_.attach(content_.get(), view_);
  if (options_.timings != nullptr) options_.timings->record("bridge_setup", StartupTimings::since(attaching));
  g_signal_connect(view_, "load-changed", G_CALLBACK(load_changed), this);
  g_signal_connect_swapped(view_, "web-process-terminated",
                           G_CALLBACK(+[](AppWindow* window) { window->drop_cover(); }), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(decide_policy), this);
  gtk_container_add(GTK_CONTAINER(overlay_), GTK_WIDGET(view_));
  webkit_web_view_load_uri(view_, app_url(config::main_window.entry_path).c_str());
  mark("page_requested");
  look_unchecked_ = true;
  gtk_widget_show(GTK_WIDGET(view_));
  gtk_widget_grab_focus(GTK_WIDGET(view_));
}

void AppWindow::release_page() {
  if (view_ == nullptr || releasing_) return;
  releasing_.reset(g_cancellable_new());
  webkit_web_view_evaluate_javascript(view_, page_look_script, -1, nullptr, nullptr, releasing_.get(), look_read, this);
}

void AppWindow::look_read(GObject* view, GAsyncResult* result, gpointer self) {
  GErrorSlot error;
  const auto look = page_look(WEBKIT_WEB_VIEW(view), result, error);
  if (error.matches(G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
  auto& window = *static_cast<AppWindow*>(self);
  window.releasing_look_ = look.value_or(PageLook{});
  GdkRGBA colour{};
  // An opaque colour only: a see-through one would let white show through again.
  if (look && gdk_rgba_parse(&colour, look->background.c_str()) != FALSE && colour.alpha == 1.0)
    window.page_background_ = colour;
  webkit_web_view_get_snapshot(WEBKIT_WEB_VIEW(view), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE,
                               window.releasing_.get(), snapshot_taken, self);
}

void AppWindow::snapshot_taken(GObject* view, GAsyncResult* result, gpointer self) {
  GErrorSlot error;
  CairoSurfacePtr picture(webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, error.out()));
  if (error.matches(G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
  auto& window = *static_cast<AppWindow*>(self);
  // Without a picture the next show still opens in the page's colour.
  window.page_picture_ = std::move(picture);
  window.releasing_.reset();
  if (window.options_.picture_file && window.page_picture_ && !window.releasing_look_.language.empty()) {
    const auto saving = StartupTimings::Clock::now();
    if (window.options_.picture_file->save(window.page_picture_.get(), window.releasing_look_).ok())
      window.look_unchecked_ = false;
    if (window.options_.timings != nullptr)
      window.options_.timings->record("picture_saved", StartupTimings::since(saving));
  }
  window.end_page();
}

void AppWindow::end_page() {
  if (view_ == nullptr) return;
  if (options_.before_release) options_.before_release();
  bridge_.detach();
  WebKitWebView* view = view_;
  g_object_remove_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&view_));
  view_ = nullptr;
  // The window holds the view's only reference: destroying it ends the web process; the
  // context and data manager take the network process with them.
  gtk_widget_destroy(GTK_WIDGET(view));
  content_.reset();
  context_.reset();
  data_manager_.reset();
  // What the view freed goes back a moment later, once WebKit's own clean-up has run.
  trim_due_ = SourceHandle(g_timeout_add(trim_after_release_ms, on_trim_due, this));
}

gboolean AppWindow::on_trim_due(gpointer self) {
  auto& window = *static_cast<AppWindow*>(self);
  window.trim_due_.forget();
  const StartupTimings* timings = window.options_.timings;
  // The benchmark's figures: this process's size before and after each step.
  const auto pss = [timings](const char* name) {
    if (timings == nullptr) return;
    if (const auto kib = own_pss_kib()) timings->record(std::string("trim:pss_kib_") + name, static_cast<double>(*kib));
  };
  pss("before");
  auto started = StartupTimings::Clock::now();
  return_free_heap();
  if (timings != nullptr) timings->record("trim:heap_ms", StartupTimings::since(started));
  pss("after_heap");
  started = StartupTimings::Clock::now();
  const auto dropped_kib = drop_idle_file_pages();
  if (timings != nullptr) {
    timings->record("trim:drop_ms", StartupTimings::since(started));
    timings->record("trim:dropped_mapping_kib", static_cast<double>(dropped_kib));
  }
  pss("after_drop");
  return G_SOURCE_REMOVE;
}

gboolean AppWindow::on_release_due(gpointer self) {
  auto& window = *static_cast<AppWindow*>(self);
  window.release_due_.forget();
  if (window.window_ != nullptr && !gtk_widget_get_visible(GTK_WIDGET(window.window_))) window.release_page();
  return G_SOURCE_REMOVE;
}

// The page's own marks (set by its script), as milliseconds after its time origin.
constexpr const char* page_timings_script = R"JS((() => {
  const at = (name) => (performance.getEntriesByName(name)[0] || {}).startTime;
  if (at('tarnly:first-rendered') === undefined) return '';
  const navigation = performance.getEntriesByType('navigation')[0] || {};
  return JSON.stringify({
    time_origin_epoch: performance.timeOrigin,
    document_received: navigation.responseEnd,
    script_started: at('tarnly:script-start'),
    language_loaded: at('tarnly:language-loaded'),
    mounted: at('tarnly:mounted'),
    first_rendered: at('tarnly:first-rendered'),
  });
})())JS";

void AppWindow::load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  auto& window = *static_cast<AppWindow*>(self);
  window.read_page_timings(400);
  if (window.cover_ != nullptr) window.watch_first_frame(400);
}

void AppWindow::paint_background() {
  if (!page_background_ || window_ == nullptr) return;
  if (!background_style_) {
    background_style_.reset(gtk_css_provider_new());
    gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window_)),
                                   GTK_STYLE_PROVIDER(background_style_.get()),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  const GCharPtr colour(gdk_rgba_to_string(&*page_background_));
  const std::string css = std::string("window { background-color: ") + colour.get() + "; }";
  gtk_css_provider_load_from_data(background_style_.get(), css.c_str(), -1, nullptr);
}

void AppWindow::show_cover() {
  if (cover_ != nullptr || !page_picture_ || overlay_ == nullptr) return;
  cover_ = gtk_drawing_area_new();
  cover_drawn_ = false;
  // Cleared by GTK if the overlay goes with the cover in it.
  g_object_add_weak_pointer(G_OBJECT(cover_), reinterpret_cast<gpointer*>(&cover_));
  g_signal_connect(cover_, "draw", G_CALLBACK(draw_cover), this);
  gtk_overlay_add_overlay(overlay_, cover_);
  gtk_widget_show(cover_);
}

gboolean AppWindow::draw_cover(GtkWidget*, cairo_t* cairo, gpointer self) {
  auto& window = *static_cast<AppWindow*>(self);
  if (window.page_background_) {
    gdk_cairo_set_source_rgba(cairo, &*window.page_background_);
    cairo_paint(cairo);
  }
  if (window.page_picture_) {
    cairo_set_source_surface(cairo, window.page_picture_.get(), 0, 0);
    cairo_paint(cairo);
  }
  if (!window.cover_drawn_) window.mark("cover_drawn");
  window.cover_drawn_ = true;
  if (window.view_ == nullptr) window.page_load_due_ = SourceHandle(g_idle_add(on_page_load_due, self));
  return TRUE;
}

gboolean AppWindow::on_page_load_due(gpointer self) {
  auto& window = *static_cast<AppWindow*>(self);
  window.page_load_due_.forget();
  window.load_page();
  return G_SOURCE_REMOVE;
}

void AppWindow::drop_cover() {
  page_picture_.reset();
  first_frame_poll_.reset();
  if (first_frame_ask_) g_cancellable_cancel(first_frame_ask_.get());
  first_frame_ask_.reset();
  if (cover_ == nullptr) return;
  GtkWidget* cover = cover_;
  g_object_remove_weak_pointer(G_OBJECT(cover), reinterpret_cast<gpointer*>(&cover_));
  cover_ = nullptr;
  gtk_widget_destroy(cover);
  mark("cover_dropped");
}

// The page marks its first frame; until then the picture stays over it. A page that never
// marks it (it failed to start) is uncovered after the last attempt.
void AppWindow::watch_first_frame(int attempts_left) {
  first_frame_poll_.forget();
  if (view_ == nullptr || cover_ == nullptr) return;
  if (attempts_left == 0) return drop_cover();
  first_frame_attempts_ = attempts_left;
  first_frame_ask_.reset(g_cancellable_new());
  webkit_web_view_evaluate_javascript(
      view_, "performance.getEntriesByName('tarnly:first-rendered').length > 0", -1, nullptr, nullptr,
      first_frame_ask_.get(),
      [](GObject* view, GAsyncResult* result, gpointer self) {
        GErrorSlot error;
        GObjectPtr<JSCValue> value(
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, error.out()));
        if (error.matches(G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
        auto& window = *static_cast<AppWindow*>(self);
        window.first_frame_ask_.reset();
        if (value && jsc_value_is_boolean(value.get()) && jsc_value_to_boolean(value.get()) != FALSE)
          return window.drop_cover();
        window.first_frame_poll_ = SourceHandle(g_timeout_add(
            25,
            [](gpointer again) {
              auto& next = *static_cast<AppWindow*>(again);
              next.watch_first_frame(next.first_frame_attempts_ - 1);
              return G_SOURCE_REMOVE;
            },
            self));
      },
      this);
}

// Asks until the page has drawn its first frame (its script may still be running when the
// load ends).
void AppWindow::read_page_timings(int attempts_left) {
  if (view_ == nullptr || options_.timings == nullptr || attempts_left == 0) return;
  struct Ask {
    AppWindow* window;
    int attempts_left;
  };
  webkit_web_view_evaluate_javascript(
      view_, page_timings_script, -1, nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer data) {
        const std::unique_ptr<Ask> ask(static_cast<Ask*>(data));
        GErrorSlot error;
        GObjectPtr<JSCValue> value(
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, error.out()));
        if (!value || !jsc_value_is_string(value.get())) return;
        const GCharPtr text(jsc_value_to_string(value.get()));
        AppWindow& window = *ask->window;
        if (window.view_ != WEBKIT_WEB_VIEW(view)) return;
        if (std::string_view(text.get()).empty()) {
          // Not mounted yet: ask again shortly.
          auto again = std::make_unique<Ask>(*ask);
          g_timeout_add(
              25,
              [](gpointer next) {
                const std::unique_ptr<Ask> pending(static_cast<Ask*>(next));
                pending->window->read_page_timings(pending->attempts_left - 1);
                return G_SOURCE_REMOVE;
              },
              again.release());
          return;
        }
        const auto marks = nlohmann::json::parse(text.get(), nullptr, false);
        if (!marks.is_object()) return;
        for (const auto& [name, at] : marks.items()) {
          if (!at.is_number()) continue;
          if (name == "time_origin_epoch") {
            window.options_.timings->record("page:time_origin",
                                            at.get<double>() - window.options_.timings->launched_epoch_ms());
          } else {
            window.options_.timings->record("page:" + name, at.get<double>());
          }
        }
      },
      std::make_unique<Ask>(Ask{this, attempts_left}).release());
}

void AppWindow::show() {
  if (window_ == nullptr) return;
  release_due_.reset();
  // A release still reading the page is called off: the page stays.
  if (releasing_) {
    g_cancellable_cancel(releasing_.get());
    releasing_.reset();
  }
  if (view_ == nullptr) {
    mark("show_of_released_page");
    if (!page_picture_) take_kept_picture();
    paint_background();
    if (page_picture_) {
      // Making the view takes a while: the picture is drawn first and the page loads
      // right after (at the latest after a moment, should no draw come).
      show_cover();
      if (!page_load_due_.active()) page_load_due_ = SourceHandle(g_timeout_add(200, on_page_load_due, this));
    } else {
      load_page();
    }
  }
  gtk_widget_show(GTK_WIDGET(window_));
  gtk_window_deiconify(window_);
  gtk_window_present(window_);
  // Keys typed into the window go to the page (the cover, while shown, takes none).
  if (view_ != nullptr) gtk_widget_grab_focus(GTK_WIDGET(view_));
}

void AppWindow::hide() {
  if (window_ == nullptr) return;
  // Hidden again before the page came back: it stays released, the picture waits.
  page_load_due_.reset();
  gtk_widget_hide(GTK_WIDGET(window_));
  if (options_.release_after_ms > 0 && view_ != nullptr && !release_due_.active())
    release_due_ = SourceHandle(g_timeout_add(static_cast<guint>(options_.release_after_ms), on_release_due, this));
  check_kept_picture();
}

void AppWindow::exiting() {
  if (options_.picture_file && look_unchecked_) options_.picture_file->drop();
  look_unchecked_ = false;
}

void AppWindow::check_kept_picture() {
  if (view_ == nullptr || !options_.picture_file || !look_unchecked_ || look_check_) return;
  look_check_.reset(g_cancellable_new());
  webkit_web_view_evaluate_javascript(
      view_, page_look_script, -1, nullptr, nullptr, look_check_.get(),
      [](GObject* view, GAsyncResult* result, gpointer self) {
        GErrorSlot error;
        const auto look = page_look(WEBKIT_WEB_VIEW(view), result, error);
        if (error.matches(G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
        auto& window = *static_cast<AppWindow*>(self);
        window.look_check_.reset();
        if (!look) return;
        window.options_.picture_file->drop_unless(look->language, look->theme);
        // Shown again meanwhile: its look may change again.
        if (window.window_ != nullptr && !gtk_widget_get_visible(GTK_WIDGET(window.window_)))
          window.look_unchecked_ = false;
      },
      this);
}

void AppWindow::take_kept_picture() {
  if (!options_.picture_file) return;
  const auto reading = StartupTimings::Clock::now();
  auto kept = options_.picture_file->load();
  if (options_.timings != nullptr) options_.timings->record("picture_read", StartupTimings::since(reading));
  if (!kept) return;
  GdkRGBA colour{};
  if (gdk_rgba_parse(&colour, kept->look.background.c_str()) == FALSE || colour.alpha != 1.0) return;
  page_background_ = colour;
  page_picture_ = std::move(kept->image);
  mark("kept_picture_taken");
}

void AppWindow::serve(WebKitURISchemeRequest* request, gpointer self) {
  const auto uri = parse_uri(webkit_uri_scheme_request_get_uri(request));
  const page_files::PageFile* file = nullptr;
  if (uri && g_uri_get_host(uri.get()) != nullptr && g_uri_get_port(uri.get()) == -1 &&
      g_uri_get_userinfo(uri.get()) == nullptr) {
    file =
        page_files::find_page_file(page_files::page_file_table, g_uri_get_host(uri.get()), g_uri_get_path(uri.get()));
  }
  if (file == nullptr) return respond(request, 404, "text/plain; charset=utf-8", "not found");
  const auto unpacking = StartupTimings::Clock::now();
  auto bytes = page_files::decompress(*file);
  if (const auto* timings = static_cast<AppWindow*>(self)->options_.timings; timings != nullptr)
    timings->record("brotli:" + std::string(file->path), StartupTimings::since(unpacking));
  if (!bytes) return respond(request, 404, "text/plain; charset=utf-8", "not found");
  respond(request, 200, file->content_type, std::move(*bytes));
}

gboolean AppWindow::decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                  gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // New windows are never opened; frames may hold about:blank / about:srcdoc
  // (they stay in the page), everything else must be the app's own origin.
  const bool inline_frame = uri != nullptr && (g_str_equal(uri, "about:blank") || g_str_equal(uri, "about:srcdoc"));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || (!is_app_origin(uri) && !inline_frame)) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

gboolean AppWindow::close_requested(GtkWidget*, GdkEvent*, gpointer self) {
  // Closing only hides: the page stays loaded with its state and hotkeys.
  static_cast<AppWindow*>(self)->hide();
  return TRUE;
}

void AppWindow::automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  const std::string name(config::identity.product_name);
  webkit_application_info_set_name(info, name.c_str());
  webkit_application_info_set_version(info, 0, 3, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(automation_view), self);
}

WebKitWebView* AppWindow::automation_view(WebKitAutomationSession*, gpointer self) {
  // The driver gets the one page the app has; it never opens another.
  return static_cast<AppWindow*>(self)->view_;
}

}  // namespace tarnly::shell
