#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnly::engine {

// A top-level window handle's numeric value. Backends map their native handle
// (HWND, X window id) to and from it unchanged.
using WindowHandle = std::uint64_t;

// Reads a window id: hexadecimal digits in either letter case, one optional leading
// plus sign, any number of leading zeros, at most 16 significant digits.
std::optional<WindowHandle> parse_window_id(std::string_view text);

// Writes a window id: upper-case hexadecimal, no prefix, no leading zeros ("0" for zero).
std::string format_window_id(WindowHandle handle);

}  // namespace tarnly::engine
