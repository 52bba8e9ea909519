#include "host/hotkey_service.hpp"

#include <exception>
#include <optional>
#include <utility>

namespace tarnly::host {
namespace {

// What a registration's action names, and the window command that does it.
struct ActionKind {
  std::string_view action;
  std::string_view scope;
  std::string_view command;
  const char* target;  // the command's argument that takes the target
};

constexpr std::array<ActionKind, 4> action_kinds{{
    {"hide", "window", "hide_window", "id"},
    {"show", "window", "restore_hidden_window", "id"},
    {"hide", "program", "hide_program_windows", "programPath"},
    {"show", "program", "show_program_windows", "programPath"},
}};

// The action, and the command of the same name, that gives every click-through window its
// clicks back: the way back to windows the mouse cannot reach.
constexpr std::string_view clear_click_through = "clear_click_through";

const char* state_text(KeyState state) { return state == KeyState::pressed ? "Pressed" : "Released"; }

}  // namespace

const std::array<Operation<HotkeyService>, 2> HotkeyService::operations{{
    {"shell:global_shortcut.register", "shortcut:text action:shortcut_action? scope:text? target:text?", "null",
     [](HotkeyService& service, const Arguments& in, Reply reply) { service.change(true, in, std::move(reply)); }},
    {"shell:global_shortcut.unregister", "shortcut:text", "null",
     [](HotkeyService& service, const Arguments& in, Reply reply) { service.change(false, in, std::move(reply)); }},
}};

HotkeyService::HotkeyService(EventSink events, HotkeyCommands commands)
    : events_(std::move(events)),
      commands_(std::move(commands)),
      unavailable_{"Global hotkeys are unavailable: the application has not started."} {}

HotkeyService::~HotkeyService() { shut_down(); }

void HotkeyService::attach(std::unique_ptr<KeyGrabs> grabs) { grabs_ = std::move(grabs); }

void HotkeyService::unavailable(Failure why) {
  grabs_.reset();
  unavailable_ = std::move(why);
}

void HotkeyService::change(bool register_it, const Arguments& in, Reply reply) {
  const auto shortcut = in.text("shortcut");
  if (!shortcut) return reply(shortcut.failure());

  // The action is optional (absent or null): without one a press only reaches the page.
  std::optional<Action> action;
  if (register_it && in.has("action")) {
    const auto kind = in.text("action");
    if (!kind) return reply(kind.failure());
    if (*kind == clear_click_through) {
      // Every window at once: neither scope nor target.
      action = Action{clear_click_through, nlohmann::json::object()};
    } else {
      const auto scope = in.text("scope");
      if (!scope) return reply(scope.failure());
      const auto target = in.text("target");
      if (!target) return reply(target.failure());
      if (target->empty()) return reply(in.wrong("target", "expected a window id or a program path, got nothing"));
      for (const auto& entry : action_kinds)
        if (entry.action == *kind && entry.scope == *scope)
          action = Action{entry.command, nlohmann::json{{entry.target, *target}}};
      if (!action)
        return reply(in.refuse("expected action \"hide\" or \"show\" and scope \"window\" or \"program\", got \"" +
                               *kind + "\" and \"" + *scope + "\""));
    }
  }

  if (!grabs_) return reply(unavailable_);
  const auto changed =
      register_it ? grabs_->register_accelerator(*shortcut) : grabs_->unregister_accelerator(*shortcut);
  if (!changed) return reply(changed.failure());
  // Registering again replaces the action, so a page that comes back re-binds its presses.
  if (action) {
    actions_.insert_or_assign(*shortcut, std::move(*action));
  } else {
    actions_.erase(*shortcut);
  }
  reply(nullptr);
}

void HotkeyService::key(const std::string& accelerator, KeyState state) {
  const auto found = actions_.find(accelerator);
  if (found == actions_.end()) {
    events_("global-shortcut", {{"shortcut", accelerator}, {"state", state_text(state)}});
    return;
  }
  // The press runs its command on the commands' worker (same order, locks and journal as
  // the page's commands); its event follows the outcome. A release takes the same way
  // so that the page sees the two in order.
  std::optional<Action> action;
  if (state == KeyState::pressed) action = found->second;
  (void)commands_.worker.run(
      [run = commands_.run, accelerator, state, action = std::move(action)] {
        nlohmann::json payload{{"shortcut", accelerator}, {"state", state_text(state)}};
        if (action) {
          payload["ran"] = true;
          Answer answer = [&]() -> Answer {
            try {
              return run(action->command, action->args);
            } catch (const std::exception& error) {
              return Failure{"command " + std::string(action->command) + " failed: " + error.what()};
            }
          }();
          if (!answer) payload["error"] = answer.text();
        }
        return payload;
      },
      [this](const nlohmann::json& payload) { events_("global-shortcut", payload); });
}

void HotkeyService::shut_down() {
  grabs_.reset();
  actions_.clear();
}

}  // namespace tarnly::host
