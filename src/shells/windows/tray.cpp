#include "shells/windows/tray.hpp"

#include <commctrl.h>
#include <shellapi.h>
#include <windowsx.h>

#include <algorithm>
#include <iterator>
#include <utility>

#include "engine/errors.hpp"

namespace tarnly::winshell {
namespace {

constexpr wchar_t class_name[] = L"TarnlyTrayWindow";
constexpr UINT icon_id = 1;
constexpr UINT icon_message = WM_APP + 1;
// relabel() from another thread: the labels travel in the call, the answer comes back.
constexpr UINT relabel_message = WM_APP + 2;

struct RelabelCall {
  const void* labels;
  Result<Done> answer = Done{};
};

NOTIFYICONDATAW icon_data(HWND window) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window;
  data.uID = icon_id;
  return data;
}

void copy_tip(NOTIFYICONDATAW& data, const std::wstring& tooltip) {
  // The shell keeps at most 127 characters of a tooltip.
  const auto length = std::min(tooltip.size(), std::size(data.szTip) - 1);
  std::copy_n(tooltip.begin(), length, data.szTip);
  data.szTip[length] = L'\0';
}

}  // namespace

Tray::Tray(HICON icon, Actions actions)
    : icon_(icon), actions_(std::move(actions)), taskbar_created_(RegisterWindowMessageW(L"TaskbarCreated")) {
  WNDCLASSEXW description{};
  description.cbSize = sizeof description;
  description.lpfnWndProc = forward_messages<Tray>;
  description.hInstance = GetModuleHandleW(nullptr);
  description.lpszClassName = class_name;
  if (!ensure_window_class(description)) throw std::runtime_error("the tray's window class cannot be registered");
  // A hidden top-level window: a message-only one would not hear TaskbarCreated.
  window_.reset(
      CreateWindowExW(0, class_name, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, GetModuleHandleW(nullptr), this));
  if (!window_) throw std::runtime_error("the tray's window cannot be created");
  // Run elevated, the app would not hear Explorer (not elevated) announce itself otherwise.
  ChangeWindowMessageFilterEx(window_.get(), taskbar_created_, MSGFLT_ALLOW, nullptr);
  // The Chinese texts until the page pushes its own.
  if (const auto applied = apply({L"显示主窗口", L"退出程序", L"Mellowdesk"}); !applied)
    throw std::runtime_error(applied.text());
  add();
}

Tray::~Tray() { remove(); }

UniqueIcon Tray::load_icon() {
  // LoadIconMetric scales down from the nearest larger image of the icon, never up from a
  // small one (resource 32512 is the program's icon).
  HICON icon = nullptr;
  if (FAILED(LoadIconMetric(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(32512), LIM_SMALL, &icon))) return {};
  return UniqueIcon(icon);
}

bool Tray::add() {
  NOTIFYICONDATAW data = icon_data(window_.get());
  data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
  data.uCallbackMessage = icon_message;
  data.hIcon = icon_;
  copy_tip(data, tooltip_);
  if (added_) {
    // TaskbarCreated while the icon is there (a broadcast by another program, a taskbar
    // that kept its icons): it is updated in place, or added anew if it was gone after all.
    if (Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE) return true;
    Shell_NotifyIconW(NIM_DELETE, &data);
  }
  added_ = Shell_NotifyIconW(NIM_ADD, &data) != FALSE;
  if (added_) {
    data.uVersion = NOTIFYICON_VERSION_4;
    Shell_NotifyIconW(NIM_SETVERSION, &data);
  }
  return added_;
}

void Tray::remove() {
  if (removed_) return;
  removed_ = true;
  if (added_) {
    NOTIFYICONDATAW data = icon_data(window_.get());
    Shell_NotifyIconW(NIM_DELETE, &data);
    added_ = false;
  }
}

Result<Done> Tray::relabel(const std::string& show_label, const std::string& quit_label, const std::string& tooltip) {
  const Labels labels{widen(show_label), widen(quit_label), widen(tooltip)};
  RelabelCall call{&labels};
  // SendMessage runs the change on the tray's own thread and returns when it is done.
  SendMessageW(window_.get(), relabel_message, 0, reinterpret_cast<LPARAM>(&call));
  return call.answer;
}

Result<Done> Tray::build_menu() {
  if (menu_open_) {
    menu_outdated_ = true;
    return Done{};
  }
  UniqueMenu menu(CreatePopupMenu());
  if (!menu || AppendMenuW(menu.get(), MF_STRING, item_show, show_label_.c_str()) == FALSE ||
      (!click_through_label_.empty() &&
       AppendMenuW(menu.get(), MF_STRING, item_click_through, click_through_label_.c_str()) == FALSE) ||
      AppendMenuW(menu.get(), MF_STRING, item_quit, quit_label_.c_str()) == FALSE) {
    return Failure{"the tray menu cannot be built (error " + std::to_string(GetLastError()) + ")"};
  }
  menu_ = std::move(menu);
  return Done{};
}

void Tray::show_click_through(const std::string& label) {
  click_through_label_ = widen(label);
  // A menu that cannot be built keeps the one before; the next change tries again.
  (void)build_menu();
}

Result<Done> Tray::apply(const Labels& labels) {
  show_label_ = labels.show;
  quit_label_ = labels.quit;
  if (auto built = build_menu(); !built) return built;
  tooltip_ = labels.tooltip;
  if (added_) {
    NOTIFYICONDATAW data = icon_data(window_.get());
    data.uFlags = NIF_TIP | NIF_SHOWTIP;
    copy_tip(data, tooltip_);
    if (Shell_NotifyIconW(NIM_MODIFY, &data) == FALSE) return Failure{"the tray tooltip cannot be set"};
  }
  return Done{};
}

void Tray::open_menu(POINT at) {
  // The menu closes when the user clicks elsewhere only if our window is in front.
  SetForegroundWindow(window_.get());
  menu_open_ = true;
  TrackPopupMenuEx(menu_.get(), TPM_RIGHTBUTTON | TPM_BOTTOMALIGN, at.x, at.y, window_.get(), nullptr);
  menu_open_ = false;
  PostMessageW(window_.get(), WM_NULL, 0, 0);
  if (std::exchange(menu_outdated_, false)) (void)build_menu();
}

LRESULT Tray::handle(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == taskbar_created_ && taskbar_created_ != 0) {
    // Explorer (re)started: every icon has to be added again.
    if (!removed_) add();
    return 0;
  }
  switch (message) {
    case relabel_message: {
      auto& call = *reinterpret_cast<RelabelCall*>(lparam);
      if (removed_ || !added_) {
        call.answer = engine::failure(engine::EngineError::tray_unavailable);
      } else {
        call.answer = apply(*static_cast<const Labels*>(call.labels));
      }
      return 0;
    }
    case icon_message:
      switch (LOWORD(lparam)) {
        case WM_LBUTTONUP:
        case WM_LBUTTONDBLCLK:
        case NIN_KEYSELECT:
          if (actions_.show) actions_.show();
          break;
        case WM_CONTEXTMENU:
          open_menu({GET_X_LPARAM(wparam), GET_Y_LPARAM(wparam)});
          break;
        default:
          break;
      }
      return 0;
    case WM_COMMAND:
      if (HIWORD(wparam) == 0) {
        if (LOWORD(wparam) == item_show && actions_.show) actions_.show();
        if (LOWORD(wparam) == item_quit && actions_.quit) actions_.quit();
        if (LOWORD(wparam) == item_click_through && actions_.clear_click_through) actions_.clear_click_through();
      }
      return 0;
    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

}  // namespace tarnly::winshell
