#include "hotkeys/kwin_hotkeys.hpp"

#include <gio/gio.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "common/durable_file.hpp"
#include "common/glib_handles.hpp"
#include "engine/backends/kwin/kwin_bridge.hpp"

namespace tarnly::hotkeys {
namespace {

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// Whether kglobalaccel gave the shortcut `name` its keys: a key that another shortcut
// holds leaves it with none. True when kglobalaccel cannot say (it then grabbed what it
// could).
bool has_keys(const std::string& name, const std::string& title) {
  GError* raw = nullptr;
  const glib::ConnectionPtr bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
  glib::ErrorPtr error(raw);
  if (!bus) return true;
  const std::vector<const gchar*> id{"kwin", name.c_str(), "KWin", title.c_str()};
  raw = nullptr;
  const glib::VariantPtr reply(g_dbus_connection_call_sync(
      bus.get(), "org.kde.kglobalaccel", "/kglobalaccel", "org.kde.KGlobalAccel", "shortcut",
      g_variant_new("(@as)", g_variant_new_strv(id.data(), static_cast<gssize>(id.size()))), G_VARIANT_TYPE("(ai)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &raw));
  error.reset(raw);
  if (!reply) return true;
  GVariantIter* iter = nullptr;
  g_variant_get(reply.get(), "(ai)", &iter);
  const glib::VariantIterPtr keys(iter);
  bool any = false;
  gint32 key = 0;
  while (g_variant_iter_next(keys.get(), "i", &key)) any = any || key != 0;
  return any;
}

}  // namespace

struct KwinHotkeys::State {
  State(HotkeyHandler handler_, std::unique_ptr<engine::kwin::KwinBridge> script_, int wake_)
      : handler(std::move(handler_)), script(std::move(script_)), wake(wake_) {}

  HotkeyHandler handler;
  std::unique_ptr<engine::kwin::KwinBridge> script;
  FileDescriptor wake;  // an eventfd: readable while presses wait
  std::uint64_t bound = 0;
  std::vector<std::pair<std::string, std::string>> registered;  // accelerator, shortcut name

  std::mutex mutex;
  std::deque<std::string> pressed;  // shortcut names, from the script's thread
};

std::string kwin_keys(const Accelerator& accelerator) {
  std::string keys;
  if ((accelerator.modifiers & modifier_ctrl) != 0) keys += "Ctrl+";
  if ((accelerator.modifiers & modifier_alt) != 0) keys += "Alt+";
  if ((accelerator.modifiers & modifier_shift) != 0) keys += "Shift+";
  return keys + accelerator.key_name;
}

Result<std::unique_ptr<KwinHotkeys>> KwinHotkeys::open(HotkeyHandler handler, const std::string& script_file) {
  auto script = std::make_unique<engine::kwin::KwinBridge>(
      engine::kwin::KwinBridge::Options{.script_file = script_file, .plugin_name = "com.plover.tarnly.keys"});
  if (const std::string why = script->failure(); !why.empty()) return Failure{"Global hotkeys are unavailable: " + why};
  auto state = std::make_unique<State>(std::move(handler), std::move(script), ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!state->wake.valid()) return Failure{"Global hotkeys are unavailable: no event descriptor for KWin's hotkeys."};
  State* shared = state.get();
  // The script's thread only queues the press and wakes the main loop.
  shared->script->on_shortcut([shared](const std::string& name) {
    {
      const std::lock_guard lock(shared->mutex);
      shared->pressed.push_back(name);
    }
    const std::uint64_t one = 1;
    (void)!::write(shared->wake.get(), &one, sizeof one);
  });
  return std::make_unique<KwinHotkeys>(std::move(state));
}

KwinHotkeys::KwinHotkeys(std::unique_ptr<State> state) : state_(std::move(state)) {}

KwinHotkeys::~KwinHotkeys() {
  state_->script->on_shortcut(nullptr);
  for (const auto& entry : state_->registered) (void)state_->script->unbind_shortcut(entry.second);
}

int KwinHotkeys::event_fd() const { return state_->wake.get(); }

bool KwinHotkeys::dispatch() {
  std::uint64_t count = 0;
  (void)!::read(state_->wake.get(), &count, sizeof count);
  std::deque<std::string> pressed;
  {
    const std::lock_guard lock(state_->mutex);
    pressed.swap(state_->pressed);
  }
  for (const std::string& name : pressed) {
    const auto found =
        std::ranges::find_if(state_->registered, [&](const auto& entry) { return entry.second == name; });
    // A copy: the handler may unregister this very hotkey.
    if (found != state_->registered.end()) state_->handler(std::string(found->first), KeyState::pressed);
  }
  return true;
}

Result<Done> KwinHotkeys::register_accelerator(std::string_view text) {
  const auto parsed = parse_accelerator(text);
  if (!parsed) return parsed.failure();
  for (const auto& entry : state_->registered) {
    if (entry.first == text) return Done{};
  }
  // KWin keeps a name for good once it was bound: each binding has a new one.
  const std::string name =
      state_->script->plugin_name() + " " + std::to_string(++state_->bound) + " " + std::string(text);
  const std::string title = "Tarnly: " + std::string(text);
  if (!state_->script->bind_shortcut(name, title, kwin_keys(*parsed)))
    return Failure{"KWin refused the hotkey " + quoted(text) + "."};
  if (!has_keys(name, title)) {
    (void)state_->script->unbind_shortcut(name);
    return Failure{"The hotkey " + quoted(text) + " is already in use by another program."};
  }
  state_->registered.emplace_back(std::string(text), name);
  return Done{};
}

Result<Done> KwinHotkeys::unregister_accelerator(std::string_view text) {
  const auto found = std::ranges::find_if(state_->registered, [&](const auto& entry) { return entry.first == text; });
  if (found == state_->registered.end()) return Failure{"The hotkey " + quoted(text) + " is not registered."};
  (void)state_->script->unbind_shortcut(found->second);
  state_->registered.erase(found);
  return Done{};
}

}  // namespace tarnly::hotkeys
