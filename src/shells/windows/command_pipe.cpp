#include "shells/windows/command_pipe.hpp"

#include <sddl.h>

#include <utility>
#include <vector>

#include "cli/pipe_names.hpp"
#include "common/json_nesting.hpp"
#include "host/bridge_core.hpp"

namespace tarnly::winshell {
namespace {

using nlohmann::json;

// A client that says nothing, or reads nothing, for this long is dropped: the pipe takes
// one call at a time and must not be held by one.
constexpr DWORD client_timeout_ms = 10'000;
// A request past its limit is still read to its end, up to this, so its sender gets the
// reason; beyond it the client is dropped.
constexpr std::size_t drain_limit_bytes = std::size_t{64} << 20;
constexpr DWORD buffer_bytes = 64 * 1024;

enum class Waited { done, stopped, timed_out };

// Waits for one overlapped operation on `pipe`, or for `stop`; an operation that is given
// up is cancelled and has ended when this returns (its OVERLAPPED is the caller's).
Waited wait_for(HANDLE pipe, OVERLAPPED& io, HANDLE stop, DWORD timeout, DWORD& moved, DWORD& error) {
  const HANDLE events[] = {io.hEvent, stop};
  const DWORD woke = WaitForMultipleObjects(2, events, FALSE, timeout);
  if (woke != WAIT_OBJECT_0) {
    CancelIoEx(pipe, &io);
    (void)GetOverlappedResult(pipe, &io, &moved, TRUE);
    return woke == WAIT_OBJECT_0 + 1 ? Waited::stopped : Waited::timed_out;
  }
  error = ERROR_SUCCESS;
  if (GetOverlappedResult(pipe, &io, &moved, FALSE) == FALSE) error = GetLastError();
  return Waited::done;
}

// Starts `operation` (a ReadFile, WriteFile or ConnectNamedPipe on `io`) and waits for it.
template <class Operation>
Waited transfer(HANDLE pipe, HANDLE stop, DWORD timeout, DWORD& moved, DWORD& error, Operation operation) {
  const UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event) {
    error = GetLastError();
    return Waited::done;
  }
  OVERLAPPED io{};
  io.hEvent = event.get();
  moved = 0;
  if (operation(io) == FALSE) {
    error = GetLastError();
    // A message longer than the buffer: what came is counted all the same.
    if (error == ERROR_MORE_DATA) (void)GetOverlappedResult(pipe, &io, &moved, FALSE);
    if (error != ERROR_IO_PENDING) return Waited::done;
  }
  return wait_for(pipe, io, stop, timeout, moved, error);
}

std::string refusal_reply(const std::string& sentence) { return host::BridgeCore::reply_text(Failure{sentence}); }

}  // namespace

struct CommandPipe::Request {
  enum class Kind { stopped, dropped, refused, call } kind = Kind::dropped;
  std::string refusal;
  std::string command;
  json args;
};

Result<std::unique_ptr<CommandPipe>> CommandPipe::create(host::EventLoop& loop, std::string_view identifier, Run run) {
  const auto sid = cli::pipe::current_user_sid();
  const auto name = cli::pipe::pipe_name(identifier);
  if (!sid || !name) return Failure{"the command line's pipe cannot be made: this user's account cannot be read"};
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (ConvertStringSecurityDescriptorToSecurityDescriptorW(cli::pipe::owner_only_sddl(*sid).c_str(), SDDL_REVISION_1,
                                                           &descriptor, nullptr) == FALSE)
    return Failure{"the command line's pipe cannot be made (error " + std::to_string(GetLastError()) + ")"};
  SECURITY_ATTRIBUTES security{
      .nLength = sizeof(SECURITY_ATTRIBUTES), .lpSecurityDescriptor = descriptor, .bInheritHandle = FALSE};
  // First instance: a pipe of that name made by anyone else beforehand makes this fail,
  // rather than this app serving behind another's pipe. One instance: nobody can add one.
  UniqueHandle pipe(CreateNamedPipeW(name->c_str(),
                                     PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                     PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                     1, buffer_bytes, buffer_bytes, 0, &security));
  const DWORD error = GetLastError();
  LocalFree(descriptor);
  if (pipe.get() == INVALID_HANDLE_VALUE) {
    pipe.release();
    return Failure{"the command line's pipe cannot be made (error " + std::to_string(error) + ")"};
  }
  UniqueHandle stop(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!stop) return Failure{"the command line's pipe cannot be made (error " + std::to_string(GetLastError()) + ")"};
  return std::unique_ptr<CommandPipe>(new CommandPipe(loop, std::move(pipe), std::move(stop), std::move(run)));
}

CommandPipe::CommandPipe(host::EventLoop& loop, UniqueHandle pipe, UniqueHandle stop, Run run)
    : pipe_(std::move(pipe)), stop_(std::move(stop)), run_(std::move(run)), worker_(loop) {}

CommandPipe::~CommandPipe() {
  *self_ = nullptr;
  SetEvent(stop_.get());
  worker_.stop();
}

void CommandPipe::serve() { accept_next(); }

void CommandPipe::accept_next() {
  worker_.run([this] { return wait_for_request(); }, [this](Request request) { answer(std::move(request)); });
}

void CommandPipe::answer(Request request) {
  switch (request.kind) {
    case Request::Kind::stopped:
      return;
    case Request::Kind::dropped:
      return accept_next();
    case Request::Kind::refused:
      worker_.run([this, text = refusal_reply(request.refusal)] { send_reply(text); });
      return accept_next();
    case Request::Kind::call:
      break;
  }
  // The next client is taken once this one has its reply.
  run_(request.command, request.args, [self = std::weak_ptr<CommandPipe*>(self_)](host::Answer answer) {
    const auto alive = self.lock();
    if (!alive || *alive == nullptr) return;
    CommandPipe& pipe = **alive;
    pipe.worker_.run([&pipe, text = host::BridgeCore::reply_text(answer)] { pipe.send_reply(text); });
    pipe.accept_next();
  });
}

// Worker thread: the next client's one message.
CommandPipe::Request CommandPipe::wait_for_request() {
  HANDLE pipe = pipe_.get();
  HANDLE stop = stop_.get();
  DWORD moved = 0;
  DWORD error = ERROR_SUCCESS;
  const Waited connected =
      transfer(pipe, stop, INFINITE, moved, error, [pipe](OVERLAPPED& io) { return ConnectNamedPipe(pipe, &io); });
  if (connected == Waited::stopped) return {.kind = Request::Kind::stopped};
  // Connected between the pipe's start and this wait: as good as now.
  if (error != ERROR_SUCCESS && error != ERROR_PIPE_CONNECTED) {
    DisconnectNamedPipe(pipe);
    return {.kind = Request::Kind::dropped};
  }

  std::string text;
  std::size_t length = 0;
  std::vector<char> chunk(buffer_bytes);
  for (;;) {
    const Waited read = transfer(pipe, stop, client_timeout_ms, moved, error, [&](OVERLAPPED& io) {
      return ReadFile(pipe, chunk.data(), static_cast<DWORD>(chunk.size()), nullptr, &io);
    });
    if (read == Waited::stopped) return {.kind = Request::Kind::stopped};
    length += moved;
    if (read == Waited::timed_out || (error != ERROR_SUCCESS && error != ERROR_MORE_DATA) ||
        length > drain_limit_bytes) {
      DisconnectNamedPipe(pipe);
      return {.kind = Request::Kind::dropped};
    }
    if (length <= cli::pipe::max_request_bytes) text.append(chunk.data(), moved);
    if (error == ERROR_SUCCESS) break;
  }

  // The page's limits, and the page's words for them.
  if (length > cli::pipe::max_request_bytes)
    return {.kind = Request::Kind::refused,
            .refusal = "a request may be at most " + std::to_string(cli::pipe::max_request_bytes) + " bytes long"};
  if (json_nesting_depth(text) > host::BridgeCore::max_message_depth)
    return {.kind = Request::Kind::refused,
            .refusal =
                "a request may nest at most " + std::to_string(host::BridgeCore::max_message_depth) + " levels deep"};
  json request = json::parse(text, nullptr, false);
  if (request.is_discarded() || !request.is_object())
    return {.kind = Request::Kind::refused, .refusal = "the request is not a JSON object"};
  if (!request.contains("command") || !request["command"].is_string())
    return {.kind = Request::Kind::refused, .refusal = "the request names no command"};
  json args = request.contains("arguments") ? std::move(request["arguments"]) : json::object();
  return {.kind = Request::Kind::call, .command = request["command"].get<std::string>(), .args = std::move(args)};
}

// Worker thread: the reply, then the end of the connection once the client has read it
// and closed its end (or is given up).
void CommandPipe::send_reply(const std::string& text) {
  HANDLE pipe = pipe_.get();
  HANDLE stop = stop_.get();
  DWORD moved = 0;
  DWORD error = ERROR_SUCCESS;
  const Waited written = transfer(pipe, stop, client_timeout_ms, moved, error, [&](OVERLAPPED& io) {
    return WriteFile(pipe, text.data(), static_cast<DWORD>(text.size()), nullptr, &io);
  });
  if (written == Waited::done && error == ERROR_SUCCESS) {
    char byte = 0;
    (void)transfer(pipe, stop, client_timeout_ms, moved, error,
                   [&](OVERLAPPED& io) { return ReadFile(pipe, &byte, 1, nullptr, &io); });
  }
  DisconnectNamedPipe(pipe);
}

}  // namespace tarnly::winshell
