/*
 * Lists, reads and changes windows on GNOME through D-Bus calls on the shell extension. Window
 * queries and commands go through call() here, mostly by way of a helper that decodes the answer,
 * and a failed one clears the shared `ready` flag. They do not look at that flag first; it only
 * spares extension_report() a new Hello, and when Hello fails the shell itself may be asked for
 * the cause. New windows arrive as a signal on a separate thread, which runs from
 * watch_new_windows() until stop_watching() or the destructor.
 */
#include "engine/backends/gnome/gnome_backend.hpp"

#include <gio/gio.h>
#include <unistd.h>

#include <atomic>
#include <string_view>
#include <thread>
#include <utility>

#include "common/glib_handles.hpp"
#include "engine/backends/compositor_facts.hpp"
#include "engine/backends/gnome/gnome_link.hpp"
#include "engine/backends/linux_process.hpp"
#include "engine/text.hpp"
#include "gnome_names.hpp"

namespace tarnly::engine::gnome {
namespace {

using nlohmann::json;

// Also the sender filter of the WindowAdded subscription, so the same signal from another bus name
// is not delivered.
constexpr const char* shell_service = "org.gnome.Shell";
// The extension's calls as they are now; an extension of another protocol is treated
// as not enabled (its package and the app are out of step).
constexpr std::uint32_t protocol = 1;

using glib::ConnectionPtr;
using glib::ContextPtr;
using glib::ErrorPtr;
using glib::LoopPtr;
using glib::VariantPtr;

// A call on the extension's interface. A failed one makes `ready` (where given) false:
// the extension is asked how it is before the next command.
Reply call(std::atomic<bool>* ready, const char* method, GVariant* parameters, const char* reply_type) {
  // Three arguments pick the overload of the link, not this function again.
  Reply reply = gnome::call(method, parameters, reply_type);
  if (!reply.value && ready != nullptr) ready->store(false);
  return reply;
}

// The result is a floating reference. Callers pass it to g_variant_new as "@at", which takes it
// over, so nobody unrefs it here.
GVariant* id_array(std::span<const WindowHandle> windows) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("at"));
  for (const WindowHandle window : windows) g_variant_builder_add(&builder, "t", static_cast<guint64>(window));
  return g_variant_builder_end(&builder);
}

// A failed call gives a null value and unparsable text a discarded one, without an exception.
// Neither is an array, so callers test is_array() before reading. Bad text leaves `ready` as it
// was, because the call itself succeeded.
json json_reply(std::atomic<bool>* ready, const char* method, GVariant* parameters) {
  const Reply reply = call(ready, method, parameters, "(s)");
  if (!reply.value) return json();
  const gchar* text = nullptr;
  // "&s" borrows the text from the reply, which must outlive the parse below.
  g_variant_get(reply.value.get(), "(&s)", &text);
  return json::parse(text, nullptr, false);
}

// False means either that the extension answered false or that the call failed; callers cannot
// tell the two apart.
bool bool_reply(std::atomic<bool>* ready, const char* method, GVariant* parameters) {
  const Reply reply = call(ready, method, parameters, "(b)");
  gboolean done = FALSE;
  if (reply.value) g_variant_get(reply.value.get(), "(b)", &done);
  return done != FALSE;
}

// Asks for a list of one window and accepts only a list of one object. A failed call therefore
// looks the same as a window that is gone.
std::optional<json> facts(std::atomic<bool>* ready, WindowHandle window) {
  const json answer = json_reply(ready, "Get", g_variant_new("(@at)", id_array({&window, 1})));
  if (!answer.is_array() || answer.size() != 1 || !answer[0].is_object()) return std::nullopt;
  return answer[0];
}

// The shell's report on the extension: GNOME's ExtensionState numbers (ENABLED/ACTIVE 1,
// DISABLED/INACTIVE 2, ERROR 3, OUT_OF_DATE 4, DOWNLOADING 5, INITIALIZED 6,
// DEACTIVATING 7, ACTIVATING 8), and an empty answer for an extension it does not know.
ExtensionReport shell_report() {
  // Two questions to the shell: what it knows of the extension, then its own version for the
  // wording. If only the second fails, the version stays empty and the state still counts.
  ExtensionReport report;
  const Reply info = call_shell("/org/gnome/Shell", "org.gnome.Shell.Extensions", "GetExtensionInfo",
                                g_variant_new("(s)", std::string(extension_uuid).c_str()), "(a{sv})");
  if (!info.value) {
    report.state = ExtensionState::no_shell;
    return report;
  }
  // The child comes with a reference of its own, which owned_fields releases. The `error` text
  // borrowed below lives only as long as these fields.
  GVariant* fields = g_variant_get_child_value(info.value.get(), 0);
  const VariantPtr owned_fields(fields);
  // The lookup asks for "d", so the state must be a double. If the field is missing it stays 0,
  // which ends as not_enabled for a known extension.
  double state = 0;
  const bool known = g_variant_n_children(fields) > 0;
  (void)g_variant_lookup(fields, "state", "d", &state);
  const gchar* error = nullptr;
  if (g_variant_lookup(fields, "error", "&s", &error) && error != nullptr) report.error = error;
  const Reply version = call_shell("/org/gnome/Shell", "org.freedesktop.DBus.Properties", "Get",
                                   g_variant_new("(ss)", "org.gnome.Shell", "ShellVersion"), "(v)");
  if (version.value) {
    // The answer is a tuple holding a variant: the first step takes the box out of the tuple, the
    // second the value out of the box.
    VariantPtr boxed(g_variant_get_child_value(version.value.get(), 0));
    VariantPtr inner(g_variant_get_variant(boxed.get()));
    if (g_variant_is_of_type(inner.get(), G_VARIANT_TYPE_STRING))
      report.shell_version = g_variant_get_string(inner.get(), nullptr);
  }
  // This test comes first because an empty answer also leaves the state at 0, which the last
  // branch would report as not_enabled. That branch takes the remaining numbers, such as 2 and 6.
  if (!known) {
    report.state = ExtensionState::not_installed;
  } else if (state == 3) {
    report.state = ExtensionState::failed;
  } else if (state == 4) {
    report.state = ExtensionState::out_of_date;
  } else if (state == 1 || state == 8) {
    report.state = ExtensionState::not_answering;
  } else {
    report.state = ExtensionState::not_enabled;
  }
  return report;
}

using compositor_facts::pid_of;
using compositor_facts::title_of;
using compositor_facts::visible_of;

}  // namespace

// Held by pointer, so its address stays the same while the signal subscription and the watch
// thread use it as a raw pointer.
struct GnomeBackend::Link {
  std::atomic<bool> ready = false;  // the extension has answered Hello, and no call failed since

  // The watch for new windows: a loop of its own, where the signal arrives.
  ContextPtr context;
  LoopPtr loop;
  // The id that stop_watching() needs to end the subscription.
  guint subscription = 0;
  // Called on the watch thread. It is set before that thread starts and cleared only after the
  // join, so it needs no lock.
  WindowAppeared appeared;
  std::thread thread;

  static void on_added(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                       gpointer self) {
    // g_variant_get requires a matching type, so a signal of another shape is dropped before it is
    // read.
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(t)"))) return;
    guint64 window = 0;
    g_variant_get(parameters, "(t)", &window);
    static_cast<Link*>(self)->appeared(static_cast<WindowHandle>(window));
  }
};

GnomeBackend::GnomeBackend() : link_(std::make_unique<Link>()) {}

// The watch must end before the Link goes: its thread uses the Link, and destroying a joinable
// std::thread ends the process.
GnomeBackend::~GnomeBackend() { stop_watching(); }

ExtensionState GnomeBackend::extension_state() { return extension_report().state; }

// Once `ready` is set this answers without a bus call, until a failed window call clears the flag.
// Otherwise Hello decides, and its error name separates a refusal, a missing shell and a shell
// whose extension is silent.
ExtensionReport GnomeBackend::extension_report() {
  ExtensionReport report;
  if (link_->ready.load()) {
    report.state = ExtensionState::ready;
    return report;
  }
  // No flag is passed: it is already false here, and only a matching version may set it.
  const Reply reply = call(nullptr, "Hello", nullptr, "(u)");
  if (reply.value) {
    guint32 version = 0;
    g_variant_get(reply.value.get(), "(u)", &version);
    // With protocol 1, an answer of 2 ends here and leaves `ready` false, so the next report asks
    // again.
    if (version != protocol) {
      report.state = ExtensionState::mismatched;
      return report;
    }
    link_->ready.store(true);
    report.state = ExtensionState::ready;
    return report;
  }
  if (reply.error_name == "org.freedesktop.DBus.Error.AccessDenied") {
    report.state = ExtensionState::refused;
    report.error = reply.error_text;
    return report;
  }
  if (reply.error_name == "org.freedesktop.DBus.Error.ServiceUnknown" ||
      reply.error_name == "org.freedesktop.DBus.Error.NameHasNoOwner" ||
      reply.error_name == "org.freedesktop.DBus.Error.NoServer")
    return report;  // no shell
  // UnknownObject, UnknownMethod: the shell runs without our object; it tells why.
  return shell_report();
}

std::string GnomeBackend::unavailable_reason() { return extension_reason(extension_report()); }

Abilities GnomeBackend::abilities() {
  // One question to the shell for both fields.
  const ExtensionReport report = extension_report();
  // Only not_enabled sets needs_extension; a missing or mismatched extension gives a reason but
  // not this flag.
  return {.unavailable_reason = extension_reason(report),
          .needs_extension = report.state == ExtensionState::not_enabled};
}

// A failed call gives an empty list, the same as a session without windows.
std::vector<WindowFacts> GnomeBackend::top_level_windows() {
  return compositor_facts::top_level_windows(json_reply(&link_->ready, "List", nullptr));
}

bool GnomeBackend::is_window(WindowHandle window) { return facts(&link_->ready, window).has_value(); }

bool GnomeBackend::is_window_visible(WindowHandle window) {
  const auto found = facts(&link_->ready, window);
  return found && visible_of(*found);
}

// One Get covers the whole group, and answers are matched to handles by position. For windows {5,
// 9} and the answer [null, {"pid": 70}], only window 9 is returned, with process 70.
std::vector<VisibleWindow> GnomeBackend::visible_windows(std::span<const WindowHandle> windows) {
  std::vector<VisibleWindow> visible;
  if (windows.empty()) return visible;
  const json answer = json_reply(&link_->ready, "Get", g_variant_new("(@at)", id_array(windows)));
  if (!answer.is_array()) return visible;
  // Bounded by both lengths, so an answer longer than the question never indexes past `windows`.
  for (std::size_t i = 0; i < answer.size() && i < windows.size(); ++i) {
    if (answer[i].is_object() && visible_of(answer[i])) visible.push_back({windows[i], pid_of(answer[i])});
  }
  return visible;
}

// All fields come from one Get, so they describe the window at the same moment.
std::optional<WindowDescription> GnomeBackend::describe(WindowHandle window) {
  const auto found = facts(&link_->ready, window);
  if (!found) return std::nullopt;
  return WindowDescription{
      .title = title_of(*found), .process_id = pid_of(*found), .topmost = found->value("above", false)};
}

// 0 stands for no answer as well as for a pid that pid_of() finds out of range.
std::uint32_t GnomeBackend::window_process_id(WindowHandle window) {
  const auto found = facts(&link_->ready, window);
  return found ? pid_of(*found) : 0;
}

std::uint32_t GnomeBackend::current_process_id() { return static_cast<std::uint32_t>(::getpid()); }

std::string GnomeBackend::process_executable_path(std::uint32_t process_id) {
  return linux_executable_path(process_id);
}

std::optional<std::uint64_t> GnomeBackend::process_start_time(std::uint32_t process_id) {
  return linux_process_start_time(process_id);
}

OpacityReading GnomeBackend::read_opacity(WindowHandle window) {
  OpacityReading reading;
  const auto found = facts(&link_->ready, window);
  if (!found) return reading;
  reading.exists = true;
  reading.process_id = pid_of(*found);
  // A window on GNOME has no opacity of its own; one below 255 is the app's, left by a
  // run that the extension has not undone yet.
  const auto alpha = found->value("op", 255);
  // The range is checked before the cast, which would otherwise wrap: 256 would become 0. At 255
  // no opacity is recorded, while `exists` is still true.
  if (alpha >= 0 && alpha < 255)
    reading.opacity = WindowOpacity{.alpha = widen_alpha(static_cast<std::uint8_t>(alpha))};
  return reading;
}

OpacityChange GnomeBackend::set_opacity(WindowHandle window, std::uint8_t alpha, const std::optional<WindowOpacity>&) {
  // g_variant_new is variadic and reads 64 bits for "t", hence the cast of the handle.
  return bool_reply(&link_->ready, "SetOpacity", g_variant_new("(ty)", static_cast<guint64>(window), alpha))
             ? OpacityChange::done
             : OpacityChange::refused;
}

// An earlier alpha that was in use and below 255 is set again; in the other cases the extension is
// told to reset the window.
bool GnomeBackend::put_back_opacity(WindowHandle window, const std::optional<WindowOpacity>& before) {
  if (before && before->alpha_in_use && narrow_alpha(before->alpha) < 255)
    return bool_reply(&link_->ready, "SetOpacity",
                      g_variant_new("(ty)", static_cast<guint64>(window), narrow_alpha(before->alpha)));
  return bool_reply(&link_->ready, "ResetOpacity", g_variant_new("(t)", static_cast<guint64>(window)));
}

bool GnomeBackend::is_topmost(WindowHandle window) {
  const auto found = facts(&link_->ready, window);
  return found && found->value("above", false);
}

bool GnomeBackend::set_topmost(WindowHandle window, bool topmost) {
  return bool_reply(&link_->ready, "SetAbove",
                    g_variant_new("(tb)", static_cast<guint64>(window), topmost ? TRUE : FALSE));
}

// Each command other than hide becomes the same Show call. The answer is dropped, but a failure
// still clears `ready`.
void GnomeBackend::show_window(WindowHandle window, ShowCommand command) {
  if (command == ShowCommand::hide) {
    hide_windows({&window, 1});
    return;
  }
  (void)bool_reply(&link_->ready, "Show", g_variant_new("(t)", static_cast<guint64>(window)));
}

// One call hides the whole group. The array of booleans it answers is not read, so a window that
// could not be hidden goes unreported.
void GnomeBackend::hide_windows(std::span<const WindowHandle> windows) {
  if (windows.empty()) return;
  (void)call(&link_->ready, "Hide", g_variant_new("(@at)", id_array(windows)), "(ab)");
}

// The window's facts carry only a yes or no, not who hid it, so this process's own id stands as
// the mark.
std::optional<std::uint32_t> GnomeBackend::hidden_mark(WindowHandle window) {
  const auto found = facts(&link_->ready, window);
  if (!found || !found->value("hid", false)) return std::nullopt;
  return current_process_id();
}

// Nothing is returned only when the call fails; a 0 from the extension is passed on as handle 0.
std::optional<WindowHandle> GnomeBackend::active_window() {
  const Reply reply = call(&link_->ready, "Active", nullptr, "(t)");
  if (!reply.value) return std::nullopt;
  guint64 window = 0;
  g_variant_get(reply.value.get(), "(t)", &window);
  return static_cast<WindowHandle>(window);
}

bool GnomeBackend::watch_new_windows(WindowAppeared appeared) {
  const ConnectionPtr bus = shared_bus();
  // A joinable thread is the sign that a watch is running, so a second watch is refused until
  // stop_watching() has joined the first.
  if (!bus || link_->thread.joinable()) return false;
  link_->appeared = std::move(appeared);
  link_->context.reset(g_main_context_new());
  link_->loop.reset(g_main_loop_new(link_->context.get(), FALSE));
  // The signal is delivered in the context that is the thread's default when subscribing.
  g_main_context_push_thread_default(link_->context.get());
  link_->subscription = g_dbus_connection_signal_subscribe(
      bus.get(), shell_service, std::string(bridge_interface).c_str(), "WindowAdded", std::string(bridge_path).c_str(),
      nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &Link::on_added, link_.get(), nullptr);
  // Undoes the push above, so that the caller's later GLib work does not land in the watch's
  // context.
  g_main_context_pop_thread_default(link_->context.get());
  // The default context belongs to a thread, so the new thread pushes it again for itself. The raw
  // pointer stays valid because the destructor joins first.
  link_->thread = std::thread([link = link_.get()] {
    g_main_context_push_thread_default(link->context.get());
    g_main_loop_run(link->loop.get());
    g_main_context_pop_thread_default(link->context.get());
  });
  return true;
}

// Does nothing without a running watch, so it may be called twice. It must not be called from the
// `appeared` callback: the watch thread would then be joining itself.
void GnomeBackend::stop_watching() {
  if (!link_->thread.joinable()) return;
  if (const ConnectionPtr bus = shared_bus(); bus) g_dbus_connection_signal_unsubscribe(bus.get(), link_->subscription);
  link_->subscription = 0;
  // The quit is queued in the watch's context and runs inside the loop. Called directly, it could
  // come before g_main_loop_run and be lost, and the join below would wait forever.
  g_main_context_invoke(
      link_->context.get(),
      [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      link_->loop.get());
  link_->thread.join();
  // The loop and context are released only after the join, as the thread uses both until it
  // returns. A new watch can then start from fresh ones.
  link_->loop.reset();
  link_->context.reset();
  link_->appeared = nullptr;
}

// The List answer as parsed, unfiltered; after a failed call it is null, so check its type before
// use.
nlohmann::json GnomeBackend::extension_windows() { return json_reply(&link_->ready, "List", nullptr); }

std::string extension_off_reason() {
  return "On GNOME, window control needs the Tarnly extension for GNOME Shell, which is not enabled. Enable it with "
         "\"gnome-extensions enable " +
         std::string(extension_uuid) +
         "\"; GNOME loads a newly installed extension only after you log out and log in again.";
}

// Turns a report into the text for the user. Empty text means ready, and callers test for exactly
// that, so each other state must give some text.
std::string extension_reason(const ExtensionReport& report) {
  const std::string gnome = report.shell_version.empty() ? "this GNOME" : "GNOME " + report.shell_version;
  switch (report.state) {
    case ExtensionState::ready:
      return {};
    case ExtensionState::not_installed:
      return "On GNOME, window control needs the Tarnly extension for GNOME Shell, which is not installed for " +
             gnome +
             ". Install Tarnly's package (it brings the extension), then log out and log in again so GNOME finds "
             "it.";
    case ExtensionState::not_enabled:
      return extension_off_reason();
    case ExtensionState::out_of_date:
      return "The Tarnly extension for GNOME Shell is installed, but " + gnome +
             " will not run it: it was made for another GNOME release. Install the Tarnly package made for your "
             "system, then log out and log in again.";
    case ExtensionState::failed:
      // The shell's own error text is quoted when there is one, with a fixed phrase in its place
      // otherwise.
      return "The Tarnly extension for GNOME Shell failed in " + gnome + ": " +
             (report.error.empty() ? std::string("GNOME gave no reason") : report.error) +
             ". Reinstall Tarnly's package, then log out and log in again.";
    case ExtensionState::not_answering:
      return "The Tarnly extension for GNOME Shell is enabled but does not answer. Log out and log in again.";
    case ExtensionState::mismatched:
      return "The Tarnly extension running in GNOME Shell belongs to another Tarnly version. Log out and log in "
             "again so GNOME loads the one installed now.";
    case ExtensionState::refused:
      return "The Tarnly extension in GNOME Shell answers only the running Tarnly app" +
             (report.error.empty() ? std::string(".") : ": " + report.error);
    // Leaves the switch for the final return, which also gives a state without a case some text.
    case ExtensionState::no_shell:
      break;
  }
  return "GNOME Shell is not running on this session's bus.";
}

std::unique_ptr<WindowBackend> make_backend() { return std::make_unique<GnomeBackend>(); }

}  // namespace tarnly::engine::gnome
