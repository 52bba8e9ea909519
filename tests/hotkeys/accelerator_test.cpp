/*
 * Checks how a hotkey text is turned into modifiers, a key name and the XKB name of a physical
 * key, and how bad texts are refused. One helper lists the supported keys; the first test joins
 * each of them to each allowed group of modifiers, and later ones pin single key positions and the
 * fallback keycodes. The refusals are checked in two ways: with their exact wording for one
 * example of each kind of mistake, and by failure alone for near misses.
 */
#include "hotkeys/accelerator.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace tarnly::hotkeys {
namespace {

// Gives 61 names: 26 letters, 10 digits, F1 to F24 and Space. A key added to the parser's table
// belongs here too, or the test of accepted texts won't cover it.
std::vector<std::string> every_key_name() {
  std::vector<std::string> names;
  for (char letter = 'A'; letter <= 'Z'; ++letter) names.emplace_back(1, letter);
  for (char digit = '0'; digit <= '9'; ++digit) names.emplace_back(1, digit);
  for (int number = 1; number <= 24; ++number) names.push_back("F" + std::to_string(number));
  names.emplace_back("Space");
  return names;
}

TEST(ParseAccelerator, AcceptsEveryTextOfTheForm) {
  // The seven ways to choose at least one of three modifiers, each written in the one accepted
  // order. With 61 keys that makes 427 texts.
  const std::vector<std::pair<std::string, std::uint8_t>> prefixes{
      {"Ctrl+", modifier_ctrl},
      {"Alt+", modifier_alt},
      {"Shift+", modifier_shift},
      {"Ctrl+Alt+", modifier_ctrl | modifier_alt},
      {"Ctrl+Shift+", modifier_ctrl | modifier_shift},
      {"Alt+Shift+", modifier_alt | modifier_shift},
      {"Ctrl+Alt+Shift+", modifier_ctrl | modifier_alt | modifier_shift},
  };
  for (const auto& [prefix, modifiers] : prefixes) {
    for (const auto& key : every_key_name()) {
      const auto result = parse_accelerator(prefix + key);
      // Must stop the test on failure, because the result is dereferenced next.
      ASSERT_TRUE(result.ok()) << prefix + key << ": " << result.text();
      const auto& accelerator = *result;
      EXPECT_EQ(accelerator.modifiers, modifiers) << prefix + key;
      EXPECT_EQ(accelerator.key_name, key);
      // XKB key names are at most four characters long, and the ones used here fill all four, as
      // in AC01, FK01 and SPCE.
      EXPECT_EQ(accelerator.xkb_key_name.size(), 4U) << prefix + key;
    }
  }
}

// An XKB name gives the row and the place in it: A is AC01, Q above it AD01 and Z below it AB01.
// The digit 0 comes after 9 on the keyboard, so it is AE10 and not AE00.
TEST(ParseAccelerator, ChoosesTheKeyAtItsUsPosition) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"Ctrl+A", "AC01"},  {"Ctrl+Q", "AD01"},   {"Ctrl+Z", "AB01"},   {"Ctrl+M", "AB07"},   {"Ctrl+P", "AD10"},
      {"Ctrl+L", "AC09"},  {"Ctrl+H", "AC06"},   {"Ctrl+1", "AE01"},   {"Ctrl+9", "AE09"},   {"Ctrl+0", "AE10"},
      {"Ctrl+F1", "FK01"}, {"Ctrl+F12", "FK12"}, {"Ctrl+F13", "FK13"}, {"Ctrl+F24", "FK24"}, {"Shift+Space", "SPCE"},
  };
  for (const auto& [text, xkb_name] : cases) {
    EXPECT_EQ(parse_accelerator(text)->xkb_key_name, xkb_name) << text;
  }
  // Every letter has a key of its own.
  std::set<std::string> letter_keys;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    letter_keys.insert(parse_accelerator(std::string("Alt+") + letter)->xkb_key_name);
  }
  // A set drops duplicates, so two letters mapped to the same key would leave fewer than 26 names.
  EXPECT_EQ(letter_keys.size(), 26U);
}

// X keycodes from evdev are the kernel's key codes plus 8: F13 is 183 + 8 = 191 and F24 is 194 + 8
// = 202. F12 must have no fallback.
TEST(ParseAccelerator, GivesF13ToF24TheirEvdevKeycodeAsFallback) {
  EXPECT_FALSE(parse_accelerator("Ctrl+F12")->fallback_keycode.has_value());
  EXPECT_EQ(parse_accelerator("Ctrl+F13")->fallback_keycode, 191);
  EXPECT_EQ(parse_accelerator("Ctrl+F24")->fallback_keycode, 202);
}

// The whole message is compared, so these cases also fix which mistake is named when a text has
// several. "Ctrl+" is reported for its missing part and not for ending with a modifier, and
// "H+Ctrl" for having more than one key.
TEST(ParseAccelerator, RefusesEverythingElseWithAReason) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"", "The hotkey is empty."},
      {"H", "The hotkey \"H\" is not valid: it needs at least one of Ctrl, Alt or Shift."},
      {"Space", "The hotkey \"Space\" is not valid: it needs at least one of Ctrl, Alt or Shift."},
      {"Ctrl",
       "The hotkey \"Ctrl\" is not valid: it ends with a modifier; add a key (A to Z, 0 to 9, F1 to F24 or Space)."},
      {"Ctrl+Shift",
       "The hotkey \"Ctrl+Shift\" is not valid: it ends with a modifier; add a key (A to Z, 0 to 9, F1 to F24 or "
       "Space)."},
      {"Ctrl+Ctrl+H", "The hotkey \"Ctrl+Ctrl+H\" is not valid: \"Ctrl\" appears twice."},
      {"Alt+Ctrl+H", "The hotkey \"Alt+Ctrl+H\" is not valid: the modifiers must come in the order Ctrl, Alt, Shift."},
      {"Shift+Alt+H",
       "The hotkey \"Shift+Alt+H\" is not valid: the modifiers must come in the order Ctrl, Alt, Shift."},
      {"Ctrl+H+J", "The hotkey \"Ctrl+H+J\" is not valid: it has more than one key; use one key after the modifiers."},
      {"H+Ctrl", "The hotkey \"H+Ctrl\" is not valid: it has more than one key; use one key after the modifiers."},
      {"Ctrl+Enter",
       "The hotkey \"Ctrl+Enter\" is not valid: \"Enter\" is not a supported key; use A to Z, 0 to 9, F1 to F24 or "
       "Space."},
      {"Win+H", "The hotkey \"Win+H\" is not valid: \"Win\" is not a modifier; use Ctrl, Alt and Shift."},
      {"ctrl+h", "The hotkey \"ctrl+h\" is not valid: \"ctrl\" is not a modifier; use Ctrl, Alt and Shift."},
      {"Ctrl++", "The hotkey \"Ctrl++\" is not valid: a part between \"+\" signs is missing."},
      {"Ctrl+", "The hotkey \"Ctrl+\" is not valid: a part between \"+\" signs is missing."},
      {"+H", "The hotkey \"+H\" is not valid: a part between \"+\" signs is missing."},
  };
  for (const auto& [text, error] : cases) {
    const auto result = parse_accelerator(text);
    ASSERT_FALSE(result.ok()) << text;
    EXPECT_EQ(result.text(), error);
  }
}

TEST(ParseAccelerator, RefusesKeysOutsideTheTable) {
  // Names match exactly, including case, spaces and leading zeros. The last entry is built with
  // its length, because a plain literal would end at the zero byte and become the valid key A.
  for (const std::string& key :
       std::vector<std::string>{"h", "F0", "F25", "F01", "F1a", "F-1", "Space ", " Space", "SPACE", "space", "Tab",
                                "Escape", "Num1", "KP_1", "10", "AA", ";", "é", std::string("A\0", 2)}) {
    EXPECT_FALSE(parse_accelerator("Ctrl+" + key).ok()) << "Ctrl+" << key;
  }
  // Spaces around the plus sign, other separators and other names for modifiers are refused too,
  // not corrected.
  for (const std::string& text :
       std::vector<std::string>{"Ctrl +H", "Ctrl+ H", "Ctrl-H", "Ctrl,H", "Control+H", "Super+H", "Meta+H"}) {
    EXPECT_FALSE(parse_accelerator(text).ok()) << text;
  }
}

}  // namespace
}  // namespace tarnly::hotkeys
