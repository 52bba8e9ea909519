/*
 * Tests how BridgeCore takes calls from the page and answers them. `call` routes a command into
 * the core and then runs the work queued in QueuedLoop on the test's own thread until an answer
 * has arrived; other tests hand `receive` a whole message with its secret. Behind the core stand a
 * CommandSurface over a fake desktop and the Noisy service, whose operations reply twice, throw
 * after replying, or echo an argument.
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
#include <string>
#include <vector>

#include "fake_desktop.hpp"

namespace tarnly::host {
namespace {

using nlohmann::json;
using tarnly::testing::FakeDesktop;

// The event loop of these tests: posted work waits until the test runs it.
class QueuedLoop final : public EventLoop {
 public:
  // Only stores the work, under the lock since other threads may post too; the notification wakes
  // a run_until that is waiting for work.
  void post(std::function<void()> work) override {
    const std::lock_guard lock(mutex_);
    work_.push_back(std::move(work));
    posted_.notify_all();
  }
  // Runs posted work until `done` holds; false when it did not within a generous bound.
  bool run_until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
      std::unique_lock lock(mutex_);
      // The predicate covers work that was posted before the wait began, as well as spurious
      // wake-ups. The deadline is one for the whole call, not renewed for each piece of work.
      if (!posted_.wait_until(lock, deadline, [&] { return !work_.empty(); })) return false;
      auto work = std::move(work_.front());
      work_.pop_front();
      // The work is already out of the queue, and the lock is released before it runs: it may post
      // again, and taking this mutex twice on one thread would deadlock.
      lock.unlock();
      work();
    }
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<std::function<void()>> work_;
};

// A service that answers twice and one that throws after answering: the page sees one answer.
class Noisy final : public Service {
 public:
  static const std::array<Operation<Noisy>, 3> operations;
  int shut_downs = 0;
  void shut_down() override { ++shut_downs; }
};

const std::array<Operation<Noisy>, 3> Noisy::operations{{
    {"shell:noisy.twice",
     [](Noisy&, const Arguments&, Reply reply) {
       reply(json::value_t::string);
       reply(Failure{"second"});
     }},
    {"shell:noisy.throws",
     [](Noisy&, const Arguments&, Reply reply) {
       reply(nullptr);
       // The operation has already answered, so the exception must neither escape through the loop
       // nor replace that answer; EveryCallSettlesOnce expects the one answer to be a success.
       throw std::runtime_error("boom");
     }},
    {"shell:noisy.echo",
     [](Noisy&, const Arguments& in, Reply reply) {
       const auto word = in.text("word");
       // The failure made by the argument reader is passed on as it is; its wording is what
       // RefusalsNameTheCall compares.
       if (!word) return reply(word.failure());
       reply(*word);
     }},
}};

class Bridge : public ::testing::Test {
 protected:
  Bridge() { core.add_service(noisy); }

  // Every answer the call got, in order.
  std::vector<Answer> call(const std::string& command, const json& args = nullptr, bool from_app_page = true) {
    // Shared with the callback, so that a reply coming after `call` has given up waiting still
    // writes to a living vector.
    auto answers = std::make_shared<std::vector<Answer>>();
    core.route(from_app_page, command, args, [answers](Answer answer) { answers->push_back(std::move(answer)); });
    EXPECT_TRUE(loop.run_until([&] { return !answers->empty(); })) << command;
    return *answers;
  }
  static std::string text_of(const std::vector<Answer>& answers) {
    // More than one answer, or a success, gives a marker that equals none of the expected
    // sentences, so the comparison fails visibly.
    return answers.size() == 1 && !answers[0] ? answers[0].text() : "(not one failure)";
  }

  // The order of the members matters: `commands` refers to `desktop` and `state`, and `core` to
  // `loop` and `commands`. Members are built from top to bottom and destroyed in reverse, so
  // `core` goes before what it uses.
  FakeDesktop desktop;
  engine::OpacityState state;
  commands::CommandSurface commands{desktop, state, nullptr};
  QueuedLoop loop;
  Noisy noisy;
  BridgeCore core{loop, commands, "secret"};
};

TEST_F(Bridge, TheRightsAreTheOperationsOfTheRegisteredTables) {
  // The rights come sorted by name; the table itself has them as twice, throws, echo.
  EXPECT_EQ(core.access_rights(), (std::vector<std::string>{"shell:noisy.echo", "shell:noisy.throws", "shell:noisy.twice"}));
}

TEST_F(Bridge, RefusalsNameTheCall) {
  // An unknown name beginning with "shell:" is "not allowed", any other is "not found". The last
  // two rows name calls that would otherwise work, so that only their origin can be the cause of
  // the refusal.
  const struct {
    std::string command;
    json args;
    bool from_app_page;
    std::string text;
  } cases[] = {
      {"shell:window.hide", nullptr, true, "shell operation shell:window.hide is not allowed"},
      {"shell:noisy.echo", json::array(), true, "invalid args for command `shell:noisy.echo`: expected an object, got array"},
      {"shell:noisy.echo", json::object(), true, "invalid args `word` for command `shell:noisy.echo`: missing field `word`"},
      {"shell:noisy.echo", {{"word", 5}}, true,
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
  EXPECT_TRUE(thrown[0].ok());
  const auto listed = call("list_windows");
  ASSERT_EQ(listed.size(), 1U);
  EXPECT_EQ(listed[0]->dump(), "[]");
}

TEST_F(Bridge, MessagesWithoutTheSecretAreRefused) {
  const struct {
    std::string message;
    std::string text;
  } cases[] = {
      {"not json", "bridge: calls are accepted only from the app's own page"},
      {R"({"command":"list_windows"})", "bridge: calls are accepted only from the app's own page"},
      {R"({"secret":"wrong","command":"list_windows"})", "bridge: calls are accepted only from the app's own page"},
      {R"({"secret":"secret","command":"shell:noisy.echo","args":{"word":"hi"}})", ""},
  };
  for (const auto& c : cases) {
    std::optional<Answer> got;
    core.receive(c.message, [&](Answer answer) { got = std::move(answer); });
    // The loop is not run here, so `receive` must have answered these messages before it returned.
    // Text that is not JSON gets the same sentence as a wrong secret.
    ASSERT_TRUE(got.has_value()) << c.message;
    EXPECT_EQ(got->ok() ? "" : got->text(), c.text) << c.message;
  }
}

TEST_F(Bridge, ReplyTextIsTheEnvelopeThePageReads) {
  // "b" stands before "a" to show that the value keeps its insertion order; a sorting JSON type
  // would swap them.
  EXPECT_EQ(BridgeCore::reply_text(Answer(nlohmann::ordered_json{{"b", 1}, {"a", 2}})), R"({"ok":true,"value":{"b":1,"a":2}})");
  EXPECT_EQ(BridgeCore::reply_text(Failure{"no"}), R"({"ok":false,"error":"no"})");
}

TEST_F(Bridge, AfterShutDownCallsAreRefusedAndServicesStopOnce) {
  core.shut_down();
  core.shut_down();
  EXPECT_EQ(noisy.shut_downs, 1);
  // A late call still gets an answer, so the page is not left waiting for one.
  EXPECT_EQ(text_of(call("list_windows")), "bridge: the application is shutting down");
}

}  // namespace
}  // namespace tarnly::host
