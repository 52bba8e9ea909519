#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstddef>
#include <span>
#include <stdexcept>
#include <vector>

#include "shells/gtk/gobject.hpp"

namespace tarnly::shell {

// One PNG size of the application icon, compiled in.
struct IconImage {
  const unsigned char* png;
  std::size_t size;
};

extern const std::span<const IconImage> app_icon_images;

// Decodes every size; throws std::runtime_error when the icon cannot be read.
inline std::vector<GObjectPtr<GdkPixbuf>> load_app_icon() {
  std::vector<GObjectPtr<GdkPixbuf>> icons;
  for (const auto& image : app_icon_images) {
    GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
    GErrorSlot error;
    if (!gdk_pixbuf_loader_write(loader.get(), image.png, image.size, error.out()) ||
        !gdk_pixbuf_loader_close(loader.get(), error.out()))
      throw std::runtime_error("the application icon cannot be read: " + error.message());
    icons.push_back(ref_object(gdk_pixbuf_loader_get_pixbuf(loader.get())));
  }
  if (icons.empty()) throw std::runtime_error("default app icon is configured");
  return icons;
}

}  // namespace tarnly::shell
