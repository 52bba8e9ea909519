/*
 * Answers the page's update calls by pairing a parked reply with a job on the worker. A call is
 * checked on the event loop, its reply goes into `pending_`, and the job carries only the call
 * number back to the step that settles it. A successful check stores its offer in `offers_` and
 * gives the page an id, which a later download or close names. Shutting down cancels the transfer,
 * joins the worker and only then answers what is still open.
 */
#include "host/updater_service.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "updater/page_json.hpp"

namespace tarnly::host {
namespace {

using nlohmann::json;

constexpr std::string_view shutting_down = "the updater is shutting down";

Failure invalid_resource(std::uint32_t rid) { return Failure{"resource id " + std::to_string(rid) + " is invalid"}; }

// The page's "timeout": absent means the limit; 0 is refused, more than the limit is cut.
Result<std::chrono::milliseconds> page_timeout(const Arguments& in, std::uint64_t limit) {
  const auto value = in.milliseconds_or("timeout", limit);
  if (!value) return value.failure();
  if (*value == 0) return in.wrong("timeout", "expected at least 1 millisecond, got 0");
  // A check that asks for 20000 ms gets 12000, and one that asks for 500 keeps 500.
  return std::chrono::milliseconds(std::min(*value, limit));
}

// A job's unexpected fault (exhausted memory, a library that failed to start) answers
// the page with a text instead of ending the process with windows still changed.
template <class Job>
Answer guarded(std::string_view what, Job&& job) {
  // The worker would catch the throw as well, but then no settle step would reach the loop and the
  // page's call would stay open until shutdown.
  try {
    return job();
  } catch (const std::exception& error) {
    return Failure{"the " + std::string(what) + " failed unexpectedly: " + error.what()};
  } catch (...) {
    return Failure{"the " + std::string(what) + " failed unexpectedly"};
  }
}

}  // namespace

const std::array<Operation<UpdaterService>, 4> UpdaterService::operations{{
    // Whether this build has an update server at all; the page shows a neutral line without one.
    {"shell:updater.configured", "", "flag",
     [](UpdaterService& service, const Arguments&, Reply reply) {
       reply(nlohmann::ordered_json(updater::has_update_server(service.settings_)));
     }},
    {"shell:updater.check", "timeout:milliseconds?", "update_offer|null",
     [](UpdaterService& service, const Arguments& in, Reply reply) { service.check(in, std::move(reply)); }},
    {"shell:updater.download_and_install", "rid:resource_id timeout:milliseconds?", "null",
     [](UpdaterService& service, const Arguments& in, Reply reply) {
       service.download_and_install(in, std::move(reply));
     }},
    {"shell:resources.close", "rid:resource_id", "null",
     [](UpdaterService& service, const Arguments& in, Reply reply) { service.close_resource(in, std::move(reply)); }},
}};

UpdaterService::UpdaterService(EventLoop& loop, EventSink events, std::function<void()> end_app)
    : UpdaterService(loop, std::move(events), std::move(end_app), updater::built_in_settings()) {}

UpdaterService::UpdaterService(EventLoop& loop, EventSink events, std::function<void()> end_app,
                               updater::Settings settings)
    : events_(std::move(events)), end_app_(std::move(end_app)), settings_(std::move(settings)), worker_(loop) {}

UpdaterService::~UpdaterService() { shut_down(); }

void UpdaterService::close_resource(const Arguments& in, Reply reply) {
  const auto rid = in.resource_id("rid");
  if (!rid) return reply(rid.failure());
  if (!offers_.release(*rid)) return reply(invalid_resource(*rid));
  reply(nullptr);
}

void UpdaterService::check(const Arguments& in, Reply reply) {
  const auto timeout = page_timeout(in, check_timeout_limit_ms);
  if (!timeout) return reply(timeout.failure());
  // The reply is parked before the job is queued, so the settle step finds it however fast the job
  // ends.
  const auto call = pending_.keep(std::move(reply));
  const bool queued = worker_.run(
      [this, timeout = *timeout] {
        return guarded("update check", [&]() -> Answer {
          auto result = updater::check(settings_, timeout, stop_.get_token());
          if (!result) return result.failure();
          if (const auto& offer = *result) {
            // The offer stays in the host; the page gets its id along with the description and
            // hands that id back to install or release it.
            const auto rid = offers_.hold(*offer);
            return nlohmann::ordered_json(updater::offer_json(*offer, rid));
          }
          return nullptr;
        });
      },
      [this, call](Answer answer) { pending_.settle(call, std::move(answer)); });
  // A refused job never runs its settle step, so the parked reply has to be answered here.
  if (!queued) pending_.settle(call, Failure{std::string(shutting_down)});
}

void UpdaterService::download_and_install(const Arguments& in, Reply reply) {
  const auto rid = in.resource_id("rid");
  if (!rid) return reply(rid.failure());
  const auto timeout = page_timeout(in, download_timeout_limit_ms);
  if (!timeout) return reply(timeout.failure());
  // Looked up now and moved into the job, which therefore needs no second lookup if the page
  // releases the id while the job waits in the queue.
  auto offer = offers_.get(*rid);
  if (!offer) return reply(invalid_resource(*rid));

  const auto call = pending_.keep(std::move(reply));
  const bool queued = worker_.run(
      [this, offer = std::move(*offer), timeout = *timeout] {
        const auto send = [this](json payload) {
          // Events are emitted on the loop, so each payload travels in its own step. The worker
          // drops steps that are still waiting when it is stopped.
          worker_.to_loop([this, payload = std::move(payload)] { events_("updater-progress", payload); });
        };
        const updater::DownloadEvents events{
            .started = [&](std::optional<std::uint64_t> length) { send(updater::started_event_json(length)); },
            .progress = [&](std::size_t chunk) { send(updater::progress_event_json(chunk)); },
            .finished = [&] { send(updater::finished_event_json()); },
        };
        return guarded("update download", [&]() -> Answer {
          auto result = updater::download_and_install(settings_, offer, events, timeout, updater::platform_launcher(),
                                                      stop_.get_token());
          if (!result) return result.failure();
          return nullptr;
        });
      },
      [this, call](Answer answer) {
        // Only a failure is settled here. After a success the reply stays in `pending_` until
        // shut_down() answers it.
        if (!answer) return pending_.settle(call, std::move(answer));
        // The installer runs: the call stays open while the app ends in order.
        end_app_();
      });
  if (!queued) pending_.settle(call, Failure{std::string(shutting_down)});
}

void UpdaterService::shut_down() {
  // The stop request comes before the join; otherwise worker_.stop() would wait for the running
  // transfer to end by itself.
  stop_.request_stop();
  worker_.stop();
  // Cleared after the join, because a check that was just finishing could still have added an
  // offer.
  offers_.clear();
  // The stopped worker runs no more settle steps, so this is the last chance to answer these
  // calls. A second shut_down(), as from the destructor, finds none left.
  pending_.settle_all(Failure{std::string(shutting_down)});
}

void UpdaterService::release_offers() { offers_.clear(); }

}  // namespace tarnly::host
