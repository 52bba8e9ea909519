#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.hpp"

namespace tarnly::host {

// The one decoder of a page call's arguments, by name and type. Every refusal names
// the argument and the command, e.g. "invalid args `id` for command `hide_window`:
// missing field `id`".
class Arguments {
 public:
  // Absent arguments (null) count as an empty object; anything else but an object is refused.
  static Result<Arguments> of(std::string_view command, const nlohmann::json& args);

  // True when the argument is given and not null (for optional groups of arguments).
  [[nodiscard]] bool has(const char* name) const;
  [[nodiscard]] Result<std::string> text(const char* name) const;
  [[nodiscard]] Result<bool> flag(const char* name) const;
  // An integer from 0 to 255.
  [[nodiscard]] Result<std::uint32_t> byte(const char* name) const;
  // A handle the shell holds for the page (an update offer).
  [[nodiscard]] Result<std::uint32_t> resource_id(const char* name) const;
  // Milliseconds as a whole number; `fallback` when absent or null.
  [[nodiscard]] Result<std::uint64_t> milliseconds_or(const char* name, std::uint64_t fallback) const;
  // A whole number from `low` to `high`, or null (nullopt); never clamped.
  [[nodiscard]] Result<std::optional<std::uint32_t>> percent_or_null(const char* name, std::uint32_t low,
                                                                     std::uint32_t high) const;
  [[nodiscard]] Result<std::optional<bool>> flag_or_null(const char* name) const;
  // An object whose every value is a text (a counted text's plural forms).
  [[nodiscard]] Result<std::map<std::string, std::string, std::less<>>> texts_by_name(const char* name) const;

  // A refusal of argument `name` for `why`, worded as every other.
  [[nodiscard]] Failure wrong(const char* name, const std::string& why) const;
  // A refusal of the arguments together rather than of one of them.
  [[nodiscard]] Failure refuse(const std::string& why) const;

  [[nodiscard]] const std::string& command() const { return command_; }

 private:
  Arguments(std::string_view command, nlohmann::json args) : command_(command), args_(std::move(args)) {}
  [[nodiscard]] const nlohmann::json* find(const char* name) const;
  [[nodiscard]] Failure missing(const char* name) const;

  std::string command_;
  nlohmann::json args_;  // an object; copied, calls carry a few small values
};

}  // namespace tarnly::host
