/*
 * Keeps windows in a map and answers the engine's window calls from it. A call that changes a
 * window looks it up, checks the faults a test has set, edits the record, logs the step where a
 * log exists for it, and runs `changed` last, so the callback sees the finished state. A setter
 * that answers refused, unsupported or false leaves the record, the logs and the callback alone.
 */
#include "fake_desktop.hpp"

#include <stdexcept>

namespace tarnly::testing {

using engine::WindowHandle;

engine::WindowHandle FakeDesktop::add(FakeWindow window) {
  const WindowHandle handle = next_handle_;
  // The first window gets 0x10010 and the second 0x10020. The map sorts by handle, so a window
  // added earlier is listed nearer the top.
  next_handle_ += 0x10;
  windows_.emplace(handle, std::move(window));
  return handle;
}

FakeWindow* FakeDesktop::find(WindowHandle window) {
  const auto it = windows_.find(window);
  // Map nodes do not move, so the pointer outlives the adding of other windows, but not the
  // closing of this one.
  return it == windows_.end() ? nullptr : &it->second;
}

std::vector<engine::WindowFacts> FakeDesktop::top_level_windows() {
  std::vector<engine::WindowFacts> facts;
  for (const auto& [handle, window] : windows_) {
    if (!window.visible) {
      // A hidden window gives only its handle; its title, process and the rest keep the defaults
      // of WindowFacts.
      facts.push_back({.handle = handle, .visible = false});
      continue;
    }
    facts.push_back({handle, true, window.title, window.process_id, window.topmost, window.application});
  }
  return facts;
}

bool FakeDesktop::is_window(WindowHandle window) {
  if (failing(Primitive::throw_in_window_check)) throw std::runtime_error("fault injected into is_window");
  return find(window) != nullptr;
}

bool FakeDesktop::is_window_visible(WindowHandle window) {
  const FakeWindow* w = find(window);
  return w != nullptr && w->visible;
}

std::optional<engine::WindowDescription> FakeDesktop::describe(WindowHandle window) {
  const FakeWindow* w = find(window);
  if (w == nullptr) return std::nullopt;
  return engine::WindowDescription{.title = w->title, .process_id = w->process_id, .topmost = w->topmost};
}

std::uint32_t FakeDesktop::window_process_id(WindowHandle window) {
  const FakeWindow* w = find(window);
  return w == nullptr ? 0 : w->process_id;
}

std::string FakeDesktop::process_executable_path(std::uint32_t process_id) {
  const auto it = programs_.find(process_id);
  return it == programs_.end() ? std::string{} : it->second;
}

engine::OpacityReading FakeDesktop::read_opacity(WindowHandle window) {
  if (failing(Primitive::throw_in_window_check)) throw std::runtime_error("fault injected into read_opacity");
  const FakeWindow* w = find(window);
  if (w == nullptr) return {};
  // The stored opacity is passed on even when it counts as unreadable, so a caller has to look at
  // `readable` first.
  return {.exists = true, .readable = !w->opacity_unreadable, .opacity = w->opacity, .process_id = w->process_id};
}

engine::OpacityChange FakeDesktop::set_opacity(WindowHandle window, std::uint8_t alpha,
                                               const std::optional<engine::WindowOpacity>& before) {
  FakeWindow* w = find(window);
  // This test comes first, so refused wins when both opacity faults are set.
  if (w == nullptr || failing(Primitive::refuse_opacity)) return engine::OpacityChange::refused;
  if (failing(Primitive::opacity_unsupported)) return engine::OpacityChange::unsupported;
  // The old value is replaced whole: a colour key survives only through `before`, not from what
  // the window holds now.
  w->opacity = engine::WindowOpacity{.alpha = engine::widen_alpha(alpha)};
  if (before) w->opacity->color_key = before->color_key;  // a colour key stays, as on Windows
  if (changed) changed(window);
  return engine::OpacityChange::done;
}

bool FakeDesktop::put_back_opacity(WindowHandle window, const std::optional<engine::WindowOpacity>& before) {
  FakeWindow* w = find(window);
  if (w == nullptr || failing(Primitive::put_back_opacity)) return false;
  // An empty `before` takes the opacity away again rather than making the window opaque.
  w->opacity = before;
  put_backs.emplace_back(window, engine::ChangeKind::opacity);
  if (changed) changed(window);
  return true;
}

std::optional<std::string> FakeDesktop::read_input(WindowHandle window) {
  const FakeWindow* w = find(window);
  if (w == nullptr) return std::nullopt;
  return w->input;
}

bool FakeDesktop::set_click_through(WindowHandle window) {
  FakeWindow* w = find(window);
  if (w == nullptr || failing(Primitive::set_click_through)) return false;
  // `input` stays untouched, so read_input still gives the window's own input after this.
  w->click_through = true;
  if (changed) changed(window);
  return true;
}

bool FakeDesktop::put_back_input(WindowHandle window, const std::string& before) {
  FakeWindow* w = find(window);
  if (w == nullptr) return false;
  w->click_through = false;
  w->input = before;
  put_backs.emplace_back(window, engine::ChangeKind::click_through);
  if (changed) changed(window);
  return true;
}

bool FakeDesktop::is_topmost(WindowHandle window) {
  const FakeWindow* w = find(window);
  return w != nullptr && w->topmost;
}

bool FakeDesktop::set_topmost(WindowHandle window, bool topmost) {
  FakeWindow* w = find(window);
  if (w == nullptr || failing(Primitive::set_topmost)) return false;
  w->topmost = topmost;
  // Both directions are logged, since the same call sets the state and puts it back.
  put_backs.emplace_back(window, engine::ChangeKind::topmost);
  if (changed) changed(window);
  return true;
}

void FakeDesktop::show_window(WindowHandle window, engine::ShowCommand command) {
  if (before_show) before_show(window, command);
  // Both logs are written before the lookup, so a command to a closed window is still recorded.
  // The lookup follows before_show, so a window closed by that callback counts as gone.
  shows.emplace_back(window, command);
  if (command == engine::ShowCommand::restore) put_backs.emplace_back(window, engine::ChangeKind::hidden);
  if (FakeWindow* w = find(window)) {
    // With refuse_hide set, a hide ends with `visible` true and the mark set all the same.
    w->visible = command == engine::ShowCommand::restore || failing(Primitive::refuse_hide);
    if (command == engine::ShowCommand::hide) {
      w->hidden_mark = own_process_id;
    } else {
      w->hidden_mark.reset();
    }
    if (changed) changed(window);
  }
}

std::optional<std::uint64_t> FakeDesktop::process_start_time(std::uint32_t process_id) {
  const auto it = start_times_.find(process_id);
  return it == start_times_.end() ? 1 : it->second;
}

std::optional<std::uint32_t> FakeDesktop::hidden_mark(WindowHandle window) {
  const FakeWindow* w = find(window);
  // No mark and no window give the same empty answer.
  return w == nullptr ? std::nullopt : w->hidden_mark;
}

}  // namespace tarnly::testing
