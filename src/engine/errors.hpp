#pragma once

#include <span>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace tarnly::engine {

// The engine's failures. Each answers the page with exactly one fixed sentence
// (error_text) and a stable code (error_code), by which the page translates it.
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

// One error with its code and its sentence.
struct ErrorRow {
  EngineError error;
  std::string_view code;
  std::string_view sentence;
};

// Every error, in the enumeration's order.
std::span<const ErrorRow> error_rows();

std::string_view error_text(EngineError error);
std::string_view error_code(EngineError error);

// The failure that answers the page with the error's fixed sentence, unchanged, and its code.
inline Failure failure(EngineError error) { return Failure{std::string(error_text(error)), error_code(error)}; }

using tarnly::Done;
using tarnly::Result;

}  // namespace tarnly::engine
