#include "hotkeys/kwin_hotkeys.hpp"

#include <gio/gio.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "common/durable_file.hpp"
#include "common/glib_handles.hpp"
#include "engine/backends/kwin/kwin_bridge.hpp"

namespace tarnly::hotkeys {
namespace {

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// Qt's number for an accelerator's key combination, as kglobalaccel keeps it.
std::int32_t qt_key(const Accelerator& accelerator) {
  constexpr std::uint32_t shift = 0x02000000;
  constexpr std::uint32_t ctrl = 0x04000000;
  constexpr std::uint32_t alt = 0x08000000;
  constexpr std::uint32_t f1 = 0x01000030;
  std::uint32_t key = 0;
  const std::string& name = accelerator.key_name;
  if (name == "Space") {
    key = 0x20;
  } else if (name.size() == 1) {
    key = static_cast<unsigned char>(name[0]);  // Qt numbers letters and digits as ASCII upper case
  } else if (name.size() > 1 && name[0] == 'F') {
    key = f1 + static_cast<std::uint32_t>(std::stoi(name.substr(1)) - 1);
  }
  if ((accelerator.modifiers & modifier_ctrl) != 0) key |= ctrl;
  if ((accelerator.modifiers & modifier_alt) != 0) key |= alt;
  if ((accelerator.modifiers & modifier_shift) != 0) key |= shift;
  return static_cast<std::int32_t>(key);
}

glib::VariantPtr call_kglobalaccel(GDBusConnection* bus, const char* method, GVariant* parameters,
                                   const char* reply_type, glib::ErrorPtr& error) {
  GError* raw = nullptr;
  glib::VariantPtr reply(
      g_dbus_connection_call_sync(bus, "org.kde.kglobalaccel", "/kglobalaccel", "org.kde.KGlobalAccel", method,
                                  parameters, G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &raw));
  error.reset(raw);
  return reply;
}

// Whether any shortcut (another program's, KWin's own) holds the key combination `key`;
// nullopt where the daemon cannot say (it has no globalShortcutsByKey before KDE
// Frameworks 5.90). Since Plasma 6.6 a second shortcut may be given a held key, so this
// is asked before binding.
std::optional<bool> key_held(GDBusConnection* bus, std::int32_t key) {
  // A key sequence is always four combinations: kglobalaccel reads four, and a shorter
  // array makes it read past the end.
  GVariantBuilder sequence;
  g_variant_builder_init(&sequence, G_VARIANT_TYPE("ai"));
  for (const std::int32_t part : {key, 0, 0, 0}) g_variant_builder_add(&sequence, "i", part);
  constexpr std::int32_t match_equal = 0;
  glib::ErrorPtr error;
  const glib::VariantPtr reply = call_kglobalaccel(
      bus, "globalShortcutsByKey", g_variant_new("((@ai)(i))", g_variant_builder_end(&sequence), match_equal),
      "(a(ssssssaiai))", error);
  if (!reply) return std::nullopt;
  glib::VariantPtr holders(g_variant_get_child_value(reply.get(), 0));
  return g_variant_n_children(holders.get()) > 0;
}

// Whether kglobalaccel gave the shortcut `name` its keys: before Plasma 6.6, a key that
// another shortcut holds leaves it with none. True when kglobalaccel cannot say (it then
// grabbed what it could).
bool has_keys(GDBusConnection* bus, const std::string& name, const std::string& title) {
  const std::vector<const gchar*> id{"kwin", name.c_str(), "KWin", title.c_str()};
  glib::ErrorPtr error;
  const glib::VariantPtr reply = call_kglobalaccel(
      bus, "shortcut", g_variant_new("(@as)", g_variant_new_strv(id.data(), static_cast<gssize>(id.size()))), "(ai)",
      error);
  if (!reply) return true;
  GVariantIter* iter = nullptr;
  g_variant_get(reply.get(), "(ai)", &iter);
  const glib::VariantIterPtr keys(iter);
  bool any = false;
  gint32 key = 0;
  while (g_variant_iter_next(keys.get(), "i", &key)) any = any || key != 0;
  return any;
}

glib::ConnectionPtr session_bus() {
  GError* raw = nullptr;
  glib::ConnectionPtr bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
  const glib::ErrorPtr error(raw);
  return bus;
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
  const glib::ConnectionPtr bus = session_bus();
  const std::optional<bool> held = bus ? key_held(bus.get(), qt_key(*parsed)) : std::nullopt;
  if (held.value_or(false)) return Failure{"The hotkey " + quoted(text) + " is already in use by another program."};
  if (!state_->script->bind_shortcut(name, title, kwin_keys(*parsed)))
    return Failure{"KWin refused the hotkey " + quoted(text) + "."};
  if (!held.has_value() && bus && !has_keys(bus.get(), name, title)) {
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
