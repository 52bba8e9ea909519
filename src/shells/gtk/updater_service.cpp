/*
 * Answers the page's updater operations without blocking the event loop. A check or an install is
 * validated first, then its reply is parked under a number and a worker job does the slow part;
 * the job posts its result back, and settle() finds the reply by that number. A successful check
 * stores the offer and hands out its `rid`, which a later install or close must name. Shutting
 * down answers whatever is still parked.
 */
#include "shells/gtk/updater_service.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace tarnly::shell {
namespace {

using commands::Answer;
using nlohmann::json;

constexpr std::chrono::milliseconds default_timeout{30000};

std::string invalid(std::string_view operation, const char* name, const std::string& why) {
  return "invalid args `" + std::string(name) + "` for operation `" + std::string(operation) + "`: " + why;
}

// Sets `error` only when it returns nullopt. The id must be an unsigned JSON integer that fits 32
// bits: 7 passes, while -1, 7.0 and 4294967296 are refused, the last because it would be cut to 0
// by the narrowing.
std::optional<std::uint32_t> resource_id(std::string_view operation, const json& args, std::string& error) {
  if (!args.is_object() || !args.contains("rid")) {
    error = invalid(operation, "rid", "missing field `rid`");
    return std::nullopt;
  }
  const json& rid = args.at("rid");
  if (!rid.is_number_unsigned() || rid.get<std::uint64_t>() > UINT32_MAX) {
    error = invalid(operation, "rid", "expected a resource id, got " + std::string(rid.type_name()));
    return std::nullopt;
  }
  return rid.get<std::uint32_t>();
}

// An absent or null timeout means the 30 second default, and so do args that are not an object. A
// value that is present must be an unsigned integer: 1500 gives 1.5 seconds, 0 is passed on as
// zero, and -5 or 1.5 set `error`.
std::optional<std::chrono::milliseconds> timeout_of(std::string_view operation, const json& args, std::string& error) {
  if (!args.is_object() || !args.contains("timeout") || args.at("timeout").is_null()) return default_timeout;
  const json& value = args.at("timeout");
  if (!value.is_number_unsigned()) {
    error = invalid(operation, "timeout", "expected milliseconds as a whole number");
    return std::nullopt;
  }
  return std::chrono::milliseconds(value.get<std::uint64_t>());
}

}  // namespace

UpdaterService::UpdaterService(UiThread& ui, EventSink events, std::function<void()> end_app)
    : ui_(ui), events_(std::move(events)), end_app_(std::move(end_app)), settings_(updater::built_in_settings()) {}

UpdaterService::~UpdaterService() { shut_down(); }

std::vector<std::string_view> UpdaterService::operations() const {
  return {"shell:updater.configured", "shell:updater.check", "shell:updater.download_and_install",
          "shell:resources.close"};
}

void UpdaterService::call(std::string_view operation, const json& args, Reply reply) {
  // Whether this build has an update server at all; the page shows a neutral line without one.
  if (operation == "shell:updater.configured") return reply(Answer::success(updater::has_update_server(settings_)));
  if (operation == "shell:updater.check") return check(args, std::move(reply));
  if (operation == "shell:updater.download_and_install") return download_and_install(args, std::move(reply));
  // Whatever matched no name above is handled as shell:resources.close, so a new operation needs
  // its own branch before this point. Releasing an id the store does not hold is an error, not a
  // silent success.
  std::string error;
  const auto rid = resource_id(operation, args, error);
  if (!rid) return reply(Answer::failure(error));
  if (!offers_.release(*rid)) return reply(Answer::failure("resource id " + std::to_string(*rid) + " is invalid"));
  reply(Answer::success(nullptr));
}

void UpdaterService::check(const json& args, Reply reply) {
  std::string error;
  const auto timeout = timeout_of("shell:updater.check", args, error);
  if (!timeout) return reply(Answer::failure(error));
  // Parked only after the arguments have passed, so the early failure above can still use `reply`
  // directly.
  const auto call = keep(std::move(reply));
  const bool queued = worker_.queue([this, timeout = *timeout, call] {
    auto result = updater::check(settings_, timeout);
    // Stays a null success when the result is neither a failure nor an offer; the page gets an
    // object only for an offer.
    Answer answer = Answer::success(nullptr);
    if (auto* failure = std::get_if<updater::Failure>(&result)) {
      answer = Answer::failure(failure->message);
    } else if (auto* offer = std::get_if<updater::Offer>(&result)) {
      nlohmann::ordered_json value;
      value["version"] = offer->version;
      value["currentVersion"] = offer->current_version;
      if (offer->body) value["body"] = *offer->body;
      if (offer->date) value["date"] = *offer->date;
      value["rawJson"] = offer->raw_json;
      // Comes last because the offer is moved into the store here; the fields above have to be
      // read before that.
      value["rid"] = offers_.hold(std::move(*offer));
      answer = Answer::success(std::move(value));
    }
    ui_.post([this, call, answer = std::move(answer)] { settle(call, answer); });
  });
  // A refused job will never post an answer, so the parked reply is settled here, already on the
  // event-loop thread.
  if (!queued) settle(call, Answer::failure("the updater is shutting down"));
}

void UpdaterService::download_and_install(const json& args, Reply reply) {
  constexpr std::string_view operation = "shell:updater.download_and_install";
  std::string error;
  const auto rid = resource_id(operation, args, error);
  if (!rid) return reply(Answer::failure(error));
  const auto timeout = timeout_of(operation, args, error);
  if (!timeout) return reply(Answer::failure(error));
  auto offer = offers_.get(*rid);
  if (!offer) return reply(Answer::failure("resource id " + std::to_string(*rid) + " is invalid"));

  const auto call = keep(std::move(reply));
  // The job carries its own offer and does not go back to the store for it.
  const bool queued = worker_.queue([this, offer = std::move(*offer), timeout = *timeout, call] {
    // Called on the worker thread; the payload moves into the posted closure, so `events_` runs on
    // the event-loop thread.
    const auto send = [this](json payload) {
      ui_.post([this, payload = std::move(payload)] { events_("updater-progress", payload); });
    };
    // These callbacks refer to `send` on the job's stack and must not be kept beyond the job.
    updater::DownloadEvents events{
        .started =
            [&](std::optional<std::uint64_t> length) {
              // An unknown length is sent as a null `contentLength`, so the page can't count on a
              // total.
              send({{"event", "Started"}, {"data", {{"contentLength", length ? json(*length) : json(nullptr)}}}});
            },
        .progress =
            [&](std::size_t chunk) {
              send({{"event", "Progress"}, {"data", {{"chunkLength", chunk}}}});
            },
        .finished =
            [&] {
              send({{"event", "Finished"}});
            },
    };
    auto result = updater::download_and_install(settings_, offer, events, timeout);
    if (auto* failure = std::get_if<updater::Failure>(&result)) {
      ui_.post([this, call, message = failure->message] { settle(call, Answer::failure(message)); });
      return;
    }
    // The installer runs: the call stays open while the app ends in order.
    ui_.post([this] { end_app_(); });
  });
  if (!queued) settle(call, Answer::failure("the updater is shutting down"));
}

// Numbers rise from 1 and are not reused, so a late result cannot reach another call's reply. The
// map has no lock: keep() and settle() belong on the event-loop thread.
std::uint64_t UpdaterService::keep(Reply reply) {
  const auto call = next_call_++;
  pending_.emplace(call, std::move(reply));
  return call;
}

void UpdaterService::settle(std::uint64_t call, Answer answer) {
  const auto found = pending_.find(call);
  // The call was already answered, for instance by shut_down() while its result was queued.
  if (found == pending_.end()) return;
  Reply reply = std::move(found->second);
  // Erased before the reply runs, so a reply that calls back into the service finds the map
  // consistent and this call gone.
  pending_.erase(found);
  reply(std::move(answer));
}

// The worker stops first, since its jobs use the offer store. Replies are taken out of the member
// before they run, so one that re-enters cannot disturb the loop. A second call, such as the
// destructor's, finds nothing left to answer. An install whose installer has started is still
// parked and gets this failure too.
void UpdaterService::shut_down() {
  worker_.stop();
  offers_.clear();
  auto pending = std::move(pending_);
  pending_.clear();
  for (auto& [call, reply] : pending) reply(Answer::failure("the updater is shutting down"));
}

}  // namespace tarnly::shell
