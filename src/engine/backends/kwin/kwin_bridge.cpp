/*
 * Drives a script inside KWin over a private session-bus connection. KWin's script cannot be
 * called, so it polls: it calls Next with the answers to its last commands, and that call is held
 * open until there are new commands or the idle time is over. Callers on other threads queue a
 * command with an id and sleep until the answer with that id arrives, while a loop thread does the
 * talking with the script. Start-up goes connect, export the object, run the loop, write the
 * script, load it, wait for its first poll; stop() takes this down again.
 */
#include "engine/backends/kwin/kwin_bridge.hpp"

#include <gio/gio.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/durable_file.hpp"
#include "common/glib_handles.hpp"
#include "engine/backends/kwin/bridge_script.hpp"

namespace tarnly::engine::kwin {
namespace {

using nlohmann::json;

constexpr std::string_view kwin_service = "org.kde.KWin";
constexpr std::string_view bridge_path = "/com/plover/tarnly/KWinBridge";
constexpr std::string_view bridge_interface = "com.plover.tarnly.KWinBridge";

// Both methods carry JSON as a string. Next takes an array of answers and returns an array of
// commands; Event takes one object and returns nothing.
constexpr const char* bridge_xml =
    "<node><interface name='com.plover.tarnly.KWinBridge'>"
    "<method name='Next'><arg type='s' direction='in'/><arg type='s' direction='out'/></method>"
    "<method name='Event'><arg type='s' direction='in'/></method>"
    "</interface></node>";

using glib::ConnectionPtr;
using glib::ContextPtr;
using glib::ErrorPtr;
using glib::InvocationPtr;
using glib::LoopPtr;
using glib::NodePtr;
using glib::SourcePtr;
using glib::VariantPtr;

std::string error_text(const ErrorPtr& error) { return error ? error->message : "unknown error"; }

// A plain call on the bus, waited for; the reply or why there is none.
VariantPtr call_sync(GDBusConnection* connection, std::string_view service, const std::string& path,
                     std::string_view interface, std::string_view method, GVariant* parameters, const char* reply_type,
                     std::string* failure) {
  // A null reply_type accepts whatever comes back; with one given, GLib turns a reply of another
  // type into an error, so callers can unpack without a check. `failure` may be null and is
  // written only when there is no reply.
  GError* raw = nullptr;
  VariantPtr reply(g_dbus_connection_call_sync(connection, std::string(service).c_str(), path.c_str(),
                                               std::string(interface).c_str(), std::string(method).c_str(), parameters,
                                               reply_type != nullptr ? G_VARIANT_TYPE(reply_type) : nullptr,
                                               G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &raw));
  const ErrorPtr error(raw);
  if (!reply && failure != nullptr) *failure = error_text(error);
  return reply;
}

// The search goes on behind the inserted value, so a value that contains the mark is not replaced
// again. With "12" for "%A%", "x%A%y%A%" first becomes "x12y%A%", and the search resumes at index
// 3. `mark` must not be empty, or the loop would not end.
std::string replace_all(std::string text, std::string_view mark, std::string_view value) {
  for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size()))
    text.replace(at, mark.size(), value);
  return text;
}

}  // namespace

// What the public class hands its calls to. Three kinds of fields live here: those settled by
// start() before the constructor returns, those under mutex_, and those that only the loop thread
// touches. GLib callbacks keep a plain pointer to this object, so it cannot be copied and stop()
// has to end them before it goes.
struct KwinBridge::State {
  explicit State(KwinBridge::Options options) : options_(std::move(options)) {}
  ~State() { stop(); }
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  // Connects, loads the script and waits for its first call; on failure, failure_ says why.
  void start() {
    // An empty address means that session_address() has already filled failure_.
    const std::string address = session_address();
    if (address.empty()) return;
    context_.reset(g_main_context_new());
    loop_.reset(g_main_loop_new(context_.get(), FALSE));
    // Our own connection: its unique name is what the script watches, and it closes
    // with this backend (or with the process).
    g_main_context_push_thread_default(context_.get());
    GError* raw = nullptr;
    connection_.reset(g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &raw));
    ErrorPtr error(raw);
    if (connection_) {
      // With this set, GLib would end the whole process when the bus drops the connection.
      g_dbus_connection_set_exit_on_close(connection_.get(), FALSE);
      node_.reset(g_dbus_node_info_new_for_xml(bridge_xml, nullptr));
      static const GDBusInterfaceVTable vtable{&State::on_method, nullptr, nullptr, {}};
      raw = nullptr;
      // GLib delivers method calls to the context that is the thread's default at registration, so
      // this has to stand between the push and the pop; otherwise handle() would not run on the
      // loop thread.
      registration_ = g_dbus_connection_register_object(connection_.get(), std::string(bridge_path).c_str(),
                                                        node_->interfaces[0], &vtable, this, nullptr, &raw);
      error.reset(raw);
    }
    // Pushing a context also acquires it, so this thread must give it up before the loop thread
    // can take it.
    g_main_context_pop_thread_default(context_.get());
    if (!connection_ || registration_ == 0) {
      failure_ = "The session bus could not be reached for KWin: " + error_text(error);
      return;
    }
    // The loop has to run before the script is loaded, since the script's first poll is handled
    // there.
    thread_ = std::thread([this] {
      g_main_context_push_thread_default(context_.get());
      g_main_loop_run(loop_.get());
      g_main_context_pop_thread_default(context_.get());
    });

    std::string why;
    // Messages carry the sender's unique name, not "org.kde.KWin", so the owner is looked up once
    // and kept for handle() to compare with.
    const VariantPtr owner =
        call_sync(connection_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                  "GetNameOwner", g_variant_new("(s)", std::string(kwin_service).c_str()), "(s)", &why);
    if (!owner) {
      failure_ = "KWin is not running on this session's bus (" + why + ").";
      return;
    }
    {
      const gchar* name = nullptr;
      g_variant_get(owner.get(), "(&s)", &name);
      // `name` points into `owner` and is copied. The lock is needed because the loop thread
      // already runs; until this is set, handle() turns every sender away.
      const std::lock_guard lock(mutex_);
      kwin_owner_ = name;
    }
    if (!write_script()) return;
    load_script();
    if (!failure_.empty()) return;

    {
      std::unique_lock lock(mutex_);
      // Woken by the first Next, which sets ready_, or by a "failed" event. Both may have happened
      // by then, so the failure is still looked at after the wait.
      if (!changed_.wait_for(lock, options_.answer_limit, [&] { return ready_ || !script_failure_.empty(); })) {
        failure_ = "KWin loaded the window script but it did not start.";
        return;
      }
      if (!script_failure_.empty()) {
        failure_ = "KWin stopped the window script: " + script_failure_;
        return;
      }
    }
    // Members the script needs on a window are only seen once there is one: asked now,
    // where the start's check could not look.
    const auto hello = answer({{"op", "hello"}});
    if (!hello || !hello->is_object()) {
      failure_ = "KWin's window script did not answer.";
      return;
    }
    // answer() was used above because call() would turn a thrown error into nullopt and lose the
    // text shown here.
    if (const auto thrown = hello->find("error"); thrown != hello->end()) {
      failure_ =
          "KWin stopped the window script: " + (thrown->is_string() ? thrown->get<std::string>() : thrown->dump());
      return;
    }
    if (const auto missing = hello->find("missing");
        missing != hello->end() && missing->is_array() && !missing->empty()) {
      // A list of "a" and "b" becomes "a, b"; an entry that is not a string is shown as its JSON.
      std::string names;
      for (const json& name : *missing)
        names += (names.empty() ? "" : ", ") + (name.is_string() ? name.get<std::string>() : name.dump());
      failure_ = "KWin's scripting has no " + names + ": this KWin is not one the tool can drive.";
    }
  }

  // Copes with whatever point start() got to, since each step checks that its part exists. The
  // order matters: release the waiting callers, unload the script while the connection is open,
  // end the loop thread, and only then take away the object and the connection it used.
  void stop() {
    if (script_loaded_) {
      // Nothing may wait on a call the script will never answer.
      {
        const std::lock_guard lock(mutex_);
        gone_ = true;
        changed_.notify_all();
      }
      call_sync(connection_.get(), kwin_service, "/Scripting", "org.kde.kwin.Scripting", "unloadScript",
                g_variant_new("(s)", plugin_name_.c_str()), "(b)", nullptr);
      script_loaded_ = false;
    }
    if (thread_.joinable()) {
      // The held poll is answered on the loop thread before it ends.
      g_main_context_invoke(
          context_.get(),
          [](gpointer self) -> gboolean {
            // Runs on the loop thread, the only one that may touch held_. An empty command list
            // lets the script's pending call return.
            auto* bridge = static_cast<State*>(self);
            bridge->answer_held("[]");
            g_main_loop_quit(bridge->loop_.get());
            return G_SOURCE_REMOVE;
          },
          this);
      // After this no handler is running, so the rest can be taken down without a lock.
      thread_.join();
    }
    if (registration_ != 0) {
      g_dbus_connection_unregister_object(connection_.get(), registration_);
      registration_ = 0;
    }
    // Closed explicitly, so that the connection ends even if something else still holds a
    // reference to it.
    if (connection_) g_dbus_connection_close_sync(connection_.get(), nullptr, nullptr);
    connection_.reset();
  }

  // Asks for the address only, because g_bus_get_sync would give the connection shared by the
  // whole process. Returns an empty string with failure_ set when there is none.
  std::string session_address() {
    GError* raw = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
    const ErrorPtr error(raw);
    if (address == nullptr) {
      failure_ = "There is no session bus to reach KWin by: " + error_text(error);
      return {};
    }
    std::string text(address);
    g_free(address);
    return text;
  }

  bool write_script() {
    // ":1.42" gives "com.plover.tarnly-1_42".
    plugin_name_ = options_.plugin_name + "-";
    // A unique name belongs to one connection at a time, so two backends running side by side load
    // their scripts under different names. substr(1) drops the leading colon.
    for (const char c : std::string_view(g_dbus_connection_get_unique_name(connection_.get())).substr(1))
      plugin_name_ += c == '.' ? '_' : c;
    // The base lies between 1 and 1048575: the remainder by 1048575 is 0 to 1048574 and one is
    // added, so zero never comes out.
    std::random_device random;
    // Numbers of this run differ from those any earlier run gave (and the undo journal
    // may still hold), so an old number never names a window of this run.
    const auto base = 1 + random() % ((1u << 20) - 1);
    std::string script(options_.script_text.empty() ? bridge_script_text : options_.script_text);
    // The unique name is filled in because this connection requests no other name.
    script = replace_all(std::move(script), "%SERVICE%", g_dbus_connection_get_unique_name(connection_.get()));
    script = replace_all(std::move(script), "%PATH%", bridge_path);
    script = replace_all(std::move(script), "%INTERFACE%", bridge_interface);
    script = replace_all(std::move(script), "%BASE%", std::to_string(base));
    script = replace_all(std::move(script), "%PLUGIN%", plugin_name_);
    // KWin runs this file as code of the compositor: it is written only into a folder
    // that nobody else can write to, and never through a link.
    const auto folder = make_private_folder(options_.script_file.parent_path());
    if (!folder.ok()) {
      failure_ = "The window script for KWin has no safe place in " + options_.script_file.parent_path().string() +
                 ": " + folder.text() + ".";
      return false;
    }
    const auto written = write_file_atomically(options_.script_file, script);
    if (!written.ok()) {
      failure_ = "The window script for KWin could not be written to " + options_.script_file.string() + ": " +
                 written.text() + ".";
      return false;
    }
    return true;
  }

  // Reports only through failure_, which start() checks right after. A script that was loaded but
  // could not be run leaves script_loaded_ set, so stop() still unloads it.
  void load_script() {
    std::string why;
    const VariantPtr loaded =
        call_sync(connection_.get(), kwin_service, "/Scripting", "org.kde.kwin.Scripting", "loadScript",
                  g_variant_new("(ss)", options_.script_file.c_str(), plugin_name_.c_str()), "(i)", &why);
    if (!loaded) {
      failure_ = "KWin refused to load the window script: " + why;
      return;
    }
    gint32 id = -1;
    g_variant_get(loaded.get(), "(i)", &id);
    // KWin can also answer without an error and still refuse, with a negative number.
    if (id < 0) {
      failure_ = "KWin refused to load the window script.";
      return;
    }
    script_loaded_ = true;
    // KWin numbers a script by how many are loaded, so after an unload the number (and
    // its object) may be another script's: `start` runs every loaded script that is not
    // running yet, ours included.
    if (call_sync(connection_.get(), kwin_service, "/Scripting", "org.kde.kwin.Scripting", "start", nullptr, nullptr,
                  &why))
      return;
    // KWin 5 names script objects /N, KWin 6 /Scripting/ScriptN.
    for (const std::string& path : {"/Scripting/Script" + std::to_string(id), "/" + std::to_string(id)}) {
      // With id 3 this tries "/Scripting/Script3" and then "/3", and ends at the first that runs;
      // `why` keeps the last error.
      if (call_sync(connection_.get(), kwin_service, path, "org.kde.kwin.Script", "run", nullptr, nullptr, &why))
        return;
    }
    failure_ = "KWin did not run the window script: " + why;
  }

  // ---- the loop thread ----

  static void on_method(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
    static_cast<State*>(self)->handle(sender, method, parameters, invocation);
  }

  // Runs on the loop thread. An Event is answered at once and then acted on; a Next hands in
  // answers and is itself kept unanswered in held_.
  void handle(const gchar* sender, std::string_view method, GVariant* parameters, GDBusMethodInvocation* invocation) {
    {
      const std::lock_guard lock(mutex_);
      // Our interface is for KWin's script alone.
      if (sender == nullptr || kwin_owner_ != sender) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.AccessDenied",
                                                   "Only KWin may call this interface.");
        return;
      }
    }
    const gchar* argument = nullptr;
    // GLib has already checked the arguments against bridge_xml, so there is exactly one string
    // here.
    g_variant_get(parameters, "(&s)", &argument);
    // Parsing without exceptions gives a discarded value for bad text. It is neither object nor
    // array, so its content is ignored, yet such a Next still counts as a poll.
    json payload = json::parse(argument, nullptr, false);
    if (method == "Event") {
      // Comes after the parse, because this gives up the invocation, and `argument` points into
      // its parameters.
      g_dbus_method_invocation_return_value(invocation, nullptr);
      if (payload.is_object() && payload.contains("key") && payload["key"].is_string()) {
        const std::lock_guard lock(mutex_);
        // The handler runs on the loop thread with mutex_ held. It must not send a command to the
        // bridge from here: answer() needs both that lock and a free loop thread.
        if (shortcut_pressed_) shortcut_pressed_(payload["key"].get<std::string>());
        return;
      }
      if (payload.is_object() && payload.contains("failed") && payload["failed"].is_string()) {
        const std::lock_guard lock(mutex_);
        // Wakes start(), which turns this into failure_.
        script_failure_ = payload["failed"].get<std::string>();
        changed_.notify_all();
        return;
      }
      if (payload.is_object() && payload.contains("added") && payload["added"].is_number_unsigned()) {
        const std::lock_guard lock(mutex_);
        // Called under mutex_ as well, so the handler should only hand the number on, as
        // KwinBackend does with its queue.
        if (window_added_) window_added_(payload["added"].get<std::uint64_t>());
      }
      return;
    }
    // Next: the answers to the last commands, and the wait for the next ones.
    {
      const std::lock_guard lock(mutex_);
      if (payload.is_array()) {
        for (auto& answer : payload) {
          if (answer.is_object() && answer.contains("id") && answer["id"].is_number_unsigned())
            answers_[answer["id"].get<std::uint64_t>()] = std::move(answer["r"]);
        }
      }
      // The first poll proves that the script runs; from here on answer() accepts commands.
      ready_ = true;
    }
    changed_.notify_all();
    // At most one poll is held. An older one still open is sent off with an empty list, which also
    // removes its timer.
    answer_held("[]");
    held_.reset(invocation);
    // Commands queued while no poll was held leave at once on this one.
    flush();
    // Still held means that nothing was queued. The timer answers with an empty list after the
    // idle time, so that in a quiet spell the script's call does not stay open without end.
    if (held_) {
      idle_.reset(g_timeout_source_new(static_cast<guint>(options_.idle_answer.count())));
      g_source_set_callback(
          idle_.get(),
          [](gpointer self) -> gboolean {
            static_cast<State*>(self)->answer_held("[]");
            return G_SOURCE_REMOVE;
          },
          this, nullptr);
      // Attached to the loop's context, so the timer fires on the thread that owns held_ and
      // idle_.
      g_source_attach(idle_.get(), context_.get());
    }
  }

  // Sends the queued commands on the held poll, if both are there.
  void flush() {
    std::string commands;
    {
      const std::lock_guard lock(mutex_);
      // Without a held poll the commands stay queued, and the next Next picks them up.
      if (!held_ || queue_.empty()) return;
      // Everything queued goes out as one array: a single list command with id 7 is sent as
      // [{"id":7,"op":"list"}].
      commands = json(queue_).dump();
      queue_.clear();
    }
    // The lock is released first, as answering needs only fields of the loop thread.
    answer_held(commands);
  }

  void answer_held(const std::string& commands) {
    // The timer belongs to the poll being answered; left running, it would cut the next one short.
    if (idle_) {
      g_source_destroy(idle_.get());
      idle_.reset();
    }
    if (!held_) return;
    // return_value takes over the invocation's reference.
    g_dbus_method_invocation_return_value(held_.release(), g_variant_new("(s)", commands.c_str()));
  }

  // ---- any thread ----

  // Runs one command in the script: its answer, an object with KWin's `error` text when
  // it threw, or nullopt when it did not answer.
  std::optional<json> answer(json command) {
    // Must not be called on the loop thread: g_main_context_invoke would run flush() right here,
    // which waits for the lock this function holds. From another thread, flush() gets the lock
    // once the wait below releases it.
    std::unique_lock lock(mutex_);
    // Before the first poll and after stop() has begun, nothing would answer, so the caller is not
    // made to wait.
    if (!ready_ || gone_) return std::nullopt;
    // Counted under the lock, so two callers never share an id.
    const std::uint64_t id = ++last_id_;
    command["id"] = id;
    queue_.push_back(std::move(command));
    // held_ may only be touched on the loop thread, so flush() is sent there instead of being
    // called.
    g_main_context_invoke(
        context_.get(),
        [](gpointer self) -> gboolean {
          static_cast<State*>(self)->flush();
          return G_SOURCE_REMOVE;
        },
        this);
    // changed_ wakes every waiting caller, so each looks for its own id and sleeps on if the
    // answer was another's.
    const bool answered =
        changed_.wait_for(lock, options_.answer_limit, [&] { return answers_.contains(id) || gone_; });
    // An answer that arrived just before gone_ was set is still used.
    if (!answered || !answers_.contains(id)) return std::nullopt;
    json reply = std::move(answers_[id]);
    answers_.erase(id);
    return reply;
  }

  // Runs one command in the script; nullopt when it did not answer or threw.
  std::optional<json> call(json command) {
    auto reply = answer(std::move(command));
    // Only an object with `error` counts as thrown, so answers such as arrays, booleans and null
    // pass through.
    if (reply && reply->is_object() && reply->contains("error")) return std::nullopt;
    return reply;
  }

  bool done(json command) {
    const auto answer = call(std::move(command));
    // Needs a plain JSON true; null, another type or no answer gives false.
    return answer && answer->is_boolean() && answer->get<bool>();
  }

  KwinBridge::Options options_;
  std::string plugin_name_;
  // Empty when the bridge is usable. Written only during start(), which is over before the
  // constructor returns, so failure() reads it without a lock.
  std::string failure_;
  ContextPtr context_;
  LoopPtr loop_;
  ConnectionPtr connection_;
  NodePtr node_;
  // 0 means that no object is registered.
  guint registration_ = 0;
  std::thread thread_;
  // Whether KWin holds our script and stop() has to unload it.
  bool script_loaded_ = false;

  // Guards the fields from kwin_owner_ down to window_added_.
  std::mutex mutex_;
  // Signalled for a first poll, new answers, a reported failure and the stop; start() and answer()
  // both wait on it.
  std::condition_variable changed_;
  std::string kwin_owner_;
  bool ready_ = false;
  std::string script_failure_;  // what the script reported when its start failed
  // Set by stop() and not cleared again.
  bool gone_ = false;
  std::uint64_t last_id_ = 0;
  std::vector<json> queue_;
  // Answers by command id, until the waiting caller takes its own out.
  std::unordered_map<std::uint64_t, json> answers_;
  std::function<void(const std::string&)> shortcut_pressed_;
  std::function<void(std::uint64_t)> window_added_;
  // Loop thread only.
  InvocationPtr held_;
  // The timer for the poll in held_; empty when no poll is waiting.
  SourcePtr idle_;
};

// Blocks until the script has answered or the start has failed. A failure does not throw; it shows
// in failure().
KwinBridge::KwinBridge(Options options) : state_(std::make_unique<State>(std::move(options))) { state_->start(); }

// Defined here, where State is complete; destroying it runs stop().
KwinBridge::~KwinBridge() = default;

std::string KwinBridge::failure() const { return state_->failure_; }

std::optional<json> KwinBridge::call(json command) { return state_->call(std::move(command)); }

bool KwinBridge::done(json command) { return state_->done(std::move(command)); }

bool KwinBridge::bind_shortcut(const std::string& name, const std::string& title, const std::string& keys) {
  return done({{"op", "bind"}, {"name", name}, {"title", title}, {"keys", keys}});
}

bool KwinBridge::unbind_shortcut(const std::string& name) { return done({{"op", "unbind"}, {"name", name}}); }

void KwinBridge::on_shortcut(std::function<void(const std::string& name)> pressed) {
  // The loop thread calls the handler under this lock, so once this returns the old handler is not
  // running any more. The same holds for on_window_added.
  const std::lock_guard lock(state_->mutex_);
  state_->shortcut_pressed_ = std::move(pressed);
}

void KwinBridge::on_window_added(std::function<void(std::uint64_t window)> added) {
  const std::lock_guard lock(state_->mutex_);
  state_->window_added_ = std::move(added);
}

std::string KwinBridge::plugin_name() const { return state_->plugin_name_; }

std::string KwinBridge::bus_name() const {
  return state_->connection_ ? g_dbus_connection_get_unique_name(state_->connection_.get()) : std::string();
}

bool KwinBridge::script_loaded(const std::string& plugin_name) {
  // Needs only the connection, so it also answers when the script itself could not be started.
  if (!state_->connection_) return false;
  const VariantPtr loaded = call_sync(state_->connection_.get(), kwin_service, "/Scripting", "org.kde.kwin.Scripting",
                                      "isScriptLoaded", g_variant_new("(s)", plugin_name.c_str()), "(b)", nullptr);
  gboolean is = FALSE;
  if (loaded) g_variant_get(loaded.get(), "(b)", &is);
  return is != FALSE;
}

// Asks the bus daemon over the process's shared connection, so no bridge has to be started to find
// out.
bool kwin_session() {
  GError* raw = nullptr;
  const ConnectionPtr bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
  const ErrorPtr error(raw);
  if (!bus) return false;
  const VariantPtr owned =
      call_sync(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                g_variant_new("(s)", std::string(kwin_service).c_str()), "(b)", nullptr);
  gboolean has = FALSE;
  if (owned) g_variant_get(owned.get(), "(b)", &has);
  return has != FALSE;
}

std::filesystem::path script_folder() {
  const char* state = std::getenv("XDG_STATE_HOME");
  const char* home = std::getenv("HOME");
  // Only absolute paths are taken; an unset, empty or relative value falls through to the next
  // choice. With HOME=/home/user and no XDG_STATE_HOME the result is
  // /home/user/.local/state/com.plover.tarnly.
  std::filesystem::path folder = state != nullptr && *state == '/' ? std::filesystem::path(state)
                                 : home != nullptr && *home == '/' ? std::filesystem::path(home) / ".local" / "state"
                                                                   : std::filesystem::temp_directory_path();
  return folder / "com.plover.tarnly";
}

}  // namespace tarnly::engine::kwin
