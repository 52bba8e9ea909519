/*
 * Drives the bridge between the web page and the native side with a fake desktop and a hand-run
 * event loop, so no browser is needed. Calls enter by two paths: route takes a decoded command,
 * its arguments and a flag for the sender, while receive takes the raw message and checks origin,
 * size, nesting and secret itself. Both answer through a callback that fires once the loop has
 * been run, so the helpers collect answers in a vector and pump the loop until one arrives. Most
 * tests walk a table of cases against one shared core, comparing exact reply texts.
 */
#include "host/bridge_core.hpp"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "commands/command_surface.hpp"
#include "fake_desktop.hpp"
#include "queued_loop.hpp"

namespace tarnly::host {
namespace {

using nlohmann::json;
using tarnly::testing::FakeDesktop;
using tarnly::testing::QueuedLoop;

// The lambda keeps a reference to the command surface, so the surface must outlive the core that
// is given this runner. The fixture ensures that by declaring commands before core.
CommandRunner run_commands(commands::CommandSurface& commands) {
  return [&commands](std::string_view command, const json& args) { return commands.dispatch(command, args); };
}

// A service that answers twice and one that throws after answering: the page sees one answer.
class Noisy final : public Service {
 public:
  // Declared here and defined below the class, because the handlers in the table are lambdas that
  // take a complete Noisy. The array size is part of the type and must grow with the table.
  static const std::array<Operation<Noisy>, 3> operations;
  int shut_downs = 0;
  void shut_down() override { ++shut_downs; }
};

// The order here matters to two tests: twice comes first, so registering the service again is
// refused with that name, while the access rights come back sorted as echo, throws, twice.
const std::array<Operation<Noisy>, 3> Noisy::operations{{
    {"shell:noisy.twice", "", "null",
     [](Noisy&, const Arguments&, Reply reply) {
       // The first answer is a success and the second a failure, so a test can tell which of the
       // two reached the page.
       reply(json::value_t::string);
       reply(Failure{"second"});
     }},
    {"shell:noisy.throws", "", "null",
     [](Noisy&, const Arguments&, Reply reply) {
       // The answer goes out before the exception, so the call has already settled with null when
       // the throw reaches the caller, and the exception must not become a second answer.
       reply(nullptr);
       throw std::runtime_error("boom");
     }},
    {"shell:noisy.echo", "", "null",
     [](Noisy&, const Arguments& in, Reply reply) {
       // The failure from text is passed on unchanged; it already names the command and the field.
       // With word set to 5 the page reads "expected a string, got the number 5".
       const auto word = in.text("word");
       if (!word) return reply(word.failure());
       reply(*word);
     }},
}};

// Members are built in declaration order and destroyed in reverse: core refers to the worker and
// the command surface, and the worker to the loop, so each must stand above what uses it.
// Reordering them would leave dangling references.
class Bridge : public ::testing::Test {
 protected:
  // Runs after all members exist, so noisy is complete when its table is registered. No test needs
  // to add it again, and doing so is one of the refused cases.
  Bridge() { core.add_service(noisy); }

  // Every answer the call got, in order.
  std::vector<Answer> call(const std::string& command, const json& args = nullptr, bool from_app_page = true) {
    // Shared ownership lets the callback outlive this function: an answer that comes after the
    // return still has a vector to land in.
    auto answers = std::make_shared<std::vector<Answer>>();
    core.route(from_app_page, command, args, [answers](Answer answer) { answers->push_back(std::move(answer)); });
    // EXPECT rather than ASSERT, because GoogleTest's fatal assertions return without a value and
    // so do not compile in a function that returns one.
    EXPECT_TRUE(loop.run_until([&] { return !answers->empty(); })) << command;
    return *answers;
  }
  // Gives the failure's text for exactly one failed answer. No answer, several answers or a
  // success give the placeholder, which matches no expected text, so the comparison fails visibly.
  static std::string text_of(const std::vector<Answer>& answers) {
    return answers.size() == 1 && !answers[0] ? answers[0].text() : "(not one failure)";
  }

  FakeDesktop desktop;
  engine::WindowChanges state;
  commands::CommandSurface commands{desktop, state, nullptr};
  QueuedLoop loop;
  Worker worker{loop};
  Noisy noisy;
  // The messages in the tests below spell out this secret, and the page constant repeats this
  // origin; change them together.
  BridgeCore core{worker, run_commands(commands), "secret", "https://app.tarnly.invalid"};
};

// The list is sorted by name, not in table order, and holds shell operations alone: list_windows
// can be called but is not among the rights.
TEST_F(Bridge, TheRightsAreTheOperationsOfTheRegisteredTables) {
  EXPECT_EQ(core.access_rights(),
            (std::vector<std::string>{"shell:noisy.echo", "shell:noisy.throws", "shell:noisy.twice"}));
}

// Services whose tables clash with Noisy's or break the naming rule.
class EchoAgain final : public Service {
 public:
  // The unused name stands before the clashing one on purpose: a registration that added entries
  // one by one would leave shell:again.fresh granted when it reached the clash.
  static const std::array<Operation<EchoAgain>, 2> operations;
};
const std::array<Operation<EchoAgain>, 2> EchoAgain::operations{{
    {"shell:again.fresh", "", "null", [](EchoAgain&, const Arguments&, Reply reply) { reply(nullptr); }},
    {"shell:noisy.echo", "", "null", [](EchoAgain&, const Arguments&, Reply reply) { reply(nullptr); }},
}};
class SameTwice final : public Service {
 public:
  // The clash lies inside a single table, so comparing new names only with those already
  // registered would miss it.
  static const std::array<Operation<SameTwice>, 2> operations;
};
const std::array<Operation<SameTwice>, 2> SameTwice::operations{{
    {"shell:same.op", "", "null", [](SameTwice&, const Arguments&, Reply reply) { reply(nullptr); }},
    {"shell:same.op", "", "null", [](SameTwice&, const Arguments&, Reply reply) { reply(Failure{"second"}); }},
}};
class Unprefixed final : public Service {
 public:
  // The name is also that of a window command. Without the prefix rule, a shell operation could
  // share a name with a command of the surface.
  static const std::array<Operation<Unprefixed>, 1> operations;
};
const std::array<Operation<Unprefixed>, 1> Unprefixed::operations{{
    {"list_windows", "", "null", [](Unprefixed&, const Arguments&, Reply reply) { reply(nullptr); }},
}};

// A wiring fault is refused at start with its name, and nothing of the refused service
// is granted: the first registration keeps answering.
TEST_F(Bridge, ANameGrantedTwiceOrWithoutThePrefixIsRefusedAtRegistration) {
  EchoAgain again;
  SameTwice same;
  Unprefixed unprefixed;
  const struct {
    const char* name;
    // Held as a function so that the registration runs inside the try block of the loop, not while
    // the table is being built.
    std::function<void()> add;
    std::string text;
  } cases[] = {
      {"the same service again", [&] { core.add_service(noisy); },
       R"(bridge: the shell operation "shell:noisy.twice" is registered twice)"},
      {"another service with a granted name", [&] { core.add_service(again); },
       R"(bridge: the shell operation "shell:noisy.echo" is registered twice)"},
      {"one name twice in a table", [&] { core.add_service(same); },
       R"(bridge: the shell operation "shell:same.op" is registered twice)"},
      {"no shell: prefix", [&] { core.add_service(unprefixed); },
       R"(bridge: the shell operation "list_windows" does not start with "shell:")"},
  };
  for (const auto& c : cases) {
    try {
      c.add();
      // A non-fatal failure, so one wrongly accepted service does not hide the results of the
      // remaining cases.
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const std::logic_error& error) {
      // The comparison is by content, since text is a std::string; with two C strings EXPECT_EQ
      // would compare pointers.
      EXPECT_EQ(error.what(), c.text) << c.name;
    }
  }
  // Neither shell:again.fresh nor shell:same.op may show up here, which proves that a refused
  // table left no partial entries.
  EXPECT_EQ(core.access_rights(),
            (std::vector<std::string>{"shell:noisy.echo", "shell:noisy.throws", "shell:noisy.twice"}));
  // EchoAgain's handler of the same name answers null, so getting the word back shows that Noisy's
  // handler is still the one in place.
  const auto echoed = call("shell:noisy.echo", {{"word", "first"}});
  ASSERT_EQ(echoed.size(), 1U);
  EXPECT_EQ(echoed[0].value(), "first");
}

// The check reads names alone, so the handlers can be null and int serves as the service type. The
// row a, b, c, a catches a check that compares only neighbouring entries.
TEST(CommandTables, NamesMustBeUnique) {
  using Table = std::vector<Command<int>>;
  const struct {
    const char* name;
    Table table;
    bool unique;
  } cases[] = {
      {"empty", {}, true},
      {"one", {{"a", "", "null", nullptr}}, true},
      {"distinct", {{"a", "", "null", nullptr}, {"b", "", "null", nullptr}, {"c", "", "null", nullptr}}, true},
      {"neighbours", {{"a", "", "null", nullptr}, {"a", "", "null", nullptr}}, false},
      {"far apart",
       {{"a", "", "null", nullptr}, {"b", "", "null", nullptr}, {"c", "", "null", nullptr}, {"a", "", "null", nullptr}},
       false},
      {"letter case differs", {{"list", "", "null", nullptr}, {"List", "", "null", nullptr}}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(names_unique(c.table), c.unique) << c.name;
}

// The prefix picks the wording for an unknown name: shell:window.hide is "not allowed",
// no_such_command is "not found". The last two rows would succeed from the app's page, so their
// refusal comes from the sender flag alone.
TEST_F(Bridge, RefusalsNameTheCall) {
  const struct {
    std::string command;
    json args;
    bool from_app_page;
    std::string text;
  } cases[] = {
      {"shell:window.hide", nullptr, true, "shell operation shell:window.hide is not allowed"},
      {"shell:noisy.echo", json::array(), true,
       "invalid args for command `shell:noisy.echo`: expected an object, got array"},
      {"shell:noisy.echo", json::object(), true,
       "invalid args `word` for command `shell:noisy.echo`: missing field `word`"},
      {"shell:noisy.echo",
       {{"word", 5}},
       true,
       "invalid args `word` for command `shell:noisy.echo`: expected a string, got the number 5"},
      {"no_such_command", nullptr, true, "command no_such_command not found"},
      {"list_windows", nullptr, false, "bridge: calls are accepted only from the app's own page"},
      {"shell:noisy.echo", {{"word", "hi"}}, false, "bridge: calls are accepted only from the app's own page"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_of(call(c.command, c.args, c.from_app_page)), c.text) << c.command;
}

TEST_F(Bridge, EveryCallSettlesOnce) {
  EXPECT_EQ(call("shell:noisy.twice").size(), 1U);
  const auto thrown = call("shell:noisy.throws");
  ASSERT_EQ(thrown.size(), 1U);
  // The answer given before the exception stands, so the call counts as a success.
  EXPECT_TRUE(thrown[0].ok());
  const auto listed = call("list_windows");
  ASSERT_EQ(listed.size(), 1U);
  // No window was added to the fake desktop, so the list is empty.
  EXPECT_EQ(listed[0]->dump(), "[]");
}

// The reply texts one message got, after the event loop has run what it posted.
std::vector<std::string> delivered(BridgeCore& core, QueuedLoop& loop, std::string_view source,
                                   std::string_view message) {
  // Shared with the callback for the same reason as in call: a late reply must not write into a
  // vector that is gone.
  auto texts = std::make_shared<std::vector<std::string>>();
  core.receive(source, message, [texts](std::string text) { texts->push_back(std::move(text)); });
  EXPECT_TRUE(loop.run_until([&] { return !texts->empty(); })) << message;
  return *texts;
}

constexpr std::string_view page = "https://app.tarnly.invalid/index.html";
// The common tail of the refusals, starting after the call number. The rows put {"call":null, or
// {"call":2, in front, depending on whether a number could be read.
constexpr std::string_view refused =
    R"("ok":false,"error":"bridge: calls are accepted only from the app's own page","code":"not_from_app_page"})";

// A wrong origin is refused before parsing, so even a well-formed message gets call null. From the
// right origin the message is parsed first, so a missing, wrong, shortened or non-string secret is
// refused with its call number. Apart from that number the refusals are identical.
TEST_F(Bridge, OnlyTheTopDocumentOfTheAppsOriginWithTheSecretIsHeard) {
  const std::string good = R"({"call":1,"secret":"secret","command":"shell:noisy.echo","args":{"word":"hi"}})";
  const struct {
    std::string_view source;
    std::string message;
    std::string reply;
  } cases[] = {
      {page, good, R"({"call":1,"ok":true,"value":"hi"})"},
      {"https://app.tarnly.invalid/", good, R"({"call":1,"ok":true,"value":"hi"})"},
      // Another origin, or one that only starts like ours: refused unread, so no call number.
      {"https://app.tarnly.invalid", good, std::string(R"({"call":null,)") + std::string(refused)},
      {"https://app.tarnly.invalid.example/index.html", good, std::string(R"({"call":null,)") + std::string(refused)},
      {"https://app.tarnly.invalid:8443/index.html", good, std::string(R"({"call":null,)") + std::string(refused)},
      {"http://app.tarnly.invalid/index.html", good, std::string(R"({"call":null,)") + std::string(refused)},
      {"about:blank", good, std::string(R"({"call":null,)") + std::string(refused)},
      {"", good, std::string(R"({"call":null,)") + std::string(refused)},
      // Our origin, but not our page's script.
      {page, "not json", std::string(R"({"call":null,)") + std::string(refused)},
      {page, R"({"call":2,"command":"list_windows"})", std::string(R"({"call":2,)") + std::string(refused)},
      {page, R"({"call":3,"secret":"wrong","command":"list_windows"})",
       std::string(R"({"call":3,)") + std::string(refused)},
      {page, R"({"call":4,"secret":7,"command":"list_windows"})", std::string(R"({"call":4,)") + std::string(refused)},
      {page, R"({"call":5,"secret":"secre","command":"list_windows"})",
       std::string(R"({"call":5,)") + std::string(refused)},
      {page, R"({"call":6,"secret":"secret","command":7})", std::string(R"({"call":6,)") + std::string(refused)},
      {page, R"(["secret","list_windows"])", std::string(R"({"call":null,)") + std::string(refused)},
  };
  for (const auto& c : cases) {
    const auto texts = delivered(core, loop, c.source, c.message);
    ASSERT_EQ(texts.size(), 1U) << c.source << " " << c.message;
    EXPECT_EQ(texts[0], c.reply) << c.source << " " << c.message;
  }
}

// A message of `bytes` bytes from the page with the secret, nested `depth` levels deep
// in its arguments: {"call":7,…,"args":{"word":"aaa…","n":[[…]]}}.
std::string message_of(std::size_t bytes, std::size_t depth = 2) {
  // The message object and args are the first two levels, so the loop adds depth minus 2 brackets:
  // 30 for depth 32, 31 for depth 33.
  std::string nest;
  for (std::size_t i = 2; i < depth; ++i) nest += '[';
  std::string close(nest.size(), ']');
  const std::string head =
      R"({"call":7,"secret":"secret","command":"shell:noisy.echo","args":{"n":)" + nest + "0" + close + R"(,"word":")";
  const std::string tail = R"("}})";
  // Pads the word to reach the exact size. At depth 2 the fixed text takes 82 bytes, so 100 bytes
  // leave 18 letters. A size below the fixed text would wrap the unsigned subtraction and make the
  // string constructor throw.
  return head + std::string(bytes - head.size() - tail.size(), 'a') + tail;
}

// The checks run from cheap to costly: sender, announced length, byte length of the fetched text,
// then nesting. The "é" row passes the announced length but is two bytes over the cap in UTF-8, so
// only the check after fetching can catch it.
TEST_F(Bridge, SenderSizeAndNestingAreCheckedBeforeTheMessageIsRead) {
  const std::size_t max = BridgeCore::max_message_bytes;
  const std::string too_long = "bridge: a message may be at most 1048576 bytes long";
  const std::string too_deep = "bridge: a message may nest at most 32 levels deep";
  const std::string not_ours = "bridge: calls are accepted only from the app's own page";
  const struct {
    std::string name;
    std::string_view source;
    std::size_t units;  // the length the web view gives
    std::string message;
    // A foreign sender or an announced length over the cap must be refused without fetching the
    // text. That is why the first row can claim 2^40 units with no message behind it.
    bool read;          // whether the text was asked for
    std::string error;  // empty: answered with the word
  } cases[] = {
      {"another origin, however long", "https://evil.invalid/", std::size_t{1} << 40, "", false, not_ours},
      {"another origin", "https://evil.invalid/", 100, message_of(100), false, not_ours},
      {"longer than the cap", page, max + 1, message_of(max + 1), false, too_long},
      {"the cap in units, more in bytes", page, max, message_of(max) + "é", true, too_long},
      {"exactly the cap", page, max, message_of(max), true, ""},
      {"nested one level too deep", page, 200, message_of(200, 33), true, too_deep},
      {"nested as deep as allowed", page, 200, message_of(200, 32), true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int reads = 0;
    auto texts = std::make_shared<std::vector<std::string>>();
    core.receive(
        c.source, c.units,
        [&] {
          ++reads;
          return c.message;
        },
        [texts](std::string text) { texts->push_back(std::move(text)); });
    ASSERT_TRUE(loop.run_until([&] { return !texts->empty(); }));
    ASSERT_EQ(texts->size(), 1U);
    // Also guards against fetching an accepted text twice.
    EXPECT_EQ(reads, c.read ? 1 : 0);
    const json reply = json::parse(texts->front());
    if (c.error.empty()) {
      EXPECT_EQ(reply["call"], 7);
      EXPECT_EQ(reply["ok"], true) << reply.dump().substr(0, 200);
      EXPECT_EQ(reply["value"], json::parse(c.message)["args"]["word"]) << "the whole word";
    } else {
      EXPECT_EQ(reply["call"], nullptr) << "refused before the call number was read";
      EXPECT_EQ(reply["error"], c.error);
    }
    // The same text handed over whole is decided the same way.
    if (c.read) {
      const auto whole = delivered(core, loop, c.source, c.message);
      ASSERT_EQ(whole.size(), 1U);
      EXPECT_EQ(whole[0], texts->front());
    }
  }
}

// The largest row is 2^64 - 1, which a double would round to 18446744073709551616, so the number
// must stay an unsigned integer throughout. Anything that is not one is echoed as null, yet the
// command still runs and is answered.
TEST_F(Bridge, TheCallNumberGoesBackAsItCame) {
  const struct {
    std::string call;
    std::string echoed;
  } cases[] = {
      {"1", "1"},         {"18446744073709551615", "18446744073709551615"},
      {"-1", "null"},     {"1.5", "null"},
      {R"("1")", "null"}, {"null", "null"},
      {"{}", "null"},
  };
  for (const auto& c : cases) {
    // The call text is spliced in as raw JSON, so a row can supply any type, including a quoted
    // "1" that must not be taken for a number.
    const std::string message = R"({"call":)" + c.call + R"(,"secret":"secret","command":"list_windows"})";
    const auto texts = delivered(core, loop, page, message);
    ASSERT_EQ(texts.size(), 1U) << c.call;
    EXPECT_EQ(texts[0], R"({"call":)" + c.echoed + R"(,"ok":true,"value":[]})") << c.call;
  }
}

// Same outcomes as through route, but with the code that goes along with the text. The two
// hide_window rows differ in stage: the number 5 fails while arguments are decoded, "zz" is a
// string but no valid window id.
TEST_F(Bridge, MessagesAreDecodedRefusedAndAnsweredOnceLikeCalls) {
  const struct {
    std::string body;
    std::string reply;
  } cases[] = {
      {R"("command":"no_such_command")",
       R"("ok":false,"error":"command no_such_command not found","code":"unknown_command"})"},
      {R"("command":"shell:window.hide")",
       R"("ok":false,"error":"shell operation shell:window.hide is not allowed","code":"not_allowed"})"},
      {R"("command":"shell:noisy.echo","args":[1])",
       R"("ok":false,"error":"invalid args for command `shell:noisy.echo`: expected an object, got array","code":"invalid_arguments"})"},
      {R"("command":"hide_window","args":{"id":5})",
       R"("ok":false,"error":"invalid args `id` for command `hide_window`: expected a string, got the number 5","code":"invalid_arguments"})"},
      {R"("command":"hide_window","args":{"id":"zz"})",
       R"("ok":false,"error":"窗口标识无效，请刷新窗口列表。","code":"invalid_window_id"})"},
      {R"("command":"shell:noisy.twice")", R"("ok":true,"value":""})"},
      {R"("command":"shell:noisy.throws")", R"("ok":true,"value":null})"},
  };
  for (const auto& c : cases) {
    // The row bodies leave the object open; the closing brace is added here.
    const auto texts = delivered(core, loop, page, R"({"call":9,"secret":"secret",)" + c.body + "}");
    ASSERT_EQ(texts.size(), 1U) << c.body;
    EXPECT_EQ(texts[0], R"({"call":9,)" + c.reply) << c.body;
  }
}

TEST(BridgeOrigin, TheOriginIsFollowedByAPath) {
  FakeDesktop desktop;
  engine::WindowChanges state;
  commands::CommandSurface commands{desktop, state, nullptr};
  QueuedLoop loop;
  Worker worker{loop};
  const BridgeCore core{worker, run_commands(commands), "secret", "tarnly://app"};
  const struct {
    std::string_view source;
    bool heard;
  } cases[] = {
      {"tarnly://app/index.html", true}, {"tarnly://app/", true},
      {"tarnly://app", false},           {"tarnly://apps/index.html", false},
      {"tarnly://app.evil/", false},     {"tarnly://other/index.html", false},
      {"file:///etc/passwd", false},     {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(core.from_app_origin(c.source), c.heard) << c.source;
}

TEST_F(Bridge, ThePageScriptHoldsTheSecretAndTheOrigin) {
  const std::string script = core.page_script();
  EXPECT_NE(script.find("const secret = 'secret';"), std::string::npos);
  EXPECT_NE(script.find("const origin = 'https://app.tarnly.invalid';"), std::string::npos);
  // A leftover marker would mean that a placeholder in the script template was not filled in.
  EXPECT_EQ(script.find("__TARNLY_"), std::string::npos);
  EXPECT_NE(script.find("window.webkit"), std::string::npos) << "one script for the WebKit shell";
  EXPECT_NE(script.find("window.chrome && window.chrome.webview"), std::string::npos) << "and the WebView2 one";
}

TEST_F(Bridge, ReplyTextIsTheEnvelopeThePageReads) {
  // The keys are deliberately out of alphabetical order: an ordered_json keeps b before a, whereas
  // passing through plain json would sort them.
  EXPECT_EQ(BridgeCore::reply_text(Answer(nlohmann::ordered_json{{"b", 1}, {"a", 2}}), 3),
            R"({"call":3,"ok":true,"value":{"b":1,"a":2}})");
  // Without a call number the reply carries null, and a failure built from text alone gets the
  // code "failed".
  EXPECT_EQ(BridgeCore::reply_text(Failure{"no"}), R"({"call":null,"ok":false,"error":"no","code":"failed"})");
  EXPECT_EQ(BridgeCore::reply_text(Failure{"no", "window_closed"}),
            R"({"call":null,"ok":false,"error":"no","code":"window_closed"})");
}

// Shutting down twice must reach the service once. A later call still gets an answer, so the
// page's promise is rejected instead of staying pending.
TEST_F(Bridge, AfterShutDownCallsAreRefusedAndServicesStopOnce) {
  core.shut_down();
  core.shut_down();
  EXPECT_EQ(noisy.shut_downs, 1);
  EXPECT_EQ(text_of(call("list_windows")), "bridge: the application is shutting down");
}

}  // namespace
}  // namespace tarnly::host
