#include "host/hotkey_service.hpp"

#include <algorithm>
#include <exception>
#include <optional>
#include <utility>
#include <vector>

#include "common/durable_file.hpp"
#include "common/json_nesting.hpp"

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

// The actions on every window at once (no scope, no target), each run by the command of
// its name: every click-through window gets its clicks back (the way back to windows the
// mouse cannot reach); every recorded change is undone as at exit, the app running on.
constexpr std::array<std::string_view, 2> whole_desktop_actions{"clear_click_through", "restore_all"};

const char* state_text(KeyState state) { return state == KeyState::pressed ? "Pressed" : "Released"; }

// Far more than any set of hotkeys a user keeps; a larger file is no file of ours.
constexpr std::size_t kept_file_limit = std::size_t{256} * 1024;
// {"hotkeys": [{...}]}: the one shape the file has.
constexpr std::size_t kept_file_nesting = 3;
constexpr const char* register_operation = "shell:global_shortcut.register";

// A member's text, or empty when it is missing or no text (a file may hold anything).
template <class Json>
std::string text_of(const Json& object, const char* name) {
  const auto found = object.find(name);
  return found != object.end() && found->is_string() ? found->template get<std::string>() : std::string();
}

// Every window the commands know now: the open ones, then the hidden ones, as listed.
// Commands' worker.
nlohmann::ordered_json windows_now(const CommandRunner& run) {
  auto windows = nlohmann::ordered_json::array();
  for (const char* command : {"list_windows", "list_hidden_windows"}) {
    try {
      const Answer listed = run(command, nlohmann::json::object());
      if (!listed || !listed->is_array()) continue;
      for (const auto& window : *listed)
        if (window.is_object()) windows.push_back(window);
    } catch (const std::exception&) {
      // A listing that broke finds nothing; the page registers the binding again.
    }
  }
  return windows;
}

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
  nlohmann::json kept;  // what the file keeps of it; null for none
  if (register_it && in.has("action")) {
    const auto kind = in.text("action");
    if (!kind) return reply(kind.failure());
    if (const auto* whole = std::find(whole_desktop_actions.begin(), whole_desktop_actions.end(), *kind);
        whole != whole_desktop_actions.end()) {
      // Every window at once: neither scope nor target.
      action = Action{*whole, nlohmann::json::object()};
      kept = {{"shortcut", *shortcut}, {"action", *kind}};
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
      kept = {{"shortcut", *shortcut}, {"action", *kind}, {"scope", *scope}, {"target", *target}};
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
  keep(*shortcut, std::move(kept));
  reply(nullptr);
}

void HotkeyService::keep_in(std::filesystem::path file) { kept_file_ = std::move(file); }

void HotkeyService::keep(const std::string& shortcut, nlohmann::json registration) {
  if (kept_file_.empty()) return;
  if (registration.is_null()) {
    if (kept_.erase(shortcut) > 0) write_kept();
    return;
  }
  if (text_of(registration, "scope") != "window") {
    kept_.insert_or_assign(shortcut, std::move(registration));
    return write_kept();
  }
  // One window's: its program and title, read after the commands queued before.
  kept_.insert_or_assign(shortcut, registration);
  (void)commands_.worker.run(
      [run = commands_.run, id = text_of(registration, "target")] {
        for (const auto& window : windows_now(run))
          if (text_of(window, "id") == id) return window;
        return nlohmann::ordered_json();
      },
      [this, shortcut, registration](const nlohmann::ordered_json& window) {
        const auto found = kept_.find(shortcut);
        // Registered again or let go meanwhile: that change has its own say.
        if (found == kept_.end() || found->second != registration) return;
        if (window.is_null()) {
          // Gone already: nothing to find it by at the next start.
          kept_.erase(found);
        } else {
          found->second = {{"shortcut", shortcut},
                           {"action", text_of(registration, "action")},
                           {"scope", "window"},
                           {"programPath", text_of(window, "program_path")},
                           {"windowTitle", text_of(window, "title")}};
        }
        write_kept();
      });
}

void HotkeyService::write_kept() {
  nlohmann::json registrations = nlohmann::json::array();
  for (const auto& [shortcut, registration] : kept_)
    if (!registration.contains("target") || text_of(registration, "scope") != "window")
      registrations.push_back(registration);
  // Seen whole by the next start; a power loss at worst leaves the file of before, and
  // the page registers its bindings again when it loads. A failed write does the same.
  // A program's path need not be UTF-8.
  std::string text =
      nlohmann::json{{"hotkeys", registrations}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // A page that loads registers its bindings again: the same file needs no new write.
  if (text == written_) return;
  if (write_file_atomically(kept_file_, text, Flush::later).ok()) written_ = std::move(text);
}

void HotkeyService::register_kept() {
  if (kept_file_.empty()) return;
  const auto read = read_regular_file(kept_file_, kept_file_limit, Links::refuse);
  if (!read.ok() || !read.value() || json_nesting_depth(**read) > kept_file_nesting) return;
  const auto file = nlohmann::json::parse(**read, nullptr, false);
  if (!file.is_object() || !file.contains("hotkeys") || !file["hotkeys"].is_array()) return;
  const auto register_quietly = [this](const nlohmann::json& registration) {
    // A combination taken by now, or a record that is no registration, stays unregistered.
    if (const auto in = Arguments::of(register_operation, registration); in.ok())
      change(true, *in, [](const Answer&) {});
  };
  std::vector<nlohmann::json> one_window;
  for (const auto& registration : file["hotkeys"]) {
    if (!registration.is_object() || text_of(registration, "shortcut").empty()) continue;
    if (text_of(registration, "scope") == "window") {
      if (!text_of(registration, "programPath").empty()) one_window.push_back(registration);
    } else {
      register_quietly(registration);
    }
  }
  if (one_window.empty()) return;
  (void)commands_.worker.run(
      [run = commands_.run] { return windows_now(run); },
      [one_window = std::move(one_window), register_quietly](const nlohmann::ordered_json& windows) {
        for (const auto& binding : one_window) {
          for (const auto& window : windows) {
            if (text_of(window, "program_path") != text_of(binding, "programPath") ||
                text_of(window, "title") != text_of(binding, "windowTitle"))
              continue;
            register_quietly({{"shortcut", text_of(binding, "shortcut")},
                              {"action", text_of(binding, "action")},
                              {"scope", "window"},
                              {"target", text_of(window, "id")}});
            break;
          }
        }
      });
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
