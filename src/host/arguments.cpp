/*
 * Turns the JSON arguments of one page call into typed values. of() makes sure they form an
 * object; each reader then looks its argument up with find(), checks type and range, and answers
 * the value or a Failure coded invalid_arguments. No reader changes the held arguments, so they
 * can be read in any order and more than once.
 */
#include "host/arguments.hpp"

#include <limits>

#include "host/failure_codes.hpp"

namespace tarnly::host {
namespace {

using nlohmann::json;

// Numbers are shown with their value, other types by name only. Fractions are tested first because
// is_number() holds for them too: 1.5 gives "a fraction (1.5)", 300 gives "the number 300".
std::string describe_json_type(const json& value) {
  if (value.is_number_float()) return "a fraction (" + value.dump() + ")";
  if (value.is_number()) return "the number " + value.dump();
  return std::string(value.type_name());
}

}  // namespace

Result<Arguments> Arguments::of(std::string_view command, const json& args) {
  // An empty object lets find() work as usual, so a required argument is then reported as missing.
  if (args.is_null()) return Arguments(command, json::object());
  if (!args.is_object())
    return Failure{"invalid args for command `" + std::string(command) + "`: expected an object, got " +
                       std::string(args.type_name()),
                   codes::invalid_arguments};
  return Arguments(command, args);
}

// The pointer reaches into args_ and is good only while this object lives.
const json* Arguments::find(const char* name) const {
  const auto found = args_.find(name);
  return found == args_.end() ? nullptr : &*found;
}

Failure Arguments::missing(const char* name) const { return wrong(name, std::string("missing field `") + name + "`"); }

Failure Arguments::wrong(const char* name, const std::string& why) const {
  return Failure{"invalid args `" + std::string(name) + "` for command `" + command_ + "`: " + why,
                 codes::invalid_arguments};
}

// Null counts as not given here, whereas text() or flag() would refuse it as a wrong type.
bool Arguments::has(const char* name) const {
  const json* value = find(name);
  return value != nullptr && !value->is_null();
}

Result<std::string> Arguments::text(const char* name) const {
  const json* value = find(name);
  if (value == nullptr) return missing(name);
  if (!value->is_string()) return wrong(name, "expected a string, got " + describe_json_type(*value));
  return value->get<std::string>();
}

Result<bool> Arguments::flag(const char* name) const {
  const json* value = find(name);
  if (value == nullptr) return missing(name);
  // Nothing is read as true or false by its value: 1 and "true" are both refused.
  if (!value->is_boolean()) return wrong(name, "expected a boolean, got " + describe_json_type(*value));
  return value->get<bool>();
}

Result<std::uint32_t> Arguments::byte(const char* name) const {
  const json* value = find(name);
  if (value == nullptr) return missing(name);
  // The first test covers unsigned numbers, the second signed ones. 255 passes, 256 and -1 fail,
  // and so does 3.0, which is stored as a fraction.
  const bool in_range =
      (value->is_number_unsigned() && value->get<std::uint64_t>() <= 255) ||
      (value->is_number_integer() && value->get<std::int64_t>() >= 0 && value->get<std::int64_t>() <= 255);
  if (!in_range) return wrong(name, "expected an integer from 0 to 255, got " + describe_json_type(*value));
  return static_cast<std::uint32_t>(value->get<std::uint64_t>());
}

Result<std::uint32_t> Arguments::resource_id(const char* name) const {
  const json* value = find(name);
  if (value == nullptr) return missing(name);
  // The range is checked at 64 bits before narrowing; otherwise 4294967296 would wrap to id 0.
  if (!value->is_number_unsigned() || value->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
    return wrong(name, "expected a resource id, got " + describe_json_type(*value));
  return value->get<std::uint32_t>();
}

Result<std::uint64_t> Arguments::milliseconds_or(const char* name, std::uint64_t fallback) const {
  const json* value = find(name);
  if (value == nullptr || value->is_null()) return fallback;
  if (!value->is_number_unsigned())
    return wrong(name, "expected milliseconds as a whole number, got " + describe_json_type(*value));
  return value->get<std::uint64_t>();
}

Result<std::optional<std::uint32_t>> Arguments::percent_or_null(const char* name, std::uint32_t low,
                                                                std::uint32_t high) const {
  const json* value = find(name);
  if (value == nullptr) return missing(name);
  // An explicit null is an answer of its own, unlike a missing field, which was refused above.
  if (value->is_null()) return std::optional<std::uint32_t>{};
  // Both bounds are widened to signed 64 bits so that a negative number compares as negative. With
  // 10 to 100, 55 passes and 9 fails; an unsigned value too large for the signed type turns
  // negative and fails the lower bound.
  const bool in_range = value->is_number_integer() && value->get<std::int64_t>() >= static_cast<std::int64_t>(low) &&
                        value->get<std::int64_t>() <= static_cast<std::int64_t>(high);
  if (!in_range)
    return wrong(name, "expected an integer from " + std::to_string(low) + " to " + std::to_string(high) +
                           " or null, got " + describe_json_type(*value));
  return std::optional<std::uint32_t>{static_cast<std::uint32_t>(value->get<std::int64_t>())};
}

Result<std::optional<bool>> Arguments::flag_or_null(const char* name) const {
  const json* value = find(name);
  if (value == nullptr) return missing(name);
  if (value->is_null()) return std::optional<bool>{};
  if (!value->is_boolean()) return wrong(name, "expected a boolean or null, got " + describe_json_type(*value));
  return std::optional<bool>{value->get<bool>()};
}

Result<std::map<std::string, std::string, std::less<>>> Arguments::texts_by_name(const char* name) const {
  const json* value = find(name);
  if (value == nullptr) return missing(name);
  if (!value->is_object()) return wrong(name, "expected an object, got " + describe_json_type(*value));
  std::map<std::string, std::string, std::less<>> texts;
  // One entry that is not a string refuses the whole argument, so no partial map is returned; an
  // empty object gives an empty map.
  for (const auto& [key, text] : value->items()) {
    if (!text.is_string()) return wrong(name, "expected a string for `" + key + "`, got " + describe_json_type(text));
    texts.emplace(key, text.get<std::string>());
  }
  return texts;
}

Failure Arguments::refuse(const std::string& why) const {
  return Failure{"invalid args for command `" + command_ + "`: " + why, codes::invalid_arguments};
}

}  // namespace tarnly::host
