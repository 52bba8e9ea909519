/*
 * Takes messages from the page, checks them and sees that they are answered. receive() refuses by
 * sender, size, nesting depth and secret, in that order; route() then runs a "shell:" operation on
 * the calling thread or queues another command on the worker, its reply held in pending_ under a
 * number. Answers leave as JSON text from reply_text(). Shutting down stops the worker first, then
 * the services, and settles the waiting calls last.
 */
#include "host/bridge_core.hpp"

#include <exception>
#include <memory>
#include <set>
#include <stdexcept>
#include <utility>

#include "common/json_nesting.hpp"
#include "host/failure_codes.hpp"

namespace tarnly::host {
namespace {

using nlohmann::json;

constexpr std::string_view not_from_app_page = "bridge: calls are accepted only from the app's own page";
constexpr std::string_view shutting_down_text = "bridge: the application is shutting down";

std::string too_long_text() {
  return "bridge: a message may be at most " + std::to_string(BridgeCore::max_message_bytes) + " bytes long";
}
std::string too_deep_text() {
  return "bridge: a message may nest at most " + std::to_string(BridgeCore::max_message_depth) + " levels deep";
}

// Differences are gathered over the whole length instead of stopping at the first, so the time
// taken does not tell how many leading characters match. Texts of unequal length are refused at
// once.
bool same_secret(std::string_view given, std::string_view expected) {
  if (given.size() != expected.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < given.size(); ++i) difference |= static_cast<unsigned char>(given[i] ^ expected[i]);
  return difference == 0;
}

// A reply that passes on its first answer only.
Reply once(Reply reply) {
  // Copies of the returned function share this one slot, so an answer through any of them uses it
  // up.
  auto held = std::make_shared<Reply>(std::move(reply));
  return [held](Answer answer) {
    if (!*held) return;
    // The slot is emptied before the call, so an answer given from inside the reply finds nothing
    // left to call.
    Reply first = std::move(*held);
    *held = nullptr;
    first(std::move(answer));
  };
}

void replace_all(std::string& text, std::string_view placeholder, std::string_view value) {
  // The search resumes after the inserted value, so a value that contains the placeholder cannot
  // make the loop run forever.
  for (auto at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + value.size()))
    text.replace(at, placeholder.size(), value);
}

}  // namespace

// Generated from page_bridge.js.
extern const std::string_view page_bridge_template;

BridgeCore::BridgeCore(Worker& worker, CommandRunner commands, std::string secret, std::string origin)
    : worker_(worker), commands_(std::move(commands)), secret_(std::move(secret)), origin_(std::move(origin)) {}

BridgeCore::~BridgeCore() { shut_down(); }

// Checks a batch of names against those already registered and against each other, and changes
// nothing itself.
void BridgeCore::refuse_wrong_names(const std::vector<std::string_view>& names) const {
  std::set<std::string_view> seen;
  for (const std::string_view name : names) {
    // Without the prefix the bridge would hand the call to the window commands instead.
    if (!name.starts_with("shell:"))
      throw std::logic_error("bridge: the shell operation \"" + std::string(name) +
                             "\" does not start with \"shell:\"");
    if (operations_.contains(name) || !seen.insert(name).second)
      throw std::logic_error("bridge: the shell operation \"" + std::string(name) + "\" is registered twice");
  }
}

std::vector<std::string> BridgeCore::access_rights() const {
  std::vector<std::string> rights;
  for (const auto& [name, run] : operations_) rights.push_back(name);
  return rights;
}

// The script carries the secret that receive() expects back in each message.
std::string BridgeCore::page_script() const {
  std::string script(page_bridge_template);
  replace_all(script, "__TARNLY_SECRET__", secret_);
  replace_all(script, "__TARNLY_ORIGIN__", origin_);
  replace_all(script, "__TARNLY_MAX_MESSAGE_BYTES__", std::to_string(max_message_bytes));
  return script;
}

// A bare origin with no path is refused as well; the size test also keeps the index within the
// text.
bool BridgeCore::from_app_origin(std::string_view source) const {
  // The origin and then a path: "https://app.x.invalid.evil/" or "…invalid:8080/" are others.
  return source.size() > origin_.size() && source.starts_with(origin_) && source[origin_.size()] == '/';
}

void BridgeCore::receive(std::string_view source, std::string_view message_text, Deliver deliver) {
  // Nothing of a message is parsed or copied before its sender and its size passed.
  if (!from_app_origin(source))
    return deliver(reply_text(Failure{std::string(not_from_app_page), codes::not_from_app_page}));
  if (message_text.size() > max_message_bytes)
    return deliver(reply_text(Failure{too_long_text(), codes::message_too_long}));
  if (json_nesting_depth(message_text) > max_message_depth)
    return deliver(reply_text(Failure{too_deep_text(), codes::message_too_deep}));
  // Without exceptions, broken JSON gives a discarded value that is no object, so it fails the
  // form check below.
  json message = json::parse(message_text, nullptr, false);
  // The call number goes back as it came, so the page can match the reply; a number
  // of another form is not echoed.
  json call;
  // Otherwise `call` stays null: 7 is echoed, while -1, 1.5 and "7" are not.
  if (message.is_object() && message.contains("call") && message["call"].is_number_unsigned()) call = message["call"];
  Reply reply = [deliver = std::move(deliver), call](Answer answer) { deliver(reply_text(answer, call)); };
  const bool well_formed = message.is_object() && message.contains("secret") && message["secret"].is_string() &&
                           message.contains("command") && message["command"].is_string();
  // The form is tested first because get_ref() needs a string there. A malformed message and a
  // wrong secret get the same answer.
  if (!well_formed || !same_secret(message["secret"].get_ref<const std::string&>(), secret_))
    return once(std::move(reply))(Failure{std::string(not_from_app_page), codes::not_from_app_page});
  // Taken out of the message, not copied: only now is it known to come from the page.
  json args = message.contains("args") ? std::move(message["args"]) : json();
  route(true, message["command"].get<std::string>(), args, std::move(reply));
}

// read() runs only once the sender and the unit count have passed, so an oversized message is
// never fetched. The other overload then checks the size again in bytes, which may be more than
// the units.
void BridgeCore::receive(std::string_view source, std::size_t units, const std::function<std::string()>& read,
                         Deliver deliver) {
  if (!from_app_origin(source))
    return deliver(reply_text(Failure{std::string(not_from_app_page), codes::not_from_app_page}));
  if (units > max_message_bytes) return deliver(reply_text(Failure{too_long_text(), codes::message_too_long}));
  receive(source, read(), std::move(deliver));
}

void BridgeCore::route(bool from_app_page, const std::string& command, const json& args, Reply reply_once) {
  Reply reply = once(std::move(reply_once));
  if (!from_app_page) return reply(Failure{std::string(not_from_app_page), codes::not_from_app_page});
  if (shut_down_) return reply(Failure{std::string(shutting_down_text), codes::shutting_down});

  if (command.starts_with("shell:")) {
    // The page's access rights, checked here and nowhere else: the registered tables.
    const auto operation = operations_.find(command);
    if (operation == operations_.end())
      return reply(Failure{"shell operation " + command + " is not allowed", codes::not_allowed});
    try {
      auto in = Arguments::of(command, args);
      if (!in) return reply(in.failure());
      // The operation gets a copy of the reply, so the handler below can still answer if it
      // throws.
      operation->second(*in, reply);
    } catch (const std::exception& error) {
      // The service may have settled already; `once` drops a second answer.
      reply(Failure{"shell operation " + command + " failed: " + error.what()});
    }
    return;
  }

  // Kept before queuing, since the worker may finish before run() returns here. The queued work
  // carries only the number, which lets shut_down() answer the call in its place.
  const std::uint64_t call = pending_.keep(std::move(reply));
  const bool queued = worker_.run(
      [run = commands_, command, args]() -> Answer {
        try {
          return run(command, args);
        } catch (const std::exception& error) {
          return Failure{"command " + command + " failed: " + error.what(), codes::command_failed};
        }
      },
      [this, call](Answer answer) { pending_.settle(call, std::move(answer)); });
  // Work that was not queued will not report back, so the call is settled here rather than left
  // waiting until shutdown.
  if (!queued) pending_.settle(call, Failure{std::string(shutting_down_text), codes::shutting_down});
}

// Call 7 answered with true becomes {"call":7,"ok":true,"value":true}. Invalid UTF-8 in an answer
// is replaced; a strict dump would throw and the page would get no reply.
std::string BridgeCore::reply_text(const Answer& answer, const json& call) {
  nlohmann::ordered_json envelope;
  envelope["call"] = call;
  envelope["ok"] = answer.ok();
  if (answer.ok()) {
    envelope["value"] = answer.value();
  } else {
    envelope["error"] = answer.text();
    envelope["code"] = answer.failure().code;
  }
  return envelope.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Dumping the event name as JSON quotes and escapes it for the script. The leading test makes the
// script do nothing where window.tarnly is absent.
std::string BridgeCore::event_script(std::string_view event, const json& payload) {
  return "window.tarnly && window.tarnly.__dispatch(" + json(event).dump() + ", " +
         payload.dump(-1, ' ', false, json::error_handler_t::replace) + ");";
}

void BridgeCore::stop_commands() {
  // Set before the worker stops, so that route() already refuses new calls meanwhile.
  shut_down_ = true;
  worker_.stop();
}

void BridgeCore::shut_down() {
  // A flag of its own, because stop_commands() may have run earlier and set shut_down_ while the
  // services were still up. It also makes a second call, such as the destructor's, do nothing.
  if (services_stopped_) return;
  services_stopped_ = true;
  stop_commands();
  for (auto* service : services_) service->shut_down();
  // Calls still waiting settle now rather than hang.
  pending_.settle_all(Failure{std::string(shutting_down_text), codes::shutting_down});
}

}  // namespace tarnly::host
