#include "shells/gtk/page_picture.hpp"

#include <cstddef>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "common/durable_file.hpp"
#include "common/json_nesting.hpp"

namespace tarnly::shell {
namespace {

// A window's picture as PNG stays far below this; a larger file is no picture of ours.
constexpr std::size_t file_limit = std::size_t{32} << 20;
constexpr std::size_t header_limit = 4096;
// Larger than any screen the window is shown on.
constexpr int largest_side = 16384;

std::string text_of(const nlohmann::json& object, const char* name) {
  const auto found = object.find(name);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

cairo_status_t append_png(void* contents, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(contents)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

struct PngSource {
  std::string_view rest;
};

cairo_status_t read_png(void* source, unsigned char* data, unsigned int length) {
  auto& png = *static_cast<PngSource*>(source);
  if (png.rest.size() < length) return CAIRO_STATUS_READ_ERROR;
  png.rest.copy(reinterpret_cast<char*>(data), length);
  png.rest.remove_prefix(length);
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

PagePictureFile::PagePictureFile(std::filesystem::path file, std::string version)
    : file_(std::move(file)), version_(std::move(version)) {}

Result<Done> PagePictureFile::save(cairo_surface_t* image, const PageLook& look) const {
  if (image == nullptr || cairo_surface_status(image) != CAIRO_STATUS_SUCCESS) return Failure{"there is no picture"};
  const nlohmann::json header{
      {"version", version_}, {"background", look.background}, {"language", look.language}, {"theme", look.theme}};
  std::string contents = header.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + '\n';
  if (const auto status = cairo_surface_write_to_png_stream(image, append_png, &contents);
      status != CAIRO_STATUS_SUCCESS)
    return Failure{cairo_status_to_string(status)};
  // Like every process, the next start reads it whole; only a power loss may leave the
  // picture of before, or none.
  return write_file_atomically(file_, contents, Flush::later);
}

std::optional<PagePictureFile::Parts> PagePictureFile::read() const {
  const auto contents = read_regular_file(file_, file_limit, Links::refuse);
  if (!contents.ok() || !contents.value()) return std::nullopt;
  const std::string& text = **contents;
  const auto end = text.find('\n');
  if (end == std::string::npos || end > header_limit) return std::nullopt;
  const std::string_view header_text(text.data(), end);
  if (json_nesting_depth(header_text) > 1) return std::nullopt;
  const auto header = nlohmann::json::parse(header_text, nullptr, false);
  if (!header.is_object()) return std::nullopt;
  const auto version = header.find("version");
  if (version == header.end() || !version->is_string()) return std::nullopt;
  if (version->get<std::string>() != version_) {
    // Another version's page may look otherwise: its picture is not shown, and goes.
    drop();
    return std::nullopt;
  }
  return Parts{PageLook{text_of(header, "background"), text_of(header, "language"), text_of(header, "theme")},
               text.substr(end + 1)};
}

std::optional<PageLook> PagePictureFile::look() const {
  auto parts = read();
  if (!parts) return std::nullopt;
  return std::move(parts->look);
}

std::optional<PagePictureFile::Picture> PagePictureFile::load() const {
  auto parts = read();
  if (!parts) return std::nullopt;
  PngSource source{parts->png};
  CairoSurfacePtr image(cairo_image_surface_create_from_png_stream(read_png, &source));
  if (!image || cairo_surface_status(image.get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;
  const int width = cairo_image_surface_get_width(image.get());
  const int height = cairo_image_surface_get_height(image.get());
  if (width <= 0 || height <= 0 || width > largest_side || height > largest_side) return std::nullopt;
  return Picture{std::move(image), std::move(parts->look)};
}

void PagePictureFile::drop_unless(std::string_view language, std::string_view theme) const {
  const auto kept = look();
  if (kept && (kept->language != language || kept->theme != theme)) drop();
}

void PagePictureFile::drop() const {
  std::error_code error;
  const auto status = std::filesystem::symlink_status(file_, error);
  // Only what a save leaves there (or a link put in its place); a failure is left for the
  // next save, which replaces whatever is there.
  if (!error && (std::filesystem::is_regular_file(status) || std::filesystem::is_symlink(status)))
    std::filesystem::remove(file_, error);
}

}  // namespace tarnly::shell
