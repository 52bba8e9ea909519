#pragma once

#include <cairo.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "shells/gtk/gobject.hpp"

namespace tarnly::shell {

// What a picture of the page shows besides its pixels: the page's background colour (a
// CSS colour text) and the language and theme it was in.
struct PageLook {
  std::string background;
  std::string language;
  std::string theme;

  friend bool operator==(const PageLook&, const PageLook&) = default;
};

// The page's last picture, kept on disk so that the first show after a start in the tray
// paints the window at once, before any web view exists. One file in the app's private
// state folder, readable by its owner only and replaced whole (a reader sees the old or
// the new picture, never a part): a line of JSON (this build's version and the page's
// look) and a PNG. A picture of another version is dropped when read; anything else that
// is not such a file is ignored and left for the next save to replace.
class PagePictureFile {
 public:
  PagePictureFile(std::filesystem::path file, std::string version);

  struct Picture {
    CairoSurfacePtr image;
    PageLook look;
  };

  // Replaces the kept picture. A Failure holds the system's reason.
  [[nodiscard]] Result<Done> save(cairo_surface_t* image, const PageLook& look) const;
  // The kept picture of this version, if there is one.
  [[nodiscard]] std::optional<Picture> load() const;
  // The kept picture's look, without its pixels.
  [[nodiscard]] std::optional<PageLook> look() const;
  // Drops the kept picture unless it shows the page in this language and theme: a page
  // that changed them would come back looking other than its picture.
  void drop_unless(std::string_view language, std::string_view theme) const;
  void drop() const;

  [[nodiscard]] const std::filesystem::path& file() const { return file_; }

 private:
  struct Parts {
    PageLook look;
    std::string png;
  };
  [[nodiscard]] std::optional<Parts> read() const;

  std::filesystem::path file_;
  std::string version_;
};

}  // namespace tarnly::shell
