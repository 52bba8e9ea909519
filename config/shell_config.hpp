#pragma once

// The shell's compiled-in configuration: identity, the one window and what its page
// may ask of the shell. Nothing here changes at run time.

#include <string_view>

#include "tarnly_version.hpp"

namespace tarnly::config {

struct Identity {
  std::string_view product_name;
  std::string_view version;
  std::string_view identifier;
  std::string_view description;
  std::string_view publisher;
  std::string_view package_name;
};

inline constexpr Identity identity{
    .product_name = "Mellowdesk",
    .version = app_version,
    .identifier = "com.plover.tarnly",
    .description = "Tarnly: quick hide and restore for work windows",
    .publisher = app_publisher,
    .package_name = "tarnly",
};

struct MainWindow {
  std::string_view label;
  std::string_view title;
  std::string_view entry_path;  // in the compiled-in page files
  int width, height;            // inner size, logical pixels
  int min_width, min_height;
  bool resizable, decorated, visible, focused, centred;
};

inline constexpr MainWindow main_window{
    .label = "main",
    .title = "Mellowdesk",
    .entry_path = "/index.html",
    .width = 760,
    .height = 690,
    .min_width = 660,
    .min_height = 640,
    .resizable = true,
    .decorated = true,
    .visible = true,
    .focused = true,
    .centred = true,
};

// How long the window stays hidden to the tray before its web view (page, web and
// network processes) is ended to give the memory back; showing the window loads the page
// again. Tests shorten it with TARNLY_TEST_RELEASE_PAGE_AFTER_MS.
inline constexpr int release_page_after_hidden_ms = 60'000;

// The page is served from this scheme and host only; it is the app's one origin.
inline constexpr std::string_view page_scheme = "tarnly";
inline constexpr std::string_view page_host = "app";

// The shell operations the page in `main` may call are exactly those of the services
// the app registers with its bridge (each service's table of operations). Everything
// else (showing, hiding, moving, resizing, focusing or closing its window, …) is
// refused; foreign windows change only through the host's own commands.

}  // namespace tarnly::config
