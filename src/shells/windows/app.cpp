#include "shells/windows/app.hpp"

#include <shlobj.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <iostream>

#include "engine/engine.hpp"
#include "engine/errors.hpp"
#include "shell_config.hpp"
#include "shells/gtk/page_files.hpp"

namespace tarnly::winshell {
namespace {

using commands::Answer;
using nlohmann::json;

constexpr wchar_t control_class[] = L"TarnlyControlWindow";
// Runs the exit work on the event-loop thread for a console control event, which
// arrives on a thread of its own and has to wait for it.
constexpr UINT exit_now_message = WM_APP + 10;

// The console control handler has no context argument, so the window it reaches is
// the one piece of process-wide state; it is set while an app runs.
std::atomic<HWND>& console_target() {
  static std::atomic<HWND> target{nullptr};
  return target;
}

BOOL WINAPI on_console_event(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: {
      HWND target = console_target().load();
      if (target == nullptr) return FALSE;
      // Returns once the windows are restored; the process may end right after.
      SendMessageW(target, exit_now_message, 0, 0);
      return TRUE;
    }
    default:
      return FALSE;
  }
}

constexpr std::string_view bridge_template = R"JS((() => {
  const origin = '@ORIGIN@';
  const webview = window.chrome && window.chrome.webview;
  if (!webview || window.tarnly || window.top !== window || location.origin !== origin) return;
  const pending = new Map();
  const listeners = new Map();
  let next = 1;
  const text = (error) => (typeof error === 'string' ? error : String((error && error.message) || error));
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
  webview.addEventListener('message', (event) => {
    const data = event.data;
    if (!data || typeof data !== 'object') return;
    if (data.kind === 'reply') {
      const call = pending.get(data.id);
      if (!call) return;
      pending.delete(data.id);
      if (data.ok) call.resolve(data.value);
      else call.reject(data.error);
    } else if (data.kind === 'event') {
      dispatch(String(data.event), data.payload);
    }
  });
  const invoke = (command, args) =>
    new Promise((resolve, reject) => {
      let message;
      const id = next++;
      try {
        message = JSON.stringify({ id, command: String(command), args: args === undefined ? null : args });
      } catch (error) {
        reject(`invalid args for command \`${String(command)}\`: ${text(error)}`);
        return;
      }
      pending.set(id, { resolve, reject });
      webview.postMessage(message);
    });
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
  Object.defineProperty(window, 'tarnly', {
    value: Object.freeze({ invoke, listen }),
    writable: false,
    configurable: false,
  });
})();
)JS";

std::wstring local_app_data() {
  PWSTR path = nullptr;
  std::wstring folder;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &path))) folder = path;
  CoTaskMemFree(path);
  return folder;
}

// The program's icon (resource 32512) at the given size.
UniqueIcon load_app_icon(int width, int height) {
  return UniqueIcon(static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(32512), IMAGE_ICON,
                                                  std::max(width, 1), std::max(height, 1), LR_DEFAULTCOLOR)));
}

int metric_or_32(int index) {
  const int value = GetSystemMetrics(index);
  return value < 1 ? 32 : value;
}

void say_failure(const std::string& text) {
  std::cerr << "tarnly: " << text << '\n';
  MessageBoxW(nullptr, widen(text).c_str(), L"Tarnly", MB_OK | MB_ICONERROR);
}

}  // namespace

std::wstring bridge_script() {
  std::string script(bridge_template);
  script.replace(script.find("@ORIGIN@"), 8, narrow(page_origin));
  return widen(script);
}

std::optional<std::string> App::TraySlot::relabel(const std::string& show, const std::string& quit,
                                                  const std::string& tooltip) {
  Tray* current = tray.load();
  if (current == nullptr) return std::string(engine::error_text(engine::EngineError::tray_unavailable));
  return current->relabel(show, quit, tooltip);
}

App::App(Options options)
    : options_(std::move(options)),
      rules_store_(rules_, engine::default_rules_file(),
                   [](const std::string& line) { std::cerr << "tarnly: " << line << '\n'; }),
      instance_(
          options_.identifier,
          [this] {
            if (window_) window_->show();
          },
          // The installer's request: the same orderly exit as the tray's quit.
          [] { PostQuitMessage(0); }) {}

App::~App() {
  backend_.stop_watching();
  HWND self = control_handle_.load();
  console_target().compare_exchange_strong(self, nullptr);
  web_view_.reset();
}

Answer App::dispatch(std::string_view command, const json& args) { return commands_.dispatch(command, args); }
HWND App::main_window() const { return main_handle_.load(); }
HWND App::tray_window() const { return tray_handle_.load(); }
HWND App::control_window() const { return control_handle_.load(); }

int App::run() {
  // Building the application: a second launch ends here.
  const auto claim = instance_.claim();
  if (!claim) {
    say_failure("building the application failed: " + claim.text());
    return 1;
  }
  if (*claim == SingleInstance::Claim::second) return 0;

  // The rules per program, only in the instance that runs (a second launch touches no
  // window): applied to the open windows, then to each new one as it appears. The
  // engine's registry locks order them with the page's commands.
  rules_store_.load();
  engine::apply_rules_to_open_windows(backend_, state_, rules_);
  (void)backend_.watch_new_windows(
      [this](engine::WindowHandle appeared) { engine::window_appeared(backend_, state_, rules_, appeared); });

  large_icon_ = load_app_icon(metric_or_32(SM_CXICON), metric_or_32(SM_CYICON));
  small_icon_ = load_app_icon(metric_or_32(SM_CXSMICON), metric_or_32(SM_CYSMICON));
  if (!large_icon_ || !small_icon_) {
    say_failure("default app icon is configured");
    return 1;
  }

  WNDCLASSEXW description{};
  description.cbSize = sizeof description;
  description.lpfnWndProc = forward_messages<App>;
  description.hInstance = GetModuleHandleW(nullptr);
  description.lpszClassName = control_class;
  if (ensure_window_class(description)) {
    control_.reset(CreateWindowExW(0, control_class, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                   GetModuleHandleW(nullptr), this));
  }
  if (!control_) {
    say_failure("building the application failed: its control window cannot be created");
    return 1;
  }

  try {
    // The shell creates the window `main`, then the set-up hook creates the tray.
    window_ = std::make_unique<MainWindow>(large_icon_.get(), small_icon_.get(),
                                           MainWindow::Events{
                                               .resized =
                                                   [this](const RECT& client) {
                                                     if (web_view_) web_view_->resize(client);
                                                   },
                                               .session_ending =
                                                   [this] {
                                                     exit_work();
                                                     PostQuitMessage(0);
                                                   },
                                           });
    tray_ = std::make_unique<Tray>(small_icon_.get(), Tray::Actions{.show = [this] { window_->show(); },
                                                                    .quit = [] { PostQuitMessage(0); }});
    hotkeys_ = std::make_unique<GlobalHotkeys>([this](const std::string& accelerator) {
      emit("global-shortcut", {{"shortcut", accelerator}, {"state", "Pressed"}});
    });
  } catch (const std::exception& error) {
    say_failure(error.what());
    return 1;
  }
  tray_slot_.tray.store(tray_.get());
  main_handle_.store(window_->handle());
  tray_handle_.store(tray_->window());
  control_handle_.store(control_.get());
  console_target().store(control_.get());
  SetConsoleCtrlHandler(on_console_event, TRUE);

  if (options_.web_view) start_web_view();

  MSG message{};
  int status = 0;
  for (;;) {
    const BOOL got = GetMessageW(&message, nullptr, 0, 0);
    if (got == 0) {
      status = static_cast<int>(message.wParam);
      break;
    }
    if (got == -1) {
      status = 1;
      break;
    }
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  exit_work();
  SetConsoleCtrlHandler(on_console_event, FALSE);
  HWND self = control_.get();
  console_target().compare_exchange_strong(self, nullptr);
  return status;
}

void App::exit_work() {
  if (exited_) return;
  exited_ = true;
  // 1. The services' own exit work: hotkeys released, the instance given up.
  if (hotkeys_) hotkeys_->unregister_all();
  instance_.release();
  // 2. Every recorded change undone; no new window is taken on once the undo begins.
  backend_.stop_watching();
  tray_slot_.tray.store(nullptr);
  engine::restore_all(backend_, state_);
  // 3. The shell's clean-up.
  if (tray_) tray_->remove();
  if (window_) window_->hide();
}

LRESULT App::handle(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == exit_now_message) {
    exit_work();
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

void App::start_web_view() {
  const std::wstring base = local_app_data();
  WebView::Options options{
      .user_data_folder = base.empty() ? std::wstring() : base + L"\\" + widen(config::identity.identifier) + L"\\",
      .origin = page_origin,
      .entry = widen(config::main_window.entry_path),
      .document_created_script = bridge_script(),
#ifdef NDEBUG
      .developer_tools = false,
#else
      .developer_tools = true,
#endif
  };
  WebView::Events events{
      .serve = [](std::string_view path) -> std::optional<PageResponse> {
        const auto* file = shell::find_page_file(shell::page_file_table, config::page_host, path);
        if (file == nullptr) return std::nullopt;
        auto bytes = shell::decompress(*file);
        if (!bytes) return std::nullopt;
        return PageResponse{std::string(file->content_type), std::move(*bytes)};
      },
      .message = [this](const std::wstring& source, const std::string& text) { on_page_message(source, text); },
      .failed = [this](std::string_view step, HRESULT code) { web_view_failed(step, code); },
  };
  web_view_ = std::make_unique<WebView>(window_->handle(), std::move(options), std::move(events));
  web_view_->start();
}

void App::web_view_failed(std::string_view step, HRESULT code) {
  std::array<char, 16> hex{};
  std::snprintf(hex.data(), hex.size(), "0x%08lX", static_cast<unsigned long>(code));
  const std::wstring text =
      L"The Microsoft Edge WebView2 Runtime is missing or failed to start (" + widen(step) + L", error " +
      widen(hex.data()) +
      L").\n\nTarnly needs it to show its window. Install the WebView2 Runtime from "
      L"https://developer.microsoft.com/microsoft-edge/webview2/ and start Tarnly again.";
  MessageBoxW(window_ ? window_->handle() : nullptr, text.c_str(), L"Tarnly", MB_OK | MB_ICONERROR);
  // Never a silent exit, and never a zero one: the app could not do its work.
  PostQuitMessage(1);
}

void App::on_page_message(const std::wstring& source, const std::string& text) {
  // Only the app's own page is heard.
  const std::wstring_view origin(page_origin);
  if (source.size() <= origin.size() || source.compare(0, origin.size(), origin) != 0 || source[origin.size()] != L'/')
    return;
  const json message = json::parse(text, nullptr, false);
  if (!message.is_object() || !message.contains("id") || !message["id"].is_number_unsigned()) return;
  const json& id = message["id"];
  if (!message.contains("command") || !message["command"].is_string())
    return reply(id, Answer::failure("bridge: a call names no command"));
  const std::string command = message["command"].get<std::string>();
  const json args = message.contains("args") ? message["args"] : json();
  if (exited_) return reply(id, Answer::failure("bridge: the application is shutting down"));
  try {
    reply(id, command.starts_with("shell:") ? shell_operation(command, args) : commands_.dispatch(command, args));
  } catch (const std::exception& error) {
    reply(id, Answer::failure("command " + command + " failed: " + error.what()));
  }
}

Answer App::shell_operation(const std::string& operation, const json& args) {
  const auto& rights = config::page_access_rights;
  if (std::find(rights.begin(), rights.end(), operation) == rights.end())
    return Answer::failure("shell operation " + operation + " is not allowed");
  const auto string_argument = [&](const char* name) -> std::optional<std::string> {
    if (!args.is_object() || !args.contains(name) || !args.at(name).is_string()) return std::nullopt;
    return args.at(name).get<std::string>();
  };
  const auto bad_argument = [&](const char* name) {
    return Answer::failure("invalid args `" + std::string(name) + "` for operation `" + operation +
                           "`: expected a string");
  };
  if (operation == "shell:app.name") return Answer::success(std::string(config::identity.product_name));
  if (operation == "shell:app.version") return Answer::success(std::string(config::identity.version));
  if (operation == "shell:window.set_title") {
    const auto title = string_argument("title");
    if (!title) return bad_argument("title");
    window_->set_title(widen(*title));
    return Answer::success(nullptr);
  }
  if (operation == "shell:global_shortcut.register" || operation == "shell:global_shortcut.unregister") {
    const auto shortcut = string_argument("shortcut");
    if (!shortcut) return bad_argument("shortcut");
    const auto failure = operation == "shell:global_shortcut.register" ? hotkeys_->register_accelerator(*shortcut)
                                                                       : hotkeys_->unregister_accelerator(*shortcut);
    if (failure) return Answer::failure(*failure);
    return Answer::success(nullptr);
  }
  return Answer::failure("shell operation " + operation + " is not available in this build");
}

void App::reply(const json& id, const Answer& answer) {
  if (!web_view_) return;
  nlohmann::ordered_json envelope;
  envelope["kind"] = "reply";
  envelope["id"] = id;
  envelope["ok"] = answer.ok;
  if (answer.ok) {
    envelope["value"] = answer.value;
  } else {
    envelope["error"] = answer.error;
  }
  web_view_->post_json(envelope.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

void App::emit(std::string_view event, const json& payload) {
  if (!web_view_ || exited_) return;
  const json envelope = {{"kind", "event"}, {"event", event}, {"payload", payload}};
  web_view_->post_json(envelope.dump(-1, ' ', false, json::error_handler_t::replace));
}

}  // namespace tarnly::winshell
