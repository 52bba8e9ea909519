#include "shells/windows/app.hpp"

#include <shlobj.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <exception>
#include <iostream>

#include "engine/engine.hpp"
#include "engine/errors.hpp"
#include "host/call_secret.hpp"
#include "shell_config.hpp"
#include "shells/gtk/page_files.hpp"

namespace tarnly::winshell {
namespace {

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

Result<Done> App::TraySlot::relabel(const std::string& show, const std::string& quit, const std::string& tooltip) {
  Result<Done> answer = engine::failure(engine::EngineError::tray_unavailable);
  // Not run when the loop is closing: the tray is going, and the answer says so.
  (void)ui_.run_and_wait([&] {
    if (tray_ != nullptr) answer = tray_->relabel(show, quit, tooltip);
  });
  return answer;
}

App::App(Options options)
    : options_(std::move(options)),
      instance_(
          options_.identifier,
          [this] {
            if (window_) window_->show();
          },
          // The installer's request: the same orderly exit as the tray's quit.
          [] { PostQuitMessage(0); }),
      hotkeys_([this](std::string_view event, const json& payload) { to_page(event, payload); }, ui_,
               host::HotkeyCommands{
                   .queue = [this](std::function<void()> job) { return bridge_core_.run_with_commands(std::move(job)); },
                   .run = [this](std::string_view command, const json& args) { return commands_.dispatch(command, args); },
               }),
      // An installer has started: the orderly exit, so windows are restored before it
      // replaces our files (on the event loop, whose queue ends the loop).
      updater_(
          ui_, [this](std::string_view event, const json& payload) { to_page(event, payload); },
          [] { PostQuitMessage(0); }),
      rules_store_(rules_, engine::default_rules_file(),
                   [](const std::string& line) { std::cerr << "tarnly: " << line << '\n'; }),
      tray_slot_(ui_),
      commands_(backend_, state_, &tray_slot_, &rules_store_),
      app_info_([this] { return restored_at_start_.load(); }, [] { return std::string(); },
                log_ ? narrow(log_->path().wstring()) : std::string()),
      window_title_([this](const std::string& title) {
        if (!window_) return false;
        window_->set_title(widen(title));
        return true;
      }),
      bridge_core_(ui_, commands_, host::make_call_secret(), page_origin) {
  bridge_core_.add_service(app_info_);
  bridge_core_.add_service(window_title_);
  bridge_core_.add_service(session_);
  bridge_core_.add_service(hotkeys_);
  bridge_core_.add_service(updater_);
}

// Whatever way run ends, the bridge and its services stop before what they use goes.
App::~App() {
  backend_.stop_watching();
  HWND self = control_handle_.load();
  console_target().compare_exchange_strong(self, nullptr);
  web_view_.reset();
  bridge_core_.shut_down();
}

void App::page_message(std::string source, std::string message, host::BridgeCore::Deliver deliver) {
  ui_.post([this, source = std::move(source), message = std::move(message), deliver = std::move(deliver)]() mutable {
    bridge_core_.receive(source, message, std::move(deliver));
  });
}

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
  const auto runtime = WebView::runtime_version();
  log("Tarnly " + std::string(config::identity.version) + " started; WebView2 Runtime " +
      (runtime ? narrow(*runtime) : std::string("not found")));

  if (const auto opened = ui_.open(); !opened) {
    say_failure("building the application failed: " + opened.text());
    return 1;
  }

  // Before anything can change a window: what a killed app and its guardian left is
  // put back, and from now on every change is journalled and guarded.
  std::uint32_t restored = 0;
  protection_ = recovery::Protection::start(backend_, state_.journal, restored);
  restored_at_start_.store(restored);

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
                                               .visibility =
                                                   [this](bool visible) {
                                                     if (web_view_) web_view_->set_visible(visible);
                                                   },
                                               .moved =
                                                   [this] {
                                                     if (web_view_) web_view_->parent_moved();
                                                   },
                                               .focused =
                                                   [this] {
                                                     if (web_view_) web_view_->focus();
                                                   },
                                               .session_ending =
                                                   [this] {
                                                     exit_work();
                                                     PostQuitMessage(0);
                                                   },
                                           });
    tray_ = std::make_unique<Tray>(small_icon_.get(), Tray::Actions{.show = [this] { window_->show(); },
                                                                    .quit = [] { PostQuitMessage(0); }});
  } catch (const std::exception& error) {
    say_failure(error.what());
    return 1;
  }
  // Without hotkeys the app still works; each registration answers why. RegisterHotKey
  // gives presses only: there is no release to send.
  try {
    hotkeys_.attach(std::make_unique<GlobalHotkeys>(
        [this](const std::string& accelerator) { hotkeys_.key(accelerator, host::KeyState::pressed); }));
  } catch (const std::exception& error) {
    hotkeys_.unavailable(Failure{std::string("Global hotkeys are unavailable: ") + error.what()});
    std::cerr << "tarnly: Global hotkeys are unavailable: " << error.what() << '\n';
  }
  tray_slot_.fill(tray_.get());
  main_handle_.store(window_->handle());
  tray_handle_.store(tray_->window());
  control_handle_.store(control_.get());
  console_target().store(control_.get());
  SetConsoleCtrlHandler(on_console_event, TRUE);

  start_rules();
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
  // The journal is empty now; the guardian, seeing the app end, has nothing to do.
  protection_.reset();
  return status;
}

// The rules per program, only in the instance that runs (a second launch touches no
// window): applied to the open windows, then to each new one as it appears. They reach
// the engine on the commands' worker, so they take the same locks and order as the
// page's commands.
void App::start_rules() {
  rules_store_.load();
  (void)bridge_core_.run_with_commands([this] { engine::apply_rules_to_open_windows(backend_, state_, rules_); });
  (void)backend_.watch_new_windows([this](engine::WindowHandle appeared) {
    (void)bridge_core_.run_with_commands([this, appeared] { engine::window_appeared(backend_, state_, rules_, appeared); });
  });
}

void App::exit_work() {
  if (exited_) return;
  exited_ = true;
  // 1. The services' own exit work: no more page calls, queued commands dropped and a
  // running one finished, hotkeys released, the instance given up.
  tray_slot_.fill(nullptr);
  ui_.close();
  // No new window is taken on once the undo begins.
  backend_.stop_watching();
  bridge_core_.shut_down();
  instance_.release();
  // 2. Every recorded change undone.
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
      .origin = widen(page_origin),
      .entry = widen(config::main_window.entry_path),
      .document_created_script = widen(bridge_core_.page_script()),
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
      // WebMessageReceived of the top-level document: the bridge checks its sender.
      .message =
          [this](const std::wstring& source, const std::function<std::wstring()>& fetch) {
            const auto deliver = [this](std::string reply) {
              if (web_view_) web_view_->post_string(reply);
            };
            const std::string sender = narrow(source);
            // The text is fetched only from a document of the app's origin.
            if (!bridge_core_.from_app_origin(sender)) return bridge_core_.receive(sender, {}, deliver);
            const std::wstring text = fetch();
            bridge_core_.receive(
                sender, text.size(), [&text] { return narrow(text); }, deliver);
          },
      .failed = [this](std::string_view step, HRESULT code) { web_view_failed(step, code); },
      .step = [this](std::string_view step, HRESULT code) {
        log("web view: " + std::string(step) + ": " + narrow(hresult_text(code)));
      },
  };
  web_view_ = std::make_unique<WebView>(window_->handle(), std::move(options), std::move(events));
  web_view_->start();
}

void App::web_view_failed(std::string_view step, HRESULT code) {
  const std::wstring text = web_view_failure_text(step, code);
  log("the web view failed: " + narrow(text));
  MessageBoxW(window_ ? window_->handle() : nullptr, text.c_str(), L"Tarnly", MB_OK | MB_ICONERROR);
  // Never a silent exit, and never a zero one: the app could not do its work.
  PostQuitMessage(1);
}

void App::log(std::string_view text) {
  if (log_) log_->write(text);
}

void App::to_page(std::string_view event, const json& payload) {
  if (bridge_core_.shutting_down()) return;
  if (options_.page_events) options_.page_events(event, payload);
  if (!web_view_) return;
  web_view_->execute_script(host::BridgeCore::event_script(event, payload));
}

}  // namespace tarnly::winshell
