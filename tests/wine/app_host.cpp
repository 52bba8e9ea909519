// The Windows app without its web view, in a process of its own: the same App as
// tarnly.exe (single instance, journal and guardian, bridge, tray, exit), with this
// program standing in for the page, since no WebView2 runtime exists for Wine. Once the
// app runs it asks the bridge for shell:app.restored_at_start and, given four window
// ids, makes the first translucent and then click-through, pins the second, hides the
// third and makes the fourth click-through, as the page would. It prints each reply text on a line of its own, then
// "ready", and runs until it is ended (killed, or quit from its tray). usage: tarnly_wine_app_host <instance
// identifier> [<translucent> <pinned> <hidden> <click-through>]
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "shells/windows/app.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 6) return 2;
  tarnly::winshell::App app({.identifier = tarnly::winshell::widen(argv[1]), .web_view = false});
  std::vector<std::pair<std::string, json>> calls{{"shell:app.restored_at_start", nullptr}};
  if (argc == 6) {
    calls.emplace_back("set_window_opacity", json{{"id", argv[2]}, {"opacity", 35}});
    calls.emplace_back("set_window_click_through", json{{"id", argv[2]}, {"clickThrough", true}});
    calls.emplace_back("set_window_topmost", json{{"id", argv[3]}, {"topmost", true}});
    calls.emplace_back("hide_window", json{{"id", argv[4]}});
    calls.emplace_back("set_window_click_through", json{{"id", argv[5]}, {"clickThrough", true}});
  }
  std::atomic<bool> ended{false};
  std::thread page([&] {
    // The app's windows exist once it runs; a start that failed never gets there.
    while (app.control_window() == nullptr) {
      if (ended.load()) return;
      std::this_thread::sleep_for(10ms);
    }
    unsigned call = 0;
    for (const auto& [command, args] : calls) {
      auto reply = std::make_shared<std::promise<std::string>>();
      auto answered = reply->get_future();
      const json message = {{"call", ++call}, {"secret", app.call_secret()}, {"command", command}, {"args", args}};
      app.page_message(std::string(tarnly::winshell::page_origin) + "/index.html", message.dump(),
                       [reply](std::string text) { reply->set_value(std::move(text)); });
      if (answered.wait_for(60s) != std::future_status::ready) return say("no reply to " + command);
      say(answered.get());
    }
    say("ready");
  });
  const int status = app.run();
  ended.store(true);
  page.join();
  return status;
}
