#include "shells/gtk/bridge.hpp"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <exception>
#include <memory>
#include <utility>

namespace tarnly::shell {
namespace {

using commands::Answer;
using nlohmann::json;

constexpr const char* handler_name = "tarnly";

// Defines window.tarnly in the app's top frame. The secret lives only in this
// closure: a frame of another origin cannot read it, and calls without it are refused.
constexpr std::string_view script_template = R"JS((() => {
  const secret = '@SECRET@';
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tarnly;
  if (!handler || window.tarnly) return;
  const post = handler.postMessage.bind(handler);
  const listeners = new Map();
  const text = (error) => (typeof error === 'string' ? error : String((error && error.message) || error));
  const invoke = (command, args) => {
    let message;
    try {
      message = JSON.stringify({ secret, command: String(command), args: args === undefined ? null : args });
    } catch (error) {
      return Promise.reject(`invalid args for command \`${String(command)}\`: ${text(error)}`);
    }
    return post(message).then(
      (reply) => {
        const answer = JSON.parse(reply);
        if (answer.ok) return answer.value;
        throw answer.error;
      },
      (error) => {
        throw text(error);
      },
    );
  };
  const listen = (event, handler) => {
    const key = String(event);
    if (!listeners.has(key)) listeners.set(key, new Set());
    const entry = (payload) => handler(payload);
    listeners.get(key).add(entry);
    return () => {
      const set = listeners.get(key);
      if (set) set.delete(entry);
    };
  };
  const dispatch = (event, payload) => {
    for (const entry of [...(listeners.get(event) || [])]) {
      try {
        entry(payload);
      } catch (error) {
        setTimeout(() => {
          throw error;
        });
      }
    }
  };
  Object.defineProperty(window, 'tarnly', {
    value: Object.freeze({ invoke, listen, __dispatch: dispatch }),
    writable: false,
    configurable: false,
  });
})();
)JS";

struct ReplyUnref {
  void operator()(WebKitScriptMessageReply* reply) const { webkit_script_message_reply_unref(reply); }
};

// Holds WebKit's reply for one call; only touched on the event-loop thread.
class PageReply {
 public:
  PageReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(ref_object(context)) {}

  void answer(const Answer& answer) {
    if (!reply_) return;
    // Ordered, so records keep their members in the order the command wrote them.
    nlohmann::ordered_json envelope;
    envelope["ok"] = answer.ok;
    if (answer.ok) {
      envelope["value"] = answer.value;
    } else {
      envelope["error"] = answer.error;
    }
    const std::string text = envelope.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    GObjectPtr<JSCValue> value(jsc_value_new_string(context_.get(), text.c_str()));
    webkit_script_message_reply_return_value(reply_.get(), value.get());
    reply_.reset();
  }

 private:
  std::unique_ptr<WebKitScriptMessageReply, ReplyUnref> reply_;
  GObjectPtr<JSCContext> context_;
};

bool same_secret(std::string_view given, std::string_view expected) {
  if (given.size() != expected.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < given.size(); ++i) difference |= static_cast<unsigned char>(given[i] ^ expected[i]);
  return difference == 0;
}

}  // namespace

std::string make_call_secret() {
  std::array<unsigned char, 32> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const auto got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) std::terminate();  // no randomness: nothing safe to go on with
    filled += static_cast<std::size_t>(got);
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string secret;
  for (const auto byte : bytes) {
    secret += digits[byte >> 4];
    secret += digits[byte & 0xF];
  }
  return secret;
}

Bridge::Bridge(UiThread& ui, commands::CommandSurface& commands, std::span<const std::string_view> access_rights)
    : ui_(ui), commands_(commands), access_rights_(access_rights), secret_(make_call_secret()) {}

Bridge::~Bridge() { shut_down(); }

void Bridge::add_service(ShellService& service) {
  services_.push_back(&service);
  for (const auto operation : service.operations()) operations_.emplace(std::string(operation), &service);
}

std::string Bridge::injected_script() const {
  std::string script(script_template);
  script.replace(script.find("@SECRET@"), 8, secret_);
  return script;
}

void Bridge::attach(WebKitUserContentManager* content, WebKitWebView* view) {
  view_ = view;
  webkit_user_content_manager_register_script_message_handler_with_reply(content, handler_name, nullptr);
  message_signal_ = SignalConnection(
      content, g_signal_connect(content, "script-message-with-reply-received::tarnly", G_CALLBACK(on_message), this));
  // Top frame only, and only on the app's own origin.
  const std::string origin_pattern = "tarnly://app/*";
  const char* const allow[] = {origin_pattern.c_str(), nullptr};
  const std::string script = injected_script();
  WebKitUserScript* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);
}

gboolean Bridge::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                            gpointer self) {
  static_cast<Bridge*>(self)->receive(value, reply);
  return TRUE;
}

void Bridge::receive(JSCValue* value, WebKitScriptMessageReply* reply) {
  auto page_reply = std::make_shared<PageReply>(reply, jsc_value_get_context(value));
  Reply settle_once = [page_reply](const Answer& answer) { page_reply->answer(answer); };

  json message;
  if (jsc_value_is_string(value)) {
    GCharPtr text(jsc_value_to_string(value));
    message = json::parse(text.get(), nullptr, false);
  }
  const bool well_formed = message.is_object() && message.contains("secret") && message["secret"].is_string() &&
                           message.contains("command") && message["command"].is_string();
  if (!well_formed) {
    settle_once(Answer::failure("bridge: calls are accepted only from the app's own page"));
    return;
  }
  const bool from_app_page = same_secret(message["secret"].get<std::string>(), secret_);
  route(from_app_page, message["command"].get<std::string>(), message.contains("args") ? message["args"] : json(),
        std::move(settle_once));
}

void Bridge::route(bool from_app_page, const std::string& command, const json& args, Reply reply) {
  if (!from_app_page) return reply(Answer::failure("bridge: calls are accepted only from the app's own page"));
  if (shut_down_) return reply(Answer::failure("bridge: the application is shutting down"));

  if (command.starts_with("shell:")) {
    // The page's access rights, checked here and nowhere else.
    if (std::find(access_rights_.begin(), access_rights_.end(), command) == access_rights_.end())
      return reply(Answer::failure("shell operation " + command + " is not allowed"));
    const auto service = operations_.find(command);
    if (service == operations_.end())
      return reply(Answer::failure("shell operation " + command + " is not available in this build"));
    try {
      service->second->call(command, args, reply);
    } catch (const std::exception& error) {
      // The service may have settled already; PageReply ignores a second answer.
      reply(Answer::failure(std::string("shell operation ") + command + " failed: " + error.what()));
    }
    return;
  }

  const std::uint64_t call = next_call_++;
  pending_.emplace(call, std::move(reply));
  const bool queued = worker_.queue([this, call, command, args] {
    Answer answer = [&] {
      try {
        return commands_.dispatch(command, args);
      } catch (const std::exception& error) {
        return Answer::failure(std::string("command ") + command + " failed: " + error.what());
      }
    }();
    ui_.post([this, call, answer = std::move(answer)]() mutable { settle(call, std::move(answer)); });
  });
  if (!queued) settle(call, Answer::failure("bridge: the application is shutting down"));
}

bool Bridge::run_with_commands(std::function<void()> job) { return worker_.queue(std::move(job)); }

void Bridge::settle(std::uint64_t call, Answer answer) {
  const auto found = pending_.find(call);
  if (found == pending_.end()) return;
  Reply reply = std::move(found->second);
  pending_.erase(found);
  reply(std::move(answer));
}

void Bridge::emit(std::string_view event, const json& payload) {
  if (view_ == nullptr || shut_down_) return;
  const std::string script = "window.tarnly && window.tarnly.__dispatch(" + json(event).dump() + ", " +
                             payload.dump(-1, ' ', false, json::error_handler_t::replace) + ");";
  webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void Bridge::shut_down() {
  if (shut_down_) return;
  shut_down_ = true;
  worker_.stop();
  for (auto* service : services_) service->shut_down();
  // Calls still waiting settle now rather than hang.
  auto pending = std::move(pending_);
  pending_.clear();
  for (auto& [call, reply] : pending) reply(Answer::failure("bridge: the application is shutting down"));
}

}  // namespace tarnly::shell
