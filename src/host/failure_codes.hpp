#pragma once

#include <array>
#include <string_view>

#include "common/result.hpp"

// The codes of the failures the bridge and the command table answer beside the engine's
// own (engine/errors.hpp): a program recognises a failure by its code, a person reads
// its text. A code never changes once given; the contract file lists them all.
namespace tarnly::host::codes {

struct CodeRow {
  std::string_view code;
  std::string_view meaning;
};

inline constexpr std::string_view not_from_app_page = "not_from_app_page";
inline constexpr std::string_view message_too_long = "message_too_long";
inline constexpr std::string_view message_too_deep = "message_too_deep";
inline constexpr std::string_view shutting_down = "shutting_down";
inline constexpr std::string_view unknown_command = "unknown_command";
inline constexpr std::string_view not_allowed = "not_allowed";
inline constexpr std::string_view invalid_arguments = "invalid_arguments";
inline constexpr std::string_view command_failed = "command_failed";
inline constexpr std::string_view windows_unavailable = "windows_unavailable";
inline constexpr std::string_view active_window_unknown = "active_window_unknown";
inline constexpr std::string_view no_active_window = "no_active_window";
inline constexpr std::string_view rules_unavailable = "rules_unavailable";

inline constexpr std::array<CodeRow, 13> rows{{
    {not_from_app_page, "the call did not come from the app's own page"},
    {message_too_long, "the message is longer than the bridge reads"},
    {message_too_deep, "the message nests deeper than the bridge reads"},
    {shutting_down, "the app is shutting down"},
    {unknown_command, "no command has this name"},
    {not_allowed, "the page may not call this shell operation"},
    {invalid_arguments, "an argument is missing or of the wrong type"},
    {command_failed, "the command failed unexpectedly"},
    {windows_unavailable, "this session gives no control over other programs' windows; the text says why"},
    {active_window_unknown, "this window system does not tell which window is active"},
    {no_active_window, "no window is active"},
    {rules_unavailable, "rules per program are not kept in this build"},
    {failed_code, "any other failure: its text says what went wrong"},
}};

}  // namespace tarnly::host::codes
