// The compiled-in page table and its lookup, with hostile request paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "page_files/page_files.hpp"
#include "shell_config.hpp"
#include "shells/gtk/app_window.hpp"

namespace tarnly::shell {
namespace {

using page_files::decompress;
using page_files::find_page_file;
using page_files::page_file_table;
using page_files::PageFile;

// Checks the compiled-in table against itself and against its lookup. Entries must decompress to
// their stated size, the document must name its start files, and find_page_file must answer for
// the host "app" and exact paths only. A separate table of URIs covers is_app_origin, which
// decides by scheme and authority rather than by what the page table holds.
TEST(PageFiles, EveryEntryDecompressesToItsSize) {
  ASSERT_FALSE(page_file_table.empty());
  for (const auto& file : page_file_table) {
    SCOPED_TRACE(std::string(file.path));
    const auto bytes = decompress(file);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(bytes->size(), file.size);
    EXPECT_FALSE(file.content_type.empty());
  }
}

// The start needs the document, one script and one style sheet; every other script is a
// chunk (a view not shown at start, a language) that some script of the table names.
TEST(PageFiles, HoldsTheDocumentItsStartScriptStyleSheetAndTheChunksTheyName) {
  const PageFile* index = find_page_file(page_file_table, "app", "/index.html");
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(index->content_type, "text/html; charset=utf-8");
  const auto html = decompress(*index).value();
  std::vector<std::string> scripts;
  int start_scripts = 0;
  int styles = 0;
  for (const auto& file : page_file_table) {
    if (file.path.ends_with(".js")) {
      EXPECT_EQ(file.content_type, "text/javascript; charset=utf-8");
      // All script texts are gathered in this first pass, because a chunk may be named by a script
      // that stands later in the table.
      scripts.push_back(decompress(file).value());
      if (html.find(std::string(file.path)) != std::string::npos) ++start_scripts;
    }
    if (file.path.ends_with(".css")) {
      ++styles;
      EXPECT_EQ(file.content_type, "text/css; charset=utf-8");
      // Every style sheet must be named by the document itself; unlike scripts, none may be
      // reached only through a chunk.
      EXPECT_NE(html.find(std::string(file.path)), std::string::npos) << file.path;
    }
  }
  EXPECT_EQ(start_scripts, 1);
  EXPECT_EQ(styles, 1);
  for (const auto& file : page_file_table) {
    // The start script is skipped, as the document already names it.
    if (!file.path.ends_with(".js") || html.find(std::string(file.path)) != std::string::npos) continue;
    // Chunks are looked for by bare file name: "/assets/x.js" is searched as "x.js", so a script
    // may name it by a relative path.
    const std::string name(file.path.substr(file.path.rfind('/') + 1));
    const auto named = std::count_if(scripts.begin(), scripts.end(),
                                     [&](const std::string& text) { return text.find(name) != std::string::npos; });
    EXPECT_GE(named, 1) << file.path << " is named by no script";
  }
}

// The pointers are compared, so "/" and the empty path must give the very same table entry, not
// just equal content.
TEST(PageFiles, RootMeansTheDocument) {
  EXPECT_EQ(find_page_file(page_file_table, "app", "/"), find_page_file(page_file_table, "app", "/index.html"));
  EXPECT_EQ(find_page_file(page_file_table, "app", ""), find_page_file(page_file_table, "app", "/index.html"));
}

// The lookup compares text as it stands: no percent-decoding, no case folding, no resolving of
// dots or double slashes. So "/index%2ehtml" and "/./index.html" are refused although a
// normalising lookup would find the document. The row with the explicit length 12 holds the 11
// characters of "/index.html" plus the zero byte, which a plain C string would have lost.
TEST(PageFiles, RefusesEverythingElse) {
  const struct {
    std::string_view host;
    std::string_view path;
  } refused[] = {
      {"other", "/index.html"},
      {"", "/index.html"},
      {"APP", "/index.html"},
      {"app.", "/index.html"},
      {"app", "/../../etc/passwd"},
      {"app", "/etc/passwd"},
      {"app", "//other/"},
      {"app", "//index.html"},
      {"app", "/./index.html"},
      {"app", "/assets/../index.html"},
      {"app", "/%2e%2e/%2e%2e/etc/passwd"},
      {"app", "/%2E%2E%2Fetc%2Fpasswd"},
      {"app", "/index%2ehtml"},
      {"app", "/index.html%00"},
      {"app", std::string_view("/index.html\0", 12)},
      {"app", "index.html"},
      {"app", "/INDEX.HTML"},
      {"app", "/index.html/"},
      {"app", "\\index.html"},
      {"app", "/assets/"},
      {"app", "/missing.js"},
  };
  for (const auto& [host, path] : refused)
    EXPECT_EQ(find_page_file(page_file_table, host, path), nullptr) << host << " " << path;
}

TEST(AppOrigin, OnlyTheAppsOwnOrigin) {
  const struct {
    const char* uri;
    bool same;
  } cases[] = {
      {"tarnly://app/index.html", true},
      {"tarnly://app/", true},
      {"tarnly://app/assets/x.js?v=1#top", true},
      {"tarnly://other/index.html", false},
      {"tarnly://app:80/index.html", false},
      {"tarnly://user@app/index.html", false},
      {"tarnly://app.evil/index.html", false},
      {"TARNLY://app/", true},  // schemes are case-insensitive
      {"https://app/index.html", false},
      {"file:///etc/passwd", false},
      {"about:blank", false},
      {"data:text/html,hi", false},
      {"", false},
      {nullptr, false},
  };
  for (const auto& [uri, same] : cases) EXPECT_EQ(is_app_origin(uri), same) << (uri ? uri : "(null)");
}

}  // namespace
}  // namespace tarnly::shell
