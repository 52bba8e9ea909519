#include <objbase.h>
#include <shellapi.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command_line.hpp"
#include "cli/console_output.hpp"
#include "cli/messages.hpp"
#include "common/wide_text.hpp"
#include "recovery/recovery.hpp"
#include "shell_config.hpp"
#include "shells/windows/app.hpp"
#include "shells/windows/portable.hpp"

namespace {

// The arguments after the program's name, in UTF-8.
std::vector<std::string> arguments() {
  int count = 0;
  wchar_t** given = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> args;
  for (int i = 1; given != nullptr && i < count; ++i) args.push_back(tarnly::narrow(given[i]));
  LocalFree(given);
  return args;
}

// A GUI program has no console of its own: its lines go to the handle it was given, or
// else to the console of the program that started it.
void reach_parent_console() {
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out != nullptr && out != INVALID_HANDLE_VALUE) return;
  if (AttachConsole(ATTACH_PARENT_PROCESS) == FALSE) return;
  (void)std::freopen("CONOUT$", "w", stdout);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // Before anything reads a data folder, --restore included.
  (void)tarnly::winshell::use_portable_data_if_marked();
  const std::vector<std::string> args = arguments();
  // Decided before anything of the shell starts: no window, no single-instance claim.
  if (args.size() == 1 && args[0] == "--restore") {
    reach_parent_console();
    return tarnly::recovery::restore_command();
  }
  // The command line talks to the running app and ends; it never becomes the app. From a
  // desktop shortcut this program runs it without a console window; in a terminal,
  // tarnly.com beside it does (the terminal waits for it and gets its output in turn).
  if (tarnly::cli::is_command_line(args)) {
    const auto out = tarnly::cli::console_stream(tarnly::cli::StdStream::out);
    const auto err = tarnly::cli::console_stream(tarnly::cli::StdStream::err);
    const auto channel = tarnly::cli::open_channel();
    return tarnly::cli::run(args, *channel, tarnly::cli::user_language(), *out, *err);
  }
  // WebView2 wants a single-threaded apartment on the window thread.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  int status = 0;
  {
    tarnly::winshell::App app({.identifier = tarnly::winshell::widen(tarnly::config::identity.identifier),
                               .start_in_tray = args.size() == 1 && args[0] == "--tray"});
    status = app.run();
  }
  if (SUCCEEDED(com)) CoUninitialize();
  return status;
}
