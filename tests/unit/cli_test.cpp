// The command line's output, against a channel that answers as a running app would.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cli/channel.hpp"
#include "cli/command_line.hpp"

namespace tarnly::cli {
namespace {

using nlohmann::ordered_json;

class AnsweringApp final : public Channel {
 public:
  std::map<std::string, ordered_json, std::less<>> answers;
  std::optional<Result<ordered_json>> call(std::string_view command, const nlohmann::json& /*args*/) override {
    const auto found = answers.find(command);
    if (found == answers.end()) return Result<ordered_json>(Failure{"unknown command"});
    return Result<ordered_json>(found->second);
  }
  Result<Done> start() override { return Done{}; }
};

ordered_json window(const std::string& title, const std::string& program) {
  return {{"id", "1A"}, {"title", title}, {"process_id", 42}, {"program_path", program}, {"is_topmost", false}};
}

// A title may hold anything its program put there; none of it reaches the terminal raw.
TEST(CommandLine, ListWritesNoControlCharacterOfATitle) {
  struct Case {
    const char* name;
    std::string title;
    std::string shown;
  };
  const std::vector<Case> cases{
      {"plain", "Notes — ünïcode", "Notes — ünïcode"},
      {"an escape sequence", "a\x1b]0;owned\x07z", "a\\x1b]0;owned\\x07z"},
      {"a line break and a tab", "one\ntwo\tthree", "one\\x0atwo\\x09three"},
      {"DEL", "x\x7fy", "x\\x7fy"},
      {"a C1 control sequence introducer",
       "x\xc2\x9b"
       "31my",
       "x\\u009b31my"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AnsweringApp app;
    app.answers["list_windows"] = ordered_json::array({window(c.title, "/usr/bin/x\x1b[2J")});
    app.answers["list_hidden_windows"] = ordered_json::array();
    std::ostringstream out;
    std::ostringstream err;
    ASSERT_EQ(run({"list"}, app, "en", out, err), exit_done) << err.str();
    EXPECT_EQ(out.str(), "1A\t42\t-\t/usr/bin/x\\x1b[2J\t" + c.shown + "\n");

    // The JSON form is JSON: its strings carry their escapes.
    std::ostringstream json_out;
    ASSERT_EQ(run({"list", "--json"}, app, "en", json_out, err), exit_done);
    EXPECT_EQ(json_out.str().find('\x1b'), std::string::npos);
    const auto back = ordered_json::parse(json_out.str());
    EXPECT_EQ(back[0]["title"], c.title);
  }
}

}  // namespace
}  // namespace tarnly::cli
