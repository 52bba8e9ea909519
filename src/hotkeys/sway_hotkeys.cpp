/*
 * Turns accelerator texts into sway key bindings over IPC and reports their presses and releases
 * to a handler. open() connects twice and subscribes one connection to binding events, so the
 * replies to commands stay apart from the events that dispatch() reads. Registering adds a pair of
 * bindings whose command is a `nop` with a token. Sway sends that command back in its event, and
 * dispatch() finds the hotkey by comparing it with the tokens of the `registered` entries.
 */
#include "hotkeys/sway_hotkeys.hpp"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <utility>

#include "engine/backends/sway/sway_ipc.hpp"

namespace tarnly::hotkeys {

using engine::sway::IpcConnection;
using engine::sway::MessageType;

struct SwayHotkeys::State {
  HotkeyHandler handler;
  IpcConnection commands;
  IpcConnection events;
  // The command text of each binding names this process, so two instances on one
  // sway (or a binding left by a killed one) never answer each other.
  std::string token_prefix;
  // Holds at most one entry per text. The combination is kept so that unbinding names exactly what
  // was bound.
  std::vector<std::pair<std::string, std::string>> registered;  // accelerator, combination

  // For "Ctrl+H" in process 4242 the press token is "tarnly-4242 press Ctrl+H". bind() sends it
  // and dispatch() rebuilds it for the comparison, so both must take it from here.
  [[nodiscard]] std::string token(std::string_view accelerator, bool release) const {
    return token_prefix + (release ? "release " : "press ") + std::string(accelerator);
  }
  [[nodiscard]] std::string bind(std::string_view accelerator, const std::string& combination, bool release) const {
    return std::string("bindsym ") + (release ? "--release " : "") + combination + " nop " +
           token(accelerator, release);
  }
  // Needs the same --release flag as the binding it removes, since sway keeps press and release
  // bindings of one combination apart.
  [[nodiscard]] static std::string unbind(const std::string& combination, bool release) {
    return std::string("unbindsym ") + (release ? "--release " : "") + combination;
  }
};

// Ctrl and Alt with the key name "H" give "Ctrl+Mod1+h"; "F5" has two characters and is not
// "Space", so it keeps its capital.
std::string sway_combination(const Accelerator& accelerator) {
  std::string combination;
  if ((accelerator.modifiers & modifier_ctrl) != 0) combination += "Ctrl+";
  if ((accelerator.modifiers & modifier_alt) != 0) combination += "Mod1+";
  if ((accelerator.modifiers & modifier_shift) != 0) combination += "Shift+";
  std::string key = accelerator.key_name;
  // Letters and Space are keysym names in lower case; digits and F-keys as they are.
  if (key.size() == 1 || key == "Space")
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
  return combination + key;
}

Result<std::unique_ptr<SwayHotkeys>> SwayHotkeys::open(HotkeyHandler handler, const std::string& socket) {
  auto commands = IpcConnection::open(socket);
  if (!commands) return commands.failure();
  auto events = IpcConnection::open(socket);
  if (!events) return events.failure();
  const auto subscribed = events->request(MessageType::subscribe, R"(["binding"])");
  // Evaluated from left to right, so `success` is looked up only in an object that has it.
  if (!subscribed || !subscribed->is_object() || !subscribed->contains("success") || (*subscribed)["success"] != true)
    return Failure{"sway did not let this tool listen for its hotkeys."};
  auto state = std::make_unique<State>(State{.handler = std::move(handler),
                                             .commands = std::move(*commands),
                                             .events = std::move(*events),
                                             .token_prefix = "tarnly-" + std::to_string(::getpid()) + " "});
  return std::make_unique<SwayHotkeys>(std::move(state));
}

SwayHotkeys::SwayHotkeys(std::unique_ptr<State> state) : state_(std::move(state)) {}

// The connections are still open here, because state_ is destroyed after this body.
SwayHotkeys::~SwayHotkeys() {
  for (const auto& [accelerator, combination] : state_->registered) {
    (void)state_->commands.run(State::unbind(combination, false));
    (void)state_->commands.run(State::unbind(combination, true));
  }
}

int SwayHotkeys::event_fd() const { return state_->events.fd(); }

bool SwayHotkeys::dispatch() {
  const auto message = state_->events.receive();
  if (!message) return false;
  if (message->type != engine::sway::binding_event) return true;
  // With exceptions turned off, malformed JSON gives a discarded value, which fails the
  // is_object() test below and is skipped like a foreign event.
  const auto event = nlohmann::json::parse(message->payload, nullptr, false);
  if (!event.is_object() || !event.contains("binding") || !event["binding"].is_object()) return true;
  const auto& binding = event["binding"];
  const auto found = binding.find("command");
  if (found == binding.end() || !found->is_string()) return true;
  const std::string command = found->get<std::string>();
  // Sway reports the user's own bindings as well; only an exact match of the whole command counts.
  for (const auto& [accelerator, combination] : state_->registered) {
    for (const bool release : {false, true}) {
      if (command == "nop " + state_->token(accelerator, release)) {
        // A copy: the handler may unregister this very hotkey.
        const std::string text = accelerator;
        // The return right after this call matters: a handler that registers or unregisters
        // changes the vector this loop walks.
        state_->handler(text, release ? KeyState::released : KeyState::pressed);
        return true;
      }
    }
  }
  return true;
}

Result<Done> SwayHotkeys::register_accelerator(std::string_view text) {
  const auto parsed = parse_accelerator(text);
  if (!parsed) return parsed.failure();
  for (const auto& entry : state_->registered) {
    if (entry.first == text) return Done{};
  }
  const std::string combination = sway_combination(*parsed);
  if (!state_->commands.run(state_->bind(text, combination, false))) {
    return Failure{"sway refused the hotkey \"" + std::string(text) + "\"."};
  }
  // If the release half is refused, the press half is taken back, so a failed registration leaves
  // no entry.
  if (!state_->commands.run(state_->bind(text, combination, true))) {
    (void)state_->commands.run(State::unbind(combination, false));
    return Failure{"sway refused the hotkey \"" + std::string(text) + "\"."};
  }
  state_->registered.emplace_back(std::string(text), combination);
  return Done{};
}

Result<Done> SwayHotkeys::unregister_accelerator(std::string_view text) {
  const auto found = std::ranges::find_if(state_->registered, [&](const auto& entry) { return entry.first == text; });
  if (found == state_->registered.end()) return Failure{"The hotkey \"" + std::string(text) + "\" is not registered."};
  (void)state_->commands.run(State::unbind(found->second, false));
  (void)state_->commands.run(State::unbind(found->second, true));
  // Erased last, because the unbind commands read the combination from this entry.
  state_->registered.erase(found);
  return Done{};
}

}  // namespace tarnly::hotkeys
