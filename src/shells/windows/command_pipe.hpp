#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "host/calls.hpp"
#include "host/worker.hpp"
#include "shells/windows/win_handles.hpp"

namespace tarnly::winshell {

// The command line's way into the running app on Windows (`tarnly list`, `tarnly hide …`):
// the named pipe of cli/pipe_names.hpp, made first by this process (no other may have
// taken its name), for local clients only, and opened only by the user who runs the app.
// It serves one call at a time: the waiting and the transfers run on its worker, and each
// call runs one command of the app's table on the event loop exactly as the page's do. A
// request that is not JSON, too long or silent too long is answered or dropped; the pipe
// serves on.
class CommandPipe {
 public:
  using Run = std::function<void(const std::string& command, const nlohmann::json& args, host::Reply reply)>;

  // Makes the pipe; it takes calls once serve() was called. Event-loop thread.
  static Result<std::unique_ptr<CommandPipe>> create(host::EventLoop& loop, std::string_view identifier, Run run);

  CommandPipe(const CommandPipe&) = delete;
  CommandPipe& operator=(const CommandPipe&) = delete;
  // Stops the waiting and transfers, and closes the pipe. Event-loop thread.
  ~CommandPipe();

  // From now on calls are taken. Event-loop thread, once.
  void serve();

  // What the worker read from one client.
  struct Request;

 private:
  CommandPipe(host::EventLoop& loop, UniqueHandle pipe, UniqueHandle stop, Run run);
  void accept_next();
  void answer(Request request);
  Request wait_for_request();
  void send_reply(const std::string& text);

  UniqueHandle pipe_;
  // Set at the end: every wait of the worker ends with it.
  UniqueHandle stop_;
  Run run_;
  // Replies that come after the pipe went find this gone.
  std::shared_ptr<CommandPipe*> self_ = std::make_shared<CommandPipe*>(this);
  host::Worker worker_;  // last: its thread uses everything above
};

}  // namespace tarnly::winshell
