// KWin's hotkeys on a private headless kwin_wayland: registered through our script's
// global shortcuts, a press reported back, and every shortcut let go again. KWin 5.27
// offers no virtual keyboard protocol (wtype: "Compositor does not support the virtual
// keyboard protocol") and the headless output has no input devices, so a press is made
// by kglobalaccel's own `invokeShortcut`, which runs the shortcut as a key press does.
#include <gio/gio.h>
#include <poll.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/backends/kwin/kwin_backend.hpp"
#include "hotkeys/kwin_hotkeys.hpp"
#include "kwin_session.hpp"

namespace tarnly::hotkeys {
namespace {

using testing::eventually;
using testing::KwinSession;

struct ObjectUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
struct VariantUnref {
  void operator()(GVariant* p) const { g_variant_unref(p); }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

// A call to kglobalaccel's component of KWin's shortcuts; null when it failed.
Variant component_call(const char* method, GVariant* parameters, const char* reply_type) {
  const std::unique_ptr<GDBusConnection, ObjectUnref> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (!bus) return nullptr;
  return Variant(g_dbus_connection_call_sync(
      bus.get(), "org.kde.kglobalaccel", "/component/kwin", "org.kde.kglobalaccel.Component", method, parameters,
      reply_type != nullptr ? G_VARIANT_TYPE(reply_type) : nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr));
}

// The names of KWin's shortcuts that end in " <accelerator>" (ours do; KWin's own never).
std::vector<std::string> ours_for(const std::string& accelerator) {
  std::vector<std::string> names;
  const Variant reply = component_call("shortcutNames", nullptr, "(as)");
  if (!reply) return names;
  const std::unique_ptr<const gchar*, decltype(&g_free)> all(
      g_variant_get_strv(g_variant_get_child_value(reply.get(), 0), nullptr), &g_free);
  for (const gchar* const* name = all.get(); *name != nullptr; ++name) {
    const std::string text = *name;
    if (text.starts_with("com.plover.tarnly.keys") && text.ends_with(" " + accelerator)) names.push_back(text);
  }
  return names;
}

class KwinHotkeysTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    session_ = std::make_unique<KwinSession>();
    ::setenv("DBUS_SESSION_BUS_ADDRESS", session_->bus_address().c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (session_->folder() / "runtime").c_str(), 1);
  }
  static void TearDownTestSuite() { session_.reset(); }

  std::unique_ptr<KwinHotkeys> open() {
    auto opened = KwinHotkeys::open(
        [this](const std::string& accelerator, KeyState state) { presses_.emplace_back(accelerator, state); },
        (session_->folder() / "keys.js").string());
    EXPECT_TRUE(opened.ok()) << opened.text();
    return opened.ok() ? std::move(*opened) : nullptr;
  }

  // Presses the one shortcut of ours for `accelerator` and dispatches what arrives.
  ::testing::AssertionResult press(KwinHotkeys& hotkeys, const std::string& accelerator) {
    const auto names = ours_for(accelerator);
    if (names.size() != 1) return ::testing::AssertionFailure() << names.size() << " shortcuts for " << accelerator;
    const std::size_t before = presses_.size();
    if (!component_call("invokeShortcut", g_variant_new("(s)", names.front().c_str()), nullptr))
      return ::testing::AssertionFailure() << "kglobalaccel did not invoke " << names.front();
    pollfd readable{hotkeys.event_fd(), POLLIN, 0};
    while (presses_.size() == before) {
      // Bounded only so that a lost press fails the test instead of hanging it.
      if (::poll(&readable, 1, 30000) != 1) return ::testing::AssertionFailure() << "no press arrived";
      hotkeys.dispatch();
    }
    return ::testing::AssertionSuccess();
  }

  static inline std::unique_ptr<KwinSession> session_;
  std::vector<std::pair<std::string, KeyState>> presses_;
};

TEST_F(KwinHotkeysTest, RegistrationsAreKWinShortcutsOrSayWhyNot) {
  const auto hotkeys = open();
  ASSERT_TRUE(hotkeys);
  const struct {
    const char* text;
    const char* failure;  // empty: registered
  } cases[] = {
      {"Ctrl+Alt+H", ""},
      {"Ctrl+Alt+H", ""},  // again: no change
      {"Ctrl+Shift+F5", ""},
      {"Alt+Shift+Space", ""},
      {"Ctrl+Alt+7", ""},
      // KWin's own "Window Close".
      {"Alt+F4", "The hotkey \"Alt+F4\" is already in use by another program."},
      {"H", "is not valid: it needs at least one of Ctrl, Alt or Shift."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto registered = hotkeys->register_accelerator(c.text);
    if (*c.failure == '\0') {
      EXPECT_TRUE(registered.ok()) << registered.text();
      EXPECT_EQ(ours_for(c.text).size(), 1U) << "one shortcut in KWin";
    } else {
      ASSERT_FALSE(registered.ok());
      EXPECT_NE(registered.text().find(c.failure), std::string::npos) << registered.text();
      EXPECT_TRUE(eventually([&] { return ours_for(c.text).empty(); })) << "nothing is left of a refusal";
    }
  }
}

TEST_F(KwinHotkeysTest, APressReachesTheHandlerAndEveryShortcutGoesAtTheEnd) {
  auto hotkeys = open();
  ASSERT_TRUE(hotkeys);
  ASSERT_TRUE(hotkeys->register_accelerator("Ctrl+Alt+J").ok());
  ASSERT_TRUE(hotkeys->register_accelerator("Ctrl+Alt+K").ok());
  ASSERT_TRUE(press(*hotkeys, "Ctrl+Alt+K"));
  ASSERT_TRUE(press(*hotkeys, "Ctrl+Alt+J"));
  EXPECT_EQ(presses_, (std::vector<std::pair<std::string, KeyState>>{{"Ctrl+Alt+K", KeyState::pressed},
                                                                     {"Ctrl+Alt+J", KeyState::pressed}}));

  // Let go, registered again: a new shortcut, pressed once per press.
  ASSERT_TRUE(hotkeys->unregister_accelerator("Ctrl+Alt+J").ok());
  EXPECT_TRUE(eventually([] { return ours_for("Ctrl+Alt+J").empty(); }));
  EXPECT_FALSE(hotkeys->unregister_accelerator("Ctrl+Alt+J").ok());
  ASSERT_TRUE(hotkeys->register_accelerator("Ctrl+Alt+J").ok());
  presses_.clear();
  ASSERT_TRUE(press(*hotkeys, "Ctrl+Alt+J"));
  EXPECT_EQ(presses_, (std::vector<std::pair<std::string, KeyState>>{{"Ctrl+Alt+J", KeyState::pressed}}));

  hotkeys.reset();
  EXPECT_TRUE(eventually([] { return ours_for("Ctrl+Alt+J").empty() && ours_for("Ctrl+Alt+K").empty(); }))
      << "KWin keeps no shortcut of ours";
}

}  // namespace
}  // namespace tarnly::hotkeys
