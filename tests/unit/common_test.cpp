// The shared file and JSON helpers that the journal, the rules and the updater rely on.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/durable_file.hpp"
#include "common/json_nesting.hpp"
#include "common/log_file.hpp"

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

std::string whole_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(LogFile, OneStampedLinePerEntryInAFolderItMakes) {
  const auto folder = std::filesystem::temp_directory_path() / "tarnly-log-test-lines";
  std::filesystem::remove_all(folder);
  LogFile log(folder / "logs" / "tarnly.log");
  log.write("started 0.3.0");
  log.write("two\nlines\r\n");
  const std::string text = whole_file(log.path());
  std::istringstream lines(text);
  std::string line;
  std::vector<std::string> entries;
  while (std::getline(lines, line)) entries.push_back(line);
  ASSERT_EQ(entries.size(), 2u) << text;
  // "2026-01-02T03:04:05.678Z text"
  for (const auto& entry : entries) {
    ASSERT_GT(entry.size(), 25u);
    EXPECT_EQ(entry[10], 'T');
    EXPECT_EQ(entry.substr(23, 2), "Z ");
  }
  EXPECT_EQ(entries[0].substr(25), "started 0.3.0");
  EXPECT_EQ(entries[1].substr(25), "two lines  ");
  std::filesystem::remove_all(folder);
}

TEST(LogFile, AFullFileBecomesTheOlderOneAndANewOneStarts) {
  const auto folder = std::filesystem::temp_directory_path() / "tarnly-log-test-rotation";
  std::filesystem::remove_all(folder);
  // Each entry is 25 + 55 + 1 = 81 bytes: two fit in 200, the third does not.
  LogFile log(folder / "tarnly.log", 200);
  const std::string body(54, 'x');
  for (char n : {'1', '2', '3', '4', '5'}) log.write(std::string(1, n) + body);
  auto older = log.path();
  older += ".1";
  const std::string current = whole_file(log.path());
  const std::string before = whole_file(older);
  EXPECT_LE(current.size(), 200u);
  EXPECT_LE(before.size(), 200u);
  // The last two files hold the last entries in order; the oldest went.
  EXPECT_NE(before.find("Z 3x"), std::string::npos) << before;
  EXPECT_NE(before.find("Z 4x"), std::string::npos) << before;
  EXPECT_NE(current.find("Z 5x"), std::string::npos) << current;
  EXPECT_EQ((before + current).find("Z 1x"), std::string::npos);
  std::filesystem::remove_all(folder);
}

#ifndef _WIN32
TEST(LogFile, LivesInTheStateFolder) {
  const char* saved_state = std::getenv("XDG_STATE_HOME");
  const std::string state = saved_state == nullptr ? std::string() : saved_state;
  const char* saved_home = std::getenv("HOME");
  const std::string home = saved_home == nullptr ? std::string() : saved_home;
  const struct {
    const char* state;
    const char* home;
    std::optional<std::filesystem::path> expected;
  } cases[] = {
      {"/s", "/h", "/s/com.plover.tarnly/tarnly.log"},
      {nullptr, "/h", "/h/.local/state/com.plover.tarnly/tarnly.log"},
      {"", "/h", "/h/.local/state/com.plover.tarnly/tarnly.log"},
      // A relative state folder is not used.
      {"relative", "/h", "/h/.local/state/com.plover.tarnly/tarnly.log"},
      {nullptr, nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    if (c.state == nullptr)
      unsetenv("XDG_STATE_HOME");
    else
      setenv("XDG_STATE_HOME", c.state, 1);
    if (c.home == nullptr)
      unsetenv("HOME");
    else
      setenv("HOME", c.home, 1);
    EXPECT_EQ(LogFile::default_path(), c.expected) << (c.state ? c.state : "(unset)");
  }
  if (saved_state == nullptr)
    unsetenv("XDG_STATE_HOME");
  else
    setenv("XDG_STATE_HOME", state.c_str(), 1);
  if (saved_home == nullptr)
    unsetenv("HOME");
  else
    setenv("HOME", home.c_str(), 1);
}
#else
TEST(LogFile, LivesInTheLocalAppDataFolder) {
  wchar_t saved[MAX_PATH] = {};
  const DWORD length = GetEnvironmentVariableW(L"LOCALAPPDATA", saved, MAX_PATH);
  _wputenv_s(L"LOCALAPPDATA", L"C:\\Users\\u\\AppData\\Local");
  EXPECT_EQ(LogFile::default_path(),
            std::filesystem::path(L"C:\\Users\\u\\AppData\\Local\\com.plover.tarnly\\logs\\tarnly.log"));
  _wputenv_s(L"LOCALAPPDATA", length > 0 ? saved : L"");
}
#endif

}  // namespace
}  // namespace tarnly
