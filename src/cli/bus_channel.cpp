// The command line's channel on Linux: calls on the running app's session-bus name.
#include <gio/gio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cli/bus_names.hpp"
#include "cli/channel.hpp"
#include "shell_config.hpp"

namespace tarnly::cli {
namespace {

struct ObjectUnref {
  void operator()(gpointer object) const {
    if (object != nullptr) g_object_unref(object);
  }
};
struct ErrorFree {
  void operator()(GError* error) const {
    if (error != nullptr) g_error_free(error);
  }
};
struct VariantUnref {
  void operator()(GVariant* value) const {
    if (value != nullptr) g_variant_unref(value);
  }
};
struct ContextUnref {
  void operator()(GMainContext* context) const {
    if (context != nullptr) g_main_context_unref(context);
  }
};
struct SourceDestroy {
  void operator()(GSource* source) const {
    if (source != nullptr) {
      g_source_destroy(source);
      g_source_unref(source);
    }
  }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

// A command can wait for a window manager (hiding every window of a program); a hung app
// must still not hang a desktop shortcut for ever.
constexpr int call_timeout_ms = 120'000;
constexpr guint start_timeout_s = 90;

// What the start waits for, on the command line's own main context.
struct StartWatch {
  bool owned = false;
  bool child_ended = false;
  bool timed_out = false;
  int child_status = 0;
};

void name_owner_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                        gpointer data) {
  const gchar* new_owner = nullptr;
  g_variant_get(parameters, "(&s&s&s)", nullptr, nullptr, &new_owner);
  if (new_owner != nullptr && *new_owner != '\0') static_cast<StartWatch*>(data)->owned = true;
}

void child_ended(GPid pid, gint status, gpointer data) {
  auto& watch = *static_cast<StartWatch*>(data);
  watch.child_ended = true;
  watch.child_status = status;
  g_spawn_close_pid(pid);
}

gboolean start_timed_out(gpointer data) {
  static_cast<StartWatch*>(data)->timed_out = true;
  return G_SOURCE_REMOVE;
}

// A program's executable as the kernel names it; a program replaced on disk (an update)
// since it started still counts as itself.
std::string executable_of(const std::string& proc_entry) {
  std::error_code failed;
  std::string path = std::filesystem::read_symlink(proc_entry, failed).string();
  if (failed) return {};
  constexpr std::string_view deleted = " (deleted)";
  if (path.ends_with(deleted)) path.resize(path.size() - deleted.size());
  return path;
}

// Its own session, so a terminal that closes does not take the app with it.
void new_session(gpointer) { (void)::setsid(); }

class BusChannel final : public Channel {
 public:
  BusChannel() : identifier_(config::identity.identifier) {
    GError* error = nullptr;
    bus_.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
    ErrorPtr(error).reset();
  }

  std::optional<Result<nlohmann::ordered_json>> call(std::string_view command, const nlohmann::json& args) override {
    // Without a session bus no app of this session can be running.
    if (!bus_) return std::nullopt;
    // Whoever holds the name gets the command: only this user's Tarnly may.
    const auto owner = name_owner();
    if (!owner) return std::nullopt;
    if (auto refused = check_owner(*owner); !refused.ok()) return Result<nlohmann::ordered_json>(refused.failure());
    const std::string name(command);
    const std::string text = args.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    GError* raw = nullptr;
    // Sent to the connection that was checked, not to the name, which may change hands.
    const VariantPtr reply(g_dbus_connection_call_sync(
        bus_.get(), owner->c_str(), bus::object_path(identifier_).c_str(), bus::interface_name(identifier_).c_str(),
        bus::run_method, g_variant_new("(ss)", name.c_str(), text.c_str()), G_VARIANT_TYPE("(s)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, call_timeout_ms, nullptr, &raw));
    const ErrorPtr error(raw);
    if (!reply) {
      if (g_dbus_error_is_remote_error(error.get()) != FALSE) {
        const std::unique_ptr<gchar, decltype(&g_free)> remote(g_dbus_error_get_remote_error(error.get()), &g_free);
        const std::string_view remote_name(remote.get());
        if (remote_name == "org.freedesktop.DBus.Error.ServiceUnknown" ||
            remote_name == "org.freedesktop.DBus.Error.NameHasNoOwner")
          return std::nullopt;
        if (remote_name == "org.freedesktop.DBus.Error.UnknownObject" ||
            remote_name == "org.freedesktop.DBus.Error.UnknownInterface" ||
            remote_name == "org.freedesktop.DBus.Error.UnknownMethod")
          return Result<nlohmann::ordered_json>(Failure{"the running Tarnly takes no commands (an older version?)"});
        g_dbus_error_strip_remote_error(error.get());
      }
      return Result<nlohmann::ordered_json>(Failure{error ? error->message : "the call failed"});
    }
    const gchar* answer = nullptr;
    g_variant_get(reply.get(), "(&s)", &answer);
    return read_answer(answer);
  }

  Result<Done> start() override {
    if (!bus_) return Failure{"there is no session bus to start Tarnly on"};
    std::error_code failed;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", failed);
    if (failed) return Failure{"cannot find the program to start: " + failed.message()};

    // The signal reaches this context only: it is iterated here and nowhere else.
    const std::unique_ptr<GMainContext, ContextUnref> context(g_main_context_new());
    g_main_context_push_thread_default(context.get());
    StartWatch watch;
    const guint subscription = g_dbus_connection_signal_subscribe(
        bus_.get(), "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus",
        identifier_.c_str(), G_DBUS_SIGNAL_FLAGS_NONE, name_owner_changed, &watch, nullptr);
    // Subscribed first, then asked: an owner that came in between is not missed.
    Result<Done> outcome = wait_for_start(self, context.get(), watch);
    g_dbus_connection_signal_unsubscribe(bus_.get(), subscription);
    g_main_context_pop_thread_default(context.get());
    return outcome;
  }

 private:
  // A question to the bus daemon about a connection; nullptr when it has no answer.
  VariantPtr ask_daemon(const char* method, const std::string& about, const GVariantType* answer) {
    return VariantPtr(g_dbus_connection_call_sync(bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", method, g_variant_new("(s)", about.c_str()),
                                                  answer, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr));
  }

  // The unique name of the connection that holds the app's name, or nullopt when none does.
  std::optional<std::string> name_owner() {
    const VariantPtr reply = ask_daemon("GetNameOwner", identifier_, G_VARIANT_TYPE("(s)"));
    if (!reply) return std::nullopt;
    const gchar* owner = nullptr;
    g_variant_get(reply.get(), "(&s)", &owner);
    return std::string(owner);
  }

  // The holder of the name must be this user's process of this very program; anything
  // else (another user's, a sandboxed or any other program that took the name) would be
  // handed every command and could answer anything. The refusal says who holds it.
  Result<Done> check_owner(const std::string& owner) {
    const VariantPtr user = ask_daemon("GetConnectionUnixUser", owner, G_VARIANT_TYPE("(u)"));
    const VariantPtr process = ask_daemon("GetConnectionUnixProcessID", owner, G_VARIANT_TYPE("(u)"));
    guint32 uid = 0;
    guint32 pid = 0;
    if (user) g_variant_get(user.get(), "(u)", &uid);
    if (process) g_variant_get(process.get(), "(u)", &pid);
    const std::string executable = pid != 0 ? executable_of("/proc/" + std::to_string(pid) + "/exe") : std::string();
    const bool ours =
        user && process && uid == ::getuid() && !executable.empty() && executable == executable_of("/proc/self/exe");
    if (ours) return Done{};
    // Another user's app: the app itself would refuse the same way.
    if (user && uid != ::getuid()) return Failure{"only the user who runs the app may send it commands"};
    std::string holder = pid != 0 ? "process " + std::to_string(pid) : "a connection (" + owner + ")";
    if (!executable.empty()) holder += " (" + executable + ")";
    if (user) holder += " of uid " + std::to_string(uid);
    return Failure{"the name " + identifier_ + " is held by " + holder + ", which is not Tarnly; nothing was sent"};
  }

  bool has_owner() {
    const VariantPtr reply(g_dbus_connection_call_sync(bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                       "org.freedesktop.DBus", "NameHasOwner",
                                                       g_variant_new("(s)", identifier_.c_str()), G_VARIANT_TYPE("(b)"),
                                                       G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr));
    gboolean owned = FALSE;
    if (reply) g_variant_get(reply.get(), "(b)", &owned);
    return owned != FALSE;
  }

  Result<Done> wait_for_start(const std::filesystem::path& self, GMainContext* context, StartWatch& watch) {
    if (has_owner()) return Done{};
    std::string program = self.string();
    std::string tray = "--tray";
    gchar* argv[] = {program.data(), tray.data(), nullptr};
    GPid child = 0;
    GError* raw = nullptr;
    const auto flags = static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL |
                                                G_SPAWN_STDERR_TO_DEV_NULL | G_SPAWN_STDIN_FROM_DEV_NULL);
    if (g_spawn_async(nullptr, argv, nullptr, flags, new_session, nullptr, &child, &raw) == FALSE) {
      const ErrorPtr error(raw);
      return Failure{"Tarnly cannot be started: " + std::string(error->message)};
    }
    const std::unique_ptr<GSource, SourceDestroy> ended(g_child_watch_source_new(child));
    // A child watch calls a GChildWatchFunc through the GSourceFunc slot (GLib's own idiom).
    g_source_set_callback(ended.get(), reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(&child_ended)),
                          &watch, nullptr);
    g_source_attach(ended.get(), context);
    const std::unique_ptr<GSource, SourceDestroy> deadline(g_timeout_source_new_seconds(start_timeout_s));
    g_source_set_callback(deadline.get(), start_timed_out, &watch, nullptr);
    g_source_attach(deadline.get(), context);
    while (!watch.owned && !watch.child_ended && !watch.timed_out) g_main_context_iteration(context, TRUE);
    // A launch that lost to another one at the same moment hands over and ends: that
    // other instance is the one that runs.
    if (watch.owned || has_owner()) return Done{};
    if (watch.child_ended)
      return Failure{"Tarnly ended before it took commands (exit status " +
                     std::to_string(WIFEXITED(watch.child_status) ? WEXITSTATUS(watch.child_status) : -1) + ")"};
    return Failure{"Tarnly did not start within " + std::to_string(start_timeout_s) + " seconds"};
  }

  std::string identifier_;
  std::unique_ptr<GDBusConnection, ObjectUnref> bus_;
};

}  // namespace

std::unique_ptr<Channel> open_channel() { return std::make_unique<BusChannel>(); }

}  // namespace tarnly::cli
