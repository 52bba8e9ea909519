/*
 * Turns window calls into small JSON commands for the script that KwinBridge runs inside KWin, and
 * the JSON answers into the engine's types. Questions about one window go through script_facts and
 * changes mostly through the bridge's done, so a missing window, a command that threw and a silent
 * script end in the same empty or false result. Process questions are answered without the script.
 * News of new windows arrives on the bridge's loop thread, is queued in Events and is told from a
 * separate thread.
 */
#include "engine/backends/kwin/kwin_backend.hpp"

#include <unistd.h>

#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "engine/backends/compositor_facts.hpp"
#include "engine/backends/linux_process.hpp"

namespace tarnly::engine::kwin {
namespace {

using compositor_facts::pid_of;
using compositor_facts::title_of;
using compositor_facts::visible_of;
using nlohmann::json;

}  // namespace

// New windows are told on a thread of their own: whoever hears of one may call the
// backend at once, which needs the bridge's thread free.
struct KwinBackend::Events {
  // Guards watching and waiting. The bridge's handler takes it while the bridge's own lock is
  // held, so on_window_added must not be called with this one locked.
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<WindowHandle> waiting;
  bool watching = false;
  WindowAppeared appeared;  // set before the thread starts, cleared after it ends
  std::thread thread;

  void tell() {
    std::unique_lock lock(mutex);
    while (true) {
      changed.wait(lock, [&] { return !watching || !waiting.empty(); });
      // Tested before the queue is read, so a stop wins over windows that are still waiting.
      if (!watching) return;
      const WindowHandle window = waiting.front();
      waiting.pop_front();
      // Unlocked during the call, so that the bridge's thread can queue further windows and
      // stop_watching can clear the flag while `appeared` is busy.
      lock.unlock();
      appeared(window);
      lock.lock();
    }
  }
};

// The script's facts about one window; nullopt when it is gone or did not answer.
std::optional<json> KwinBackend::script_facts(WindowHandle window) {
  auto answer = bridge_->call({{"op", "get"}, {"hs", json::array({window})}});
  // One number was asked for, so exactly one entry must come back; an entry that is not an object
  // stands for a window without facts.
  if (!answer || !answer->is_array() || answer->size() != 1 || !(*answer)[0].is_object()) return std::nullopt;
  return std::move((*answer)[0]);
}

KwinBackend::KwinBackend(Options options)
    : bridge_(std::make_unique<KwinBridge>(std::move(options))), events_(std::make_unique<Events>()) {}

// Has to come before the members go: events_ is destroyed ahead of bridge_, and the bridge's
// handler holds a plain pointer to it.
KwinBackend::~KwinBackend() { stop_watching(); }

std::string KwinBackend::unavailable_reason() { return bridge_->failure(); }

std::vector<WindowFacts> KwinBackend::top_level_windows() {
  const auto answer = bridge_->call({{"op", "list"}});
  // No answer and no windows look the same to the caller: an empty list.
  return answer ? compositor_facts::top_level_windows(*answer) : std::vector<WindowFacts>{};
}

bool KwinBackend::is_window(WindowHandle window) { return script_facts(window).has_value(); }

bool KwinBackend::is_window_visible(WindowHandle window) {
  const auto facts = script_facts(window);
  return facts && visible_of(*facts);
}

std::vector<VisibleWindow> KwinBackend::visible_windows(std::span<const WindowHandle> windows) {
  std::vector<VisibleWindow> visible;
  if (windows.empty()) return visible;
  const auto answer =
      bridge_->call({{"op", "get"}, {"hs", json(std::vector<WindowHandle>(windows.begin(), windows.end()))}});
  if (!answer || !answer->is_array()) return visible;
  // Answers are matched to windows by position, so an entry that is not an object is skipped
  // without shifting the rest. Both lengths bound the loop, should the answer be shorter or longer
  // than the question.
  for (std::size_t i = 0; i < answer->size() && i < windows.size(); ++i) {
    const json& facts = (*answer)[i];
    if (facts.is_object() && visible_of(facts)) visible.push_back({windows[i], pid_of(facts)});
  }
  return visible;
}

std::optional<WindowDescription> KwinBackend::describe(WindowHandle window) {
  const auto facts = script_facts(window);
  if (!facts) return std::nullopt;
  return WindowDescription{
      .title = title_of(*facts), .process_id = pid_of(*facts), .topmost = facts->value("above", false)};
}

std::uint32_t KwinBackend::window_process_id(WindowHandle window) {
  const auto facts = script_facts(window);
  return facts ? pid_of(*facts) : 0;
}

std::uint32_t KwinBackend::current_process_id() { return static_cast<std::uint32_t>(::getpid()); }

std::string KwinBackend::process_executable_path(std::uint32_t process_id) { return linux_executable_path(process_id); }

std::optional<std::uint64_t> KwinBackend::process_start_time(std::uint32_t process_id) {
  return linux_process_start_time(process_id);
}

OpacityReading KwinBackend::read_opacity(WindowHandle window) {
  OpacityReading reading;
  const auto facts = script_facts(window);
  if (!facts) return reading;
  reading.exists = true;
  reading.process_id = pid_of(*facts);
  // Facts without `op` count as fully opaque.
  const double opacity = facts->value("op", 1.0);
  // Fully opaque is what a window has of its own; anything else is kept exactly.
  if (opacity < 1.0)
    reading.opacity = WindowOpacity{.alpha = static_cast<std::uint32_t>(std::llround(opacity * opaque_alpha))};
  return reading;
}

OpacityChange KwinBackend::set_opacity(WindowHandle window, std::uint8_t alpha, const std::optional<WindowOpacity>&) {
  // The script takes a fraction: alpha 51 is sent as 51 / 255.0 = 0.2. No answer counts as
  // refused, just like a false one.
  const bool done = bridge_->done({{"op", "opacity"}, {"h", window}, {"value", alpha / 255.0}});
  return done ? OpacityChange::done : OpacityChange::refused;
}

bool KwinBackend::put_back_opacity(WindowHandle window, const std::optional<WindowOpacity>& before) {
  // Divided as a double, since a division in whole numbers would lose the fraction. No earlier
  // opacity means going back to fully opaque.
  const double value = before ? static_cast<double>(before->alpha) / opaque_alpha : 1.0;
  return bridge_->done({{"op", "opacity"}, {"h", window}, {"value", value}});
}

bool KwinBackend::is_topmost(WindowHandle window) {
  const auto facts = script_facts(window);
  return facts && facts->value("above", false);
}

bool KwinBackend::set_topmost(WindowHandle window, bool topmost) {
  return bridge_->done({{"op", "above"}, {"h", window}, {"value", topmost}});
}

void KwinBackend::show_window(WindowHandle window, ShowCommand command) {
  // Each command other than hide is sent as a plain show, and the outcome is not reported.
  bridge_->done({{"op", command == ShowCommand::hide ? "hide" : "show"}, {"h", window}});
}

void KwinBackend::hide_windows(std::span<const WindowHandle> windows) {
  if (windows.empty()) return;
  bridge_->call({{"op", "hideAll"}, {"hs", json(std::vector<WindowHandle>(windows.begin(), windows.end()))}});
}

std::optional<std::uint32_t> KwinBackend::hidden_mark(WindowHandle window) {
  const auto facts = script_facts(window);
  // A window that is gone has no mark either, the same as one that this backend did not hide.
  if (!facts || !facts->value("hid", false)) return std::nullopt;
  return current_process_id();
}

bool KwinBackend::watch_new_windows(WindowAppeared appeared) {
  // A joinable thread means that a watch is already on; it has to be ended with stop_watching
  // before another can start.
  if (!bridge_->failure().empty() || events_->thread.joinable()) return false;
  {
    const std::lock_guard lock(events_->mutex);
    events_->appeared = std::move(appeared);
    events_->watching = true;
  }
  Events* events = events_.get();
  // `watching` is already true here, so a window announced before the thread below runs waits in
  // the queue instead of being lost.
  bridge_->on_window_added([events](std::uint64_t window) {
    const std::lock_guard lock(events->mutex);
    if (!events->watching) return;
    events->waiting.push_back(static_cast<WindowHandle>(window));
    events->changed.notify_all();
  });
  events_->thread = std::thread([events] { events->tell(); });
  return true;
}

void KwinBackend::stop_watching() {
  if (!events_->thread.joinable()) return;
  // The bridge calls the handler under its own lock, which on_window_added takes too, so once this
  // returns no announcement is running and none can follow. That is why the queue can be cleared
  // for good afterwards.
  bridge_->on_window_added(nullptr);
  {
    const std::lock_guard lock(events_->mutex);
    events_->watching = false;
    events_->waiting.clear();
    events_->changed.notify_all();
  }
  // Waits for an `appeared` call in progress, so this must not be called from within `appeared`:
  // the thread would be joining itself.
  events_->thread.join();
  events_->appeared = nullptr;
}

std::optional<WindowHandle> KwinBackend::active_window() {
  const auto answer = bridge_->call({{"op", "active"}});
  // Anything but an unsigned number, null for instance, counts as no active window.
  if (!answer || !answer->is_number_unsigned()) return std::nullopt;
  return answer->get<WindowHandle>();
}

bool KwinBackend::round_trip() { return bridge_->call({{"op", "hello"}}).has_value(); }

nlohmann::json KwinBackend::script_windows() {
  auto answer = bridge_->call({{"op", "list"}});
  return answer ? std::move(*answer) : json();
}

std::string KwinBackend::plugin_name() { return bridge_->plugin_name(); }

std::string KwinBackend::bus_name() { return bridge_->bus_name(); }

bool KwinBackend::script_loaded(const std::string& plugin_name) { return bridge_->script_loaded(plugin_name); }

// A failed start still gives a backend; its unavailable_reason() then tells why.
std::unique_ptr<WindowBackend> make_backend() {
  return std::make_unique<KwinBackend>(KwinBackend::Options{.script_file = script_folder() / "kwin-window-script.js"});
}

}  // namespace tarnly::engine::kwin
