#include "shells/gtk/bridge.hpp"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <exception>
#include <memory>
#include <utility>

namespace tarnly::shell {
namespace {

using host::Answer;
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
    const std::string text = host::BridgeCore::reply_text(answer);
    GObjectPtr<JSCValue> value(jsc_value_new_string(context_.get(), text.c_str()));
    webkit_script_message_reply_return_value(reply_.get(), value.get());
    reply_.reset();
  }

 private:
  std::unique_ptr<WebKitScriptMessageReply, ReplyUnref> reply_;
  GObjectPtr<JSCContext> context_;
};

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

Bridge::Bridge(host::BridgeCore& core) : core_(core) {}

Bridge::~Bridge() { detach(); }

std::string Bridge::injected_script() const {
  std::string script(script_template);
  script.replace(script.find("@SECRET@"), 8, core_.secret());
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

void Bridge::detach() {
  message_signal_.disconnect();
  view_ = nullptr;
}

gboolean Bridge::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                            gpointer self) {
  static_cast<Bridge*>(self)->receive(value, reply);
  return TRUE;
}

void Bridge::receive(JSCValue* value, WebKitScriptMessageReply* reply) {
  auto page_reply = std::make_shared<PageReply>(reply, jsc_value_get_context(value));
  host::Reply to_page = [page_reply](const Answer& answer) { page_reply->answer(answer); };
  std::string text;
  if (jsc_value_is_string(value)) text = GCharPtr(jsc_value_to_string(value)).get();
  core_.receive(text, std::move(to_page));
}

void Bridge::emit(std::string_view event, const nlohmann::json& payload) {
  if (view_ == nullptr || core_.shutting_down()) return;
  const std::string script = host::BridgeCore::event_script(event, payload);
  webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace tarnly::shell
