// Opacity on real layered windows: what each step leaves on the window, read back
// through the Win32 API (Xvfb has no compositor, so pixels would tell nothing).
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "wine_harness.hpp"

namespace tarnly::wine_testing {
namespace {

using engine::EngineError;

// Packed as 0x00FF00FF. The checks expect this colour key to come back unchanged from the windows
// opened with a "colorkey:" argument.
constexpr COLORREF magenta = RGB(255, 0, 255);

// One opacity change and the layered state it must leave.
struct Step {
  int opacity;  // percent; 0 or less means restore_window_opacity
  bool layered;
  // Must hold a value whenever layered is true, because the test dereferences it without looking;
  // steps that expect no layering leave it empty.
  std::optional<RawLayered> attributes;  // checked only when the window is layered
};

struct OpacityCase {
  // Becomes the last part of the gtest name, so it has to be unique in the table and made of
  // letters, digits and underscores.
  const char* name;
  const wchar_t* window;  // target window argument
  // Run in order on one window. The last one has to be a restore, since the test then compares the
  // window with its first state and expects a further restore to be refused.
  std::vector<Step> steps;
};

constexpr int restore = 0;

// Alpha is the percentage of 255, rounded: 50 gives 127.5 and so 128, 80 gives 204, 100 gives 255.
// Two changes before a single restore show that the state put back is the one from before the
// first change, not the one the second change found.
const OpacityCase opacity_cases[] = {
    {"PlainWindowBackToItsOwnStateAfterTwoChanges",
     L"title:Plain opacity",
     {{50, true, RawLayered{0, 128, LWA_ALPHA}}, {80, true, RawLayered{0, 204, LWA_ALPHA}}, {restore, false, {}}}},
    {"FullOpacityOnAPlainWindowThenRestoreDropsLayering",
     L"title:Full opacity",
     {{100, true, RawLayered{0, 255, LWA_ALPHA}}, {restore, false, {}}}},
    {"ColourKeyKeptThroughSetAndRestore",
     L"colorkey:Keyed opacity",
     {{50, true, RawLayered{magenta, 128, LWA_COLORKEY | LWA_ALPHA}},
      {80, true, RawLayered{magenta, 204, LWA_COLORKEY | LWA_ALPHA}},
      {restore, true, RawLayered{magenta, 0, LWA_COLORKEY}}}},
};

class Opacity : public ::testing::TestWithParam<OpacityCase> {
 protected:
  // gtest builds a new fixture for each case, so every case starts with its own host.
  Host host;
};

TEST_P(Opacity, EachStepLeavesTheExpectedLayeredState) {
  const OpacityCase& c = GetParam();
  TargetProcess target({c.window});
  const HWND window = target.only_window();
  // Both readings must come before the first step: they are the baseline for the checks after the
  // loop.
  const DWORD original_style = raw_extended_style(window);
  const std::optional<RawLayered> original = raw_layered(window);

  for (const Step& step : c.steps) {
    SCOPED_TRACE(step.opacity);
    const commands::Answer answer =
        step.opacity == restore ? host.call("restore_window_opacity", {{"id", id_of(window)}})
                                : host.call("set_window_opacity", {{"id", id_of(window)}, {"opacity", step.opacity}});
    // Stops the case here, because the later steps build on the state this one leaves.
    ASSERT_TRUE(answer.ok()) << answer.text();
    EXPECT_EQ((raw_extended_style(window) & WS_EX_LAYERED) != 0, step.layered);
    if (step.layered) {
      const auto attributes = raw_layered(window);
      ASSERT_TRUE(attributes.has_value());
      EXPECT_EQ(attributes->color_key, step.attributes->color_key);
      EXPECT_EQ(attributes->flags, step.attributes->flags);
      // Tolerated only where the alpha is not in use. In the keyed case the final restore expects
      // 0 with LWA_COLORKEY alone, but the 204 set by the 80 percent step may still be reported.
      // With LWA_ALPHA set, a wrong alpha is a plain failure.
      if (attributes->alpha != step.attributes->alpha && (step.attributes->flags & LWA_ALPHA) == 0) {
        TARNLY_KNOWN_WINE_DIVERGENCE(
            "SetLayeredWindowAttributes without LWA_ALPHA keeps the previous alpha instead of the one passed, "
            "so GetLayeredWindowAttributes does not report the restored alpha");
      }
      EXPECT_EQ(attributes->alpha, step.attributes->alpha);
    }
  }
  // The last step is a restore: the window is as it was before the first change.
  EXPECT_EQ(raw_extended_style(window), original_style);
  // A window that was not layered has no attributes to compare; for it the equal style already
  // proves that the layering is gone.
  if (original_style & WS_EX_LAYERED) {
    EXPECT_EQ(raw_layered(window), original);
  }
  // The restore in the last step used up the record of the window, so a second one finds nothing
  // to undo.
  EXPECT_EQ(host.call("restore_window_opacity", {{"id", id_of(window)}}).text(),
            failure_text(EngineError::window_not_modified));
}

INSTANTIATE_TEST_SUITE_P(Windows, Opacity, ::testing::ValuesIn(opacity_cases),
                         [](const auto& test) { return std::string(test.param.name); });

class OpacityRefusals : public ::testing::Test {
 protected:
  Host host;
};

// This window is layered from the start, so a restore that went by WS_EX_LAYERED instead of by
// recorded changes would wrongly succeed and could drop the colour key.
TEST_F(OpacityRefusals, RestoreOfAnUnchangedLayeredWindowIsRefused) {
  TargetProcess target({L"colorkey:Unchanged opacity"});
  const HWND window = target.only_window();
  EXPECT_EQ(host.call("restore_window_opacity", {{"id", id_of(window)}}).text(),
            failure_text(EngineError::window_not_modified));
  EXPECT_EQ(raw_layered(window), (RawLayered{magenta, 0, LWA_COLORKEY}));
}

// Windows reports no attributes for a window drawn with UpdateLayeredWindow, so there is no
// earlier state to record and the change must be refused. The style is compared before and after
// to show that the refusal came before any write.
TEST_F(OpacityRefusals, PerPixelAlphaWindowIsSkippedAndLeftAlone) {
  TargetProcess target({L"perpixel:Per-pixel opacity"});
  const HWND window = target.only_window();
  if (raw_layered(window).has_value()) {
    TARNLY_KNOWN_WINE_DIVERGENCE(
        "GetLayeredWindowAttributes succeeds on a window drawn with UpdateLayeredWindow, which Windows refuses");
  }
  const DWORD style = raw_extended_style(window);
  EXPECT_EQ(host.call("set_window_opacity", {{"id", id_of(window)}, {"opacity", 50}}).text(),
            failure_text(EngineError::layered_state_unreadable));
  EXPECT_EQ(raw_extended_style(window), style);
  EXPECT_EQ(host.call("restore_window_opacity", {{"id", id_of(window)}}).text(),
            failure_text(EngineError::window_not_modified))
      << "nothing was recorded";
}

TEST_F(OpacityRefusals, BadAndVanishedIdsAreRefusedBeforeAnyChange) {
  // The two commands may refuse the same id differently. "0" is read as a number but names no
  // window: setting finds the window closed, while restoring finds no record of it. "0x10" and the
  // empty text are not accepted as ids at all, so both commands give the same error.
  const struct {
    const char* id;
    EngineError set_error;
    EngineError restore_error;
  } cases[] = {
      {"0", EngineError::window_closed, EngineError::window_not_modified},
      {"0x10", EngineError::invalid_window_id, EngineError::invalid_window_id},
      {"", EngineError::invalid_window_id, EngineError::invalid_window_id},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(host.call("set_window_opacity", {{"id", c.id}, {"opacity", 50}}).text(), failure_text(c.set_error));
    EXPECT_EQ(host.call("restore_window_opacity", {{"id", c.id}}).text(), failure_text(c.restore_error));
  }
}

}  // namespace
}  // namespace tarnly::wine_testing
