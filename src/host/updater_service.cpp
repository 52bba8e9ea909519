#include "host/updater_service.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "updater/page_json.hpp"

namespace tarnly::host {
namespace {

using nlohmann::json;

constexpr std::uint64_t default_timeout_ms = 30000;
constexpr std::string_view shutting_down = "the updater is shutting down";

Failure invalid_resource(std::uint32_t rid) { return Failure{"resource id " + std::to_string(rid) + " is invalid"}; }

}  // namespace

const std::array<Operation<UpdaterService>, 4> UpdaterService::operations{{
    // Whether this build has an update server at all; the page shows a neutral line without one.
    {"shell:updater.configured",
     [](UpdaterService& service, const Arguments&, Reply reply) {
       reply(nlohmann::ordered_json(updater::has_update_server(service.settings_)));
     }},
    {"shell:updater.check",
     [](UpdaterService& service, const Arguments& in, Reply reply) { service.check(in, std::move(reply)); }},
    {"shell:updater.download_and_install",
     [](UpdaterService& service, const Arguments& in, Reply reply) {
       service.download_and_install(in, std::move(reply));
     }},
    {"shell:resources.close",
     [](UpdaterService& service, const Arguments& in, Reply reply) { service.close_resource(in, std::move(reply)); }},
}};

UpdaterService::UpdaterService(EventLoop& loop, EventSink events, std::function<void()> end_app)
    : loop_(loop), events_(std::move(events)), end_app_(std::move(end_app)), settings_(updater::built_in_settings()) {}

UpdaterService::~UpdaterService() { shut_down(); }

void UpdaterService::close_resource(const Arguments& in, Reply reply) {
  const auto rid = in.resource_id("rid");
  if (!rid) return reply(rid.failure());
  if (!offers_.release(*rid)) return reply(invalid_resource(*rid));
  reply(nullptr);
}

void UpdaterService::check(const Arguments& in, Reply reply) {
  const auto timeout = in.milliseconds_or("timeout", default_timeout_ms);
  if (!timeout) return reply(timeout.failure());
  const auto call = pending_.keep(std::move(reply));
  const bool queued = worker_.queue([this, timeout = std::chrono::milliseconds(*timeout), call] {
    auto result = updater::check(settings_, timeout);
    Answer answer = nullptr;
    if (auto* failure = std::get_if<updater::Failure>(&result)) {
      answer = Failure{failure->message};
    } else if (auto* offer = std::get_if<updater::Offer>(&result)) {
      const auto rid = offers_.hold(*offer);
      answer = nlohmann::ordered_json(updater::offer_json(*offer, rid));
    }
    loop_.post([this, call, answer = std::move(answer)]() mutable { pending_.settle(call, std::move(answer)); });
  });
  if (!queued) pending_.settle(call, Failure{std::string(shutting_down)});
}

void UpdaterService::download_and_install(const Arguments& in, Reply reply) {
  const auto rid = in.resource_id("rid");
  if (!rid) return reply(rid.failure());
  const auto timeout = in.milliseconds_or("timeout", default_timeout_ms);
  if (!timeout) return reply(timeout.failure());
  auto offer = offers_.get(*rid);
  if (!offer) return reply(invalid_resource(*rid));

  const auto call = pending_.keep(std::move(reply));
  const bool queued = worker_.queue([this, offer = std::move(*offer), timeout = std::chrono::milliseconds(*timeout),
                                     call] {
    const auto send = [this](json payload) {
      loop_.post([this, payload = std::move(payload)] { events_("updater-progress", payload); });
    };
    const updater::DownloadEvents events{
        .started = [&](std::optional<std::uint64_t> length) { send(updater::started_event_json(length)); },
        .progress = [&](std::size_t chunk) { send(updater::progress_event_json(chunk)); },
        .finished = [&] { send(updater::finished_event_json()); },
    };
    auto result = updater::download_and_install(settings_, offer, events, timeout);
    if (auto* failure = std::get_if<updater::Failure>(&result)) {
      loop_.post([this, call, text = failure->message] { pending_.settle(call, Failure{text}); });
      return;
    }
    // The installer runs: the call stays open while the app ends in order.
    loop_.post([this] { end_app_(); });
  });
  if (!queued) pending_.settle(call, Failure{std::string(shutting_down)});
}

void UpdaterService::shut_down() {
  worker_.stop();
  offers_.clear();
  pending_.settle_all(Failure{std::string(shutting_down)});
}

void UpdaterService::release_offers() { offers_.clear(); }

}  // namespace tarnly::host
