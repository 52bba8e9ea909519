#pragma once

#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

// The one way native code reports failure. A Failure carries the text the user will
// read and a stable code a program recognises it by (the page and the command line
// translate by the code, never by the wording); the layer that writes that text owns
// both, and every caller above passes the Failure on unchanged (no prefixes, no
// re-wording).
namespace tarnly {

// The code of a failure that has no code of its own: read its text.
inline constexpr std::string_view failed_code = "failed";

struct Failure {
  Failure() = default;
  explicit Failure(std::string text_, std::string_view code_ = failed_code) : text(std::move(text_)), code(code_) {}

  std::string text;
  std::string code{failed_code};
  friend bool operator==(const Failure&, const Failure&) = default;
};

// The value of an action that answers nothing but success.
struct Done {
  friend bool operator==(Done, Done) = default;
};

template <class T = Done>
class [[nodiscard]] Result {
 public:
  // Anything T is made from, as std::expected takes it (so `return nullptr;` answers JSON null).
  template <class U = T>
  requires(!std::is_same_v<std::remove_cvref_t<U>, Result> && !std::is_same_v<std::remove_cvref_t<U>, Failure> &&
           std::is_constructible_v<T, U&&>) Result(U&& value)
      : state_(std::in_place_index<0>, std::forward<U>(value)) {}  // NOLINT(google-explicit-constructor)
  Result(Failure failure)
      : state_(std::in_place_index<1>, std::move(failure)) {}  // NOLINT(google-explicit-constructor)

  [[nodiscard]] bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  [[nodiscard]] const T& value() const& { return std::get<0>(state_); }
  [[nodiscard]] T& value() & { return std::get<0>(state_); }
  [[nodiscard]] T&& value() && { return std::get<0>(std::move(state_)); }
  const T& operator*() const& { return value(); }
  T& operator*() & { return value(); }
  const T* operator->() const { return &value(); }
  T* operator->() { return &value(); }

  [[nodiscard]] const Failure& failure() const { return std::get<1>(state_); }
  // The failure's text; only for a result that is not ok().
  [[nodiscard]] const std::string& text() const { return failure().text; }
  // The failure's code; only for a result that is not ok().
  [[nodiscard]] const std::string& code() const { return failure().code; }

 private:
  std::variant<T, Failure> state_;
};

}  // namespace tarnly
