#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/command_surface.hpp"
#include "host/calls.hpp"
#include "host/pending_replies.hpp"
#include "host/worker.hpp"

namespace tarnly::host {

// The page ⇄ host bridge without its web view: decides every call the page sends and
// settles it exactly once. A shell feeds it each message as it arrives and delivers
// the reply text and event scripts it makes; nothing here knows the web view.
//
// Window commands run on one worker thread, in the order the page sent them: they are
// synchronous, take the engine's registry locks and talk to the window system, so
// running them on the event-loop thread would freeze the window and the tray during a
// slow listing. Shell operations are quick and run on the event-loop thread.
// Event-loop thread only, except where said.
class BridgeCore {
 public:
  // `secret` is the random text only the app's own page knows (the shell injects it).
  BridgeCore(EventLoop& loop, commands::CommandSurface& commands, std::string secret);
  BridgeCore(const BridgeCore&) = delete;
  BridgeCore& operator=(const BridgeCore&) = delete;
  ~BridgeCore();

  // Grants the page the operations of `service`'s table; `service` outlives the bridge.
  template <class S>
  void add_service(S& service) {
    services_.push_back(&service);
    for (const auto& entry : S::operations) {
      operations_.insert_or_assign(std::string(entry.name), [&service, run = entry.run](const Arguments& in,
                                                                                         Reply reply) {
        run(service, in, std::move(reply));
      });
    }
  }

  // The shell operations the page may call: those of the registered services' tables.
  [[nodiscard]] std::vector<std::string> access_rights() const;

  [[nodiscard]] const std::string& secret() const { return secret_; }

  // One message of the page, the JSON text {"secret", "command", "args"}.
  void receive(std::string_view message, Reply reply);

  // Decides one call. `from_app_page` is false when the secret did not match.
  void route(bool from_app_page, const std::string& command, const nlohmann::json& args, Reply reply);

  // The text the page's invoke() reads: {"ok": true, "value": …} or {"ok": false, "error": …}.
  [[nodiscard]] static std::string reply_text(const Answer& answer);
  // The script that hands an event to the page's listeners.
  [[nodiscard]] static std::string event_script(std::string_view event, const nlohmann::json& payload);

  [[nodiscard]] bool shutting_down() const { return shut_down_; }

  // Runs `job` on the commands' worker, after the commands queued before it, so that
  // host work on foreign windows takes the same path and order as the page's commands.
  // False once the bridge is shutting down (the job is dropped). Any thread.
  bool run_with_commands(std::function<void()> job) { return worker_.queue(std::move(job)); }

  // At exit, first: refuses new calls, lets a running command finish and drops queued
  // ones, so the undo at exit has the windows to itself.
  void stop_commands();
  // At exit, last: stop_commands(), then stops the services (which may wait for the
  // network) and settles every call still waiting.
  void shut_down();

 private:
  EventLoop& loop_;
  commands::CommandSurface& commands_;
  std::string secret_;
  std::map<std::string, std::function<void(const Arguments&, Reply)>, std::less<>> operations_;
  std::vector<Service*> services_;
  PendingReplies pending_;  // window commands on the worker
  bool shut_down_ = false;
  bool services_stopped_ = false;
  Worker worker_;  // last: joined first, while everything its jobs use still exists
};

}  // namespace tarnly::host
