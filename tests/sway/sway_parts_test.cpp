/*
 * Checks the parts of the sway support that turn one form of data into another: the mark that
 * remembers a hidden window's place, the views read from a tree reply, the quoting of command
 * strings, the names of key combinations and the choice of a backend. The inputs are literals and
 * the sway socket named here is a path that does not exist, so no running sway is needed. The mark
 * tests belong together: one writes a mark and reads it back, the other feeds the reader marks it
 * must refuse.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "engine/backends/choose_backend.hpp"
#include "engine/backends/sway/sway_backend.hpp"
#include "engine/backends/sway/sway_ipc.hpp"
#include "hotkeys/sway_hotkeys.hpp"

namespace tarnly::engine::sway {
namespace {

TEST(HiddenMark, CarriesThePlaceBackWhateverTheWorkspaceIsCalled) {
  // The names are chosen to upset a parser: quotes, a backslash, a line break, bytes beyond ASCII,
  // and "_7_t_", which looks like the mark's own underscore-separated fields.
  for (const std::string workspace : {"1", "", "mail and chat", "quote \" back\\slash", "_7_t_", "日本語", "\n"}) {
    for (const bool floating : {false, true}) {
      SCOPED_TRACE(workspace);
      const HiddenPlace place{.hidden_by = 4242, .floating = floating, .workspace = workspace};
      const std::string mark = hidden_mark_name(17, place);
      EXPECT_TRUE(mark.starts_with("_")) << "marks drawn in title bars must not begin with an underscore";
      const auto read = parse_hidden_mark(17, mark);
      ASSERT_TRUE(read.has_value());
      EXPECT_EQ(read->hidden_by, 4242U);
      EXPECT_EQ(read->floating, floating);
      EXPECT_EQ(read->workspace, workspace);
    }
  }
}

TEST(HiddenMark, RefusesAnotherWindowsMarkAndBrokenOnes) {
  const std::string good = hidden_mark_name(17, HiddenPlace{.hidden_by = 9, .floating = false, .workspace = "1"});
  // 170 begins with the digits 17, and 17 begins with 1. A reader that compared only the start of
  // the id would take one of these for its own mark.
  EXPECT_FALSE(parse_hidden_mark(170, good));
  EXPECT_FALSE(parse_hidden_mark(1, good));
  // Each of the longer strings spoils one part: fields cut off, a flag letter that is not known,
  // half of a two-digit hex pair, digits that are not hex, a negative or an absent `hidden_by`.
  for (const std::string bad :
       {"", "_tarnly_hidden_17_", "_tarnly_hidden_17_9", "_tarnly_hidden_17_9_x_31", "_tarnly_hidden_17_9_t_3",
        "_tarnly_hidden_17_9_t_zz", "_tarnly_hidden_17_-9_t_31", "_tarnly_hidden_17__t_31", "user mark"}) {
    EXPECT_FALSE(parse_hidden_mark(17, bad)) << bad;
  }
}

// Views come back in the order of the tree, a workspace's tiled ones before its floating ones: 9,
// 7, 8. Node 6 is a "con" as well, but it only holds other nodes and has no pid or shell, so it is
// not listed.
TEST(Tree, ViewsWithTheirWorkspaceFloatingAndScratchpad) {
  const auto tree = nlohmann::json::parse(R"({
    "id": 1, "type": "root", "nodes": [
      {"id": 2, "type": "output", "name": "__i3", "nodes": [
        {"id": 3, "type": "workspace", "name": "__i3_scratch", "nodes": [], "floating_nodes": [
          {"id": 9, "type": "floating_con", "name": "hidden", "pid": 40, "app_id": "foot", "shell": "xdg_shell",
           "sticky": false, "marks": ["_m"], "nodes": [], "floating_nodes": []}]}]},
      {"id": 4, "type": "output", "name": "HEADLESS-1", "nodes": [
        {"id": 5, "type": "workspace", "name": "web", "nodes": [
          {"id": 6, "type": "con", "name": null, "layout": "splitv", "nodes": [
            {"id": 7, "type": "con", "name": "tiled", "pid": 41, "app_id": null, "shell": "xwayland", "focused": true,
             "window_properties": {"class": "XTerm"}, "sticky": false, "marks": [], "nodes": [], "floating_nodes": []}]}],
         "floating_nodes": [
          {"id": 8, "type": "floating_con", "name": "pinned", "pid": 0, "app_id": "x", "shell": "xdg_shell",
           "sticky": true, "nodes": [], "floating_nodes": []}]}]}]})");
  const auto views = views_of_tree(tree);
  ASSERT_EQ(views.size(), 3U);
  EXPECT_EQ(views[0].id, 9);
  EXPECT_TRUE(views[0].in_scratchpad);
  // The scratchpad's internal workspace name is not passed on: the view is told apart by
  // `in_scratchpad`, and its workspace stays blank.
  EXPECT_EQ(views[0].workspace, "");
  EXPECT_EQ(views[0].marks, std::vector<std::string>{"_m"});
  EXPECT_EQ(views[1].id, 7);
  EXPECT_EQ(views[1].workspace, "web");
  // An Xwayland view has a null app_id here, so the class from its window_properties stands in for
  // it.
  EXPECT_EQ(views[1].app_id, "XTerm");
  EXPECT_EQ(views[1].process_id, 41U);
  EXPECT_FALSE(views[1].floating);
  // The focused view is the command line's --active window.
  EXPECT_TRUE(views[1].focused);
  EXPECT_FALSE(views[0].focused || views[2].focused);
  EXPECT_EQ(views[2].id, 8);
  EXPECT_TRUE(views[2].floating && views[2].sticky);
  EXPECT_EQ(views[2].process_id, 0U);
}

TEST(Tree, HostileRepliesGiveNoViewsRatherThanAFault) {
  for (const char* text : {"null", "[]", "{}", R"({"nodes": 5})", R"({"nodes": [1, "x", null]})",
                           R"({"shell": "xdg_shell", "id": "seven", "pid": "x", "marks": [1]})"}) {
    // Every text is valid JSON, so an exception can come only from views_of_tree and not from the
    // parser.
    SCOPED_TRACE(text);
    EXPECT_NO_THROW((void)views_of_tree(nlohmann::json::parse(text)));
  }
}

TEST(CommandString, EscapesWhatSwaysParserReads) {
  EXPECT_EQ(command_string("a b"), "\"a b\"");
  // Without the C++ escapes: x"y\z becomes "x\"y\\z", with a backslash before the inner quote and
  // before the backslash.
  EXPECT_EQ(command_string("x\"y\\z"), "\"x\\\"y\\\\z\"");
}

TEST(Combination, SwayNamesForEachAccelerator) {
  struct Case {
    const char* accelerator;
    const char* combination;
  };
  // Alt is written Mod1, the letter H and the key Space become lower case, while digits and
  // function keys stay as they are.
  for (const Case c : {Case{"Ctrl+Alt+H", "Ctrl+Mod1+h"}, Case{"Shift+7", "Shift+7"},
                       Case{"Ctrl+Shift+F13", "Ctrl+Shift+F13"}, Case{"Alt+Space", "Mod1+space"}}) {
    const auto parsed = hotkeys::parse_accelerator(c.accelerator);
    ASSERT_TRUE(parsed.ok()) << c.accelerator;
    EXPECT_EQ(hotkeys::sway_combination(*parsed), c.combination);
  }
}

TEST(ChooseBackend, OneRowPerSession) {
  struct Case {
    SessionFacts session;
    bool sway;
    const char* reason_mentions;  // nullptr: no reason expected to be read here
  };
  // A sway socket decides for sway even when the session type and the Wayland display are blank. A
  // Wayland display without a socket does not, and the reason must then mention sway.
  const Case cases[] = {
      {{.xdg_session_type = "wayland", .wayland_display = "wayland-1", .swaysock = "/nonexistent/sway.sock"},
       true,
       "/nonexistent/sway.sock"},
      {{.xdg_session_type = "", .wayland_display = "", .swaysock = "/nonexistent/sway.sock"}, true, nullptr},
      {{.xdg_session_type = "wayland", .wayland_display = "wayland-0", .swaysock = ""}, false, "sway"},
      {{.xdg_session_type = "", .wayland_display = "wayland-0", .swaysock = ""}, false, "sway"},
      // GNOME's row: the backend over the Shell extension, which explains itself when the
      // shell (here: none) does not answer.
      {{.xdg_session_type = "wayland", .wayland_display = "wayland-0", .gnome = true}, false, "GNOME Shell"},
  };
  for (const Case& c : cases) {
    const auto backend = choose_backend(c.session);
    // The concrete type tells which backend was chosen. The first row is still a SwayBackend
    // although its socket cannot be reached; the path shows up in its unavailable reason instead.
    EXPECT_EQ(dynamic_cast<SwayBackend*>(backend.get()) != nullptr, c.sway);
    if (c.reason_mentions != nullptr) {
      EXPECT_NE(backend->abilities().unavailable_reason.find(c.reason_mentions), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace tarnly::engine::sway
