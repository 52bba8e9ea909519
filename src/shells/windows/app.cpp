#include "shells/windows/app.hpp"

#include <shlobj.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <iostream>

#include "engine/backends/windows/win32_backend.hpp"
#include "engine/errors.hpp"
#include "host/page_release.hpp"
#include "hotkeys/windows_hotkeys.hpp"
#include "page_files/page_files.hpp"
#include "shell_config.hpp"

namespace tarnly::winshell {
namespace {

using nlohmann::json;

constexpr wchar_t control_class[] = L"TarnlyControlWindow";
// Runs the exit work on the event-loop thread for a console control event, which
// arrives on a thread of its own and has to wait for it.
constexpr UINT exit_now_message = WM_APP + 10;
// On the control window: the main window has stayed hidden for the release time.
constexpr UINT_PTR release_page_timer = 1;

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

// %LOCALAPPDATA% first, as every other part of the app reads it (a portable app sets it
// to its own folder), else the known folder.
std::wstring local_app_data() {
  if (const wchar_t* set = _wgetenv(L"LOCALAPPDATA"); set != nullptr && *set != L'\0') return set;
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

App::App(Options options)
    : options_(std::move(options)),
      instance_(
          options_.identifier,
          [this] {
            if (window_) window_->show();
          },
          // The installer's request: the same orderly exit as the tray's quit.
          [] { PostQuitMessage(0); }),
      core_(app::Port{
          .loop = ui_,
          .backend = std::make_unique<engine::windows::Win32Backend>(),
          .page_origin = page_origin,
          .page_events = [this](std::string_view event, const json& payload) { to_page(event, payload); },
          .set_window_title =
              [this](const std::string& title) {
                if (!window_) return false;
                window_->set_title(widen(title));
                return true;
              },
          // On the event loop, whose queue ends the loop; the exit follows it.
          .quit = [] { PostQuitMessage(0); },
          .open_key_grabs = [this](host::HotkeyService& hotkeys) { open_key_grabs(hotkeys); },
          .close_loop = [this] { ui_.close(); },
          .release_page = [this] { instance_.release(); },
          .log_file = log_ ? narrow(log_->path().wstring()) : std::string(),
          .updater_settings = options_.updater_settings,
      }) {}

// Whatever way run ends, the bridge and its services stop before what they use goes.
App::~App() {
  HWND self = control_handle_.load();
  console_target().compare_exchange_strong(self, nullptr);
  web_view_.reset();
}

void App::page_message(std::string source, std::string message, host::BridgeCore::Deliver deliver) {
  ui_.post([this, source = std::move(source), message = std::move(message), deliver = std::move(deliver)]() mutable {
    core_.bridge().receive(source, message, std::move(deliver));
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

  large_icon_ = load_app_icon(metric_or_32(SM_CXICON), metric_or_32(SM_CYICON));
  small_icon_ = load_app_icon(metric_or_32(SM_CXSMICON), metric_or_32(SM_CYSMICON));
  tray_icon_ = Tray::load_icon();
  if (!large_icon_ || !small_icon_ || !tray_icon_) {
    say_failure("default app icon is configured");
    return 1;
  }

  WNDCLASSEXW description{};
  description.cbSize = sizeof description;
  description.lpfnWndProc = forward_messages<App>;
  description.hInstance = GetModuleHandleW(nullptr);
  description.lpszClassName = control_class;
  if (ensure_window_class(description)) {
    control_.reset(
        CreateWindowExW(0, control_class, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr), this));
  }
  if (!control_) {
    say_failure("building the application failed: its control window cannot be created");
    return 1;
  }

  try {
    // The shell creates the window `main`, then the set-up hook creates the tray.
    window_ = std::make_unique<MainWindow>(large_icon_.get(), small_icon_.get(), !options_.start_in_tray,
                                           MainWindow::Events{
                                               .resized =
                                                   [this](const RECT& client) {
                                                     if (web_view_) web_view_->resize(client);
                                                   },
                                               .visibility =
                                                   [this](bool visible) {
                                                     if (web_view_) web_view_->set_visible(visible);
                                                   },
                                               .hidden = [this](bool hidden) { main_window_hidden(hidden); },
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
    tray_ = std::make_unique<Tray>(tray_icon_.get(),
                                   Tray::Actions{.show = [this] { window_->show(); },
                                                 .quit = [] { PostQuitMessage(0); },
                                                 .clear_click_through = [this] { core_.clear_click_through(); }});
  } catch (const std::exception& error) {
    say_failure(error.what());
    return 1;
  }
  core_.tray_shown(
      [this, tray = tray_.get()](const std::string& show, const std::string& quit, const std::string& tooltip) {
        Result<Done> answer = engine::failure(engine::EngineError::tray_unavailable);
        // The tray is changed on the event-loop thread; not run when the loop is closing:
        // the tray is going, and the answer says so.
        (void)ui_.run_and_wait([&] { answer = tray->relabel(show, quit, tooltip); });
        return answer;
      },
      [this, tray = tray_.get()](const std::string& label) {
        ui_.post([tray, label] { tray->show_click_through(label); });
      });
  main_handle_.store(window_->handle());
  tray_handle_.store(tray_->window());
  control_handle_.store(control_.get());
  console_target().store(control_.get());
  SetConsoleCtrlHandler(on_console_event, TRUE);

  // Recovery, the rules, new windows and the hotkeys: only in the instance that runs.
  core_.start();
  // Only now: no command runs before the core (and its undo journal) has started. Without
  // its pipe the app still works; the command line then finds no app.
  if (auto pipe = CommandPipe::create(ui_, config::identity.identifier,
                                      [this](const std::string& command, const json& args, host::Reply reply) {
                                        core_.run_command(command, args, std::move(reply));
                                      });
      pipe) {
    command_pipe_ = std::move(*pipe);
    command_pipe_->serve();
  } else {
    log(pipe.text());
    std::cerr << "tarnly: " << pipe.text() << '\n';
  }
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

// Without hotkeys the app still works; each registration answers why. RegisterHotKey
// gives presses only: there is no release to send.
void App::open_key_grabs(host::HotkeyService& hotkeys) {
  try {
    hotkeys.attach(std::make_unique<hotkeys::WindowsHotkeys>(
        [&hotkeys](const std::string& accelerator) { hotkeys.key(accelerator, host::KeyState::pressed); }));
  } catch (const std::exception& error) {
    hotkeys.unavailable(Failure{std::string("Global hotkeys are unavailable: ") + error.what()});
    std::cerr << "tarnly: Global hotkeys are unavailable: " << error.what() << '\n';
  }
}

// The core's exit (commands stop, every change undone, then the services), then the
// shell's clean-up. Once: a session's end runs it before the loop has ended.
void App::exit_work() {
  // No command from now on, and the name is free for a new instance as soon as the core
  // lets go of the single instance.
  command_pipe_.reset();
  core_.exit();
  if (tray_) tray_->remove();
  if (window_) window_->hide();
}

LRESULT App::handle(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == exit_now_message) {
    exit_work();
    PostQuitMessage(0);
    return 0;
  }
  if (message == WM_TIMER && wparam == release_page_timer) {
    KillTimer(window, release_page_timer);
    if (web_view_ && window_ && IsWindowVisible(window_->handle()) == FALSE) web_view_->release();
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

// Hidden to the tray for the release time, the web view goes with its browser (as on
// Linux); shown again, it is made again.
void App::main_window_hidden(bool hidden) {
  if (!control_ || !web_view_) return;
  if (!hidden) {
    KillTimer(control_.get(), release_page_timer);
    web_view_->restart();
    return;
  }
  if (release_page_after_ms_ > 0)
    SetTimer(control_.get(), release_page_timer, static_cast<UINT>(release_page_after_ms_), nullptr);
}

void App::start_web_view() {
  const std::wstring base = local_app_data();
  WebView::Options options{
      .user_data_folder = base.empty() ? std::wstring() : base + L"\\" + widen(config::identity.identifier) + L"\\",
      .origin = widen(page_origin),
      .entry = widen(config::main_window.entry_path),
      .document_created_script = widen(core_.bridge().page_script()),
#ifdef NDEBUG
      .developer_tools = false,
#else
      .developer_tools = true,
#endif
  };
  WebView::Events events{
      .serve = [](std::string_view path) -> std::optional<PageResponse> {
        const auto* file = page_files::find_page_file(page_files::page_file_table, config::page_host, path);
        if (file == nullptr) return std::nullopt;
        auto bytes = page_files::decompress(*file);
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
            auto& bridge = core_.bridge();
            if (!bridge.from_app_origin(sender)) return bridge.receive(sender, {}, deliver);
            const std::wstring text = fetch();
            bridge.receive(
                sender, text.size(), [&text] { return narrow(text); }, deliver);
          },
      .failed = [this](std::string_view step, HRESULT code) { web_view_failed(step, code); },
      .gave_up = [this](std::string_view step, HRESULT code) { web_view_gave_up(step, code); },
      .step = [this](std::string_view step,
                     HRESULT code) { log("web view: " + std::string(step) + ": " + narrow(hresult_text(code))); },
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

// The page failed again and again: the app keeps everything else (tray, hotkeys, command
// line, rules) and says so in its window, where the user can try again.
void App::web_view_gave_up(std::string_view step, HRESULT code) {
  log("the page failed too often: " + std::string(step) + ": " + narrow(hresult_text(code)));
  if (!window_) return;
  window_->show_failure(L"Tarnly's window stopped working (" + widen(step) + L", error " + hresult_text(code) +
                            L").\n\nTarnly goes on running: its tray icon, hotkeys, command line and rules "
                            L"still work. Choose Try again to bring the window back.",
                        [this] {
                          if (web_view_) web_view_->try_again();
                        });
}

void App::log(std::string_view text) {
  if (log_) log_->write(text);
}

void App::to_page(std::string_view event, const json& payload) {
  if (options_.page_events) options_.page_events(event, payload);
  if (!web_view_) return;
  web_view_->execute_script(host::BridgeCore::event_script(event, payload));
}

}  // namespace tarnly::winshell
