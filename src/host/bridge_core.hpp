#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/calls.hpp"
#include "host/pending_replies.hpp"
#include "host/worker.hpp"

namespace tarnly::host {

// The page ⇄ host bridge without its web view: decides every message the page sends
// and settles each call exactly once. A shell feeds it each message as it arrives,
// with the address of the document that sent it, and carries the reply text and the
// event scripts it makes; nothing here knows the web view. Both shells inject the same
// page script (page_script()).
//
// Window commands run on the commands' worker, in the order the page sent them, and
// settle on the event loop: they are synchronous, take the engine's registry locks and
// talk to the window system, so running them on the event-loop thread would freeze the
// window and the tray during a slow listing. Shell operations are quick and run on the
// event-loop thread. Event-loop thread only, except where said.
class BridgeCore {
 public:
  // Carries one reply text back to the page. Event-loop thread only.
  using Deliver = std::function<void(std::string reply_text)>;

  // `secret` is the random text only the app's own page knows (the shell injects it);
  // `origin` the one origin the page is served from ("tarnly://app", "https://…");
  // `commands` runs the window commands on `worker`, the commands' worker, which the
  // bridge stops at exit and which outlives it.
  BridgeCore(Worker& worker, CommandRunner commands, std::string secret, std::string origin);
  BridgeCore(const BridgeCore&) = delete;
  BridgeCore& operator=(const BridgeCore&) = delete;
  ~BridgeCore();

  // Grants the page the operations of `service`'s table; `service` outlives the bridge.
  // A name that is already granted (a service registered twice, two services with one
  // operation) or that lacks the "shell:" prefix is a wiring fault of the app: it throws
  // std::logic_error naming it, at start, and nothing of the service is granted.
  template <class S>
  void add_service(S& service) {
    std::vector<std::string_view> names;
    for (const auto& entry : S::operations) names.push_back(entry.name);
    refuse_wrong_names(names);
    services_.push_back(&service);
    for (const auto& entry : S::operations) {
      operations_.emplace(std::string(entry.name), [&service, run = entry.run](const Arguments& in, Reply reply) {
        run(service, in, std::move(reply));
      });
    }
  }

  // The shell operations the page may call: those of the registered services' tables.
  [[nodiscard]] std::vector<std::string> access_rights() const;

  [[nodiscard]] const std::string& secret() const { return secret_; }
  [[nodiscard]] const std::string& origin() const { return origin_; }

  // The script the shell injects into the page's documents at their start: it defines
  // window.tarnly in the top frame of the app's origin only, holding the secret.
  [[nodiscard]] std::string page_script() const;

  // Whether `source`, the address of a document, belongs to the app's origin.
  [[nodiscard]] bool from_app_origin(std::string_view source) const;

  // The longest message heard, in bytes. The page's longest call carries one program
  // path or a few labels (a Windows path of 32767 UTF-16 units is under 200 KiB even as
  // \u escapes), so 1 MiB refuses nothing the page sends, while a frame that can post
  // cannot make the host parse, copy or queue more than that per message.
  static constexpr std::size_t max_message_bytes = std::size_t{1} << 20;
  // The deepest nesting of arrays and objects heard; the page's calls nest 3 levels.
  static constexpr std::size_t max_message_depth = 32;

  // One message of the page: the JSON text {"call", "secret", "command", "args"} sent by
  // the top-level document at `source`. `deliver` gets exactly one reply text, which
  // carries the message's call number back ({"call": n, "ok": …}). The sender's origin
  // and the message's size and nesting are checked before it is parsed, the secret
  // before its arguments are taken; a refusal before the parse names no call.
  void receive(std::string_view source, std::string_view message, Deliver deliver);
  // The same for a message the web view still holds: `units` is its length in the web
  // view's own code units (UTF-16, each at least one byte of UTF-8), and `read` copies
  // it out as UTF-8; `read` runs only for a sender of the app's origin and a message
  // that may be that long.
  void receive(std::string_view source, std::size_t units, const std::function<std::string()>& read, Deliver deliver);

  // Decides one call. `from_app_page` is false when the sender or the secret did not match.
  void route(bool from_app_page, const std::string& command, const nlohmann::json& args, Reply reply);

  // The reply text the page's invoke() reads: {"call": …, "ok": true, "value": …} or
  // {"call": …, "ok": false, "error": <text>, "code": <its stable code>}.
  [[nodiscard]] static std::string reply_text(const Answer& answer, const nlohmann::json& call = nullptr);
  // The script that hands an event to the page's listeners.
  [[nodiscard]] static std::string event_script(std::string_view event, const nlohmann::json& payload);

  [[nodiscard]] bool shutting_down() const { return shut_down_; }

  // Runs `job` on the commands' worker, after the commands queued before it, so that
  // host work on foreign windows takes the same path and order as the page's commands.
  // False once the bridge is shutting down (the job is dropped). Any thread.
  bool run_with_commands(std::function<void()> job) { return worker_.run(std::move(job)); }

  // At exit, first: refuses new calls and stops the commands' worker (a running command
  // finishes, queued ones are dropped, no answer settles), so the undo at exit has the
  // windows to itself.
  void stop_commands();
  // At exit, last: stop_commands(), then stops the services (which may wait for the
  // network) and settles every call still waiting.
  void shut_down();

 private:
  void refuse_wrong_names(const std::vector<std::string_view>& names) const;

  Worker& worker_;
  CommandRunner commands_;
  std::string secret_;
  std::string origin_;
  std::map<std::string, std::function<void(const Arguments&, Reply)>, std::less<>> operations_;
  std::vector<Service*> services_;
  PendingReplies pending_;  // window commands on the worker
  bool shut_down_ = false;
  bool services_stopped_ = false;
};

}  // namespace tarnly::host
