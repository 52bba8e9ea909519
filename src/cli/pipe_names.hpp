#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

// Where the running app takes the command line's calls on Windows: a named pipe of this
// logon session and this user. Both sides read it here.
//
// One call is one message each way: the request {"command": name, "arguments": {…}}, the
// reply {"ok": true, "value": …} or {"ok": false, "error": "sentence"}, as on the bus.
namespace tarnly::cli::pipe {

struct HandleCloser {
  void operator()(HANDLE handle) const {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
};
using Handle = std::unique_ptr<std::remove_pointer_t<HANDLE>, HandleCloser>;

// A request longer than this is refused unread (the page's limit).
inline constexpr std::size_t max_request_bytes = std::size_t{1} << 20;

// The user this process runs as, as SID text ("S-1-5-21-…"); nullopt when the token
// cannot be read.
std::optional<std::wstring> current_user_sid();

// The user process `id` runs as, as SID text; nullopt when it cannot be read.
std::optional<std::wstring> process_user_sid(DWORD id);

// "\\.\pipe\<identifier>.commands.<session>.<user SID>": another session, or another user
// of this one, has a pipe of its own. nullopt when this process's user cannot be read.
std::optional<std::wstring> pipe_name(std::string_view identifier);

// The pipe's access list in SDDL: owned by `sid`, and only `sid` may open it.
std::wstring owner_only_sddl(const std::wstring& sid);

}  // namespace tarnly::cli::pipe
