// The page's last picture on disk: it comes back with its look, readable by its owner
// only, replaced whole; a picture of another version, language or theme goes; anything
// else found in its place is ignored without harm.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "shells/gtk/page_picture.hpp"

namespace tarnly::shell {
namespace {

namespace fs = std::filesystem;

// Saves small cairo images through PagePictureFile and loads them back, or puts other things at
// the same path and checks that loading gives nothing. Each test gets a fresh fixture with its own
// temporary folder, so no picture carries over. The contents and write helpers handle raw bytes,
// which lets a test take a saved file apart into its header line and PNG and build damaged
// variants from the pieces.
class TemporaryFolder {
 public:
  TemporaryFolder() {
    std::string pattern = (fs::temp_directory_path() / "tarnly-picture-XXXXXX").string();
    // mkdtemp fills in the pattern in place. On failure path_ stays empty, which the fixture's
    // SetUp checks.
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TemporaryFolder() {
    // With an error code remove_all reports a failed removal there instead of throwing from a
    // destructor.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  [[nodiscard]] const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A small picture, every pixel the same opaque colour.
CairoSurfacePtr picture(int width, int height, double red, double green, double blue) {
  CairoSurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
  cairo_t* cairo = cairo_create(surface.get());
  cairo_set_source_rgb(cairo, red, green, blue);
  cairo_paint(cairo);
  // Only the drawing context ends here; the surface keeps its pixels and passes to the caller.
  cairo_destroy(cairo);
  return surface;
}

std::uint32_t first_pixel(cairo_surface_t* surface) {
  // Cairo may still hold pending drawing, so it must be flushed before the memory is read
  // directly.
  cairo_surface_flush(surface);
  // An ARGB32 pixel is one native-endian 32-bit number with alpha on top, so opaque blue reads
  // 0xff0000ff on any machine.
  return *reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(surface));
}

std::string contents(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

const PageLook dark_english{"rgb(17, 24, 39)", "en", "dark"};

// The member order matters: file_ is built from folder_, and kept_ from file_, so each must be
// declared after the one it uses.
class PagePicture : public ::testing::Test {
 protected:
  // Without this stop, an empty folder path would make file_ the relative name "page-picture", and
  // the test would write into the working directory.
  void SetUp() override { ASSERT_FALSE(folder_.path().empty()); }

  TemporaryFolder folder_;
  fs::path file_ = folder_.path() / "page-picture";
  PagePictureFile kept_{file_, "1.4.0"};
};

TEST_F(PagePicture, ComesBackWithItsLookReadableByItsOwnerOnly) {
  const auto image = picture(40, 30, 0, 0, 1);
  ASSERT_TRUE(kept_.save(image.get(), dark_english).ok());
  struct stat status {};
  ASSERT_EQ(::stat(file_.c_str(), &status), 0);
  // The mask removes the file type and keeps the permission and special bits, so any access for
  // group or others fails the comparison.
  EXPECT_EQ(status.st_mode & 07777, 0600U);

  const auto back = kept_.load();
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->look, dark_english);
  EXPECT_EQ(cairo_image_surface_get_width(back->image.get()), 40);
  EXPECT_EQ(cairo_image_surface_get_height(back->image.get()), 30);
  EXPECT_EQ(first_pixel(back->image.get()), 0xff0000ffU);
  EXPECT_EQ(kept_.look(), dark_english);
}

TEST_F(PagePicture, IsReplacedWholeSoAReaderSeesTheOldOrTheNewOne) {
  ASSERT_TRUE(kept_.save(picture(40, 30, 1, 0, 0).get(), dark_english).ok());
  const std::string before = contents(file_);
  // A reader that opened the file before the replace reads the old picture to its end.
  const int reader = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  ASSERT_TRUE(kept_.save(picture(80, 60, 0, 1, 0).get(), PageLook{"rgb(255, 255, 255)", "de", "light"}).ok());
  // One byte more than the old file holds: if it had 500 bytes, the read asks for 501 and must get
  // 500, so extra data would be noticed.
  std::string read_before(before.size() + 1, '\0');
  const auto got = ::read(reader, read_before.data(), read_before.size());
  ::close(reader);
  ASSERT_EQ(got, static_cast<ssize_t>(before.size()));
  read_before.resize(static_cast<std::size_t>(got));
  // This holds only if the save puts a new file under the name; writing into the old one would
  // change what the open descriptor reads.
  EXPECT_EQ(read_before, before);

  const auto now = kept_.load();
  ASSERT_TRUE(now.has_value());
  EXPECT_EQ(now->look.language, "de");
  EXPECT_EQ(cairo_image_surface_get_width(now->image.get()), 80);
  // Nothing half-written is left beside it.
  int files = 0;
  for (const auto& entry : fs::directory_iterator(folder_.path())) {
    ++files;
    EXPECT_EQ(entry.path(), file_);
  }
  EXPECT_EQ(files, 1);
}

// A readable picture with the wrong version is deleted by the load itself, whereas the damaged
// files tested further down stay in place.
TEST_F(PagePicture, APictureOfAnotherVersionIsDroppedWhenRead) {
  ASSERT_TRUE(PagePictureFile(file_, "1.3.9").save(picture(4, 4, 1, 1, 1).get(), dark_english).ok());
  EXPECT_FALSE(kept_.load().has_value());
  EXPECT_FALSE(fs::exists(file_));
}

TEST_F(PagePicture, IsDroppedWhenTheLanguageOrTheThemeChanged) {
  const struct {
    const char* language;
    const char* theme;
    bool stays;
  } cases[] = {
      {"en", "dark", true},
      {"de", "dark", false},
      {"en", "light", false},
      {"zh-CN", "light", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.language) + " " + c.theme);
    // Saved anew for each row, since the row before may have removed the file.
    ASSERT_TRUE(kept_.save(picture(4, 4, 1, 1, 1).get(), dark_english).ok());
    // Only language and theme are passed, so the colour in the look has no part in the decision;
    // one difference is enough to drop the picture.
    kept_.drop_unless(c.language, c.theme);
    EXPECT_EQ(fs::exists(file_), c.stays);
    EXPECT_EQ(kept_.load().has_value(), c.stays);
  }
}

TEST_F(PagePicture, AnythingElseInItsPlaceIsIgnoredSafely) {
  ASSERT_TRUE(kept_.save(picture(4, 4, 1, 1, 1).get(), dark_english).ok());
  const std::string good = contents(file_);
  // The header runs up to and including the first newline; everything after it is the PNG.
  const std::string header = good.substr(0, good.find('\n') + 1);
  const std::string png = good.substr(header.size());
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"no header line", png},
      {"a header that is no JSON", "{\"version\": \"1.4.0\", \n" + png},
      {"a header that is no object", "[\"1.4.0\"]\n" + png},
      {"a header nested deeply", std::string(3000, '[') + "\n" + png},
      {"a header far too long", "{\"version\": \"1.4.0\", \"x\": \"" + std::string(10000, 'x') + "\"}\n" + png},
      {"no picture after the header", header},
      {"a picture cut short", header + png.substr(0, png.size() / 2)},
      {"no PNG at all", header + std::string(4096, '\x7f')},
      {"a header of the wrong types", "{\"version\": 140, \"language\": [\"en\"]}\n" + png},
  };
  // Each row breaks one layer. Where the good header is kept, the refusal must come from the
  // picture data; where the good PNG is kept, from the header. The 3000 brackets and the 10000
  // characters also check that parsing copes with depth and length.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write(file_, c.text);
    EXPECT_FALSE(kept_.load().has_value());
    EXPECT_TRUE(fs::exists(file_)) << "left for the next save to replace";
  }

  // A link to a good picture is not followed; a folder or a FIFO (which would block a
  // plain read) is no picture; the next save replaces a file or link put there.
  const fs::path elsewhere = folder_.path() / "elsewhere";
  // The target holds a valid picture, so only the link itself can be the reason for the refusal.
  write(elsewhere, good);
  fs::remove(file_);
  fs::create_symlink(elsewhere, file_);
  EXPECT_FALSE(kept_.load().has_value());
  ASSERT_TRUE(kept_.save(picture(4, 4, 1, 1, 1).get(), dark_english).ok());
  EXPECT_FALSE(fs::is_symlink(file_));
  EXPECT_EQ(contents(elsewhere), good) << "the link's target is left alone";
  fs::remove(file_);
  fs::create_directory(file_);
  EXPECT_FALSE(kept_.load().has_value());
  // mkfifo fails when the name exists, so the empty folder has to go first.
  fs::remove(file_);
  ASSERT_EQ(::mkfifo(file_.c_str(), 0600), 0);
  // Opening a FIFO for reading normally waits for a writer, and there is none here, so the load
  // must return by itself for the test to go on.
  EXPECT_FALSE(kept_.load().has_value());
  kept_.drop_unless("de", "light");
  // symlink_status looks at the name without opening it or following a link.
  EXPECT_TRUE(fs::exists(fs::symlink_status(file_))) << "a FIFO is not ours to remove";
}

}  // namespace
}  // namespace tarnly::shell
