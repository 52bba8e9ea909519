/*
 * Turns accelerator texts into grabs held by GNOME Shell and hands their presses back to the event
 * loop. A press arrives as an action number in the callback set up by open(), which queues it and
 * writes to an eventfd. The loop sees that descriptor readable and calls dispatch(), which maps
 * each number back to its registered text and runs the handler. The mutex covers only the queue;
 * the registrations are left to the thread that calls the members.
 */
#include "hotkeys/gnome_hotkeys.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

#include "common/durable_file.hpp"
#include "engine/backends/gnome/gnome_link.hpp"

namespace tarnly::hotkeys {
namespace {

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

}  // namespace

struct GnomeHotkeys::State {
  State(HotkeyHandler handler_, int wake_) : handler(std::move(handler_)), wake(wake_) {}

  HotkeyHandler handler;
  FileDescriptor wake;  // an eventfd: readable while presses wait
  unsigned subscription = 0;
  std::vector<std::pair<std::string, std::uint32_t>> registered;  // accelerator, the shell's action

  std::mutex mutex;
  std::deque<std::uint32_t> pressed;
};

// Builds the modifiers in a fixed order, then the key: Ctrl and Shift with key_name "Space" give
// "<Control><Shift>space", while "F5" has two characters and keeps its capital.
std::string gnome_keys(const Accelerator& accelerator) {
  std::string keys;
  if ((accelerator.modifiers & modifier_ctrl) != 0) keys += "<Control>";
  if ((accelerator.modifiers & modifier_alt) != 0) keys += "<Alt>";
  if ((accelerator.modifiers & modifier_shift) != 0) keys += "<Shift>";
  std::string key = accelerator.key_name;
  // Letters and Space are keysym names in lower case; digits and F-keys as they are.
  if (key.size() == 1 || key == "Space")
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
  return keys + key;
}

Result<std::unique_ptr<GnomeHotkeys>> GnomeHotkeys::open(HotkeyHandler handler) {
  auto state = std::make_unique<State>(std::move(handler), ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!state->wake.valid()) return Failure{"Global hotkeys are unavailable: no event descriptor for GNOME's hotkeys."};
  // The callback can keep this raw pointer because moving the unique_ptr into the object leaves
  // the State at the same heap address.
  State* shared = state.get();
  // Delivered on this thread's main loop; queued like the other systems' presses.
  state->subscription = engine::gnome::listen_for_accelerators([shared](std::uint32_t action) {
    {
      const std::lock_guard lock(shared->mutex);
      shared->pressed.push_back(action);
    }
    const std::uint64_t one = 1;
    (void)!::write(shared->wake.get(), &one, sizeof one);
  });
  return std::make_unique<GnomeHotkeys>(std::move(state));
}

GnomeHotkeys::GnomeHotkeys(std::unique_ptr<State> state) : state_(std::move(state)) {}

GnomeHotkeys::~GnomeHotkeys() {
  // The subscription ends before the State is freed, since its callback holds a plain pointer to
  // it.
  engine::gnome::forget_accelerators(state_->subscription);
  for (const auto& entry : state_->registered) (void)engine::gnome::ungrab_accelerator(entry.second);
}

int GnomeHotkeys::event_fd() const { return state_->wake.get(); }

bool GnomeHotkeys::dispatch() {
  // One read resets the whole eventfd count, so three queued presses may cost one wake-up. Reading
  // before taking the queue matters: a press queued after the swap makes the descriptor readable
  // again, whereas the reverse order could clear its signal and leave it waiting.
  std::uint64_t count = 0;
  (void)!::read(state_->wake.get(), &count, sizeof count);
  std::deque<std::uint32_t> pressed;
  {
    const std::lock_guard lock(state_->mutex);
    // Taking the whole queue at once lets the handler run without the lock.
    pressed.swap(state_->pressed);
  }
  for (const std::uint32_t action : pressed) {
    // Looked up afresh for each press, because an earlier handler call may have changed the list;
    // a press whose hotkey is gone by now is dropped.
    const auto found =
        std::ranges::find_if(state_->registered, [&](const auto& entry) { return entry.second == action; });
    // A copy: the handler may unregister this very hotkey.
    if (found != state_->registered.end()) state_->handler(std::string(found->first), KeyState::pressed);
  }
  return true;
}

Result<Done> GnomeHotkeys::register_accelerator(std::string_view text) {
  const auto parsed = parse_accelerator(text);
  if (!parsed) return parsed.failure();
  for (const auto& entry : state_->registered) {
    if (entry.first == text) return Done{};
  }
  // The extension takes no key that typing makes (it would see what the user types):
  // Shift alone goes only with an F-key.
  if (parsed->modifiers == modifier_shift && !parsed->key_name.starts_with('F'))
    return Failure{"On GNOME, the hotkey " + quoted(text) +
                   " cannot be used: Shift alone goes only with an F-key; add Ctrl or Alt."};
  const std::uint32_t action = engine::gnome::grab_accelerator(gnome_keys(*parsed));
  // Action 0 means no grab was made, so nothing is recorded.
  if (action == 0) return Failure{"The hotkey " + quoted(text) + " is already in use by another program."};
  state_->registered.emplace_back(std::string(text), action);
  return Done{};
}

Result<Done> GnomeHotkeys::unregister_accelerator(std::string_view text) {
  const auto found = std::ranges::find_if(state_->registered, [&](const auto& entry) { return entry.first == text; });
  if (found == state_->registered.end()) return Failure{"The hotkey " + quoted(text) + " is not registered."};
  (void)engine::gnome::ungrab_accelerator(found->second);
  state_->registered.erase(found);
  return Done{};
}

}  // namespace tarnly::hotkeys
