#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "engine/backends/choose_backend.hpp"
#include "engine/backends/desktops.hpp"
#include "fake_sway_socket.hpp"
#include "recovery/platform.hpp"

namespace tarnly::engine {
namespace {

// What a session gets from the table: its row, the journal's name for it, and what the
// backend of that row says when nothing answers it here (no sway, no bus).
TEST(Desktops, OneRowPerSession) {
  struct Case {
    SessionFacts session;
    const char* row;
    const char* journal;          // the display part of the journal's name
    const char* reason_mentions;  // nullptr: not read here (it would need an X server)
  };
  const Case cases[] = {
      {{.xdg_session_type = "wayland",
        .wayland_display = "wayland-1",
        .swaysock = "/nonexistent/sway.sock",
        .sway = true},
       "sway",
       "wayland-sway-_run_user_wayland_1",
       "/nonexistent/sway.sock"},
      {{.xdg_session_type = "", .wayland_display = "", .swaysock = "/nonexistent/sway.sock", .sway = true},
       "sway",
       "x11-_1",
       nullptr},
      // An earlier sway login's socket that no longer answers: the session's own desktop.
      {{.xdg_session_type = "wayland",
        .wayland_display = "wayland-0",
        .swaysock = "/run/user/sway-ipc.sock",
        .kwin = true},
       "kwin",
       "wayland-kwin-_run_user_wayland_0",
       nullptr},
      {{.xdg_session_type = "wayland",
        .wayland_display = "wayland-0",
        .swaysock = "/run/user/sway-ipc.sock",
        .gnome = true},
       "gnome",
       "wayland-gnome-_run_user_wayland_0",
       "GNOME Shell"},
      {{.xdg_session_type = "x11", .swaysock = "/run/user/sway-ipc.sock"}, "x11", "x11-_1", nullptr},
      {{.xdg_session_type = "wayland", .wayland_display = "wayland-0", .kwin = true},
       "kwin",
       "wayland-kwin-_run_user_wayland_0",
       nullptr},
      // GNOME's row: the backend over the Shell extension, which explains itself when the
      // shell (here: none) does not answer.
      {{.xdg_session_type = "wayland", .wayland_display = "wayland-0", .gnome = true},
       "gnome",
       "wayland-gnome-_run_user_wayland_0",
       "GNOME Shell"},
      {{.xdg_session_type = "wayland", .wayland_display = "wayland-0"},
       "other",
       "wayland-other-_run_user_wayland_0",
       "sway"},
      {{.xdg_session_type = "", .wayland_display = "wayland-0"},
       "other",
       "wayland-other-_run_user_wayland_0",
       "KDE Plasma (KWin)"},
      {{.xdg_session_type = "x11"}, "x11", "x11-_1", nullptr},
      // KWin's name on the bus of an X11 session: KWin's X11 window manager, driven as X11.
      {{.xdg_session_type = "x11", .kwin = true}, "x11", "x11-_1", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    const Desktop& row = desktop_for(c.session);
    EXPECT_EQ(row.name, c.row);
    const recovery::platform::SessionNames names{.x_display = ":1",
                                                 .wayland = c.session.wayland(),
                                                 .wayland_display = c.session.wayland_display,
                                                 .runtime_folder = "/run/user",
                                                 .compositor = std::string(row.journal_key)};
    EXPECT_EQ(recovery::platform::display_key(names), c.journal);
    if (c.reason_mentions != nullptr) {
      const auto backend = choose_backend(c.session);
      EXPECT_NE(backend->abilities().unavailable_reason.find(c.reason_mentions), std::string::npos)
          << backend->abilities().unavailable_reason;
    }
  }
}

TEST(Desktops, EachRowIsWholeAndTheLastTakesAnySession) {
  std::set<std::string_view> names;
  for (const Desktop& row : desktops()) {
    EXPECT_TRUE(names.insert(row.name).second) << row.name;
    EXPECT_FALSE(row.journal_key.empty()) << row.name;
    EXPECT_NE(row.fits, nullptr);
    EXPECT_NE(row.make_backend, nullptr);
    EXPECT_NE(row.open_key_grabs, nullptr);
  }
  EXPECT_TRUE(desktops().back().fits(SessionFacts{.xdg_session_type = "wayland"}));
}

// Only a socket that answers as sway's does chooses sway; any other leaves the session to
// the next row (here none of the bus's, as this test has no session bus of its own).
TEST(Desktops, SwayIsChosenOnlyWhenItsSocketAnswers) {
  struct Case {
    testing::FakeSwaySocket::Kind kind;
    bool sway;
  };
  for (const Case c :
       {Case{testing::FakeSwaySocket::Kind::dead, false}, Case{testing::FakeSwaySocket::Kind::silent, false},
        Case{testing::FakeSwaySocket::Kind::answering, true}}) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    const testing::FakeSwaySocket socket(
        c.kind, std::filesystem::temp_directory_path() / ("tarnly-swaysock-" + std::to_string(::getpid())));
    ::setenv("SWAYSOCK", socket.path().c_str(), 1);
    ::setenv("XDG_SESSION_TYPE", "wayland", 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    const SessionFacts facts = read_session_facts();
    EXPECT_EQ(facts.sway, c.sway);
    EXPECT_EQ(desktop_for(facts).name, c.sway ? "sway" : "other");
  }
}

}  // namespace
}  // namespace tarnly::engine
