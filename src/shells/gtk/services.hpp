#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/command_surface.hpp"

namespace tarnly::shell {

// Settles one page call. Event-loop thread only; call it exactly once.
using Reply = std::function<void(commands::Answer)>;

// Sends an event to the page's listeners. Event-loop thread only.
using EventSink = std::function<void(std::string_view event, const nlohmann::json& payload)>;

// One shell service behind the bridge (application info, window title, global
// hotkeys, updater). Each names the operations it answers; whether the page may
// call them is decided by the bridge alone, against the access rights.
class ShellService {
 public:
  ShellService() = default;
  ShellService(const ShellService&) = delete;
  ShellService& operator=(const ShellService&) = delete;
  virtual ~ShellService() = default;

  [[nodiscard]] virtual std::vector<std::string_view> operations() const = 0;
  // Event-loop thread. Settles `reply` exactly once, now or later.
  virtual void call(std::string_view operation, const nlohmann::json& args, Reply reply) = 0;
  // Exit work, on the event-loop thread, before the windows are restored.
  virtual void shut_down() {}
};

// Decodes one named string argument of a shell operation, or names what is wrong.
inline std::optional<std::string> string_argument(std::string_view operation, const nlohmann::json& args,
                                                  const char* name, std::string& error) {
  if (!args.is_object() || !args.contains(name)) {
    error = "invalid args `" + std::string(name) + "` for operation `" + std::string(operation) + "`: missing field `" +
            name + "`";
    return std::nullopt;
  }
  if (!args.at(name).is_string()) {
    error = "invalid args `" + std::string(name) + "` for operation `" + std::string(operation) +
            "`: expected a string, got " + std::string(args.at(name).type_name());
    return std::nullopt;
  }
  return args.at(name).get<std::string>();
}

}  // namespace tarnly::shell
