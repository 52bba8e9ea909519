// Listing real windows: filters, order, title cut, program path.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/engine.hpp"
#include "wine_harness.hpp"

namespace tarnly::wine_testing {
namespace {

using engine::EngineError;

// GoogleTest builds a new fixture for each test, so no test sees engine state left by another. A
// target process declared in a test body is destroyed before this host is.
class Catalogue : public ::testing::Test {
 protected:
  Host host;
};

// The mixed capitals tell the two sort orders apart: a plain byte sort would give Beta, Gamma,
// alpha, delta, while the expected order is alpha, Beta, delta, Gamma.
TEST_F(Catalogue, ListsTitledWindowsOfTheTargetSortedWithoutCase) {
  TargetProcess target({L"title:Beta catalogue", L"untitled", L"title:alpha catalogue", L"topmost:Gamma catalogue",
                        L"minimized:delta catalogue"});
  const HWND beta = target.window(L"Beta");
  const HWND alpha = target.window(L"alpha");
  const HWND gamma = target.window(L"Gamma");
  const HWND delta = target.window(L"delta");
  // Visibility is asserted first, so that the missing title is what explains this window's absence
  // from the listing.
  ASSERT_TRUE(IsWindowVisible(target.window(L""))) << "the untitled window is there and visible";
  // The listing has to wait until delta is really minimised, or its record would prove nothing
  // about minimised windows.
  ASSERT_TRUE(poll_until([&] { return IsIconic(delta) != FALSE; }));

  const auto records = host.listed(target.id());
  // A fatal check, because the loop below runs to records.size() and indexes an array of four.
  ASSERT_EQ(records.size(), 4u) << "the untitled window is skipped, the minimised one is not";
  const std::string path = expected_program_path();
  const struct {
    HWND window;
    const char* title;
    bool topmost;
  } expected[] = {{alpha, "alpha catalogue", false},
                  {beta, "Beta catalogue", false},
                  {delta, "delta catalogue", false},
                  {gamma, "Gamma catalogue", true}};
  for (std::size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE(expected[i].title);
    // Comparing the dumped text of ordered JSON pins the order of the fields as well as their
    // values.
    EXPECT_EQ(records[i].dump(), nlohmann::ordered_json({{"id", id_of(expected[i].window)},
                                                         {"title", expected[i].title},
                                                         {"process_id", target.id()},
                                                         {"program_path", path},
                                                         {"is_topmost", expected[i].topmost}})
                                     .dump());
  }
}

TEST_F(Catalogue, TitlesEqualButForCaseKeepTheEnumerationOrder) {
  TargetProcess target({L"title:Editor catalogue", L"title:editor catalogue", L"title:EDITOR catalogue"});
  std::vector<std::string> stacked;
  std::vector<std::string> listed;
  // The window manager may still be restacking new windows: compare one stacking
  // order with the listing made right after it, until both agree.
  EXPECT_TRUE(poll_until([&] {
    // Both lists are rebuilt on each attempt, otherwise the ids of a failed attempt would pile up.
    stacked.clear();
    listed.clear();
    for (HWND window : target.windows()) {
      if (IsWindowVisible(window)) stacked.push_back(id_of(window));
    }
    for (const auto& record : host.listed(target.id())) listed.push_back(record["id"]);
    return stacked == listed;
  })) << ::testing::PrintToString(stacked)
      << " listed as " << ::testing::PrintToString(listed);
  // Two empty lists would also agree and end the poll, so the count is checked separately.
  EXPECT_EQ(listed.size(), 3u);
}

TEST_F(Catalogue, LongTitleIsCutTo511UnitsAndTheSplitPairBecomesReplacement) {
  TargetProcess target({L"long:Long catalogue "});
  const auto records = host.listed(target.id());
  ASSERT_EQ(records.size(), 1u);
  std::string expected = "Long catalogue ";
  // The prefix has 15 characters, so resizing adds 495 of 'x' to reach 510 units. The replacement
  // character stands for unit 511 but takes three bytes in UTF-8, which makes the expected string
  // 513 bytes long.
  expected.resize(510, 'x');
  expected += "\xEF\xBF\xBD";  // U+FFFD for the lone high surrogate at unit 511
  EXPECT_EQ(records[0]["title"], expected);
}

TEST_F(Catalogue, OwnWindowsAreNeverListedButCanBeDescribed) {
  TargetProcess target({L"title:Other catalogue"});
  // The window is visible and titled, so the filters for those two properties cannot be what keeps
  // it out of the listing.
  const HWND own = CreateWindowExW(0, L"STATIC", L"Own catalogue window", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, 200,
                                   100, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(own, nullptr);
  ASSERT_TRUE(IsWindowVisible(own));

  const commands::Answer listing = host.call("list_windows");
  ASSERT_TRUE(listing.ok());
  // Guards against a listing that is empty, which would pass the loop's check without testing
  // anything.
  bool target_listed = false;
  for (const auto& record : listing.value()) {
    EXPECT_NE(record["process_id"], GetCurrentProcessId()) << record.dump();
    target_listed = target_listed || record["process_id"] == target.id();
  }
  EXPECT_TRUE(target_listed);

  // Describing by handle does not apply the own-process filter that the listing does.
  const auto described = engine::describe_window(host.backend, handle_of(own));
  ASSERT_TRUE(described.ok());
  EXPECT_EQ(described.value().title, "Own catalogue window");
  EXPECT_EQ(described.value().process_id, GetCurrentProcessId());
  DestroyWindow(own);
}

// The second check shows that the raw path contains capitals; had it been lower case already, the
// first check would pass without any conversion.
TEST_F(Catalogue, ProgramPathIsTheLowerCasedExecutablePath) {
  TargetProcess target({L"title:Path catalogue"});
  EXPECT_EQ(engine::process_image_path(host.backend, target.id()), expected_program_path());
  // The backend reports the path as Windows has it; the engine lower-cases it.
  EXPECT_NE(host.backend.process_executable_path(target.id()).find("Tarnly Ziel \u00C4\u00D6.EXE"), std::string::npos);
}

// Of the two large ids, 0xFFFFFFFC is a multiple of four and 0xFFFFFFF1 is not, so both kinds are
// tried. Failure is reported as an empty path.
TEST_F(Catalogue, PathOfNoProcessIsEmpty) {
  // Process ids are multiples of four; OpenProcess refuses 0 and ids no process has.
  for (const std::uint32_t process_id : {0u, 0xFFFFFFF1u, 0xFFFFFFFCu}) {
    EXPECT_EQ(engine::process_image_path(host.backend, process_id), "") << process_id;
  }
}

// The listing skips such a window, but describing it directly succeeds: a placeholder replaces the
// title and the process fields are filled in as usual.
TEST_F(Catalogue, DescribingAnUntitledWindowNamesItSo) {
  TargetProcess target({L"untitled"});
  const auto described = engine::describe_window(host.backend, handle_of(target.window(L"")));
  ASSERT_TRUE(described.ok());
  EXPECT_EQ(described.value().title, "（无标题窗口）");
  EXPECT_EQ(described.value().process_id, target.id());
  EXPECT_EQ(described.value().program_path, expected_program_path());
}

}  // namespace
}  // namespace tarnly::wine_testing
