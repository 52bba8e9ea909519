// The shared file and JSON helpers that the journal, the rules and the updater rely on.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "common/durable_file.hpp"
#include "common/json_nesting.hpp"

namespace tarnly {
namespace {

TEST(JsonNesting, CountsBracketsOutsideStringsOnly) {
  const struct {
    const char* text;
    std::size_t depth;
  } cases[] = {
      {"", 0},
      {"1", 0},
      {"{}", 1},
      {R"({"a": [1, {"b": []}]})", 4},
      {R"(["[[[[", "{{{{"])", 1},
      // An escaped quote does not end the string, so the brackets after it are text.
      {R"(["\"[[[["])", 1},
      // An escaped backslash does: the bracket after the string counts.
      {R"(["\\", [[]]])", 3},
      // Unbalanced closers never take the depth below zero.
      {"]]]][", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(json_nesting_depth(c.text), c.depth) << c.text;
}

TEST(JsonNesting, ADeepTextIsMeasuredWithoutParsing) {
  const std::string deep = std::string(200'000, '[') + std::string(200'000, ']');
  EXPECT_EQ(json_nesting_depth(deep), 200'000U);
}

class AtomicWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = std::filesystem::temp_directory_path() /
             ("tarnly-common-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
  }
  void TearDown() override { std::filesystem::remove_all(folder); }

  static std::string read(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::filesystem::path folder;
};

TEST_F(AtomicWrite, ReplacesTheFileWholeAndLeavesNothingBeside) {
  const auto file = folder / "state.json";
  ASSERT_TRUE(write_file_atomically(file, "old").ok());
  ASSERT_TRUE(write_file_atomically(file, "new and longer").ok());
  EXPECT_EQ(read(file), "new and longer");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);
#ifndef _WIN32
  const auto permissions = std::filesystem::status(file).permissions();
  EXPECT_EQ(permissions & (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
            std::filesystem::perms::none);
#endif
}

TEST_F(AtomicWrite, AFailureSaysWhyAndKeepsTheOldFile) {
  const auto file = folder / "state.json";
  ASSERT_TRUE(write_file_atomically(file, "kept").ok());
  // A folder where the new file would be renamed to cannot be replaced by it.
  const auto blocked = folder / "blocked";
  std::filesystem::create_directories(blocked / "inside");
  const auto written = write_file_atomically(blocked, "lost");
  ASSERT_FALSE(written.ok());
  EXPECT_FALSE(written.text().empty());
  EXPECT_FALSE(std::filesystem::exists(folder / "blocked.new")) << "the half-made file was left behind";
  EXPECT_EQ(read(file), "kept");
}

TEST_F(AtomicWrite, AFlushLaterWriteIsWholeAtOnceAndFlushesOnRequest) {
  const auto file = folder / "journal.json";
  ASSERT_TRUE(write_file_atomically(file, "first").ok());
  // What another process (the guardian) reads before any flush.
  ASSERT_TRUE(write_file_atomically(file, "second, not yet flushed", Flush::later).ok());
  EXPECT_EQ(read(file), "second, not yet flushed");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);
  EXPECT_TRUE(flush_to_disk(file).ok());
  // A removal is flushed too (its folder), without a complaint about the missing file.
  std::filesystem::remove(file);
  EXPECT_TRUE(flush_to_disk(file).ok());
  const auto nowhere = flush_to_disk(folder / "missing-folder" / "journal.json");
  ASSERT_FALSE(nowhere.ok());
  EXPECT_FALSE(nowhere.text().empty());
}

#ifdef _WIN32
// A virus scanner or indexer holds the file open, without letting it be replaced, for a
// moment: the replace is tried again, and goes through once the handle is gone.
TEST_F(AtomicWrite, AReplaceWaitsBrieflyForAnotherProcesssHandle) {
  const auto file = folder / "journal.json";
  ASSERT_TRUE(write_file_atomically(file, "old").ok());
  const auto hold = [&] {
    return CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
  };
  HANDLE scanner = hold();
  ASSERT_NE(scanner, INVALID_HANDLE_VALUE);
  int retries = 0;
  const auto released = write_file_atomically(file, "new", Flush::later, [&] {
    if (++retries == 1) CloseHandle(scanner);
  });
  EXPECT_TRUE(released.ok()) << released.text();
  EXPECT_GE(retries, 1);
  EXPECT_EQ(read(file), "new");

  // A handle that stays is a failure that says why, and the old contents stay.
  scanner = hold();
  ASSERT_NE(scanner, INVALID_HANDLE_VALUE);
  const auto kept = write_file_atomically(file, "lost", Flush::later);
  CloseHandle(scanner);
  ASSERT_FALSE(kept.ok());
  EXPECT_FALSE(kept.text().empty());
  EXPECT_EQ(read(file), "new");
  EXPECT_FALSE(std::filesystem::exists(folder / "journal.json.new"));
}
#endif

}  // namespace
}  // namespace tarnly
