#include "shells/gtk/bridge.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <exception>
#include <memory>
#include <utility>

namespace tarnly::shell {
namespace {

constexpr const char* handler_name = "tarnly";

struct ReplyUnref {
  void operator()(WebKitScriptMessageReply* reply) const { webkit_script_message_reply_unref(reply); }
};

// Holds WebKit's reply for one call; only touched on the event-loop thread.
class PageReply {
 public:
  PageReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(ref_object(context)) {}

  void answer(const std::string& text) {
    if (!reply_) return;
    GObjectPtr<JSCValue> value(jsc_value_new_string(context_.get(), text.c_str()));
    webkit_script_message_reply_return_value(reply_.get(), value.get());
    reply_.reset();
  }

 private:
  std::unique_ptr<WebKitScriptMessageReply, ReplyUnref> reply_;
  GObjectPtr<JSCContext> context_;
};

// A string's length in UTF-16 units, asked of the script context itself, so that the
// text is not copied to learn it. 0 for a value that is not a string, and when the
// context cannot say: the text is then copied and its bytes counted.
std::size_t string_units(JSCValue* value) {
  if (!jsc_value_is_string(value)) return 0;
  GObjectPtr<JSCValue> length_of(jsc_context_evaluate(jsc_value_get_context(value), "(text) => text.length", -1));
  if (!length_of || !jsc_value_is_function(length_of.get())) return 0;
  GObjectPtr<JSCValue> length(jsc_value_function_call(length_of.get(), JSC_TYPE_VALUE, value, G_TYPE_NONE));
  if (!length || !jsc_value_is_number(length.get())) return 0;
  const double units = jsc_value_to_double(length.get());
  return units >= 0 && units < 1e15 ? static_cast<std::size_t>(units) : 0;
}

}  // namespace

Bridge::Bridge(host::BridgeCore& core) : core_(core) {}

Bridge::~Bridge() { detach(); }

std::string Bridge::injected_script() const { return core_.page_script(); }

void Bridge::attach(WebKitUserContentManager* content, WebKitWebView* view) {
  view_ = view;
  webkit_user_content_manager_register_script_message_handler_with_reply(content, handler_name, nullptr);
  message_signal_ = SignalConnection(
      content, g_signal_connect(content, "script-message-with-reply-received::tarnly", G_CALLBACK(on_message), this));
  // Top frame only, and only on the app's own origin.
  const std::string origin_pattern = core_.origin() + "/*";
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
  // WebKit does not say which frame posted: the top document's address stands for the
  // sender, and the secret, which only the top frame of our origin holds, for the frame.
  const char* source = view_ != nullptr ? webkit_web_view_get_uri(view_) : nullptr;
  // The text is copied out of the script context only once the sender and its length passed.
  core_.receive(
      source != nullptr ? source : "", string_units(value),
      [value]() -> std::string {
        if (!jsc_value_is_string(value)) return {};
        return GCharPtr(jsc_value_to_string(value)).get();
      },
      [page_reply](std::string reply_text) { page_reply->answer(reply_text); });
}

void Bridge::emit(std::string_view event, const nlohmann::json& payload) {
  if (view_ == nullptr || core_.shutting_down()) return;
  const std::string script = host::BridgeCore::event_script(event, payload);
  webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace tarnly::shell
