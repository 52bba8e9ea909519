#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/channel.hpp"

// The command line over the running app: `tarnly list`, `tarnly opacity --id 1A 60`, …
// Each subcommand becomes calls of the app's own command table, sent over the channel,
// so the app checks them, words its refusals and journals its changes as for the page.
namespace tarnly::cli {

enum ExitCode : int {
  exit_done = 0,
  exit_refused = 1,     // the app refused; its sentence went to stderr in the user's language
  exit_usage = 2,       // the command line itself is wrong; a usage line went to stderr
  exit_not_running = 3  // no app is running (and --start was not given)
};

// Whether a launch with these arguments (without the program name) is the command line
// rather than the app: its first argument is a word (a subcommand, or a wrong one), --start
// or --help. Other options stay the app's (a WebDriver passes its own).
bool is_command_line(const std::vector<std::string>& args);

// Runs one command line (without the program name) and answers its exit code.
// `language` is the page's language code the refusals are shown in.
int run(const std::vector<std::string>& args, Channel& channel, std::string_view language, std::ostream& out,
        std::ostream& err);

// The whole help text.
std::string help_text();

}  // namespace tarnly::cli
