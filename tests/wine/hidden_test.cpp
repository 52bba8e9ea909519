// Hiding and showing real windows, one at a time and by program, and what is left
// when the target process is killed.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "engine/engine.hpp"
#include "wine_harness.hpp"

namespace tarnly::wine_testing {
namespace {

using engine::EngineError;

// Commands go to a Host by name with JSON arguments, and the tests compare three views of the
// outcome: the answer, the engine's list of hidden windows, and what Windows reports for the real
// window. Target windows belong to another process, so changes in visibility are polled for, while
// answers and lists are checked at once. Each TargetProcess is local to its test and so ends
// before the fixture's host does. Two tests call restore_all to show windows again and a third
// calls it after the target is killed, each time directly on the host's backend and state.
std::vector<std::string> hidden_ids(Host& host) {
  const commands::Answer answer = host.call("list_hidden_windows");
  EXPECT_TRUE(answer.ok()) << answer.text();
  std::vector<std::string> ids;
  for (const auto& record : answer.value()) ids.push_back(record["id"]);
  return ids;
}

bool visible(HWND window) { return IsWindowVisible(window) != FALSE; }

// GoogleTest builds a new fixture for each test, so every test starts with its own Host.
class Hidden : public ::testing::Test {
 protected:
  Host host;
};

TEST_F(Hidden, HideAndShowOneWindow) {
  TargetProcess target({L"title:One hidden", L"title:Other hidden"});
  const HWND one = target.window(L"One");
  const std::string id = id_of(one);

  ASSERT_TRUE(host.call("hide_window", {{"id", id}}).ok());
  EXPECT_TRUE(poll_until([&] { return !visible(one); }));
  EXPECT_TRUE(visible(target.window(L"Other")));
  // Two windows were opened and one is hidden, which leaves one listed; after the restore below
  // the count is two again.
  EXPECT_EQ(host.listed(target.id()).size(), 1u) << "a hidden window is not listed";
  EXPECT_EQ(hidden_ids(host), std::vector<std::string>{id});
  EXPECT_EQ(host.call("hide_window", {{"id", id}}).text(), failure_text(EngineError::closed_or_hidden));

  ASSERT_TRUE(host.call("restore_hidden_window", {{"id", id}}).ok());
  EXPECT_TRUE(poll_until([&] { return visible(one); }));
  EXPECT_TRUE(hidden_ids(host).empty());
  // The successful restore removed the record, so repeating it is an error and not a silent
  // success.
  EXPECT_EQ(host.call("restore_hidden_window", {{"id", id}}).text(), failure_text(EngineError::not_in_hidden_list));
  EXPECT_EQ(host.listed(target.id()).size(), 2u);
}

TEST_F(Hidden, UntitledWindowIsHiddenUnderAPlaceholderTitle) {
  TargetProcess target({L"untitled"});
  const HWND untitled = target.window(L"");
  ASSERT_TRUE(host.call("hide_window", {{"id", id_of(untitled)}}).ok());
  const commands::Answer hidden = host.call("list_hidden_windows");
  ASSERT_EQ(hidden.value().size(), 1u);
  EXPECT_EQ(hidden.value()[0]["title"], "（无标题窗口）");
  EXPECT_EQ(hidden.value()[0]["program_path"], expected_program_path());
  engine::restore_all(host.backend, host.state);
  EXPECT_TRUE(poll_until([&] { return visible(untitled); }));
}

TEST_F(Hidden, HideAndShowEveryWindowOfAProgramAcrossTwoProcesses) {
  TargetProcess first({L"title:First A program", L"title:First B program", L"untitled"});
  TargetProcess second({L"title:Second program"});
  // Two titled windows in the first process and one in the second make the 3 expected below; the
  // untitled one must not add to it.
  std::vector<HWND> titled = {first.window(L"First A"), first.window(L"First B"), second.window(L"Second")};
  const HWND untitled = first.window(L"");

  // Same executable, two processes: equal paths, different process ids.
  EXPECT_EQ(host.listed(first.id()).front()["program_path"], host.listed(second.id()).front()["program_path"]);

  std::string upper = expected_program_path();
  // Only the letters a to z change; other bytes of the path stay as they are.
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
  std::string forward = expected_program_path();
  std::replace(forward.begin(), forward.end(), '\\', '/');

  // The rows share the host's state and run in order. The first two must hide nothing, so that the
  // upper-case row still finds all 3 windows; the last row then uses the exact path and gets 0
  // because those 3 are already hidden.
  const struct {
    const char* name;
    std::string path;
    int hidden;
  } hides[] = {{"forward slashes match nothing", forward, 0},
               {"empty path matches nothing", "", 0},
               {"upper case matches", upper, 3},
               {"nothing left visible", expected_program_path(), 0}};
  for (const auto& h : hides) {
    SCOPED_TRACE(h.name);
    const commands::Answer answer = host.call("hide_program_windows", {{"programPath", h.path}});
    ASSERT_TRUE(answer.ok()) << answer.text();
    EXPECT_EQ(answer.value(), h.hidden);
  }
  for (HWND window : titled) EXPECT_TRUE(poll_until([&] { return !visible(window); }));
  EXPECT_TRUE(visible(untitled)) << "untitled windows are never listed, so never hidden by program";
  EXPECT_EQ(hidden_ids(host).size(), 3u);

  // One call brings back the windows of both processes, matching the path without regard to case
  // as hiding did.
  const commands::Answer shown = host.call("show_program_windows", {{"programPath", upper}});
  ASSERT_TRUE(shown.ok()) << shown.text();
  EXPECT_EQ(shown.value(), 3);
  for (HWND window : titled) EXPECT_TRUE(poll_until([&] { return visible(window); }));
  EXPECT_TRUE(hidden_ids(host).empty());
}

// A window hidden by its id can be found by program path too, so the command counts it as 1 shown.
TEST_F(Hidden, ShowProgramWindowsAlsoShowsOneHiddenByItself) {
  TargetProcess target({L"title:Single program"});
  const HWND window = target.only_window();
  ASSERT_TRUE(host.call("hide_window", {{"id", id_of(window)}}).ok());
  const commands::Answer shown = host.call("show_program_windows", {{"programPath", expected_program_path()}});
  EXPECT_EQ(shown.value(), 1);
  EXPECT_TRUE(poll_until([&] { return visible(window); }));
}

TEST_F(Hidden, RestoreAllShowsWhatIsStillHidden) {
  TargetProcess target({L"title:Exit hidden"});
  const HWND window = target.only_window();
  ASSERT_TRUE(host.call("hide_window", {{"id", id_of(window)}}).ok());
  engine::restore_all(host.backend, host.state);
  EXPECT_TRUE(poll_until([&] { return visible(window); }));
  EXPECT_TRUE(hidden_ids(host).empty());
}

TEST_F(Hidden, KilledTargetLeavesRecordsThatAnswerClosed) {
  TargetProcess target({L"title:Killed hidden", L"title:Killed layered"});
  const std::string hidden = id_of(target.window(L"Killed hidden"));
  const std::string layered = id_of(target.window(L"Killed layered"));
  // Both windows need their records before the kill: one in the hidden list, the other with
  // changed opacity and topmost state.
  ASSERT_TRUE(host.call("hide_window", {{"id", hidden}}).ok());
  ASSERT_TRUE(host.call("set_window_opacity", {{"id", layered}, {"opacity", 50}}).ok());
  ASSERT_TRUE(host.call("set_window_topmost", {{"id", layered}, {"topmost", true}}).ok());
  target.kill();

  // Order matters here, because a repeated row shows what the call before it left behind.
  // Restoring opacity fails the same way twice, whereas the second restore of the hidden window
  // gets a different error.
  const struct {
    const char* command;
    nlohmann::json args;
    EngineError error;
  } after_kill[] = {
      {"set_window_opacity", {{"id", layered}, {"opacity", 80}}, EngineError::window_closed},
      {"set_window_topmost", {{"id", layered}, {"topmost", false}}, EngineError::window_closed},
      {"hide_window", {{"id", layered}}, EngineError::window_closed},
      {"restore_window_opacity", {{"id", layered}}, EngineError::restore_display_failed},
      {"restore_window_opacity", {{"id", layered}}, EngineError::restore_display_failed},  // entry kept
      {"restore_hidden_window", {{"id", hidden}}, EngineError::hidden_window_closed},
      {"restore_hidden_window", {{"id", hidden}}, EngineError::not_in_hidden_list},  // entry dropped
  };
  for (const auto& step : after_kill) {
    // Some commands appear twice, so the trace includes the arguments as well as the name.
    SCOPED_TRACE(std::string(step.command) + " " + step.args.dump());
    EXPECT_EQ(host.call(step.command, step.args).text(), failure_text(step.error));
  }

  engine::restore_all(host.backend, host.state);
  // The same call answered restore_display_failed twice above, so the different error now shows
  // that the entry is gone.
  EXPECT_EQ(host.call("restore_window_opacity", {{"id", layered}}).text(),
            failure_text(EngineError::window_not_modified))
      << "restore_all clears the entries of closed windows";
}

TEST_F(Hidden, ClosedHiddenWindowDropsOutOfTheHiddenList) {
  TargetProcess target({L"title:Closed hidden"});
  const std::string id = id_of(target.only_window());
  ASSERT_TRUE(host.call("hide_window", {{"id", id}}).ok());
  target.kill();
  // Listing comes before the restore on purpose of order: with no listing in between, the previous
  // test's first restore answered hidden_window_closed. Here the listing has already dropped the
  // record, so the restore finds none.
  EXPECT_TRUE(hidden_ids(host).empty());
  EXPECT_EQ(host.call("restore_hidden_window", {{"id", id}}).text(), failure_text(EngineError::not_in_hidden_list));
}

}  // namespace
}  // namespace tarnly::wine_testing
