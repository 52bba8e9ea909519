// The command line's channel on Windows: calls on the running app's named pipe.
#include <filesystem>
#include <string>
#include <vector>

#include "cli/channel.hpp"
#include "cli/pipe_names.hpp"
#include "common/wide_text.hpp"
#include "shell_config.hpp"

namespace tarnly::cli {
namespace {

// A command can wait for windows (hiding every window of a program); a hung app must still
// not hang a desktop shortcut for ever.
constexpr DWORD call_timeout_ms = 120'000;
constexpr DWORD start_timeout_ms = 90'000;
// How often the start looks for the app's pipe, which no event announces.
constexpr DWORD start_check_ms = 100;

std::string error_text(DWORD code) { return "error " + std::to_string(code); }

// Waits for one overlapped transfer on `pipe`; false (the transfer cancelled) on a time-out.
bool finish(HANDLE pipe, OVERLAPPED& io, BOOL started, DWORD& moved, DWORD& error) {
  error = ERROR_SUCCESS;
  if (started == FALSE && GetLastError() != ERROR_IO_PENDING) {
    error = GetLastError();
    // A message longer than the buffer: what came is counted all the same.
    if (error == ERROR_MORE_DATA) (void)GetOverlappedResult(pipe, &io, &moved, FALSE);
    return true;
  }
  if (WaitForSingleObject(io.hEvent, call_timeout_ms) != WAIT_OBJECT_0) {
    CancelIoEx(pipe, &io);
    (void)GetOverlappedResult(pipe, &io, &moved, TRUE);
    return false;
  }
  if (GetOverlappedResult(pipe, &io, &moved, FALSE) == FALSE) error = GetLastError();
  return true;
}

class PipeChannel final : public Channel {
 public:
  PipeChannel() : name_(pipe::pipe_name(config::identity.identifier)) {}

  std::optional<Result<nlohmann::ordered_json>> call(std::string_view command, const nlohmann::json& args) override {
    if (!name_) return Result<nlohmann::ordered_json>(Failure{"this user's account cannot be read"});
    const nlohmann::json request{{"command", std::string(command)}, {"arguments", args}};
    const std::string text = request.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);

    pipe::Handle connection;
    for (;;) {
      // Identification only: a server may learn who calls, never act as this user.
      connection.reset(CreateFileW(name_->c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
      if (connection.get() != INVALID_HANDLE_VALUE) break;
      connection.release();
      const DWORD error = GetLastError();
      if (error == ERROR_FILE_NOT_FOUND) return std::nullopt;
      // The app runs with other rights (as administrator), which keep this call out.
      if (error == ERROR_ACCESS_DENIED)
        return Result<nlohmann::ordered_json>(
            Failure{"the running Tarnly runs with other rights than this command line (as administrator, or not); "
                    "run the command line with the same rights as Tarnly (error 5)"});
      if (error != ERROR_PIPE_BUSY)
        return Result<nlohmann::ordered_json>(
            Failure{"the running Tarnly cannot be reached (" + error_text(error) + ")"});
      // Another call is being served: the pipe takes one at a time.
      if (WaitNamedPipeW(name_->c_str(), call_timeout_ms) == FALSE) {
        if (GetLastError() == ERROR_FILE_NOT_FOUND) return std::nullopt;
        return Result<nlohmann::ordered_json>(Failure{"the running Tarnly is busy and does not answer"});
      }
    }

    // Nothing is sent to a pipe that another user made under this name.
    ULONG server = 0;
    const auto self = pipe::current_user_sid();
    if (GetNamedPipeServerProcessId(connection.get(), &server) == FALSE || !self ||
        pipe::process_user_sid(server) != self)
      return Result<nlohmann::ordered_json>(
          Failure{"the pipe of the running Tarnly does not belong to this user; nothing was sent"});

    DWORD mode = PIPE_READMODE_MESSAGE;
    if (SetNamedPipeHandleState(connection.get(), &mode, nullptr, nullptr) == FALSE)
      return Result<nlohmann::ordered_json>(
          Failure{"the running Tarnly cannot be reached (" + error_text(GetLastError()) + ")"});

    const pipe::Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event)
      return Result<nlohmann::ordered_json>(Failure{"the call cannot be made (" + error_text(GetLastError()) + ")"});
    OVERLAPPED io{};
    io.hEvent = event.get();
    DWORD moved = 0;
    DWORD error = 0;
    if (!finish(connection.get(), io,
                WriteFile(connection.get(), text.data(), static_cast<DWORD>(text.size()), nullptr, &io), moved, error))
      return Result<nlohmann::ordered_json>(Failure{"the running Tarnly does not answer"});
    if (error != ERROR_SUCCESS)
      return Result<nlohmann::ordered_json>(Failure{"the call failed (" + error_text(error) + ")"});

    // One message, in pieces as long as it says there is more.
    std::string reply;
    std::vector<char> chunk(64 * 1024);
    for (;;) {
      ResetEvent(event.get());
      io = OVERLAPPED{};
      io.hEvent = event.get();
      if (!finish(connection.get(), io,
                  ReadFile(connection.get(), chunk.data(), static_cast<DWORD>(chunk.size()), nullptr, &io), moved,
                  error))
        return Result<nlohmann::ordered_json>(Failure{"the running Tarnly does not answer"});
      reply.append(chunk.data(), moved);
      if (error == ERROR_MORE_DATA) continue;
      if (error != ERROR_SUCCESS)
        return Result<nlohmann::ordered_json>(Failure{"the running Tarnly ended the call (" + error_text(error) + ")"});
      break;
    }

    return read_answer(reply);
  }

  Result<Done> start() override {
    if (!name_) return Failure{"this user's account cannot be read"};
    if (exists()) return Done{};
    // tarnly.exe beside this program (tarnly.com or tarnly.exe itself).
    std::wstring self(MAX_PATH, L'\0');
    for (;;) {
      const DWORD length = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
      if (length == 0) return Failure{"cannot find the program to start (" + error_text(GetLastError()) + ")"};
      if (length < self.size()) {
        self.resize(length);
        break;
      }
      self.resize(self.size() * 2);
    }
    const std::wstring program = std::filesystem::path(self).replace_extension(L".exe").wstring();
    std::wstring command_line = L"\"" + program + L"\" --tray";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    // Detached: a console that closes does not take the app with it.
    if (CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE,
                       DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &startup, &info) == FALSE)
      return Failure{"Tarnly cannot be started (" + error_text(GetLastError()) + ")"};
    CloseHandle(info.hThread);
    const pipe::Handle child(info.hProcess);

    const ULONGLONG deadline = GetTickCount64() + start_timeout_ms;
    bool child_ended = false;
    DWORD status = 0;
    while (GetTickCount64() < deadline) {
      if (exists()) return Done{};
      if (!child_ended && WaitForSingleObject(child.get(), start_check_ms) == WAIT_OBJECT_0) {
        child_ended = true;
        GetExitCodeProcess(child.get(), &status);
        // A launch that lost to another one at the same moment hands over and ends with
        // 0: that other instance is the one that comes up.
        if (status != 0)
          return Failure{"Tarnly ended before it took commands (exit status " + std::to_string(status) + ")"};
      } else if (child_ended) {
        Sleep(start_check_ms);
      }
    }
    if (exists()) return Done{};
    return Failure{"Tarnly did not start within " + std::to_string(start_timeout_ms / 1000) + " seconds"};
  }

 private:
  [[nodiscard]] bool exists() const {
    // Without a wait: answers whether an instance of the pipe is there now.
    if (WaitNamedPipeW(name_->c_str(), 1) != FALSE) return true;
    return GetLastError() != ERROR_FILE_NOT_FOUND;
  }

  std::optional<std::wstring> name_;
};

}  // namespace

std::unique_ptr<Channel> open_channel() { return std::make_unique<PipeChannel>(); }

}  // namespace tarnly::cli
