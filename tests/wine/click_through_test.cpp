// Click-through on real Wine windows: what each step of click-through and opacity, in
// either order, leaves in the extended styles and the layered attributes, read back
// through the Win32 API; and every step ends with the window exactly as it was.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "wine_harness.hpp"

namespace tarnly::wine_testing {
namespace {

using engine::EngineError;

// The transparent colour expected of the window that is layered from the start; it has to survive
// every step of that case.
constexpr COLORREF magenta = RGB(255, 0, 255);

// Each value maps to one host command in run(). All act on a single window except clear_all, which
// passes no id.
enum class Action { click_through_on, click_through_off, opacity_50, restore_opacity, clear_all };

// One command and the state it must leave.
struct Step {
  Action action;
  bool layered;
  bool transparent;
  // Must hold a value whenever layered is true, because the test dereferences it without asking.
  std::optional<RawLayered> attributes;  // checked only when the window is layered
};

struct ClickThroughCase {
  // Becomes the last part of the test's name, so it must be unique and free of spaces and
  // punctuation.
  const char* name;
  const wchar_t* window;  // target window argument
  std::vector<Step> steps;
};

// The values are colour key, alpha and flags. A window that has just become layered is not drawn
// until its attributes are set, and alpha 255 keeps its look unchanged.
constexpr RawLayered opaque{0, 255, LWA_ALPHA};
// Half of 255 is 127.5, and the expected alpha for 50 percent is 128, rounded up.
constexpr RawLayered half{0, 128, LWA_ALPHA};

// The layered style is shared by both effects, so it may go only when the last of them is undone,
// and only if the window did not have it before. In the third case opacity gives alpha 128,
// click-through keeps that 128, restoring opacity raises it to 255 while the window stays layered
// for click-through, and switching that off removes both styles. Each row must end with everything
// undone, since the test then compares the window with its starting state.
const ClickThroughCase click_through_cases[] = {
    {"OnAndOffOnAPlainWindow",
     L"title:Plain click",
     {{Action::click_through_on, true, true, opaque}, {Action::click_through_off, false, false, {}}}},
    {"TurnOffAllPutsItBack",
     L"title:Cleared click",
     {{Action::click_through_on, true, true, opaque}, {Action::clear_all, false, false, {}}}},
    {"OpacityFirstThenOpacityUndoneFirst",
     L"title:Opacity then click, opacity back",
     {{Action::opacity_50, true, false, half},
      {Action::click_through_on, true, true, half},
      {Action::restore_opacity, true, true, opaque},
      {Action::click_through_off, false, false, {}}}},
    {"OpacityFirstThenClickThroughUndoneFirst",
     L"title:Opacity then click, click back",
     {{Action::opacity_50, true, false, half},
      {Action::click_through_on, true, true, half},
      {Action::click_through_off, true, false, half},
      {Action::restore_opacity, false, false, {}}}},
    {"ClickThroughFirstThenOpacityUndoneFirst",
     L"title:Click then opacity, opacity back",
     {{Action::click_through_on, true, true, opaque},
      {Action::opacity_50, true, true, half},
      {Action::restore_opacity, true, true, opaque},
      {Action::click_through_off, false, false, {}}}},
    {"ClickThroughFirstThenClickThroughUndoneFirst",
     L"title:Click then opacity, click back",
     {{Action::click_through_on, true, true, opaque},
      {Action::opacity_50, true, true, half},
      {Action::click_through_off, true, false, half},
      {Action::restore_opacity, false, false, {}}}},
    {"AWindowLayeredOfItsOwnKeepsItsColourKey",
     L"colorkey:Keyed click",
     {{Action::click_through_on, true, true, RawLayered{magenta, 0, LWA_COLORKEY}},
      {Action::opacity_50, true, true, RawLayered{magenta, 128, LWA_COLORKEY | LWA_ALPHA}},
      {Action::click_through_off, true, false, RawLayered{magenta, 128, LWA_COLORKEY | LWA_ALPHA}},
      {Action::restore_opacity, true, false, RawLayered{magenta, 0, LWA_COLORKEY}}}},
};

class ClickThrough : public ::testing::TestWithParam<ClickThroughCase> {
 protected:
  // Turns a table action into the host command with its arguments and hands back the answer
  // unchecked; the caller asserts success.
  commands::Answer run(Action action, HWND window) {
    const std::string id = id_of(window);
    switch (action) {
      case Action::click_through_on:
        return host.call("set_window_click_through", {{"id", id}, {"clickThrough", true}});
      case Action::click_through_off:
        return host.call("set_window_click_through", {{"id", id}, {"clickThrough", false}});
      case Action::opacity_50:
        return host.call("set_window_opacity", {{"id", id}, {"opacity", 50}});
      case Action::restore_opacity:
        return host.call("restore_window_opacity", {{"id", id}});
      case Action::clear_all:
        return host.call("clear_click_through");
    }
    // Reached only by a value outside the enumeration, since each named action returns from the
    // switch.
    return host.call("no such step");
  }

  Host host;
};

TEST_P(ClickThrough, EachStepLeavesTheExpectedStylesAndTheLastTheOriginal) {
  const ClickThroughCase& c = GetParam();
  TargetProcess target({c.window});
  const HWND window = target.only_window();
  // Style and attributes are recorded before the first command, as the baseline for the comparison
  // after the last step.
  const DWORD original_style = raw_extended_style(window);
  const std::optional<RawLayered> original = raw_layered(window);
  const commands::Answer abilities = host.call("abilities");
  // Without this ability the steps would mean nothing, so the test stops here instead of failing
  // at each one.
  ASSERT_TRUE(abilities.ok() && abilities.value()["click_through"] == true);

  for (std::size_t i = 0; i < c.steps.size(); ++i) {
    const Step& step = c.steps[i];
    SCOPED_TRACE("step " + std::to_string(i + 1));
    const commands::Answer answer = run(step.action, window);
    // Fatal, because each step builds on the state left by the one before.
    ASSERT_TRUE(answer.ok()) << answer.text();
    const DWORD style = raw_extended_style(window);
    EXPECT_EQ((style & WS_EX_LAYERED) != 0, step.layered);
    EXPECT_EQ((style & WS_EX_TRANSPARENT) != 0, step.transparent);
    // A window without the layered style has no attributes to read, so steps that expect none
    // check the style bits only.
    if (step.layered) {
      const auto attributes = raw_layered(window);
      ASSERT_TRUE(attributes.has_value());
      EXPECT_EQ(attributes->color_key, step.attributes->color_key);
      EXPECT_EQ(attributes->flags, step.attributes->flags);
      // Alpha has a meaning only when LWA_ALPHA is set. With the colour key alone, the 0 in the
      // table is a filler and is not compared.
      if ((step.attributes->flags & LWA_ALPHA) != 0) {
        EXPECT_EQ(attributes->alpha, step.attributes->alpha);
      }
    }
  }
  // The whole style word is compared, so a change to any other extended bit fails too, not just
  // the two checked in the loop.
  EXPECT_EQ(raw_extended_style(window), original_style);
  if ((original_style & WS_EX_LAYERED) != 0) {
    const auto attributes = raw_layered(window);
    ASSERT_TRUE(attributes.has_value());
    EXPECT_EQ(attributes->color_key, original->color_key);
    EXPECT_EQ(attributes->flags, original->flags);
  }
  // The engine's own list must be empty as well: restoring the window is not enough if it is still
  // recorded as click-through.
  EXPECT_TRUE(host.call("list_click_through_windows").value().empty());
}

// The generator puts the case name in place of an index, giving names such as
// Windows/ClickThrough.EachStepLeavesTheExpectedStylesAndTheLastTheOriginal/TurnOffAllPutsItBack.
INSTANTIATE_TEST_SUITE_P(Windows, ClickThrough, ::testing::ValuesIn(click_through_cases),
                         [](const auto& test) { return std::string(test.param.name); });

// A plain fixture for checks that need no row of the table.
class ClickThroughList : public ::testing::Test {
 protected:
  Host host;
};

TEST_F(ClickThroughList, ListedWhileOnAndAClosedWindowIsRefused) {
  TargetProcess target({L"title:Listed click"});
  const HWND window = target.only_window();
  ASSERT_TRUE(host.call("set_window_click_through", {{"id", id_of(window)}, {"clickThrough", true}}).ok());
  const auto listed = host.call("list_click_through_windows").value();
  ASSERT_EQ(listed.size(), 1U);
  EXPECT_EQ(listed[0]["id"], id_of(window));

  // The process ends while click-through is still on, so the engine holds an entry for a window
  // that no longer exists.
  target.kill();
  // The same request that succeeded above must now fail with the text for a closed window.
  EXPECT_EQ(host.call("set_window_click_through", {{"id", id_of(window)}, {"clickThrough", true}}).text(),
            failure_text(EngineError::window_closed));
  // The entry goes without click-through ever being switched off. The test leaves open whether the
  // refused call or the listing itself drops it.
  EXPECT_TRUE(host.call("list_click_through_windows").value().empty()) << "a closed window leaves the list";
}

}  // namespace
}  // namespace tarnly::wine_testing
