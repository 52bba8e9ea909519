/*
 * Runs callbacks on one UI thread through a message-only window, and exchanges lines with a relay
 * over loopback TCP. Work enters a locked queue through post(), a posted message wakes the window
 * procedure, and drain() runs the tasks; timers on the same window serve delayed tasks and the
 * watches for closed windows. The relay's reader thread turns each received line into such a task,
 * so listeners run on the UI thread. attach_ui_thread() has to come first, because posts and
 * timers need its window. Environment variables choose the engine, the script, the record file and
 * the relay port.
 */
#include "runtime.hpp"

#include <ws2tcpip.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace standin {
namespace {

constexpr UINT run_tasks = WM_APP + 1;
// Delayed tasks take timer ids from 101 upwards, so they cannot collide with this one.
constexpr UINT_PTR watch_timer = 1;
constexpr wchar_t window_class[] = L"TarnlyWebView2StandIn";

std::wstring environment(const wchar_t* name) {
  wchar_t buffer[4096] = {};
  const DWORD length = GetEnvironmentVariableW(name, buffer, 4096);
  // For a value that does not fit, the call returns the size needed instead of the length copied;
  // such a value reads as empty, like an unset one.
  return length > 0 && length < 4096 ? std::wstring(buffer, length) : std::wstring();
}

// "async:0x800700AA*2" gives synchronous = false, times = 2 and, once the star is cut off, code
// 0x800700AA. "late" has no colon and must be matched first, as other text without one yields no
// failure.
std::optional<Failure> parse_failure(std::string_view text) {
  Failure failure;
  if (text == "late") {
    failure.late = true;
    return failure;
  }
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  failure.synchronous = text.substr(0, colon) == "sync";
  std::string code(text.substr(colon + 1));
  if (const auto star = code.find('*'); star != std::string::npos) {
    failure.times = std::atoi(code.c_str() + star + 1);
    code.resize(star);
  }
  failure.code = static_cast<HRESULT>(std::strtoul(code.c_str(), nullptr, 16));
  return failure;
}

Script parse_script(const std::string& text) {
  Script script;
  for (const std::string& item : split(text, ';')) {
    const auto equals = item.find('=');
    const std::string key = item.substr(0, equals);
    const std::string value = equals == std::string::npos ? std::string() : item.substr(equals + 1);
    if (key == "environment") script.environment = parse_failure(value);
    if (key == "controller") script.controller = parse_failure(value);
    if (key == "hold-handlers") script.hold_handlers = true;
    // "1" gives kind 1 once and "0*3" gives kind 0 three times; atoi stops at the star. Without a
    // star the count is 1, not the 0 that means every time.
    if (key == "process-failed") {
      const auto star = value.find('*');
      script.process_failed = Failure{.code = std::atoi(value.c_str()),
                                      .times = star == std::string::npos ? 1 : std::atoi(value.c_str() + star + 1)};
    }
    if (key == "runtime" && value == "missing") script.runtime_missing = true;
    if (key == "unresponsive") script.unresponsive = std::atoi(value.c_str());
  }
  return script;
}

}  // namespace

std::string narrow(std::wstring_view text) {
  if (text.empty()) return {};
  // The first call only measures. The length is passed explicitly, so no terminator is counted or
  // written.
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
  return out;
}

std::wstring widen(std::string_view text) {
  if (text.empty()) return {};
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

constexpr char base64_letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Bytes are shifted in at the bottom of `value` and taken out six bits at a time; bits already
// used are masked off. "M" (0x4D) gives 19, "T", then the two bits left are padded to 16, "Q", and
// the result is "TQ==".
std::string base64_encode(std::string_view bytes) {
  std::string out;
  unsigned value = 0;
  int bits = 0;
  for (const char c : bytes) {
    value = (value << 8) | static_cast<unsigned char>(c);
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += base64_letters[(value >> bits) & 63];
    }
  }
  if (bits > 0) out += base64_letters[(value << (6 - bits)) & 63];
  while (out.size() % 4 != 0) out += '=';
  // An empty field still needs a token on the line.
  return out.empty() ? "=" : out;
}

std::string base64_decode(std::string_view text) {
  std::string out;
  unsigned value = 0;
  int bits = 0;
  for (const char c : text) {
    const char* at = std::strchr(base64_letters, c);
    // strchr also finds the terminator of the alphabet, so a zero byte needs its own test.
    // Skipping "=" makes the lone "=" of an empty field decode to an empty string.
    if (c == '=' || c == '\0' || at == nullptr) continue;
    value = (value << 6) | static_cast<unsigned>(at - base64_letters);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((value >> bits) & 0xFF);
    }
  }
  return out;
}

std::vector<std::string> split(std::string_view line, char separator) {
  std::vector<std::string> parts;
  while (!line.empty()) {
    const auto at = line.find(separator);
    if (at != 0) parts.emplace_back(line.substr(0, at));
    // Must come before remove_prefix: npos + 1 wraps to 0, so nothing would be removed and the
    // loop would not end.
    if (at == std::string_view::npos) break;
    line.remove_prefix(at + 1);
  }
  return parts;
}

// Any engine value but "scripted", an unset one included, selects the browser.
Runtime::Runtime()
    : record_path_(environment(L"TARNLY_STANDIN_RECORD")),
      browser_engine_(narrow(environment(L"TARNLY_STANDIN_ENGINE")) != "scripted"),
      script_(parse_script(narrow(environment(L"TARNLY_STANDIN_SCRIPT")))) {}

Runtime::~Runtime() {
  // Held handlers go with the process: their owners may be gone, so nothing calls them.
  held_.clear();
  if (relay_) {
    record("the library is freed while the app holds " + std::to_string(objects_.load()) + " of its objects");
    // release() keeps the unique_ptr from running ~Relay, which would join the reader.
    relay_.release()->abandon();
  }
  // Freed by the app (on its UI thread): no message may reach a window procedure that is
  // no longer there.
  if (window_ != nullptr && GetCurrentThreadId() == ui_thread_) DestroyWindow(window_);
}

// Only the drop to zero closes the relay, and reset() blocks until the reader has been joined. A
// later relay() call connects afresh, since relay_failed_ is still false.
void Runtime::object_gone() {
  if (--objects_ != 0 || !relay_) return;
  relay_.reset();
  record("relay closed, its reader ended");
}

Runtime& runtime() {
  static Runtime instance;
  return instance;
}

// The file is opened and closed for each line, so earlier lines survive a sudden end of the
// process. The lock is the task queue's non-recursive mutex: calling this while holding it would
// deadlock.
void Runtime::record(const std::string& call) {
  if (record_path_.empty()) return;
  const std::lock_guard lock(mutex_);
  const std::string line =
      std::to_string(GetCurrentThreadId()) + (GetCurrentThreadId() == ui_thread_ ? " ui " : " other ") + call + "\n";
  if (FILE* file = _wfopen(record_path_.c_str(), L"ab")) {
    std::fwrite(line.data(), 1, line.size(), file);
    std::fclose(file);
  }
}

// Window messages go to the thread that created the window, so that thread must pump messages for
// tasks and timers to run. Later calls change nothing. ui_thread_ is set before record(), which
// marks the line "ui" by it.
void Runtime::attach_ui_thread() {
  if (window_ != nullptr) return;
  ui_thread_ = GetCurrentThreadId();
  WNDCLASSW klass{};
  klass.lpfnWndProc = &Runtime::window_procedure;
  klass.hInstance = GetModuleHandleW(nullptr);
  klass.lpszClassName = window_class;
  RegisterClassW(&klass);
  window_ = CreateWindowExW(0, window_class, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, klass.hInstance, nullptr);
  record("ui-thread " + std::to_string(ui_thread_));
}

void Runtime::post(std::function<void()> task) {
  {
    const std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  PostMessageW(window_, run_tasks, 0, 0);
}

// For the UI thread only: later_ has no lock, and SetTimer needs the thread that owns the window.
void Runtime::post_later(UINT ms, std::function<void()> task) {
  const UINT_PTR id = ++last_later_;
  later_.emplace(id, std::move(task));
  SetTimer(window_, id, ms, nullptr);
}

// One wake-up may run several tasks, including those posted meanwhile; the messages left over then
// find an empty queue.
void Runtime::drain() {
  for (;;) {
    std::function<void()> task;
    {
      const std::lock_guard lock(mutex_);
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    // Runs outside the lock, because a task may itself call post() or record().
    task();
  }
}

void Runtime::hold(IUnknown* handler) {
  handler->lpVtbl->AddRef(handler);
  held_.push_back(handler);
}

// Setting the timer again under the same id replaces it, so all watches share one 50 ms poll. A
// window that is already gone is noticed at the next tick, not inside this call.
void Runtime::after_window(HWND window, std::function<void()> task) {
  watches_.emplace_back(window, std::move(task));
  SetTimer(window_, watch_timer, 50, nullptr);
}

void Runtime::check_watches() {
  // Due tasks are collected first and run after the loop, since a task that calls after_window()
  // would change watches_ during the iteration.
  std::vector<std::function<void()>> due;
  for (auto it = watches_.begin(); it != watches_.end();) {
    if (IsWindow(it->first) == FALSE) {
      due.push_back(std::move(it->second));
      it = watches_.erase(it);
    } else {
      ++it;
    }
  }
  // Stopped before the tasks run, so that a watch added by one of them keeps its new timer.
  if (watches_.empty()) KillTimer(window_, watch_timer);
  for (auto& task : due) task();
}

LRESULT CALLBACK Runtime::window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == run_tasks) {
    runtime().drain();
    return 0;
  }
  if (message == WM_TIMER && wparam == watch_timer) {
    runtime().check_watches();
    return 0;
  }
  if (message == WM_TIMER) {
    // Window timers repeat until killed. A tick that was already queued finds no entry below and
    // is ignored.
    KillTimer(window, wparam);
    auto& later = runtime().later_;
    if (const auto found = later.find(wparam); found != later.end()) {
      // Moved out and erased before the call, so the task may schedule another one through
      // post_later().
      auto task = std::move(found->second);
      later.erase(found);
      task();
    }
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

// A failed connection, or an unset port, is remembered and not tried again. The relay starts
// without a listener; set_listener() supplies it.
Relay* Runtime::relay() {
  if (relay_ || relay_failed_) return relay_.get();
  const std::string port = narrow(environment(L"TARNLY_STANDIN_RELAY"));
  if (!port.empty()) relay_ = Relay::connect(static_cast<unsigned short>(std::atoi(port.c_str())), nullptr);
  if (!relay_) {
    relay_failed_ = true;
    record("relay unreachable on port '" + port + "'");
  }
  return relay_.get();
}

// ---- the relay connection ----

struct Relay::Shared {
  SOCKET socket = INVALID_SOCKET;
  // Held for a whole line in send(), so two lines cannot mix.
  std::mutex mutex;
  // Has no lock: posted tasks read it on the UI thread, so it must be changed there too.
  Listener listener;
  // Set before the socket is shut: the reader posts nothing more.
  std::atomic<bool> closing{false};
};

// The Relay is built only after the socket is connected, because its constructor starts reading at
// once. Each failure returns nullptr.
std::unique_ptr<Relay> Relay::connect(unsigned short port, Listener listener) {
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return nullptr;
  auto shared = std::make_shared<Shared>();
  shared->listener = std::move(listener);
  shared->socket = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (shared->socket == INVALID_SOCKET) return nullptr;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(shared->socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    closesocket(shared->socket);
    return nullptr;
  }
  return std::make_unique<Relay>(std::move(shared));
}

// The reader lives as long as the relay, which joins it; it only posts to the UI thread,
// which finds the listener there (or none once the view is closed).
Relay::Relay(std::shared_ptr<Shared> shared)
    : shared_(std::move(shared)), reader_([shared = shared_] {
        // TCP keeps no line boundaries, so an unfinished line waits here for the next chunk: "a
        // b\nc" posts {"a", "b"} and leaves "c".
        std::string buffer;
        char chunk[65536];
        for (;;) {
          const int got = recv(shared->socket, chunk, sizeof chunk, 0);
          if (got <= 0 || shared->closing) break;
          buffer.append(chunk, static_cast<std::size_t>(got));
          for (auto end = buffer.find('\n'); end != std::string::npos; end = buffer.find('\n')) {
            std::vector<std::string> fields = split(std::string_view(buffer).substr(0, end), ' ');
            buffer.erase(0, end + 1);
            // The task holds its own reference to `shared`, so it can still run after the Relay is
            // destroyed and then finds no listener.
            runtime().post([shared, fields = std::move(fields)] {
              if (shared->listener) shared->listener(fields);
            });
          }
        }
        // "gone" is reported only when the connection ended from outside, not when this side
        // closed it.
        if (shared->closing) return;
        runtime().post([shared] {
          if (shared->listener) shared->listener({"gone"});
        });
      }) {}

// The order matters: `closing` silences the reader, shutdown() wakes it from a blocked recv, and
// the socket is closed only after the join, when nothing reads from it.
Relay::~Relay() {
  shared_->closing = true;
  shared_->listener = nullptr;
  shutdown(shared_->socket, SD_BOTH);
  reader_.join();
  closesocket(shared_->socket);
}

void Relay::abandon() {
  shared_->closing = true;
  shutdown(shared_->socket, SD_BOTH);
  reader_.detach();
}

void Relay::set_listener(Listener listener) { shared_->listener = std::move(listener); }

// Fields are written as given, so callers encode them first: a space or newline inside one would
// change how the line splits.
void Relay::send(std::string_view verb, const std::vector<std::string>& fields) {
  std::string line(verb);
  for (const std::string& field : fields) line += " " + field;
  line += "\n";
  const std::lock_guard lock(shared_->mutex);
  // A single send may take only part of the line; the loop goes on from there and gives up on an
  // error.
  for (std::size_t sent = 0; sent < line.size();) {
    const int wrote = ::send(shared_->socket, line.data() + sent, static_cast<int>(line.size() - sent), 0);
    if (wrote <= 0) return;
    sent += static_cast<std::size_t>(wrote);
  }
}

}  // namespace standin
