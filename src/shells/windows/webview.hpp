#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "shells/windows/win_handles.hpp"

namespace tarnly::winshell {

// One file the page asked for.
struct PageResponse {
  std::string content_type;
  std::string bytes;
};

// The WebView2 control filling the main window. The page is served from one origin of
// ours, answered from the compiled-in table; every other navigation and every new
// window is refused. Event-loop thread only.
class WebView {
 public:
  struct Options {
    std::wstring user_data_folder;
    std::wstring origin;                 // "https://…", no trailing slash
    std::wstring entry;                  // the first document, under `origin`
    std::wstring document_created_script;  // runs in every document before its scripts
    bool developer_tools = false;
  };
  struct Events {
    // Answers a page path ("/index.html"), or nothing for a 404.
    std::function<std::optional<PageResponse>(std::string_view path)> serve;
    // A string message from the top-level document, with that document's address.
    // `fetch` copies the text out of the runtime; the handler calls it only once it has
    // heard the sender.
    std::function<void(const std::wstring& source, const std::function<std::wstring()>& fetch)> message;
    // The runtime is missing or failed to start: the step and the error code.
    std::function<void(std::string_view step, HRESULT code)> failed;
  };

  WebView(HWND parent, Options options, Events events);
  WebView(const WebView&) = delete;
  WebView& operator=(const WebView&) = delete;
  ~WebView();

  // Starts the runtime; `failed` is called (perhaps before start returns) if it can't.
  void start();
  void resize(const RECT& bounds);
  // To the page's `chrome.webview` message listeners, as a string.
  void post_string(const std::string& text);
  // Runs `script` in the top-level document.
  void execute_script(const std::string& script);
  [[nodiscard]] bool ready() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tarnly::winshell
