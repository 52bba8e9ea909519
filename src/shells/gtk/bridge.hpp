#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "host/bridge_core.hpp"
#include "shells/gtk/gobject.hpp"

namespace tarnly::shell {

// The bridge's WebKit side: `window.tarnly.invoke(command, args)` in the page's top
// frame posts each call here, host::BridgeCore decides it, and its answer goes back
// through WebKit's reply. Event-loop thread only.
class Bridge {
 public:
  explicit Bridge(host::BridgeCore& core);
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;
  ~Bridge();

  // Registers the message handler and the injected script on the page's content manager.
  void attach(WebKitUserContentManager* content, WebKitWebView* view);
  // Before the web view goes: no more messages, no more events.
  void detach();

  // The script injected into the app's top frame (holds the call secret).
  [[nodiscard]] std::string injected_script() const;

  // Sends an event to the page's listeners.
  void emit(std::string_view event, const nlohmann::json& payload);

 private:
  static gboolean on_message(WebKitUserContentManager* content, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer self);
  void receive(JSCValue* value, WebKitScriptMessageReply* reply);

  host::BridgeCore& core_;
  WebKitWebView* view_ = nullptr;  // owned by the window
  SignalConnection message_signal_;
};

}  // namespace tarnly::shell
