// tarnly.com, the command line for terminals: a console program beside tarnly.exe, which
// cmd and PowerShell pick before it when the user types `tarnly`. The terminal waits for
// it and shows its output and exit code; anything that is not a command starts the app.
#include <filesystem>
#include <string>
#include <vector>

#include "cli/command_line.hpp"
#include "cli/console_output.hpp"
#include "cli/messages.hpp"
#include "cli/pipe_names.hpp"
#include "common/wide_text.hpp"

namespace {

std::wstring self_path() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

// The app itself with the same arguments (`tarnly`, `tarnly --tray`, `tarnly --restore`).
// --restore says what it did in this console, so it is waited for; the app is not.
int start_app(std::ostream& err) {
  const std::wstring program = std::filesystem::path(self_path()).replace_extension(L".exe").wstring();
  // The arguments exactly as given, after this program's own name.
  const wchar_t* rest = GetCommandLineW();
  bool quoted = false;
  for (; *rest != L'\0' && (quoted || (*rest != L' ' && *rest != L'\t')); ++rest) {
    if (*rest == L'"') quoted = !quoted;
  }
  std::wstring command_line = L"\"" + program + L"\"" + rest;
  // Only --restore gets this console's handles: the app must not hold a redirection open.
  const bool restore = std::wstring_view(rest).find(L"--restore") != std::wstring_view::npos;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, restore ? TRUE : FALSE, 0, nullptr,
                     nullptr, &startup, &info) == FALSE) {
    err << "tarnly: Tarnly cannot be started (error " << GetLastError() << ")\n";
    return 1;
  }
  CloseHandle(info.hThread);
  const tarnly::cli::pipe::Handle process(info.hProcess);
  if (!restore) return 0;
  WaitForSingleObject(process.get(), INFINITE);
  DWORD status = 1;
  GetExitCodeProcess(process.get(), &status);
  return static_cast<int>(status);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(tarnly::narrow(argv[i]));
  const auto out = tarnly::cli::console_stream(tarnly::cli::StdStream::out);
  const auto err = tarnly::cli::console_stream(tarnly::cli::StdStream::err);
  if (!tarnly::cli::is_command_line(args)) return start_app(*err);
  const auto channel = tarnly::cli::open_channel();
  return tarnly::cli::run(args, *channel, tarnly::cli::user_language(), *out, *err);
}
