// Who holds the app's name on the session bus: the command line sends its commands only
// to this user's Tarnly, and says who else holds the name. A private bus daemon.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bus_holder.hpp"
#include "cli/channel.hpp"
#include "shell_config.hpp"

extern char** environ;

namespace tarnly::cli {
namespace {

pid_t spawn(std::vector<std::string> arguments) {
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  if (::posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return 0;
  return child;
}

void end(pid_t child) {
  if (child <= 0) return;
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

// The channel's answer once someone holds the name (nullopt: still nobody).
std::optional<Result<nlohmann::ordered_json>> answer_once_held(Channel& channel) {
  for (int tries = 0; tries < 1200; ++tries) {
    if (auto answer = channel.call("list_windows", nlohmann::json::object())) return answer;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return std::nullopt;
}

TEST(CommandLineBus, OnlyThisProgramHoldingTheNameIsSentCommands) {
  const auto folder = std::filesystem::temp_directory_path() / ("tarnly-cli-bus-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const std::string address = "unix:path=" + (folder / "bus").string();
  const pid_t daemon = spawn({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + address});
  ASSERT_GT(daemon, 0);
  for (int tries = 0; tries < 1200 && !std::filesystem::exists(folder / "bus"); ++tries)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const std::string identifier(config::identity.identifier);

  // This very program holds it (a fork, before this process uses the bus).
  const pid_t ours = ::fork();
  if (ours == 0) testing::hold_name(address, identifier);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  const auto channel = open_channel();
  auto answer = answer_once_held(*channel);
  ASSERT_TRUE(answer.has_value());
  EXPECT_TRUE(answer->ok()) << answer->text();
  end(ours);

  // Another program holds it: nothing is sent, and the refusal names it.
  const pid_t other = spawn({TARNLY_BUS_HOLDER, address, identifier});
  ASSERT_GT(other, 0);
  answer = answer_once_held(*channel);
  ASSERT_TRUE(answer.has_value());
  ASSERT_FALSE(answer->ok());
  EXPECT_NE(answer->text().find("held by process " + std::to_string(other) + " (" + TARNLY_BUS_HOLDER + ")"),
            std::string::npos)
      << answer->text();
  end(other);
  end(daemon);
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace tarnly::cli
