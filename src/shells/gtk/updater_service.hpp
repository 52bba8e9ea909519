#pragma once

#include <cstdint>
#include <functional>
#include <map>

#include "shells/gtk/services.hpp"
#include "shells/gtk/ui_thread.hpp"
#include "shells/gtk/worker.hpp"
#include "updater/updater.hpp"

namespace tarnly::shell {

// shell:updater.configured / .check / .download_and_install and shell:resources.close (the page
// releasing an update offer). The network work runs on the service's own worker
// thread; answers and `updater-progress` events come back through UiThread.
class UpdaterService final : public ShellService {
 public:
  // `end_app` is asked once an installer has started: it ends the app through the
  // orderly exit, so windows are restored before the installer replaces us.
  UpdaterService(UiThread& ui, EventSink events, std::function<void()> end_app);
  ~UpdaterService() override;

  [[nodiscard]] std::vector<std::string_view> operations() const override;
  void call(std::string_view operation, const nlohmann::json& args, Reply reply) override;
  void shut_down() override;

 private:
  void check(const nlohmann::json& args, Reply reply);
  void download_and_install(const nlohmann::json& args, Reply reply);
  // Replies stay on the event-loop thread (they hold WebKit objects); jobs carry a number.
  std::uint64_t keep(Reply reply);
  void settle(std::uint64_t call, commands::Answer answer);

  UiThread& ui_;
  EventSink events_;
  std::function<void()> end_app_;
  updater::Settings settings_;
  updater::OfferStore offers_;
  std::map<std::uint64_t, Reply> pending_;
  std::uint64_t next_call_ = 1;
  Worker worker_;
};

}  // namespace tarnly::shell
