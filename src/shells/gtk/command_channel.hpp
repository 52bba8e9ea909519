#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/calls.hpp"
#include "shells/gtk/gobject.hpp"

namespace tarnly::shell {

// Whether a caller running as `caller` (nullopt: the bus would not say) may use the
// channel of an app run by `self`: only the same user, never on a guess.
bool same_user(std::optional<std::uint32_t> caller, std::uint32_t self);

// The command line's way into the running app (`tarnly list`, `tarnly hide …`): the
// interface of cli/bus_names.hpp on the app's session-bus connection, the one that owns
// the single-instance name. Each call runs one command of the app's table exactly as the
// page's do; a caller that is not the user running the app is refused before anything
// is read. Calls that arrive before open() wait for it, so none runs before the app core
// has started (and its undo journal with it). Event-loop thread only.
class CommandChannel {
 public:
  using Run = std::function<void(const std::string& command, const nlohmann::json& args, host::Reply reply)>;

  // Registers the interface on `bus`; throws std::runtime_error when it cannot.
  CommandChannel(GDBusConnection* bus, Run run);
  CommandChannel(const CommandChannel&) = delete;
  CommandChannel& operator=(const CommandChannel&) = delete;
  // Unregisters; calls still waiting are refused.
  ~CommandChannel();

  // From now on calls run, the waiting ones first.
  void open();

  // One call's invocation, answered exactly once: by answer(), or refused when the last
  // holder lets go without answering.
  class Call;

 private:
  struct Waiting {
    std::shared_ptr<Call> call;
    std::string command;
    nlohmann::json args;
  };

  static void on_method_call(GDBusConnection* bus, const gchar* sender, const gchar* object_path,
                             const gchar* interface_name, const gchar* method_name, GVariant* parameters,
                             GDBusMethodInvocation* invocation, gpointer self);
  void take(const gchar* sender, GVariant* parameters, GDBusMethodInvocation* invocation);
  void start(Waiting waiting);

  GObjectPtr<GDBusConnection> bus_;
  Run run_;
  guint registration_ = 0;
  bool open_ = false;
  std::vector<Waiting> waiting_;
};

}  // namespace tarnly::shell
