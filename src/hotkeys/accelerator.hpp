#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace tarnly::hotkeys {

// Modifier bits of an accelerator, independent of how the X server numbers them.
enum ModifierBit : std::uint8_t {
  modifier_ctrl = 1U << 0U,
  modifier_alt = 1U << 1U,
  modifier_shift = 1U << 2U,
};

// One accelerator text taken apart, e.g. "Ctrl+Alt+H".
struct Accelerator {
  std::uint8_t modifiers = 0;  // ModifierBit set, never empty
  std::string key_name;        // "H", "7", "F13", "Space"
  // The XKB name of the physical key at the key's US position ("AC06" for H), so a
  // hotkey stays on the same key whatever the active layout prints on it.
  std::string xkb_key_name;
  // For F13..F24: the evdev key code, used when the keymap does not name the key.
  std::optional<std::uint8_t> fallback_keycode;

  friend bool operator==(const Accelerator&, const Accelerator&) = default;
};

// Parses an accelerator text: the modifiers "Ctrl", "Alt", "Shift" in this order (at
// least one, each at most once) and one key name "A".."Z", "0".."9", "F1".."F24" or
// "Space", joined by "+". Letter case and spaces count. Fails with a text meant for
// the user.
Result<Accelerator> parse_accelerator(std::string_view text);

}  // namespace tarnly::hotkeys
