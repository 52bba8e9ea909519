#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/tray_menu.hpp"
#include "commands/command_surface.hpp"
#include "commands/counted_text.hpp"
#include "engine/program_rules.hpp"
#include "engine/rules_store.hpp"
#include "engine/window_backend.hpp"
#include "engine/window_changes.hpp"
#include "host/app_info_service.hpp"
#include "host/bridge_core.hpp"
#include "host/hotkey_service.hpp"
#include "host/session_service.hpp"
#include "host/updater_service.hpp"
#include "host/window_title_service.hpp"
#include "recovery/recovery.hpp"

namespace tarnly::app {

// Replaces the tray menu's texts and its tooltip, or fails with the text the page shows.
// Called on the commands' worker: the shell hops to its event loop itself.
using TrayRelabel = std::function<Result<Done>(const std::string& show_label, const std::string& quit_label,
                                               const std::string& tooltip)>;

// Shows the tray menu's click-through line with this text, or takes it away (empty).
// Called on the commands' worker: the shell hops to its event loop itself, in order.
using TrayLine = std::function<void(const std::string& label)>;

// Shows the tray menu's hidden windows, "more" and put-back lines as given, whenever they
// change. Called on the commands' worker: the shell hops to its event loop itself, in order.
using TrayMenuEntries = std::function<void(const TrayEntries& entries)>;

// What a shell lends the app: its event loop, its window system and the few things only
// it can do. Every function is set; each says on which thread it is called.
struct Port {
  // Where services settle calls and send events; outlives the app core.
  host::EventLoop& loop;
  // The window system the engine works on.
  std::unique_ptr<engine::WindowBackend> backend;
  // The one origin the page is served from.
  std::string page_origin;
  // Hands one event to the page. Event-loop thread.
  host::EventSink page_events;
  // Sets the app window's title; false while there is no window. Event-loop thread.
  std::function<bool(const std::string& title)> set_window_title;
  // Ends the event loop; the shell calls exit() once it has ended. Event-loop thread.
  std::function<void()> quit;
  // Opens the window system's key grabs into `hotkeys` (attach(), or unavailable() with
  // the reason). Event-loop thread, in start().
  std::function<void(host::HotkeyService& hotkeys)> open_key_grabs;
  // At exit, first: the loop drops queued work and releases whoever waits for it, so no
  // worker stays blocked on it while exit() joins them. Event-loop thread.
  std::function<void()> close_loop;
  // At exit, once no command runs: the shell lets go of its page and of the single
  // instance (a new launch may now start and waits for the undo journal, which this
  // process holds until its undo is done). Event-loop thread.
  std::function<void()> release_page;
  // Where the log file is, for the page's About view; empty without one.
  std::string log_file;
  // Other update settings than this build's (tests only; the app uses the compiled-in ones).
  std::optional<updater::Settings> updater_settings;
};

// The app without its shell: the managed window state with its undo journal and
// guardian, the rules per program, the command table and its worker, the services the
// page may call behind the bridge, and the tray's labels. It owns the order of the
// app's life, written once for every shell:
//
//   start(): what a killed run left is put back and every change from now on is
//   journalled and guarded; the rules are applied to the open windows and then to each
//   new window as it appears.
//   exit():  stop taking commands, release the page, undo every change, then stop the
//   services (the updater may be waiting for the network: it must not hold up the undo).
//
// Members come up in the order declared and go in the reverse order. Event-loop thread
// only, except where said.
class AppCore {
 public:
  explicit AppCore(Port port);
  AppCore(const AppCore&) = delete;
  AppCore& operator=(const AppCore&) = delete;
  // Runs exit() if start() ran and exit() did not (a shell that fails after its start).
  ~AppCore();

  // Only in the instance that runs: a second launch must not touch windows.
  void start();
  // The orderly exit, once (later calls do nothing). Every exit trigger ends here: the
  // tray's quit, the end of the session, a termination signal, an installer starting.
  void exit();
  // The tray's quit, a signal, an installer that started: ends the loop through the
  // port, after which the shell calls exit().
  void quit() { port_.quit(); }
  // The window system's connection of the shell broke: nothing more is taken on and
  // every change is undone at once, over the backend's own connection.
  void undo_now();

  // The tray exists (or is gone, with empty functions): set_tray_locale reaches it, and
  // `click_through_line` hears the click-through line's text whenever it changes. Any thread.
  // `entries` hears the hidden windows' and put-back lines the same way.
  void tray_shown(TrayRelabel relabel, TrayLine click_through_line = {}, TrayMenuEntries entries = {});
  // The tray's click-through line was chosen: click-through off for every window, on
  // the commands' worker. Any thread.
  void clear_click_through();
  // The tray's line of one hidden window was chosen: that window is shown again, on the
  // commands' worker. Any thread.
  void show_hidden_window(const std::string& id);
  // The tray's put-back line or its hotkey: every recorded change undone as at exit,
  // while the app keeps running, on the commands' worker. Any thread.
  void put_every_window_back();
  // The tray's "more" line: the page opens its Hidden windows view (the shell shows the
  // window). Event-loop thread.
  void open_hidden_view();

  // One command of the table from outside the page (the command line): run on the
  // commands' worker in turn with the page's, settled once on the event loop. Only the
  // window commands are reachable this way, never the page's shell operations.
  void run_command(const std::string& command, const nlohmann::json& args, host::Reply reply);

  [[nodiscard]] host::BridgeCore& bridge() { return bridge_; }
  [[nodiscard]] const host::BridgeCore& bridge() const { return bridge_; }
  [[nodiscard]] host::UpdaterService& updater() { return updater_; }
  [[nodiscard]] engine::WindowBackend& backend() { return *backend_; }
  // How many windows the start put back from a killed run's journal. Any thread.
  [[nodiscard]] std::uint32_t restored_at_start() const { return restored_at_start_.load(); }

 private:
  // set_tray_locale's way to the tray, which exists only while the shell shows one.
  class TraySlot final : public commands::TrayLabels {
   public:
    void fill(TrayRelabel relabel, TrayLine line, TrayMenuEntries entries);
    Result<Done> relabel(const std::string& show, const std::string& quit, const std::string& tooltip) override;
    void set_click_through_texts(commands::CountedText texts) override;
    // How many windows are click-through now; the line follows. Commands' worker.
    void click_through_count(std::uint64_t count);
    void set_entry_texts(std::string restore_all_label, commands::CountedText hidden_more) override;
    // The hidden windows now and whether anything is changed; the lines follow.
    // Commands' worker.
    void entries_now(std::vector<engine::WindowInfo> hidden, bool anything_changed);

   private:
    // The page's catalogue's own text in its first language, until the page sends its own.
    static commands::CountedText initial_line_texts();
    // Tells the line its text when that changed (or always, `again`); the lock is held
    // by the caller and released for the call itself.
    void show_line(std::unique_lock<std::mutex>& lock, bool again);
    // The same for the entries.
    void show_entries(std::unique_lock<std::mutex>& lock, bool again);

    std::mutex mutex_;
    std::shared_ptr<const TrayRelabel> relabel_;
    std::shared_ptr<const TrayLine> line_;
    commands::CountedText line_texts_ = initial_line_texts();
    std::uint64_t click_through_count_ = 0;
    std::string line_shown_;
    std::shared_ptr<const TrayMenuEntries> entries_;
    HiddenOrder hidden_order_;
    std::vector<engine::WindowInfo> hidden_newest_first_;
    bool anything_changed_ = false;
    std::string restore_all_label_ = "恢复所有窗口";
    commands::CountedText hidden_more_ = {"zh-CN", {{"other", "…还有 {count} 个窗口"}}};
    TrayEntries entries_shown_;
  };

  // One command of the table, then the tray's click-through line brought up to date.
  host::Answer run(std::string_view command, const nlohmann::json& args);
  void count_click_through();
  // The tray's hidden windows and put-back lines brought up to date. Commands' worker.
  void list_tray_entries();

  void to_page(std::string_view event, const nlohmann::json& payload);

  Port port_;
  // The commands' worker: the page's window commands, a hotkey's action, the rules and new
  // windows run there one after another and settle on the loop. The bridge stops it at
  // exit, before anything its jobs use goes.
  host::Worker commands_worker_;
  // 1. global hotkeys: no shortcuts at start; the page registers them with their actions,
  //    which then run on a press (on the commands' worker, below).
  host::HotkeyService hotkeys_;
  // 2. updater: its settings are compiled in; an installer that starts ends the app.
  host::UpdaterService updater_;
  // 3. managed state over the port's window backend, and the rules per program.
  std::unique_ptr<engine::WindowBackend> backend_;
  engine::WindowChanges state_;
  engine::RuleBook rules_;
  engine::RulesStore rules_store_;
  // 4. the commands, and the services the page may call.
  TraySlot tray_;
  commands::CommandSurface commands_;
  std::atomic<std::uint32_t> restored_at_start_{0};
  host::AppInfoService app_info_;
  host::WindowTitleService window_title_;
  host::SessionService session_;
  host::BridgeCore bridge_;
  // 5. the journal's guardian and the session's lock, from start() to the end of exit().
  std::unique_ptr<recovery::Protection> protection_;
  bool started_ = false;
  bool exited_ = false;
};

}  // namespace tarnly::app
