#include "app/app_core.hpp"

#include <iostream>
#include <utility>

#include "engine/engine.hpp"
#include "engine/errors.hpp"
#include "host/call_secret.hpp"

namespace tarnly::app {

void AppCore::TraySlot::fill(TrayRelabel relabel, TrayLine line, TrayMenuEntries entries) {
  auto next = relabel ? std::make_shared<const TrayRelabel>(std::move(relabel)) : nullptr;
  auto next_line = line ? std::make_shared<const TrayLine>(std::move(line)) : nullptr;
  auto next_entries = entries ? std::make_shared<const TrayMenuEntries>(std::move(entries)) : nullptr;
  std::unique_lock lock(mutex_);
  relabel_ = std::move(next);
  line_ = std::move(next_line);
  entries_ = std::move(next_entries);
  // A new tray starts without the lines: it hears the current ones at once.
  show_line(lock, true);
  if (!lock.owns_lock()) lock.lock();
  show_entries(lock, true);
}

void AppCore::TraySlot::set_entry_texts(std::string restore_all_label, commands::CountedText hidden_more) {
  std::unique_lock lock(mutex_);
  restore_all_label_ = std::move(restore_all_label);
  hidden_more_ = std::move(hidden_more);
  show_entries(lock, false);
}

void AppCore::TraySlot::entries_now(std::vector<engine::WindowInfo> hidden, bool anything_changed) {
  std::unique_lock lock(mutex_);
  hidden_newest_first_ = hidden_order_.arrange(std::move(hidden));
  anything_changed_ = anything_changed;
  show_entries(lock, false);
}

void AppCore::TraySlot::show_entries(std::unique_lock<std::mutex>& lock, bool again) {
  TrayEntries entries = compose_tray_entries(hidden_newest_first_, hidden_more_, restore_all_label_, anything_changed_);
  if (!entries_ || (!again && entries == entries_shown_)) return;
  entries_shown_ = entries;
  const std::shared_ptr<const TrayMenuEntries> sink = entries_;
  lock.unlock();
  (*sink)(entries);
}

commands::CountedText AppCore::TraySlot::initial_line_texts() {
  return {"zh-CN", {{"other", "鼠标穿透：{count} 个窗口 — 全部关闭"}}};
}

void AppCore::TraySlot::set_click_through_texts(commands::CountedText texts) {
  std::unique_lock lock(mutex_);
  line_texts_ = std::move(texts);
  show_line(lock, false);
}

void AppCore::TraySlot::click_through_count(std::uint64_t count) {
  std::unique_lock lock(mutex_);
  click_through_count_ = count;
  show_line(lock, false);
}

void AppCore::TraySlot::show_line(std::unique_lock<std::mutex>& lock, bool again) {
  std::string label = click_through_count_ == 0 ? std::string() : line_texts_.for_count(click_through_count_);
  if (!line_ || (!again && label == line_shown_)) return;
  line_shown_ = label;
  const std::shared_ptr<const TrayLine> line = line_;
  lock.unlock();
  (*line)(label);
}

Result<Done> AppCore::TraySlot::relabel(const std::string& show, const std::string& quit, const std::string& tooltip) {
  std::shared_ptr<const TrayRelabel> relabel;
  {
    // Not held during the call: the shell's relabel waits for the event loop, which
    // may itself be emptying this slot.
    const std::lock_guard lock(mutex_);
    relabel = relabel_;
  }
  if (!relabel) return engine::failure(engine::EngineError::tray_unavailable);
  return (*relabel)(show, quit, tooltip);
}

AppCore::AppCore(Port port)
    : port_(std::move(port)),
      commands_worker_(port_.loop),
      hotkeys_([this](std::string_view event, const nlohmann::json& payload) { to_page(event, payload); },
               host::HotkeyCommands{
                   .worker = commands_worker_,
                   .run = [this](std::string_view command, const nlohmann::json& args) { return run(command, args); },
               }),
      // An installer has started: the orderly exit, so windows are restored before it
      // replaces the app's files.
      updater_(
          port_.loop, [this](std::string_view event, const nlohmann::json& payload) { to_page(event, payload); },
          [this] { quit(); }, port_.updater_settings.value_or(updater::built_in_settings())),
      backend_(std::move(port_.backend)),
      rules_store_(rules_, engine::default_rules_file(),
                   [](const std::string& line) { std::cerr << "tarnly: " << line << '\n'; }),
      commands_(*backend_, state_, &tray_, &rules_store_),
      app_info_([this] { return restored_at_start_.load(); }, port_.log_file),
      window_title_([this](const std::string& title) { return port_.set_window_title(title); }),
      bridge_(
          commands_worker_, [this](std::string_view command, const nlohmann::json& args) { return run(command, args); },
          host::make_call_secret(), port_.page_origin) {
  bridge_.add_service(app_info_);
  bridge_.add_service(window_title_);
  bridge_.add_service(session_);
  bridge_.add_service(hotkeys_);
  bridge_.add_service(updater_);
}

AppCore::~AppCore() {
  if (started_) exit();
  // Whatever way the app ends, the bridge and its services stop before what they use goes.
  backend_->stop_watching();
  bridge_.shut_down();
}

void AppCore::start() {
  started_ = true;
  // Before anything can change a window: what a killed app and its guardian left is put
  // back, and from now on every change is journalled and guarded.
  std::uint32_t restored = 0;
  protection_ = recovery::Protection::start(*backend_, state_.journal, restored);
  restored_at_start_.store(restored);

  // The rules, and new windows, reach the engine on the commands' worker, so they take
  // the same locks and order as the page's commands.
  rules_store_.load();
  (void)bridge_.run_with_commands([this] {
    if (backend_->abilities().available()) engine::apply_rules_to_open_windows(*backend_, state_, rules_);
    count_click_through();
    list_tray_entries();
  });
  (void)backend_->watch_new_windows([this](engine::WindowHandle appeared) {
    (void)bridge_.run_with_commands([this, appeared] {
      engine::window_appeared(*backend_, state_, rules_, appeared);
      count_click_through();
      list_tray_entries();
    });
  });
  // The pointer and the focus that windows' opacity modes follow, in the same order.
  (void)backend_->watch_follow([this](const engine::FollowNews& news) {
    (void)bridge_.run_with_commands([this, news] { engine::opacity_followed(*backend_, state_, news); });
  });
  port_.open_key_grabs(hotkeys_);
  // The hotkeys the page registered in the last run, before any page: a start in the tray
  // loads none until its window is first shown.
  if (const auto folder = recovery::app_state_folder(); folder.ok()) {
    hotkeys_.keep_in(*folder / "hotkeys.json");
    hotkeys_.register_kept();
  }
}

void AppCore::exit() {
  if (exited_) return;
  exited_ = true;
  // 1. No more commands: the tray's labels and the loop let go first, so that a command
  //    waiting for either returns; no new window is taken on; a running command
  //    finishes and queued ones are dropped.
  tray_.fill({}, {}, {});
  port_.close_loop();
  backend_->stop_watching();
  bridge_.stop_commands();
  // 2. The page and the single instance go.
  port_.release_page();
  // 3. Every recorded change undone, while nothing else acts on the windows.
  engine::restore_all(*backend_, state_);
  // 4. Only now what may wait for the network (an update check or download ends here),
  //    and the hotkeys' grabs.
  bridge_.shut_down();
  // The journal is empty now; the guardian, seeing the app end, has nothing to do.
  protection_.reset();
}

void AppCore::undo_now() {
  bridge_.stop_commands();
  engine::restore_all(*backend_, state_);
}

void AppCore::run_command(const std::string& command, const nlohmann::json& args, host::Reply reply) {
  // The same answer as for any name outside the table.
  if (!commands::CommandSurface::handles(command)) return reply(commands_.dispatch(command, args));
  bridge_.route(true, command, args, std::move(reply));
}

void AppCore::tray_shown(TrayRelabel relabel, TrayLine click_through_line, TrayMenuEntries entries) {
  tray_.fill(std::move(relabel), std::move(click_through_line), std::move(entries));
}

void AppCore::clear_click_through() {
  (void)bridge_.run_with_commands([this] { (void)run("clear_click_through", nullptr); });
}

void AppCore::show_hidden_window(const std::string& id) {
  (void)bridge_.run_with_commands([this, id] { (void)run("restore_hidden_window", {{"id", id}}); });
}

void AppCore::put_every_window_back() {
  // The command line's restore-all: the same undo as at exit.
  (void)bridge_.run_with_commands([this] { (void)run("restore_all", nullptr); });
}

void AppCore::open_hidden_view() { to_page("open-view", {{"view", "hidden"}}); }

host::Answer AppCore::run(std::string_view command, const nlohmann::json& args) {
  host::Answer answer = commands_.dispatch(command, args);
  count_click_through();
  list_tray_entries();
  return answer;
}

void AppCore::list_tray_entries() {
  if (!backend_->abilities().available()) return;
  auto hidden = engine::list_hidden_windows(*backend_, state_);
  if (!hidden.ok()) return;
  // Anything a put-back would undo; each registry's lock is taken alone, as everywhere.
  bool changed = !hidden.value().empty();
  const auto any = [&changed](auto& registry) {
    (void)registry.locked([&changed](auto& map) -> Result<Done> {
      changed = changed || !map.empty();
      return Done{};
    });
  };
  any(state_.saved_layering);
  any(state_.saved_topmost);
  any(state_.click_through);
  any(state_.followed_opacity);
  any(state_.hidden_programs);
  tray_.entries_now(std::move(hidden.value()), changed);
}

void AppCore::count_click_through() {
  const auto count =
      state_.click_through.locked([](auto& registry) -> Result<std::uint64_t> { return registry.size(); });
  if (count.ok()) tray_.click_through_count(count.value());
}

void AppCore::to_page(std::string_view event, const nlohmann::json& payload) {
  if (bridge_.shutting_down()) return;
  port_.page_events(event, payload);
}

}  // namespace tarnly::app
