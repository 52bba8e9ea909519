/*
 * Turns a hotkey text into modifier bits plus the XKB name of a physical key. The text is split at
 * the plus signs; all parts but the last must be modifiers in table order, and the last must be a
 * key. The checks run from the most specific mistake to the most general, so that the user reads
 * the message that fits best. The result is independent of the keymap; finding the key code is
 * left to the caller.
 */
#include "hotkeys/accelerator.hpp"

#include <array>
#include <charconv>
#include <vector>

namespace tarnly::hotkeys {
namespace {

constexpr std::string_view allowed_keys = "A to Z, 0 to 9, F1 to F24 or Space";

struct ModifierName {
  std::string_view name;
  std::uint8_t bit;
};
// The position in this table is the required order: parse_accelerator() compares these indices.
constexpr std::array<ModifierName, 3> modifier_order{{
    {"Ctrl", modifier_ctrl},
    {"Alt", modifier_alt},
    {"Shift", modifier_shift},
}};

// XKB names of the letter keys, by US letter: rows AD (Q..P), AC (A..L), AB (Z..M).
constexpr std::array<std::string_view, 26> letter_key_names{
    "AC01", "AB05", "AB03", "AC03", "AD03", "AC04", "AC05", "AC06", "AD08",  // A..I
    "AC07", "AC08", "AC09", "AB07", "AB06", "AD09", "AD10", "AD01", "AD04",  // J..R
    "AC02", "AD05", "AD07", "AB04", "AD02", "AB02", "AD06", "AB01",          // S..Z
};

// Holds for 0 to 99: 7 gives "07" and 24 gives "24".
std::string two_digits(unsigned number) {
  return {static_cast<char>('0' + number / 10), static_cast<char>('0' + number % 10)};
}

// The physical key of a key name, or nothing for a name that is not allowed.
std::optional<Accelerator> key_for_name(std::string_view name) {
  Accelerator key;
  key.key_name = std::string(name);
  if (name.size() == 1 && name[0] >= 'A' && name[0] <= 'Z') {
    key.xkb_key_name = std::string(letter_key_names[static_cast<std::size_t>(name[0] - 'A')]);
    return key;
  }
  if (name.size() == 1 && name[0] >= '0' && name[0] <= '9') {
    // The digit row runs 1..9 then 0 (AE01..AE10).
    const unsigned digit = static_cast<unsigned>(name[0] - '0');
    // "7" becomes "AE07" and "0" becomes "AE10".
    key.xkb_key_name = "AE" + two_digits(digit == 0 ? 10 : digit);
    return key;
  }
  if (name == "Space") {
    key.xkb_key_name = "SPCE";
    return key;
  }
  // Refusing a leading zero keeps one spelling for each key: "F1" passes, "F01" does not.
  if (name.size() >= 2 && name.size() <= 3 && name[0] == 'F' && name[1] != '0') {
    unsigned number = 0;
    const auto* first = name.data() + 1;
    const auto* last = name.data() + name.size();
    const auto [end, error] = std::from_chars(first, last, number);
    // Trailing characters as in "F1x" and numbers past the range as in "F25" are refused here.
    if (error != std::errc{} || end != last || number < 1 || number > 24) return std::nullopt;
    // F7 gives "FK07" and no fallback; F13 falls back to 191 and F24 to 202.
    key.xkb_key_name = "FK" + two_digits(number);
    // evdev numbers F13..F24 as 183..194; X key codes are 8 higher.
    if (number >= 13) key.fallback_keycode = static_cast<std::uint8_t>(191 + (number - 13));
    return key;
  }
  return std::nullopt;
}

// Empty parts are kept, so "Ctrl++H" gives "Ctrl", "" and "H" and the caller can report the gap.
// The result has at least one part.
std::vector<std::string_view> split_at_plus(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const auto plus = text.find('+', start);
    parts.push_back(text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
    if (plus == std::string_view::npos) return parts;
    start = plus + 1;
  }
}

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

}  // namespace

Result<Accelerator> parse_accelerator(std::string_view text) {
  if (text.empty()) return Failure{"The hotkey is empty."};
  const std::string intro = "The hotkey " + quoted(text) + " is not valid: ";

  const auto parts = split_at_plus(text);
  for (const auto part : parts) {
    if (part.empty()) return Failure{intro + "a part between \"+\" signs is missing."};
  }

  std::uint8_t modifiers = 0;
  std::size_t next_allowed = 0;  // index into modifier_order; enforces the order and no repeats
  // Stops before the last part, which is the key.
  for (std::size_t index = 0; index + 1 < parts.size(); ++index) {
    const auto part = parts[index];
    std::size_t found = modifier_order.size();
    for (std::size_t candidate = 0; candidate < modifier_order.size(); ++candidate) {
      if (modifier_order[candidate].name == part) found = candidate;
    }
    if (found == modifier_order.size()) {
      // Tells "A+B", two keys, from "Super+B", an unknown modifier.
      if (key_for_name(part)) return Failure{intro + "it has more than one key; use one key after the modifiers."};
      return Failure{intro + quoted(part) + " is not a modifier; use Ctrl, Alt and Shift."};
    }
    // Tested before the order, because a repeat such as "Ctrl+Ctrl+H" also breaks the order and
    // would get the less helpful message.
    if ((modifiers & modifier_order[found].bit) != 0) return Failure{intro + quoted(part) + " appears twice."};
    // In "Shift+Ctrl+H", Shift has index 2 and sets next_allowed to 3, so Ctrl with index 0 is
    // refused.
    if (found < next_allowed) return Failure{intro + "the modifiers must come in the order Ctrl, Alt, Shift."};
    modifiers = static_cast<std::uint8_t>(modifiers | modifier_order[found].bit);
    next_allowed = found + 1;
  }

  const auto key_name = parts.back();
  auto key = key_for_name(key_name);
  if (!key) {
    // "Ctrl+Alt" lands here: its last part is a modifier, not an unknown key.
    for (const auto& modifier : modifier_order) {
      if (modifier.name == key_name)
        return Failure{intro + "it ends with a modifier; add a key (" + std::string(allowed_keys) + ")."};
    }
    return Failure{intro + quoted(key_name) + " is not a supported key; use " + std::string(allowed_keys) + "."};
  }
  // Comes after the key check, so a lone "H" is told to add a modifier while a lone "Foo" is told
  // that the key is unknown.
  if (modifiers == 0) return Failure{intro + "it needs at least one of Ctrl, Alt or Shift."};
  key->modifiers = modifiers;
  return std::move(*key);
}

}  // namespace tarnly::hotkeys
