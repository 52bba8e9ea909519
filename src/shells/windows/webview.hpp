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
// window is refused. A creation that fails for a moment (the browser of the app that ran
// before still holds the data folder) is tried again a few times; a crashed page is
// reloaded and a crashed browser started again, until they fail a fourth time in a row
// before the page has talked to the app, which is said (`gave_up`). A page that is only
// slow to answer is reloaded when it stays so, and is no failure. Every recovery runs
// from the event loop, never inside the runtime's event. Event-loop thread only.
class WebView {
 public:
  struct Options {
    std::wstring user_data_folder;
    std::wstring origin;                   // "https://…", no trailing slash
    std::wstring entry;                    // the first document, under `origin`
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
    // The page or its browser failed once too often and the web view is closed; the app
    // goes on without it until try_again(). Without this handler, `failed` is called.
    std::function<void(std::string_view step, HRESULT code)> gave_up;
    // Each creation step and its result, for the log.
    std::function<void(std::string_view step, HRESULT code)> step;
  };

  WebView(HWND parent, Options options, Events events);
  WebView(const WebView&) = delete;
  WebView& operator=(const WebView&) = delete;
  ~WebView();

  // Starts the runtime; `failed` is called (perhaps before start returns) if it can't.
  void start();
  // The parent's client area; a minimized parent (empty area) keeps the last bounds.
  void resize(const RECT& bounds);
  // With the parent: hidden or minimized, the page stops drawing and its timers slow down.
  void set_visible(bool visible);
  // Keyboard focus into the page (the parent was shown or got the focus).
  void focus();
  // The parent moved: drop-downs and tooltips of the page follow it.
  void parent_moved();
  // To the page's `chrome.webview` message listeners, as a string.
  void post_string(const std::string& text);
  // Runs `script` in the top-level document.
  void execute_script(const std::string& script);
  [[nodiscard]] bool ready() const;
  // Ends the web view with its browser while the window stays hidden (the memory goes
  // back); restart() makes it again (nothing when it was not released). Nothing reaches
  // the page in between.
  void release();
  void restart();
  // After `gave_up` (or any failure said): starts again from nothing.
  void try_again();

  // The WebView2 Runtime's version as its loader finds it (not only what the registry
  // says), or nothing when there is none.
  static std::optional<std::wstring> runtime_version();

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

// What to tell the user when the web view could not start: the step and the error code,
// and what to do. Only a runtime that is not installed sends the user to install it.
std::wstring web_view_failure_text(std::string_view step, HRESULT code);
// "0x80070002" and the like.
std::wstring hresult_text(HRESULT code);

}  // namespace tarnly::winshell
