#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "commands/command_surface.hpp"
#include "shells/gtk/gobject.hpp"
#include "shells/gtk/services.hpp"
#include "shells/gtk/ui_thread.hpp"
#include "shells/gtk/worker.hpp"

namespace tarnly::shell {

// The page ⇄ host bridge: `window.tarnly.invoke(command, args)` in the page's top
// frame, answered here. Every call settles exactly once.
//
// Window commands run on one worker thread, in the order the page sent them: they
// are synchronous, take the engine's registry locks and talk to the X server, so
// running them on the event-loop thread would freeze the window and the tray
// during a slow listing. set_tray_locale reaches the tray through UiThread and
// waits there. Shell operations are quick and run on the event-loop thread.
class Bridge {
 public:
  Bridge(UiThread& ui, commands::CommandSurface& commands, std::span<const std::string_view> access_rights);
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;
  ~Bridge();

  // Services in registration order; each must outlive the bridge.
  void add_service(ShellService& service);

  // Registers the message handler and the injected script on the page's content manager.
  void attach(WebKitUserContentManager* content, WebKitWebView* view);

  // The script injected into the app's top frame (holds the call secret).
  [[nodiscard]] std::string injected_script() const;

  // Decides one call. `from_app_page` is false when the secret did not match.
  // Event-loop thread.
  void route(bool from_app_page, const std::string& command, const nlohmann::json& args, Reply reply);

  // Sends an event to the page's listeners. Event-loop thread.
  void emit(std::string_view event, const nlohmann::json& payload);

  // Runs `job` on the commands' worker, after the commands queued before it, so that
  // host work on foreign windows takes the same path and order as the page's commands.
  // False once the bridge is shutting down (the job is dropped). Any thread.
  bool run_with_commands(std::function<void()> job);

  // At exit: lets a running command finish, drops queued ones, stops the services.
  void shut_down();

 private:
  static gboolean on_message(WebKitUserContentManager* content, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer self);
  void receive(JSCValue* value, WebKitScriptMessageReply* reply);
  void settle(std::uint64_t call, commands::Answer answer);

  UiThread& ui_;
  commands::CommandSurface& commands_;
  std::span<const std::string_view> access_rights_;
  std::map<std::string, ShellService*, std::less<>> operations_;
  std::vector<ShellService*> services_;
  std::string secret_;
  WebKitWebView* view_ = nullptr;  // owned by the window
  SignalConnection message_signal_;
  std::map<std::uint64_t, Reply> pending_;  // window commands on the worker, by call number
  std::uint64_t next_call_ = 1;
  Worker worker_;
  bool shut_down_ = false;
};

// A fresh random secret (hex) for the app's top frame.
std::string make_call_secret();

}  // namespace tarnly::shell
