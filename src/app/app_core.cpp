#include "app/app_core.hpp"

#include <iostream>
#include <utility>

#include "engine/engine.hpp"
#include "engine/errors.hpp"
#include "host/call_secret.hpp"

namespace tarnly::app {

void AppCore::TraySlot::fill(TrayRelabel relabel, TrayLine line) {
  auto next = relabel ? std::make_shared<const TrayRelabel>(std::move(relabel)) : nullptr;
  auto next_line = line ? std::make_shared<const TrayLine>(std::move(line)) : nullptr;
  std::unique_lock lock(mutex_);
  relabel_ = std::move(next);
  line_ = std::move(next_line);
  // A new tray starts without the line: it hears the current one at once.
  show_line(lock, true);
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
  });
  (void)backend_->watch_new_windows([this](engine::WindowHandle appeared) {
    (void)bridge_.run_with_commands([this, appeared] {
      engine::window_appeared(*backend_, state_, rules_, appeared);
      count_click_through();
    });
  });
  // The pointer and the focus that windows' opacity modes follow, in the same order.
  (void)backend_->watch_follow([this](const engine::FollowNews& news) {
    (void)bridge_.run_with_commands([this, news] { engine::opacity_followed(*backend_, state_, news); });
  });
  port_.open_key_grabs(hotkeys_);
}

void AppCore::exit() {
  if (exited_) return;
  exited_ = true;
  // 1. No more commands: the tray's labels and the loop let go first, so that a command
  //    waiting for either returns; no new window is taken on; a running command
  //    finishes and queued ones are dropped.
  tray_.fill({}, {});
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

void AppCore::tray_shown(TrayRelabel relabel, TrayLine click_through_line) {
  tray_.fill(std::move(relabel), std::move(click_through_line));
}

void AppCore::clear_click_through() {
  (void)bridge_.run_with_commands([this] { (void)run("clear_click_through", nullptr); });
}

host::Answer AppCore::run(std::string_view command, const nlohmann::json& args) {
  host::Answer answer = commands_.dispatch(command, args);
  count_click_through();
  return answer;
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
