#pragma once
// The process-wide part of the stand-in loader: the UI thread's message queue that every
// callback goes through, the call record, the scripted behaviour and the relay
// connection to the real browser.
// winsock2.h before windows.h, as it asks.
#include <winsock2.h>

#include <windows.h>

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "WebView2.h"

namespace standin {

std::string narrow(std::wstring_view text);
std::wstring widen(std::string_view text);
std::string base64_encode(std::string_view bytes);
std::string base64_decode(std::string_view text);
std::vector<std::string> split(std::string_view line, char separator);

// One scripted failure: the HRESULT and how many attempts get it (0: all).
struct Failure {
  bool synchronous = false;
  HRESULT code = S_OK;
  int times = 0;
  bool late = false;  // the completion comes only once the parent window is gone
};

// TARNLY_STANDIN_SCRIPT, ";"-separated:
//   environment=sync:0x80070002 | environment=async:0x800700AA*2 | controller=...
//   controller=late           the controller's completion waits until the parent window is gone
//   hold-handlers             handlers are released only when the process ends
//   process-failed=1          after the first navigation, ProcessFailed with that kind
//   process-failed=0*3        after each of the first 3 navigations or reloads (*0: every one)
//   unresponsive=5            after the first navigation, "render process unresponsive" 5
//                             times in a row, 0.3 s apart (as the runtime repeats it while
//                             the page stays so)
//   runtime=missing           GetAvailableCoreWebView2BrowserVersionString finds nothing
struct Script {
  std::optional<Failure> environment;
  std::optional<Failure> controller;
  bool hold_handlers = false;
  std::optional<Failure> process_failed;  // the kind in `code`
  int unresponsive = 0;
  bool runtime_missing = false;
};

class Relay;

class Runtime {
 public:
  Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  ~Runtime();

  // One line of the call record, with the calling thread.
  void record(const std::string& call);
  // Runs `task` on the UI thread from its message queue, never inside the caller.
  void post(std::function<void()> task);
  // Runs `task` on the UI thread after `ms` milliseconds.
  void post_later(UINT ms, std::function<void()> task);
  // Makes the calling thread the UI thread (the first creation call does).
  void attach_ui_thread();
  [[nodiscard]] bool browser() const { return browser_engine_; }
  Script& script() { return script_; }
  // Counts attempts per step for transient failures.
  int attempt(const std::string& step) { return ++attempts_[step]; }
  // Handlers kept when the script holds them (released at process end only).
  void hold(IUnknown* handler);
  // Runs `task` on the UI thread once `window` is gone.
  void after_window(HWND window, std::function<void()> task);

  // The relay, connected on first use; nullptr with the reason recorded when it can't be.
  Relay* relay();
  // Every COM object of the loader, counted: once the app has let go of the last one it
  // may free the library, so the relay (and its reader thread) ends then, not later.
  void object_made() { ++objects_; }
  void object_gone();

 private:
  static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  void drain();
  void check_watches();

  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  HWND window_ = nullptr;
  DWORD ui_thread_ = 0;
  std::wstring record_path_;
  bool browser_engine_ = false;
  Script script_;
  std::map<std::string, int> attempts_;
  std::vector<IUnknown*> held_;
  std::vector<std::pair<HWND, std::function<void()>>> watches_;
  std::map<UINT_PTR, std::function<void()>> later_;
  UINT_PTR last_later_ = 100;
  std::unique_ptr<Relay> relay_;
  bool relay_failed_ = false;
  std::atomic<int> objects_{0};
};

Runtime& runtime();

// The connection to the browser relay: lines of space-separated fields, the first a verb,
// the rest base64. Written from the UI thread; a reader thread posts each line read to the
// UI thread. Ending the relay ends its reader: nothing of the library runs after that.
class Relay {
 public:
  using Listener = std::function<void(const std::vector<std::string>&)>;
  static std::unique_ptr<Relay> connect(unsigned short port, Listener listener);
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;
  ~Relay();
  void send(std::string_view verb, const std::vector<std::string>& fields);
  void set_listener(Listener listener);
  // The library goes while the app still holds objects of it: the reader cannot be joined
  // there (a thread ends only under the loader's lock), so it is left to wake into
  // unloaded code, as it would with a real loader that was freed too early.
  void abandon();

  struct Shared;
  explicit Relay(std::shared_ptr<Shared> shared);

 private:
  std::shared_ptr<Shared> shared_;
  std::thread reader_;
};

}  // namespace standin
