// The hotkey service against a real X server (a private Xvfb), with real key events
// from XTEST and xdotool.

#include "hotkeys/global_hotkeys.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "hotkeys_testing.hpp"

namespace tarnly::hotkeys::testing {
namespace {

// The failure text of a result, or nullopt when it succeeded.
std::optional<std::string> failure_text(const Result<Done>& result) {
  if (result) return std::nullopt;
  return result.text();
}

using enum KeyState;

constexpr std::uint16_t num_lock_mask = XCB_MOD_MASK_2;  // where Xvfb's keymap puts Num Lock
constexpr std::uint16_t lock_variants[] = {0, XCB_MOD_MASK_LOCK, num_lock_mask, XCB_MOD_MASK_LOCK | num_lock_mask};

// A registered hotkey tapped at the end of a check: events arrive in order, so once its
// press and release are in, nothing that came before is still on the way.
constexpr auto sentinel = "Ctrl+Alt+Shift+F12";

std::vector<HotkeyEvent> tapped(const std::string& accelerator) {
  return {{accelerator, pressed}, {accelerator, released}};
}

std::vector<HotkeyEvent> joined(std::vector<std::vector<HotkeyEvent>> parts) {
  std::vector<HotkeyEvent> all;
  for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

class GlobalHotkeysTest : public ::testing::Test {
 protected:
  void register_all(const std::vector<std::string>& texts) {
    for (const auto& text : texts) {
      ASSERT_EQ(failure_text(hotkeys.service().register_accelerator(text)), std::nullopt) << text;
    }
  }
  void tap_sentinel() { client.tap({keycode::control_l, keycode::alt_l, keycode::shift_l, evdev_keycode("F12")}); }
  // Waits for the sentinel and answers everything that arrived before it.
  std::vector<HotkeyEvent> events_until_sentinel(std::size_t expected_before) {
    auto events = hotkeys.wait_for(expected_before + 2);
    EXPECT_GE(events.size(), 2U) << describe(events);
    if (events.size() >= 2) {
      EXPECT_EQ(std::vector(events.end() - 2, events.end()), tapped(sentinel)) << describe(events);
      events.resize(events.size() - 2);
    }
    hotkeys.clear();
    return events;
  }
  // Whether another client could take every lock variant of a combination, i.e. no
  // grab of ours is left on it. Releases what it took by closing its connection.
  bool combination_is_free(std::uint8_t keycode, std::uint16_t modifiers) {
    TestClient other(server.display());
    for (const auto variant : lock_variants) {
      if (other.grab(keycode, static_cast<std::uint16_t>(modifiers | variant)) != 0) return false;
    }
    return true;
  }

  XSession server;
  TestClient client{server.display()};
  RecordingHotkeys hotkeys{server.display()};
};

TEST_F(GlobalHotkeysTest, XdotoolKeyPressesReachTheHandlerWithTheRegisteredText) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"Ctrl+Alt+H", "ctrl+alt+h"}, {"Shift+Space", "shift+space"}, {"Ctrl+Shift+7", "ctrl+shift+7"},
      {"Alt+F5", "alt+F5"},         {"Ctrl+0", "ctrl+0"},           {"Ctrl+Alt+Shift+Z", "ctrl+alt+shift+z"},
      {"Ctrl+F1", "ctrl+F1"},
  };
  for (const auto& [text, xdotool_keys] : cases) register_all({text});

  for (const auto& [text, xdotool_keys] : cases) {
    ASSERT_EQ(run_on_display(server.display(), {"xdotool", "key", xdotool_keys}), 0);
    EXPECT_EQ(hotkeys.wait_for(2), tapped(text)) << describe(hotkeys.events());
    hotkeys.clear();
  }
}

TEST_F(GlobalHotkeysTest, EveryKeyNameGrabsTheKeyAtItsPhysicalPosition) {
  std::vector<std::string> keys;
  for (char letter = 'A'; letter <= 'Z'; ++letter) keys.emplace_back(1, letter);
  for (char digit = '0'; digit <= '9'; ++digit) keys.emplace_back(1, digit);
  for (int number = 1; number <= 24; ++number) keys.push_back("F" + std::to_string(number));
  keys.emplace_back("Space");
  for (const auto& key : keys) register_all({"Ctrl+" + key});

  for (const auto& key : keys) {
    client.tap({keycode::control_l, evdev_keycode(key)});
    EXPECT_EQ(hotkeys.wait_for(2), tapped("Ctrl+" + key)) << describe(hotkeys.events());
    hotkeys.clear();
  }
}

TEST_F(GlobalHotkeysTest, FiresWithCapsLockAndNumLockOn) {
  register_all({"Ctrl+Alt+H", sentinel});
  struct LockCase {
    const char* name;
    std::vector<std::uint8_t> lock_keys;
  };
  const std::vector<LockCase> cases{
      {"Caps Lock", {keycode::caps_lock}},
      {"Num Lock", {keycode::num_lock}},
      {"Caps Lock and Num Lock", {keycode::caps_lock, keycode::num_lock}},
  };
  for (const auto& lock_case : cases) {
    for (const auto key : lock_case.lock_keys) client.tap({key});  // switches the lock on
    client.tap({keycode::control_l, keycode::alt_l, evdev_keycode("H")});
    tap_sentinel();
    EXPECT_EQ(events_until_sentinel(2), tapped("Ctrl+Alt+H")) << lock_case.name;
    for (const auto key : lock_case.lock_keys) client.tap({key});  // and off again
  }
}

TEST_F(GlobalHotkeysTest, OtherModifierSetsDoNotFire) {
  register_all({"Ctrl+H", sentinel});
  client.tap({keycode::control_l, keycode::shift_l, evdev_keycode("H")});
  client.tap({keycode::alt_l, evdev_keycode("H")});
  client.tap({evdev_keycode("H")});
  client.tap({keycode::control_l, evdev_keycode("J")});
  client.tap({keycode::control_l, evdev_keycode("H")});
  tap_sentinel();
  EXPECT_EQ(events_until_sentinel(2), tapped("Ctrl+H"));
}

TEST_F(GlobalHotkeysTest, AHeldKeyGivesOnePressAndOneRelease) {
  register_all({"Ctrl+Alt+H", sentinel});
  client.press(keycode::control_l);
  client.press(keycode::alt_l);
  client.press(evdev_keycode("H"));
  // Held well past the server's auto-repeat delay (150 ms), so repeats are sent.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  client.release(evdev_keycode("H"));
  client.release(keycode::alt_l);
  client.release(keycode::control_l);
  tap_sentinel();
  EXPECT_EQ(events_until_sentinel(2), tapped("Ctrl+Alt+H"));
}

TEST_F(GlobalHotkeysTest, ReleaseArrivesAlsoWhenTheModifiersGoUpFirst) {
  register_all({"Ctrl+Alt+H", sentinel});
  client.press(keycode::control_l);
  client.press(keycode::alt_l);
  client.press(evdev_keycode("H"));
  client.release(keycode::alt_l);
  client.release(keycode::control_l);
  client.release(evdev_keycode("H"));
  tap_sentinel();
  EXPECT_EQ(events_until_sentinel(2), tapped("Ctrl+Alt+H"));
}

TEST_F(GlobalHotkeysTest, UsesThePhysicalKeyUnderAFrenchLayout) {
  ASSERT_EQ(run_on_display(server.display(), {"setxkbmap", "-layout", "fr"}), 0);
  register_all({"Ctrl+A", "Ctrl+Q", "Ctrl+W", "Ctrl+Z", "Ctrl+1", sentinel});

  // xdotool finds each key by what the French layout prints on it.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"ctrl+a", "Ctrl+Q"},          // AZERTY's A sits at the US Q position
      {"ctrl+q", "Ctrl+A"},          // and its Q at the US A position
      {"ctrl+z", "Ctrl+W"},          // Z at the US W position
      {"ctrl+w", "Ctrl+Z"},          // W at the US Z position
      {"ctrl+ampersand", "Ctrl+1"},  // the unshifted digit-row 1 key prints &
  };
  for (const auto& [xdotool_keys, text] : cases) {
    ASSERT_EQ(run_on_display(server.display(), {"xdotool", "key", xdotool_keys}), 0);
    tap_sentinel();
    EXPECT_EQ(events_until_sentinel(2), tapped(text)) << "xdotool key " << xdotool_keys;
  }
}

TEST_F(GlobalHotkeysTest, GrabsF13ToF24WithoutKeysyms) {
  // Clear every keysym of F13..F24 first: the grab must not depend on them.
  std::vector<std::string> xmodmap{"xmodmap"};
  for (int keycode = 191; keycode <= 202; ++keycode) {
    xmodmap.insert(xmodmap.end(), {"-e", "keycode " + std::to_string(keycode) + " = NoSymbol"});
  }
  ASSERT_EQ(run_on_display(server.display(), xmodmap), 0);

  for (int number = 13; number <= 24; ++number) {
    const auto key = "F" + std::to_string(number);
    register_all({"Ctrl+" + key, "Shift+" + key});
    client.tap({keycode::control_l, evdev_keycode(key)});
    client.tap({keycode::shift_l, evdev_keycode(key)});
    EXPECT_EQ(hotkeys.wait_for(4), joined({tapped("Ctrl+" + key), tapped("Shift+" + key)}))
        << describe(hotkeys.events());
    hotkeys.clear();
  }
}

TEST_F(GlobalHotkeysTest, GrabsF13ToF24ByKeycodeWhereTheKeymapDoesNotNameThem) {
  // Rewrite the server's keymap so that key codes 191..202 carry neither the names
  // FK13..FK24 nor any symbols.
  const auto keymap_file = ::testing::TempDir() + "hotkeys-keymap-" + std::to_string(getpid()) + ".xkb";
  ASSERT_EQ(run_on_display(server.display(), {"xkbcomp", "-w0", server.display(), keymap_file}), 0);
  std::string keymap;
  {
    std::ifstream in(keymap_file);
    keymap.assign(std::istreambuf_iterator<char>(in), {});
  }
  const std::regex f13_to_f24_name("<FK(1[3-9]|2[0-4])> = ([0-9]+);");
  const std::regex f13_to_f24_alias_or_symbols(R"([^\n]*(alias <[A-Z0-9]+> = |key )<FK(1[3-9]|2[0-4])>[^\n]*\n)");
  keymap = std::regex_replace(keymap, f13_to_f24_name, "<I$2> = $2;");
  keymap = std::regex_replace(keymap, f13_to_f24_alias_or_symbols, "");
  {
    std::ofstream out(keymap_file);
    out << keymap;
  }
  ASSERT_EQ(run_on_display(server.display(), {"xkbcomp", "-w0", keymap_file, server.display()}), 0);
  std::remove(keymap_file.c_str());

  for (int number = 13; number <= 24; ++number) register_all({"Ctrl+F" + std::to_string(number)});
  for (int number = 13; number <= 24; ++number) {
    const auto key = "F" + std::to_string(number);
    client.tap({keycode::control_l, evdev_keycode(key)});
    EXPECT_EQ(hotkeys.wait_for(2), tapped("Ctrl+" + key)) << describe(hotkeys.events());
    hotkeys.clear();
  }
}

TEST_F(GlobalHotkeysTest, KeepsEventsThatArriveWhileRegistering) {
  register_all({"Ctrl+Alt+H"});
  client.tap({keycode::control_l, keycode::alt_l, evdev_keycode("H")});  // the server has sent the events
  // Waiting for the server's answer reads those events off the socket...
  register_all({"Ctrl+Alt+J"});
  // ...so they are announced by has_pending_events(), not by the socket, and dispatch() delivers them.
  EXPECT_TRUE(hotkeys.service().has_pending_events());
  EXPECT_TRUE(hotkeys.service().dispatch());
  EXPECT_EQ(hotkeys.events(), tapped("Ctrl+Alt+H"));
  EXPECT_FALSE(hotkeys.service().has_pending_events());
}

TEST_F(GlobalHotkeysTest, RefusesACombinationTakenByAnotherClientAndLeavesNoGrab) {
  const auto h = evdev_keycode("H");
  const auto ctrl_alt = static_cast<std::uint16_t>(XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1);
  // The other client takes only one lock variant, so some of ours succeed before the
  // refusal and must be undone.
  for (const auto taken_variant : lock_variants) {
    {
      TestClient other(server.display());
      ASSERT_EQ(other.grab(h, static_cast<std::uint16_t>(ctrl_alt | taken_variant)), 0);

      EXPECT_EQ(failure_text(hotkeys.service().register_accelerator("Ctrl+Alt+H")),
                "The hotkey \"Ctrl+Alt+H\" is already in use by another program.")
          << "variant " << taken_variant;
      EXPECT_TRUE(hotkeys.service().registered().empty());
    }  // the other client goes away with its grab
    client.sync();
    EXPECT_TRUE(combination_is_free(h, ctrl_alt)) << "variant " << taken_variant;
  }

  // Once the combination is free again it can be registered.
  register_all({"Ctrl+Alt+H"});
  client.tap({keycode::control_l, keycode::alt_l, h});
  EXPECT_EQ(hotkeys.wait_for(2), tapped("Ctrl+Alt+H"));
}

TEST_F(GlobalHotkeysTest, RegistersAndUnregisters) {
  auto& service = hotkeys.service();
  register_all({"Ctrl+Alt+H", "Ctrl+Alt+S", sentinel});
  // Registering again changes nothing: one press still gives one event.
  EXPECT_EQ(failure_text(service.register_accelerator("Ctrl+Alt+H")), std::nullopt);
  EXPECT_EQ(service.registered(), (std::vector<std::string>{"Ctrl+Alt+H", "Ctrl+Alt+S", sentinel}));

  client.tap({keycode::control_l, keycode::alt_l, evdev_keycode("H")});
  tap_sentinel();
  EXPECT_EQ(events_until_sentinel(2), tapped("Ctrl+Alt+H"));

  EXPECT_EQ(failure_text(service.unregister_accelerator("Ctrl+Alt+H")), std::nullopt);
  EXPECT_EQ(failure_text(service.unregister_accelerator("Ctrl+Alt+H")), "The hotkey \"Ctrl+Alt+H\" is not registered.");
  EXPECT_EQ(failure_text(service.unregister_accelerator("nonsense")), "The hotkey \"nonsense\" is not registered.");
  EXPECT_EQ(service.registered(), (std::vector<std::string>{"Ctrl+Alt+S", sentinel}));
  EXPECT_TRUE(combination_is_free(evdev_keycode("H"), XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1));

  client.tap({keycode::control_l, keycode::alt_l, evdev_keycode("H")});
  client.tap({keycode::control_l, keycode::alt_l, evdev_keycode("S")});
  tap_sentinel();
  EXPECT_EQ(events_until_sentinel(2), tapped("Ctrl+Alt+S"));

  // And back again.
  register_all({"Ctrl+Alt+H"});
  client.tap({keycode::control_l, keycode::alt_l, evdev_keycode("H")});
  tap_sentinel();
  EXPECT_EQ(events_until_sentinel(2), tapped("Ctrl+Alt+H"));
}

TEST_F(GlobalHotkeysTest, RefusesMalformedTextsWithoutGrabbing) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"", "The hotkey is empty."},
      {"H", "The hotkey \"H\" is not valid: it needs at least one of Ctrl, Alt or Shift."},
      {"Alt+Ctrl+H", "The hotkey \"Alt+Ctrl+H\" is not valid: the modifiers must come in the order Ctrl, Alt, Shift."},
      {"Ctrl+Ctrl+H", "The hotkey \"Ctrl+Ctrl+H\" is not valid: \"Ctrl\" appears twice."},
      {"Ctrl+Enter",
       "The hotkey \"Ctrl+Enter\" is not valid: \"Enter\" is not a supported key; use A to Z, 0 to 9, F1 to F24 or "
       "Space."},
      {"ctrl+h", "The hotkey \"ctrl+h\" is not valid: \"ctrl\" is not a modifier; use Ctrl, Alt and Shift."},
      {"Ctrl+F25",
       "The hotkey \"Ctrl+F25\" is not valid: \"F25\" is not a supported key; use A to Z, 0 to 9, F1 to F24 or Space."},
  };
  for (const auto& [text, error] : cases) EXPECT_EQ(failure_text(hotkeys.service().register_accelerator(text)), error);
  EXPECT_TRUE(hotkeys.service().registered().empty());
  EXPECT_TRUE(combination_is_free(evdev_keycode("H"), XCB_MOD_MASK_CONTROL));
}

TEST_F(GlobalHotkeysTest, ReleasesEveryGrabWhenDestroyed) {
  register_all({"Ctrl+Alt+H", "Shift+Space"});
  EXPECT_FALSE(combination_is_free(evdev_keycode("H"), XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1));
  hotkeys.close();
  client.sync();
  EXPECT_TRUE(combination_is_free(evdev_keycode("H"), XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1));
  EXPECT_TRUE(combination_is_free(evdev_keycode("Space"), XCB_MOD_MASK_SHIFT));
}

TEST(GlobalHotkeysOpen, ExplainsAMissingDisplay) {
  const auto opened = GlobalHotkeys::open([](const std::string&, KeyState) {}, ":4093");
  EXPECT_FALSE(opened.ok());
  EXPECT_EQ(opened.text(), "Global hotkeys are unavailable: cannot connect to the X display \":4093\".");
}

}  // namespace
}  // namespace tarnly::hotkeys::testing
