#pragma once

#include <string_view>
#include <utility>
#include <variant>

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
};

std::string_view error_text(EngineError error);

// Result of an action that answers nothing but success.
struct Done {
  friend bool operator==(Done, Done) = default;
};

// A value or one of the engine's errors.
template <class T>
class [[nodiscard]] Outcome {
 public:
  Outcome(T value) : state_(std::move(value)) {}  // NOLINT(google-explicit-constructor)
  Outcome(EngineError error) : state_(error) {}   // NOLINT(google-explicit-constructor)

  [[nodiscard]] bool ok() const { return std::holds_alternative<T>(state_); }
  [[nodiscard]] const T& value() const { return std::get<T>(state_); }
  [[nodiscard]] T& value() { return std::get<T>(state_); }
  [[nodiscard]] EngineError error() const { return std::get<EngineError>(state_); }

 private:
  std::variant<T, EngineError> state_;
};

}  // namespace tarnly::engine
