// The host's updater service as the page reaches it: its time-limit rules, and a quit
// that does not wait for a server that never answers.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "host/updater_service.hpp"
#include "queued_loop.hpp"
#include "updater/failure_texts.hpp"

namespace tarnly::host {
namespace {

using namespace std::chrono_literals;

using TestLoop = tarnly::testing::QueuedLoop;

// A loopback port that takes connections and never says a word: a TLS client waits there
// until its time limit, or until it is stopped.
class SilentServer {
 public:
  SilentServer() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("cannot listen on loopback");
    }
    port_ = ntohs(address.sin_port);
  }
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;
  ~SilentServer() {
    if (client_ >= 0) ::close(client_);
    ::close(fd_);
  }
  [[nodiscard]] std::string url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/api/update"; }
  // Whether a client has connected, without waiting: a connection is complete before its
  // client can have given up on it.
  [[nodiscard]] bool contacted() const {
    pollfd ready{fd_, POLLIN, 0};
    return ::poll(&ready, 1, 0) == 1;
  }
  // Waits until a client has connected and takes the connection (still saying nothing).
  bool take_client() {
    pollfd ready{fd_, POLLIN, 0};
    if (::poll(&ready, 1, 60000) != 1) return false;
    client_ = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    return client_ >= 0;
  }

 private:
  int fd_;
  int client_ = -1;
  int port_ = 0;
};

updater::Settings settings_for(const std::string& endpoint) {
  return updater::Settings{.endpoints = {endpoint},
                           .public_key = "dW50cnVzdGVk",
                           .current_version = "0.3.0",
                           .target = "linux",
                           .arch = "x86_64"};
}

struct Call {
  std::optional<Answer> answer;
  Reply reply() {
    return [this](Answer given) { answer = std::move(given); };
  }
};

struct Fixture {
  explicit Fixture(updater::Settings settings)
      : service(
            loop, [](std::string_view, const nlohmann::json&) {}, [] {}, std::move(settings)) {}
  Answer call(std::string_view name, const nlohmann::json& args) {
    Call call;
    const auto* operation = find_entry(UpdaterService::operations, name);
    auto arguments = Arguments::of(name, args);
    operation->run(service, *arguments, call.reply());
    EXPECT_TRUE(loop.run_until([&] { return call.answer.has_value(); })) << name << " was not answered";
    return call.answer.value_or(Failure{"(no answer)"});
  }
  TestLoop loop;
  UpdaterService service;
};

// Numbers as the page sends them: JSON's positive numbers read as unsigned.
struct TimeoutCase {
  std::string name;
  std::string command;
  nlohmann::json args;
  std::string text;
};

class PageTimeout : public ::testing::TestWithParam<TimeoutCase> {};

TEST_P(PageTimeout, IsRefusedWithTheArgumentsName) {
  Fixture fixture(updater::Settings{});
  const auto answer = fixture.call(GetParam().command, GetParam().args);
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.text(), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, PageTimeout,
    ::testing::Values(
        TimeoutCase{"check_zero",
                    "shell:updater.check",
                    {{"timeout", 0u}},
                    "invalid args `timeout` for command `shell:updater.check`: expected at least 1 millisecond, got 0"},
        TimeoutCase{"download_zero",
                    "shell:updater.download_and_install",
                    {{"rid", 1u}, {"timeout", 0u}},
                    "invalid args `timeout` for command `shell:updater.download_and_install`: expected at least 1 "
                    "millisecond, got 0"},
        TimeoutCase{"check_negative",
                    "shell:updater.check",
                    {{"timeout", -5}},
                    "invalid args `timeout` for command `shell:updater.check`: expected milliseconds as a whole "
                    "number, got the number -5"}),
    [](const auto& test) { return test.param.name; });

TEST(UpdaterService, ValidTimeoutReachesTheUpdater) {
  Fixture fixture(updater::Settings{});  // no server: the updater's own answer
  const auto answer = fixture.call("shell:updater.check", {{"timeout", 1u}});
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.text(), updater::texts::no_update_server);
}

// Without a key nothing could be verified, so a build with only an endpoint has no update
// server: it says so and never contacts the endpoint (configure refuses such a build too).
TEST(UpdaterService, WithoutAKeyNothingIsFetched) {
  SilentServer server;
  auto settings = settings_for(server.url());
  settings.public_key.clear();
  Fixture fixture(settings);
  const auto configured = fixture.call("shell:updater.configured", nlohmann::json::object());
  ASSERT_TRUE(configured.ok());
  EXPECT_EQ(configured.value(), false);
  const auto answer = fixture.call("shell:updater.check", nlohmann::json::object());
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.text(), updater::texts::no_update_server);
  EXPECT_FALSE(server.contacted());
}

// A page asking for an hour gets the contract's 12 s: the check against a server that
// never answers ends with the client's time-out, not an hour later.
TEST(UpdaterService, LongerTimeoutIsCutToTheContractsLimit) {
  SilentServer server;
  Fixture fixture(settings_for(server.url()));
  const auto answer = fixture.call("shell:updater.check", {{"timeout", 3600000u}});
  ASSERT_FALSE(answer.ok());
  EXPECT_NE(answer.text().find("timed out after 12"), std::string::npos) << answer.text();
}

TEST(UpdaterService, QuittingDoesNotWaitForTheNetwork) {
  SilentServer server;
  Fixture fixture(settings_for(server.url()));
  Call call;
  const auto* check = find_entry(UpdaterService::operations, "shell:updater.check");
  check->run(fixture.service, *Arguments::of("shell:updater.check", {{"timeout", 12000u}}), call.reply());
  // Quit while the check waits for the silent server: shut_down returns once the worker
  // has stopped the transfer, long before the check's own 12 s limit, and the call is
  // answered.
  ASSERT_TRUE(server.take_client());
  const auto quit = std::chrono::steady_clock::now();
  fixture.service.shut_down();
  EXPECT_LT(std::chrono::steady_clock::now() - quit, 10s);
  ASSERT_TRUE(fixture.loop.run_until([&] { return call.answer.has_value(); }));
  ASSERT_FALSE(call.answer->ok());
  EXPECT_EQ(call.answer->text(), "the updater is shutting down");
}

}  // namespace
}  // namespace tarnly::host
