#pragma once

#include <string>
#include <string_view>

#include "common/result.hpp"

namespace tarnly::engine {

// The engine's failures. Each answers the page with exactly one fixed sentence
// (error_text), which the page translates by substring.
enum class EngineError {
  lock_unavailable = 1,
  window_closed,
  invalid_window_id,
  layered_state_unreadable,
  style_change_refused,
  opacity_unsupported,
  window_not_modified,
  restore_display_failed,
  closed_or_hidden,
  not_in_hidden_list,
  hidden_window_closed,
  topmost_refused,
  tray_unavailable,
  no_compositor,
  no_program_rule,
  journal_unwritable,
  no_click_through,
  click_through_refused,
  no_opacity_mode,
  hide_refused,
};

std::string_view error_text(EngineError error);

// The failure that answers the page with the error's fixed sentence, unchanged.
inline Failure failure(EngineError error) { return Failure{std::string(error_text(error))}; }

using tarnly::Done;
using tarnly::Result;

}  // namespace tarnly::engine
