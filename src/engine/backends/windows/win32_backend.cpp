#include "engine/backends/windows/win32_backend.hpp"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <dwmapi.h>
#include <windows.h>

#include <array>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <exception>
#include <future>
#include <memory>
#include <thread>
#include <type_traits>
#include <utility>

#include "engine/text.hpp"

namespace tarnly::engine::windows {
namespace {

// Title buffer: 511 code units and the terminator.
constexpr int title_buffer_units = 512;
// Longest path QueryFullProcessImageNameW can report, in code units.
constexpr DWORD path_buffer_units = 32768;
constexpr UINT keep_place_without_activating = SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE | SWP_NOOWNERZORDER;
static_assert(keep_place_without_activating == 0x213);

HWND to_hwnd(WindowHandle window) { return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(window)); }
WindowHandle to_handle(HWND window) { return reinterpret_cast<std::uintptr_t>(window); }

std::u16string to_u16(const wchar_t* units, std::size_t count) {
  std::u16string out(count, u'\0');
  for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<char16_t>(units[i]);
  return out;
}

// The code units GetWindowTextW read; empty for an untitled window or a failure.
std::u16string read_title(HWND window) {
  std::array<wchar_t, title_buffer_units> buffer{};
  const int read = GetWindowTextW(window, buffer.data(), title_buffer_units);
  if (read <= 0) return {};
  // More than the buffer can hold would be a broken Win32 contract, not a title.
  if (read >= title_buffer_units) std::terminate();
  return to_u16(buffer.data(), static_cast<std::size_t>(read));
}

DWORD read_process_id(HWND window) {
  DWORD process_id = 0;
  GetWindowThreadProcessId(window, &process_id);
  return process_id;
}

std::uint64_t read_extended_style(HWND window) {
  // The style is a 32-bit value; go through the unsigned type so it is not sign-extended.
  return static_cast<std::uint32_t>(GetWindowLongPtrW(window, GWL_EXSTYLE));
}

struct HandleCloser {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using UniqueHandle = std::unique_ptr<std::remove_pointer_t<HANDLE>, HandleCloser>;

// Tool windows (palettes, tray helpers) unless they ask for a taskbar button, and
// windows the compositor keeps cloaked (suspended apps, other virtual desktops) are no
// application windows a user would pick.
bool is_application_window(HWND window, std::uint64_t extended_style) {
  if ((extended_style & WS_EX_TOOLWINDOW) != 0 && (extended_style & WS_EX_APPWINDOW) == 0) return false;
  DWORD cloaked = 0;
  if (SUCCEEDED(DwmGetWindowAttribute(window, DWMWA_CLOAKED, &cloaked, sizeof cloaked)) && cloaked != 0) return false;
  return true;
}

// What the enumeration callback gathers. An exception must not unwind through
// user32's frames, so it is carried out and rethrown after EnumWindows returns.
struct Enumeration {
  std::vector<WindowFacts> windows;
  std::exception_ptr failure;
};

// Tests in the catalogue's order: visible, then titled, then a process id; the
// remaining queries are made only for windows that passed the earlier ones.
WindowFacts facts_of(HWND window) {
  WindowFacts facts{.handle = to_handle(window), .visible = IsWindowVisible(window) != FALSE};
  if (!facts.visible) return facts;
  facts.title = read_title(window);
  if (facts.title.empty()) return facts;
  facts.process_id = read_process_id(window);
  if (facts.process_id == 0) return facts;
  const std::uint64_t extended_style = read_extended_style(window);
  facts.topmost = (extended_style & WS_EX_TOPMOST) != 0;
  facts.application = is_application_window(window, extended_style);
  return facts;
}

// Writes the extended style. A previous style of 0 is also Win32's failure return; only
// the last error, cleared before the call, tells the two apart.
bool write_extended_style(HWND window, std::uint64_t style) {
  SetLastError(0);
  const LONG_PTR previous = SetWindowLongPtrW(window, GWL_EXSTYLE, static_cast<LONG_PTR>(style));
  return previous != 0 || GetLastError() == 0;
}

// The layered attributes as Win32 takes them; a colour key and an unused alpha that the
// window had go back as they were.
struct LayeredAttributes {
  COLORREF color_key = 0;
  BYTE alpha = 255;
  DWORD flags = 0;
};

LayeredAttributes attributes_of(const WindowOpacity& opacity) {
  LayeredAttributes attributes{.alpha = narrow_alpha(opacity.alpha)};
  if (opacity.alpha_in_use) attributes.flags |= LWA_ALPHA;
  if (opacity.color_key) {
    attributes.color_key = *opacity.color_key;
    attributes.flags |= LWA_COLORKEY;
  }
  return attributes;
}

bool set_layered_attributes(HWND window, const LayeredAttributes& attributes) {
  return SetLayeredWindowAttributes(window, attributes.color_key, attributes.alpha, attributes.flags) != FALSE;
}

// The two extended styles that make a window click-through: layered alone changes
// nothing for input, transparent alone only among siblings.
constexpr std::uint64_t click_through_styles = WS_EX_LAYERED | WS_EX_TRANSPARENT;

// A layered window the tool made layered draws as before only with full alpha set.
constexpr LayeredAttributes fully_opaque{.alpha = 255, .flags = LWA_ALPHA};

std::string style_text(std::uint64_t style) {
  std::array<char, 16> text{};
  std::snprintf(text.data(), text.size(), "0x%08llx", static_cast<unsigned long long>(style));
  return text.data();
}

std::optional<std::uint64_t> style_of_text(std::string_view text) {
  if (!text.starts_with("0x")) return std::nullopt;
  text.remove_prefix(2);
  std::uint64_t style = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), style, 16);
  if (error != std::errc{} || end != text.data() + text.size() || style > 0xFFFFFFFFu) return std::nullopt;
  return style;
}

BOOL CALLBACK collect_window(HWND window, LPARAM context) {
  auto& enumeration = *reinterpret_cast<Enumeration*>(context);
  if (enumeration.failure) return TRUE;
  try {
    enumeration.windows.push_back(facts_of(window));
  } catch (...) {
    enumeration.failure = std::current_exception();
  }
  return TRUE;  // always to the end of the list
}

}  // namespace

struct Win32Backend::Watch {
  Win32Backend* backend = nullptr;
  WindowAppeared appeared;
  DWORD thread_id = 0;
  std::promise<DWORD> started;  // the hook thread's id, or 0 when the hook was refused
  std::thread thread;
};

namespace {

// The hook callback has no context argument; it runs on the hook's own thread only,
// so that thread's watch is found here.
thread_local Win32Backend::Watch* hook_watch = nullptr;

void CALLBACK on_window_event(HWINEVENTHOOK, DWORD event, HWND window, LONG object, LONG child, DWORD, DWORD) {
  if (event != EVENT_OBJECT_SHOW || object != OBJID_WINDOW || child != CHILDID_SELF || window == nullptr) return;
  if (GetAncestor(window, GA_PARENT) != GetDesktopWindow()) return;  // top-level windows only
  if (hook_watch == nullptr) return;
  try {
    hook_watch->backend->shown(*hook_watch, to_handle(window));
  } catch (...) {
    std::terminate();  // an internal fault ends the process; it must not unwind through user32
  }
}

struct Unhook {
  void operator()(HWINEVENTHOOK hook) const { UnhookWinEvent(hook); }
};
using UniqueHook = std::unique_ptr<std::remove_pointer_t<HWINEVENTHOOK>, Unhook>;

// Tells the follow thread that what is followed changed.
constexpr UINT follow_message = WM_APP + 1;

// How often the pointer is looked for while a window follows it. Wine delivers no
// EVENT_OBJECT_LOCATIONCHANGE for the cursor and on Windows that hook would wake for
// every window that moves anywhere, so a timer asks instead: three cheap calls a tick,
// and only while a window follows the pointer. Short enough that the opacity follows
// within the 50 ms the feature aims at.
constexpr UINT pointer_interval_ms = 30;

}  // namespace

struct Win32Backend::Follow {
  Win32Backend* backend = nullptr;
  DWORD thread_id = 0;
  std::promise<DWORD> started;  // the follow thread's id, once its queue exists
  std::thread thread;

  // The follow thread's own.
  UniqueHook foreground;
  UniqueHook focus;
  WindowHandle foreground_window = 0;  // the one last told
  UINT_PTR timer = 0;
  WindowHandle under_pointer = 0;  // the followed window the pointer was last over

  Follow() = default;
  Follow(const Follow&) = delete;
  Follow& operator=(const Follow&) = delete;
  ~Follow() {
    if (!thread.joinable()) return;
    PostThreadMessageW(thread_id, WM_QUIT, 0, 0);
    thread.join();
  }
};

namespace {

// As for the watch: the hook callback finds its follow through its own thread.
thread_local Win32Backend::Follow* hook_follow = nullptr;

void CALLBACK on_follow_event(HWINEVENTHOOK, DWORD event, HWND, LONG, LONG, DWORD, DWORD) {
  if ((event != EVENT_SYSTEM_FOREGROUND && event != EVENT_OBJECT_FOCUS) || hook_follow == nullptr) return;
  // The window in front is read afresh: a focus event names the focused child, and
  // focus moves inside a window tell nothing new (the last one told is compared).
  const WindowHandle now = to_handle(GetForegroundWindow());
  if (now == std::exchange(hook_follow->foreground_window, now)) return;
  try {
    hook_follow->backend->foreground_changed(now);
  } catch (...) {
    std::terminate();  // as above: no unwinding through user32
  }
}

void run_follow(Win32Backend::Follow& follow) {
  hook_follow = &follow;
  // The queue must exist before follow() or the end can post to it.
  MSG message;
  PeekMessageW(&message, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
  follow.started.set_value(GetCurrentThreadId());
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (message.hwnd == nullptr && message.message == follow_message) {
      follow.backend->follow_changed(follow);
    } else if (message.hwnd == nullptr && message.message == WM_TIMER && follow.timer != 0 &&
               message.wParam == follow.timer) {
      follow.backend->pointer_tick(follow);
    } else {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
  if (follow.timer != 0) KillTimer(nullptr, follow.timer);
  follow.foreground.reset();
  follow.focus.reset();
}

}  // namespace

Win32Backend::Win32Backend() = default;

Win32Backend::~Win32Backend() { stop_watching(); }

bool Win32Backend::watch_new_windows(WindowAppeared appeared) {
  const std::lock_guard lock(mutex_);
  if (watch_) return false;
  auto watch = std::make_unique<Watch>();
  watch->backend = this;
  watch->appeared = std::move(appeared);
  auto thread_id = watch->started.get_future();
  watch->thread = std::thread([&watch = *watch] {
    hook_watch = &watch;
    const std::unique_ptr<std::remove_pointer_t<HWINEVENTHOOK>, Unhook> hook(
        SetWinEventHook(EVENT_OBJECT_SHOW, EVENT_OBJECT_SHOW, nullptr, on_window_event, 0, 0,
                        WINEVENT_OUTOFCONTEXT | WINEVENT_SKIPOWNPROCESS));
    // The queue must exist before stop_watching can post WM_QUIT to it.
    MSG message;
    PeekMessageW(&message, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
    watch.started.set_value(hook ? GetCurrentThreadId() : 0);
    if (!hook) return;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  });
  watch->thread_id = thread_id.get();
  if (watch->thread_id == 0) {
    watch->thread.join();
    return false;
  }
  watch_ = std::move(watch);
  return true;
}

void Win32Backend::stop_watching() {
  // The follow thread ends too, as the one event thread of other backends does: after
  // this nothing is told, so no opacity comes back after the changes are undone.
  std::unique_ptr<Follow> follow;
  {
    const std::lock_guard lock(follow_mutex_);
    follow = std::move(follow_);
    follow_told_ = nullptr;
  }
  // Joined without the lock: the follow thread may be waiting for it.
  follow.reset();
  Watch* watch = nullptr;
  {
    const std::lock_guard lock(mutex_);
    if (!watch_) return;
    watch = watch_.get();
  }
  PostThreadMessageW(watch->thread_id, WM_QUIT, 0, 0);
  // Without the lock: the hook's thread may be waiting for it.
  watch->thread.join();
  const std::lock_guard lock(mutex_);
  watch_.reset();
  reshowing_.clear();
}

void Win32Backend::shown(Watch& watch, WindowHandle window) {
  const HWND hwnd = to_hwnd(window);
  if (!is_application_window(hwnd, read_extended_style(hwnd))) return;
  {
    const std::lock_guard lock(mutex_);
    if (reshowing_.erase(window) != 0) return;  // shown again by this backend: not new
  }
  watch.appeared(window);
}

bool Win32Backend::watch_follow(FollowChanged changed) {
  const std::lock_guard lock(follow_mutex_);
  follow_told_ = std::move(changed);
  return true;
}

void Win32Backend::follow(std::span<const WindowHandle> pointer_windows, bool active) {
  std::unordered_set<WindowHandle> next(pointer_windows.begin(), pointer_windows.end());
  std::unique_lock lock(follow_mutex_);
  pointer_followed_ = std::move(next);
  active_followed_ = active;
  if (!follow_) {
    // No thread while nothing is followed or nobody is told.
    if ((pointer_followed_.empty() && !active_followed_) || !follow_told_) return;
    auto follow = std::make_unique<Follow>();
    follow->backend = this;
    auto thread_id = follow->started.get_future();
    follow->thread = std::thread([&follow = *follow] { run_follow(follow); });
    follow->thread_id = thread_id.get();
    follow_ = std::move(follow);
  }
  const std::uint64_t asked = ++follow_asked_;
  if (PostThreadMessageW(follow_->thread_id, follow_message, 0, 0) == FALSE) return;
  // Bounded so that a stalled thread cannot hang the engine; the wait releases the lock.
  follow_applied_changed_.wait_for(lock, std::chrono::seconds(5), [&] { return follow_applied_ >= asked; });
}

void Win32Backend::follow_changed(Follow& follow) {
  bool pointer = false;
  bool active = false;
  std::uint64_t asked = 0;
  {
    const std::lock_guard lock(follow_mutex_);
    asked = follow_asked_;
    pointer = !pointer_followed_.empty();
    active = active_followed_;
    // A window no longer followed is not told of leaving.
    if (!pointer_followed_.contains(follow.under_pointer)) follow.under_pointer = 0;
  }
  // The window in front is told once the hooks are in: it may have changed since the
  // engine asked for it, before they were.
  bool tell_foreground = false;
  if (active && !follow.foreground) {
    tell_foreground = true;
    follow.foreground_window = to_handle(GetForegroundWindow());
    follow.foreground.reset(SetWinEventHook(EVENT_SYSTEM_FOREGROUND, EVENT_SYSTEM_FOREGROUND, nullptr, on_follow_event,
                                            0, 0, WINEVENT_OUTOFCONTEXT));
    // Wine 8 tells no foreground change, only the focus that comes with it; on Windows
    // the focus event comes after the foreground one and finds nothing new.
    follow.focus.reset(
        SetWinEventHook(EVENT_OBJECT_FOCUS, EVENT_OBJECT_FOCUS, nullptr, on_follow_event, 0, 0, WINEVENT_OUTOFCONTEXT));
  }
  if (!active) {
    follow.foreground.reset();
    follow.focus.reset();
  }
  {
    const std::lock_guard lock(follow_mutex_);
    follow_applied_ = asked;
  }
  follow_applied_changed_.notify_all();
  if (tell_foreground) foreground_changed(follow.foreground_window);
  if (pointer && follow.timer == 0) {
    follow.timer = SetTimer(nullptr, 0, pointer_interval_ms, nullptr);
    // A window already under the pointer is told at once.
    pointer_tick(follow);
  }
  if (!pointer && follow.timer != 0) {
    KillTimer(nullptr, follow.timer);
    follow.timer = 0;
  }
}

void Win32Backend::pointer_tick(Follow& follow) {
  WindowHandle root = 0;
  POINT at{};
  // Fails on a secure desktop: then the pointer is over no window of ours.
  if (GetCursorPos(&at) != FALSE) {
    // The window-manager frame is the window's own non-client area here.
    if (const HWND hit = WindowFromPoint(at); hit != nullptr) root = to_handle(GetAncestor(hit, GA_ROOT));
  }
  FollowChanged told;
  WindowHandle now = 0;
  {
    const std::lock_guard lock(follow_mutex_);
    if (root != 0 && pointer_followed_.contains(root)) now = root;
    if (now == follow.under_pointer) return;
    told = follow_told_;
  }
  const WindowHandle was = std::exchange(follow.under_pointer, now);
  if (!told) return;
  // Outside the lock: the handler only queues work, which will call this backend.
  if (was != 0) told(FollowNews{.kind = FollowNews::Kind::pointer_left, .window = was});
  if (now != 0) told(FollowNews{.kind = FollowNews::Kind::pointer_entered, .window = now});
}

void Win32Backend::foreground_changed(WindowHandle window) {
  FollowChanged told;
  {
    const std::lock_guard lock(follow_mutex_);
    if (!active_followed_) return;
    told = follow_told_;
  }
  if (told) told(FollowNews{.kind = FollowNews::Kind::activated, .window = window});
}

std::vector<WindowFacts> Win32Backend::top_level_windows() {
  Enumeration enumeration;
  // The result is ignored: an enumeration cut short still lists what it found.
  EnumWindows(collect_window, reinterpret_cast<LPARAM>(&enumeration));
  if (enumeration.failure) std::rethrow_exception(enumeration.failure);
  return std::move(enumeration.windows);
}

std::optional<WindowHandle> Win32Backend::active_window() {
  // Null while the focus is changing or on a secure desktop: no window is active.
  return static_cast<WindowHandle>(reinterpret_cast<std::uintptr_t>(GetForegroundWindow()));
}

bool Win32Backend::is_window(WindowHandle window) { return IsWindow(to_hwnd(window)) != FALSE; }

bool Win32Backend::is_window_visible(WindowHandle window) { return IsWindowVisible(to_hwnd(window)) != FALSE; }

std::optional<WindowDescription> Win32Backend::describe(WindowHandle window) {
  const HWND hwnd = to_hwnd(window);
  if (IsWindow(hwnd) == FALSE) return std::nullopt;
  return WindowDescription{.title = read_title(hwnd),
                           .process_id = read_process_id(hwnd),
                           .topmost = (read_extended_style(hwnd) & WS_EX_TOPMOST) != 0};
}

std::uint32_t Win32Backend::window_process_id(WindowHandle window) { return read_process_id(to_hwnd(window)); }

std::uint32_t Win32Backend::current_process_id() { return GetCurrentProcessId(); }

std::string Win32Backend::process_executable_path(std::uint32_t process_id) {
  UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id));
  if (!process) return {};
  std::vector<wchar_t> buffer(path_buffer_units, L'\0');
  DWORD size = path_buffer_units;
  const BOOL queried = QueryFullProcessImageNameW(process.get(), 0, buffer.data(), &size);
  process.reset();  // process handles are held only for this one query
  if (queried == FALSE || size == 0) return {};
  // A size beyond the buffer would be a broken Win32 contract, as for titles.
  if (size > path_buffer_units) std::terminate();
  return text::utf16_to_utf8(to_u16(buffer.data(), size));
}

OpacityReading Win32Backend::read_opacity(WindowHandle window) {
  const HWND hwnd = to_hwnd(window);
  OpacityReading reading{.exists = IsWindow(hwnd) != FALSE};
  if (!reading.exists) return reading;
  reading.process_id = read_process_id(hwnd);
  // Layering that click-through added is none of the window's own opacity.
  if (!layered_of_its_own(window, read_extended_style(hwnd))) return reading;
  COLORREF color_key = 0;
  BYTE alpha = 0;
  DWORD flags = 0;
  // Fails for a layered window that draws with per-pixel alpha (UpdateLayeredWindow).
  if (GetLayeredWindowAttributes(hwnd, &color_key, &alpha, &flags) == FALSE) {
    reading.readable = false;
    return reading;
  }
  WindowOpacity opacity{.alpha = widen_alpha(alpha), .alpha_in_use = (flags & LWA_ALPHA) != 0};
  if ((flags & LWA_COLORKEY) != 0) opacity.color_key = color_key;
  reading.opacity = opacity;
  return reading;
}

OpacityChange Win32Backend::set_opacity(WindowHandle window, std::uint8_t alpha,
                                        const std::optional<WindowOpacity>& before) {
  const HWND hwnd = to_hwnd(window);
  {
    const std::lock_guard lock(layering_mutex_);
    opacity_layered_before_.try_emplace(window, before.has_value());
  }
  // The style is read afresh: the window may have changed it since it was first read.
  if (!write_extended_style(hwnd, read_extended_style(hwnd) | WS_EX_LAYERED)) return OpacityChange::refused;
  WindowOpacity next{.alpha = widen_alpha(alpha)};
  if (before) next.color_key = before->color_key;
  return set_layered_attributes(hwnd, attributes_of(next)) ? OpacityChange::done : OpacityChange::unsupported;
}

bool Win32Backend::put_back_opacity(WindowHandle window, const std::optional<WindowOpacity>& before) {
  const HWND hwnd = to_hwnd(window);
  bool click_through = false;
  {
    const std::lock_guard lock(layering_mutex_);
    opacity_layered_before_.erase(window);
    click_through = click_through_layered_before_.contains(window);
  }
  const std::uint64_t style = read_extended_style(hwnd);
  // Click-through still needs the layering: full alpha, as click-through set it.
  if (!before && click_through) return set_layered_attributes(hwnd, fully_opaque);
  // Dropping the layered style ends the layering; no attributes to put back.
  if (!before) return write_extended_style(hwnd, style & ~static_cast<std::uint64_t>(WS_EX_LAYERED));
  if (!write_extended_style(hwnd, style | WS_EX_LAYERED)) return false;
  return set_layered_attributes(hwnd, attributes_of(*before));
}

bool Win32Backend::layered_of_its_own(WindowHandle window, std::uint64_t style) {
  if ((style & WS_EX_LAYERED) == 0) return false;
  const std::lock_guard lock(layering_mutex_);
  if (const auto found = opacity_layered_before_.find(window); found != opacity_layered_before_.end())
    return found->second;
  if (const auto found = click_through_layered_before_.find(window); found != click_through_layered_before_.end())
    return found->second;
  return true;
}

std::optional<std::string> Win32Backend::read_input(WindowHandle window) {
  const HWND hwnd = to_hwnd(window);
  if (IsWindow(hwnd) == FALSE) return std::nullopt;
  std::uint64_t style = read_extended_style(hwnd);
  // The tool's own layering (an opacity it set) is not put back by undoing click-through.
  if (!layered_of_its_own(window, style)) style &= ~static_cast<std::uint64_t>(WS_EX_LAYERED);
  return style_text(style);
}

bool Win32Backend::set_click_through(WindowHandle window) {
  const HWND hwnd = to_hwnd(window);
  if (IsWindow(hwnd) == FALSE) return false;
  const std::uint64_t style = read_extended_style(hwnd);
  const bool own = layered_of_its_own(window, style);
  bool added = false;
  {
    const std::lock_guard lock(layering_mutex_);
    added = click_through_layered_before_.try_emplace(window, own).second;
  }
  const bool changed = write_extended_style(hwnd, style | click_through_styles) &&
                       ((style & WS_EX_LAYERED) != 0 || set_layered_attributes(hwnd, fully_opaque));
  if (!changed && added) {
    const std::lock_guard lock(layering_mutex_);
    click_through_layered_before_.erase(window);
  }
  return changed;
}

bool Win32Backend::put_back_input(WindowHandle window, const std::string& before) {
  const auto saved = style_of_text(before);
  if (!saved) return false;
  const HWND hwnd = to_hwnd(window);
  bool opacity_set = false;
  {
    const std::lock_guard lock(layering_mutex_);
    opacity_set = opacity_layered_before_.contains(window);
  }
  std::uint64_t next = (read_extended_style(hwnd) & ~click_through_styles) | (*saved & click_through_styles);
  // An opacity of the tool's keeps the layering it needs until that is undone too.
  if (opacity_set) next |= WS_EX_LAYERED;
  if (!write_extended_style(hwnd, next)) return false;
  const std::lock_guard lock(layering_mutex_);
  click_through_layered_before_.erase(window);
  return true;
}

bool Win32Backend::is_topmost(WindowHandle window) {
  return (read_extended_style(to_hwnd(window)) & WS_EX_TOPMOST) != 0;
}

bool Win32Backend::set_topmost(WindowHandle window, bool topmost) {
  return SetWindowPos(to_hwnd(window), topmost ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                      keep_place_without_activating) != FALSE;
}

void Win32Backend::show_window(WindowHandle window, ShowCommand command) {
  const HWND hwnd = to_hwnd(window);
  if (command == ShowCommand::hide) {
    ShowWindow(hwnd, SW_HIDE);
    return;
  }
  if (IsWindowVisible(hwnd) == FALSE) {
    const std::lock_guard lock(mutex_);
    if (watch_) reshowing_.insert(window);
  }
  // A hidden window keeps its maximised or minimised style. SW_RESTORE would take a
  // maximised window back to its normal size, so only a minimised one is restored.
  const int show = IsIconic(hwnd) != FALSE ? SW_RESTORE : IsZoomed(hwnd) != FALSE ? SW_SHOWMAXIMIZED : SW_SHOW;
  ShowWindow(hwnd, show);
}

std::optional<std::uint64_t> Win32Backend::process_start_time(std::uint32_t process_id) {
  if (process_id == 0) return std::nullopt;
  const UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id));
  if (!process) return std::nullopt;
  FILETIME created{}, exited{}, kernel{}, user{};
  if (GetProcessTimes(process.get(), &created, &exited, &kernel, &user) == 0) return std::nullopt;
  return (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

}  // namespace tarnly::engine::windows
