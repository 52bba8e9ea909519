#pragma once

#include <array>
#include <functional>
#include <stop_token>

#include "host/calls.hpp"
#include "host/pending_replies.hpp"
#include "host/worker.hpp"
#include "updater/updater.hpp"

namespace tarnly::host {

// shell:updater.check / .download_and_install and shell:resources.close (the page
// releasing an update offer). The network work runs on the service's own worker;
// answers and `updater-progress` events settle on the event loop.
class UpdaterService final : public Service {
 public:
  static const std::array<Operation<UpdaterService>, 4> operations;

  // The page's time limits: at least 1 ms, and no more than the contract's (what the
  // page asks for a check and for a download); a larger one is cut to these.
  static constexpr std::uint64_t check_timeout_limit_ms = 12000;
  static constexpr std::uint64_t download_timeout_limit_ms = 120000;

  // `end_app` is asked once an installer has started: it ends the app through the
  // orderly exit, so windows are restored before the installer replaces us.
  UpdaterService(EventLoop& loop, EventSink events, std::function<void()> end_app);
  // With other settings than this build's (tests).
  UpdaterService(EventLoop& loop, EventSink events, std::function<void()> end_app, updater::Settings settings);
  ~UpdaterService() override;

  // Stops a running check or download at once (quitting never waits for the network),
  // then answers every open call.
  void shut_down() override;

  // Forgets every offer the page holds (the page is about to go without releasing them).
  // Event-loop thread.
  void release_offers();

 private:
  void check(const Arguments& in, Reply reply);
  void download_and_install(const Arguments& in, Reply reply);
  void close_resource(const Arguments& in, Reply reply);

  EventSink events_;
  std::function<void()> end_app_;
  updater::Settings settings_;
  updater::OfferStore offers_;
  PendingReplies pending_;
  std::stop_source stop_;  // asked by shut_down(); every transfer watches it
  Worker worker_;          // last: joined first, while everything its jobs use still exists
};

}  // namespace tarnly::host
