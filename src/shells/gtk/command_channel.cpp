/*
 * Serves the command line over D-Bus: one registered object takes a command name with its
 * arguments as JSON text and sends back the answer as text. A call is checked for its sender's
 * uid, then for size, nesting and valid JSON, and a refusal at any of these steps is replied to at
 * once. A call that passes is wrapped in a holder that owns its reply, then handed to the run
 * function, or queued until open() is called. Destroying the channel refuses whatever is still
 * queued.
 */
#include "shells/gtk/command_channel.hpp"

#include <unistd.h>

#include <stdexcept>
#include <utility>

#include "cli/bus_names.hpp"
#include "common/json_nesting.hpp"
#include "host/bridge_core.hpp"
#include "shell_config.hpp"

namespace tarnly::shell {
namespace {

constexpr const char* access_denied = "org.freedesktop.DBus.Error.AccessDenied";
constexpr const char* invalid_args = "org.freedesktop.DBus.Error.InvalidArgs";

struct NodeInfoUnref {
  void operator()(GDBusNodeInfo* info) const {
    if (info != nullptr) g_dbus_node_info_unref(info);
  }
};

// The uid the bus daemon knows for the connection `sender`.
std::optional<std::uint32_t> caller_uid(GDBusConnection* bus, const gchar* sender) {
  // Without a sender name there is nobody to ask the bus about, so the uid stays unknown.
  if (sender == nullptr) return std::nullopt;
  GErrorSlot error;
  // Synchronous: the bus daemon answers at once, and the call must not run before it did.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetConnectionUnixUser",
      g_variant_new("(s)", sender), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, error.out());
  // An error or the five-second timeout also leaves the uid unknown, which the caller check treats
  // as a refusal.
  if (reply == nullptr) return std::nullopt;
  guint32 uid = 0;
  g_variant_get(reply, "(u)", &uid);
  g_variant_unref(reply);
  return uid;
}

}  // namespace

// An unknown caller never matches, not even when `self` is 0: no value is not the same as uid 0.
bool same_user(std::optional<std::uint32_t> caller, std::uint32_t self) {
  return caller.has_value() && *caller == self;
}

// Owns the reply to one invocation, so that it is answered once: by answer(), or with an error
// when the last holder lets go.
class CommandChannel::Call {
 public:
  explicit Call(GDBusMethodInvocation* invocation) : invocation_(invocation) {}
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;
  ~Call() {
    if (invocation_ != nullptr)
      g_dbus_method_invocation_return_dbus_error(invocation_, "org.freedesktop.DBus.Error.Failed",
                                                 "the application is shutting down");
  }

  void answer(const host::Answer& answer) {
    if (invocation_ == nullptr) return;
    // Built while the invocation is still held: should this throw, the destructor can still reply.
    const std::string reply = host::BridgeCore::reply_text(answer);
    // The invocation is handed over with its answer.
    g_dbus_method_invocation_return_value(std::exchange(invocation_, nullptr), g_variant_new("(s)", reply.c_str()));
  }

 private:
  // Null once answered; a second answer() and the destructor then do nothing.
  GDBusMethodInvocation* invocation_;
};

CommandChannel::CommandChannel(GDBusConnection* bus, Run run) : bus_(ref_object(bus)), run_(std::move(run)) {
  const std::string identifier(config::identity.identifier);
  GErrorSlot error;
  const std::unique_ptr<GDBusNodeInfo, NodeInfoUnref> node(
      g_dbus_node_info_new_for_xml(cli::bus::introspection(identifier).c_str(), error.out()));
  if (!node) throw std::runtime_error("the command line's interface is malformed: " + error.message());
  static const GDBusInterfaceVTable vtable{
      .method_call = &CommandChannel::on_method_call, .get_property = nullptr, .set_property = nullptr, .padding = {}};
  // The registration keeps a bare `this`, so it must be removed before the channel goes. An id of
  // 0 means failure.
  registration_ = g_dbus_connection_register_object(bus_.get(), cli::bus::object_path(identifier).c_str(),
                                                    node->interfaces[0], &vtable, this, nullptr, error.out());
  if (registration_ == 0)
    throw std::runtime_error("the command line's interface cannot be registered: " + error.message());
}

CommandChannel::~CommandChannel() {
  if (registration_ != 0) g_dbus_connection_unregister_object(bus_.get(), registration_);
  // Each waiting call is refused as its holder goes.
  waiting_.clear();
}

void CommandChannel::open() {
  // Set before the queue is drained, and the queue is moved out first: a call arriving while one
  // of these runs starts directly instead of growing the vector under the loop. Queued calls start
  // in order of arrival.
  open_ = true;
  auto waiting = std::exchange(waiting_, {});
  for (Waiting& call : waiting) start(std::move(call));
}

void CommandChannel::on_method_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                                    const gchar* method_name, GVariant* parameters, GDBusMethodInvocation* invocation,
                                    gpointer self) {
  if (g_strcmp0(method_name, cli::bus::run_method) != 0) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                               "no such method");
    return;
  }
  static_cast<CommandChannel*>(self)->take(sender, parameters, invocation);
}

void CommandChannel::take(const gchar* sender, GVariant* parameters, GDBusMethodInvocation* invocation) {
  if (!same_user(caller_uid(bus_.get(), sender), static_cast<std::uint32_t>(::getuid()))) {
    g_dbus_method_invocation_return_dbus_error(invocation, access_denied,
                                               "only the user who runs the app may send it commands");
    return;
  }
  const gchar* command = nullptr;
  const gchar* arguments = nullptr;
  // `&s` borrows both strings from `parameters`, so they are not freed here and last only as long
  // as it does.
  g_variant_get(parameters, "(&s&s)", &command, &arguments);
  const std::string_view text(arguments);
  // The page's limits hold here too.
  if (text.size() > host::BridgeCore::max_message_bytes ||
      json_nesting_depth(text) > host::BridgeCore::max_message_depth) {
    g_dbus_method_invocation_return_dbus_error(invocation, invalid_args, "the arguments are too long or too deep");
    return;
  }
  // Empty text stands for no arguments and becomes JSON null. With exceptions off, malformed text
  // gives a discarded value, caught below.
  nlohmann::json args = text.empty() ? nlohmann::json() : nlohmann::json::parse(text, nullptr, false);
  if (args.is_discarded()) {
    g_dbus_method_invocation_return_dbus_error(invocation, invalid_args, "the arguments are not JSON");
    return;
  }
  // From here the holder owes the reply; the refusals above each used up the invocation
  // themselves.
  Waiting call{std::make_shared<Call>(invocation), command, std::move(args)};
  if (!open_) {
    waiting_.push_back(std::move(call));
    return;
  }
  start(std::move(call));
}

void CommandChannel::start(Waiting waiting) {
  // The callback holds only the call, not the channel, so an answer may come after the channel is
  // gone. If it is dropped unused, the caller gets the holder's error.
  run_(waiting.command, waiting.args, [call = std::move(waiting.call)](host::Answer answer) { call->answer(answer); });
}

}  // namespace tarnly::shell
