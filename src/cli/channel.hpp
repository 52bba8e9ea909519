#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.hpp"

namespace tarnly::cli {

// The command line's way to the running app, one per platform (the session bus on
// Linux, a named pipe on Windows). The app answers each call from its command table.
class Channel {
 public:
  Channel() = default;
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;
  virtual ~Channel() = default;

  // The app's answer to one command: its value, or the sentence it refused with (or the
  // channel's own reason when the call could not be made). nullopt: no app is running.
  virtual std::optional<Result<nlohmann::ordered_json>> call(std::string_view command, const nlohmann::json& args) = 0;
  // Starts the app in the tray and returns once it takes calls, or says why it did not.
  virtual Result<Done> start() = 0;
};

// The app's answer as both channels carry it, `{"ok": true, "value": …}` or
// `{"ok": false, "error": "<sentence>", "code": "<code>"}`, read into the value or the
// failure.
Result<nlohmann::ordered_json> read_answer(std::string_view reply);

// The channel of this platform.
std::unique_ptr<Channel> open_channel();

}  // namespace tarnly::cli
