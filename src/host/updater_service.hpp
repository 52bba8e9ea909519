#pragma once

#include <array>
#include <functional>

#include "host/calls.hpp"
#include "host/pending_replies.hpp"
#include "host/worker.hpp"
#include "updater/updater.hpp"

namespace tarnly::host {

// shell:updater.check / .download_and_install and shell:resources.close (the page
// releasing an update offer). The network work runs on the service's own worker
// thread; answers and `updater-progress` events come back through the event loop.
class UpdaterService final : public Service {
 public:
  static const std::array<Operation<UpdaterService>, 4> operations;

  // `end_app` is asked once an installer has started: it ends the app through the
  // orderly exit, so windows are restored before the installer replaces us.
  UpdaterService(EventLoop& loop, EventSink events, std::function<void()> end_app);
  ~UpdaterService() override;

  void shut_down() override;

  // Forgets every offer the page holds (the page is about to go without releasing them).
  // Event-loop thread.
  void release_offers();

 private:
  void check(const Arguments& in, Reply reply);
  void download_and_install(const Arguments& in, Reply reply);
  void close_resource(const Arguments& in, Reply reply);

  EventLoop& loop_;
  EventSink events_;
  std::function<void()> end_app_;
  updater::Settings settings_;
  updater::OfferStore offers_;
  PendingReplies pending_;
  Worker worker_;  // last: joined first, while everything its jobs use still exists
};

}  // namespace tarnly::host
