#pragma once

// The shell's compiled-in configuration: identity, the one window and what its page
// may ask of the shell. Nothing here changes at run time.

#include <array>
#include <string_view>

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
    .version = "0.3.0",
    .identifier = "com.plover.tarnly",
    .description = "Tarnly: quick hide and restore for work windows",
    .publisher = "Plover Works",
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

// The page is served from this scheme and host only; it is the app's one origin.
inline constexpr std::string_view page_scheme = "tarnly";
inline constexpr std::string_view page_host = "app";

// The shell operations the page in `main` may call through the bridge. Everything
// else (showing, hiding, moving, resizing, focusing or closing its window, …) is
// refused; foreign windows change only through the host's own commands.
inline constexpr std::array<std::string_view, 9> page_access_rights{
    // application information
    "shell:app.name",
    "shell:app.version",
    // windows: only the title of the page's own window
    "shell:window.set_title",
    // global hotkeys
    "shell:global_shortcut.register",
    "shell:global_shortcut.unregister",
    // updater and the resources (update offers) it holds for the page
    "shell:updater.configured",
    "shell:updater.check",
    "shell:updater.download_and_install",
    "shell:resources.close",
};

}  // namespace tarnly::config
