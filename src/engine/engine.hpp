#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/errors.hpp"
#include "engine/window_backend.hpp"
#include "engine/window_changes.hpp"
#include "engine/window_info.hpp"

// The window control engine: every decision about foreign windows, written once for
// all backends. Each operation takes at most one registry lock of WindowChanges.
namespace tarnly::engine {

// ---- catalogue ----

// Visible, titled windows of other processes, sorted by title. Never fails.
std::vector<WindowInfo> enumerate_windows(WindowBackend& backend);
// The record of one window whatever its visibility or owner; window_closed if it is gone.
Result<WindowInfo> describe_window(WindowBackend& backend, WindowHandle window);
// The executable path in lower case, or empty.
std::string process_image_path(WindowBackend& backend, std::uint32_t process_id);
// Stable sort by the lower-cased title, compared as UTF-8 bytes.
void sort_by_title(std::vector<WindowInfo>& windows);

// ---- opacity and always-on-top ----

// Percent to constant alpha, rounded half up, in 16-bit arithmetic.
std::uint8_t percent_to_alpha(std::uint32_t percent);
// Percentages above 100 are taken as 100.
Result<Done> set_window_opacity(WindowBackend& backend, WindowChanges& state, WindowHandle window,
                                std::uint32_t percent);
// Shows `percent` without making it the set opacity (what a mode switches to and from).
Result<Done> show_window_opacity(WindowBackend& backend, WindowChanges& state, WindowHandle window,
                                 std::uint32_t percent);
Result<Done> restore_window_opacity(WindowBackend& backend, WindowChanges& state, WindowHandle window);
bool restore_layering(WindowBackend& backend, WindowHandle window, const SavedLayering& saved);
Result<Done> set_window_topmost(WindowBackend& backend, WindowChanges& state, WindowHandle window, bool topmost);

// ---- hidden windows ----

Result<Done> hide_window(WindowBackend& backend, WindowChanges& state, WindowHandle window);
Result<std::vector<WindowInfo>> list_hidden_windows(WindowBackend& backend, WindowChanges& state);
Result<Done> restore_hidden_window(WindowBackend& backend, WindowChanges& state, WindowHandle window);
Result<std::uint32_t> hide_program_windows(WindowBackend& backend, WindowChanges& state, std::string_view program_path);
// An empty path shows nothing, as hiding by an empty path hides nothing.
Result<std::uint32_t> show_program_windows(WindowBackend& backend, WindowChanges& state, std::string_view program_path);

// ---- click-through ----

// On: the window lets every click pass to whatever is beneath it; off: its input is put
// back as it was. Turning off a window that is not click-through answers success.
Result<Done> set_window_click_through(WindowBackend& backend, WindowChanges& state, WindowHandle window,
                                      bool click_through);
// The click-through windows still open, sorted by title; closed ones are forgotten.
Result<std::vector<WindowInfo>> list_click_through_windows(WindowBackend& backend, WindowChanges& state);
// Turns click-through off for every window; answers how many were put back.
Result<std::uint32_t> clear_click_through(WindowBackend& backend, WindowChanges& state);

// ---- opacity that follows the pointer or the focus ----

// "fixed", "pointer", "active"; parsing answers nullopt for any other text.
std::string_view to_string(OpacityMode mode);
std::optional<OpacityMode> parse_opacity_mode(std::string_view text);
// Sets how the window's set opacity shows. The window is opaque while the pointer is
// over it (pointer) or while it is active (active), and shows its set opacity otherwise;
// what undoing needs is untouched, so quitting or a crash puts its own opacity back.
Result<Done> set_window_opacity_mode(WindowBackend& backend, WindowChanges& state, WindowHandle window,
                                     OpacityMode mode);
// fixed for a window without a mode.
OpacityMode opacity_mode_of(WindowChanges& state, WindowHandle window);
// A backend's report: the windows that follow it switch between opaque and their set opacity.
void opacity_followed(WindowBackend& backend, WindowChanges& state, const FollowNews& news);

// Undoes every recorded change, one kind at a time in change_kinds()' order, one registry
// at a time. Failures are ignored; broken registries are skipped.
void restore_all(WindowBackend& backend, WindowChanges& state);

}  // namespace tarnly::engine
