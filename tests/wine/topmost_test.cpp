// Always-on-top on real windows, undone by restore_all.
#include <gtest/gtest.h>

#include <vector>

#include "engine/engine.hpp"
#include "wine_harness.hpp"

namespace tarnly::wine_testing {
namespace {

using engine::EngineError;

struct TopmostCase {
  // Becomes the last part of the test's name, so it must be unique and hold only letters, digits
  // or underscores.
  const char* name;
  const wchar_t* window;
  // Sent in turn to the same window; the test waits for one to show before it sends the next.
  std::vector<bool> requests;
};

// A plain window given {true} must come back unpinned, but a topmost one given {true} must stay
// pinned, so a restore that simply unpins would fail.
const TopmostCase topmost_cases[] = {
    {"PlainWindowPinnedAndUnpinned", L"title:Plain topmost", {true, false}},
    {"PlainWindowLeftPinned", L"title:Pinned topmost", {true}},
    {"TopmostWindowUnpinnedAndPinned", L"topmost:Topmost topmost", {false, true}},
    {"TopmostWindowAskedForWhatItHas", L"topmost:Again topmost", {true}},
};

bool is_topmost(HWND window) { return (raw_extended_style(window) & WS_EX_TOPMOST) != 0; }

class Topmost : public ::testing::TestWithParam<TopmostCase> {
 protected:
  Host host;
};

TEST_P(Topmost, RestoreAllPutsBackTheOriginalState) {
  TargetProcess target({GetParam().window});
  const HWND window = target.only_window();
  // Read before the first request, since this is the state the restore is measured against.
  const bool original = is_topmost(window);
  for (const bool topmost : GetParam().requests) {
    SCOPED_TRACE(topmost);
    const commands::Answer answer = host.call("set_window_topmost", {{"id", id_of(window)}, {"topmost", topmost}});
    ASSERT_TRUE(answer.ok()) << answer.text();
    EXPECT_TRUE(poll_until([&] { return is_topmost(window) == topmost; }));
  }
  engine::restore_all(host.backend, host.state);
  EXPECT_TRUE(poll_until([&] { return is_topmost(window) == original; }));
  // The app's own window list must agree with the style read straight from the window.
  EXPECT_EQ(host.listed(target.id()).front()["is_topmost"], original);
}

INSTANTIATE_TEST_SUITE_P(Windows, Topmost, ::testing::ValuesIn(topmost_cases),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(TopmostRefusals, VanishedAndBadIdsAreRefused) {
  Host host;
  // "0" passes as an id but matches no window, whereas "-1" is refused as an id, hence the
  // different errors.
  EXPECT_EQ(host.call("set_window_topmost", {{"id", "0"}, {"topmost", true}}).text(),
            failure_text(EngineError::window_closed));
  EXPECT_EQ(host.call("set_window_topmost", {{"id", "-1"}, {"topmost", true}}).text(),
            failure_text(EngineError::invalid_window_id));
}

}  // namespace
}  // namespace tarnly::wine_testing
