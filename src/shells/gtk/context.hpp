#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <functional>
#include <span>
#include <vector>

#include "page_files/page_files.hpp"
#include "shells/gtk/gobject.hpp"

namespace tarnly::shell {

// Everything fixed at build time that the shell needs: the page files and the
// decoded application icon (the configuration itself is constant data).
struct AppContext {
  std::span<const tarnly::page_files::PageFile> page_files;
  std::vector<GObjectPtr<GdkPixbuf>> icons;  // every size, smallest first

  [[nodiscard]] std::vector<GdkPixbuf*> icon_list() const;
  [[nodiscard]] GdkPixbuf* tray_image() const;
};

// Builds the context on a thread with an 8 MiB stack and waits for it.
// Throws std::runtime_error naming the step that failed.
AppContext build_context_on_big_stack();

}  // namespace tarnly::shell
