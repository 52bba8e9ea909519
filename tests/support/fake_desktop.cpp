#include "fake_desktop.hpp"

#include <stdexcept>

namespace tarnly::testing {

using engine::WindowHandle;

engine::WindowHandle FakeDesktop::add(FakeWindow window) {
  const WindowHandle handle = next_handle_;
  next_handle_ += 0x10;
  windows_.emplace(handle, std::move(window));
  return handle;
}

FakeWindow* FakeDesktop::find(WindowHandle window) {
  const auto it = windows_.find(window);
  return it == windows_.end() ? nullptr : &it->second;
}

std::vector<engine::WindowFacts> FakeDesktop::top_level_windows() {
  std::vector<engine::WindowFacts> facts;
  for (const auto& [handle, window] : windows_) {
    if (!window.visible) {
      facts.push_back({.handle = handle, .visible = false});
      continue;
    }
    facts.push_back({handle, true, window.title, window.process_id, window.extended_style, window.application});
  }
  return facts;
}

bool FakeDesktop::is_window(WindowHandle window) {
  if (failing(Primitive::throw_in_is_window)) throw std::runtime_error("fault injected into is_window");
  return find(window) != nullptr;
}

bool FakeDesktop::is_window_visible(WindowHandle window) {
  const FakeWindow* w = find(window);
  return w != nullptr && w->visible;
}

std::u16string FakeDesktop::window_title(WindowHandle window) {
  const FakeWindow* w = find(window);
  return w == nullptr ? std::u16string{} : w->title;
}

std::uint32_t FakeDesktop::window_process_id(WindowHandle window) {
  const FakeWindow* w = find(window);
  return w == nullptr ? 0 : w->process_id;
}

std::string FakeDesktop::process_executable_path(std::uint32_t process_id) {
  const auto it = programs_.find(process_id);
  return it == programs_.end() ? std::string{} : it->second;
}

std::uint64_t FakeDesktop::extended_style(WindowHandle window) {
  const FakeWindow* w = find(window);
  return w == nullptr ? 0 : w->extended_style;
}

engine::StyleWrite FakeDesktop::set_extended_style(WindowHandle window, std::uint64_t style) {
  FakeWindow* w = find(window);
  if (w == nullptr) return {0, 1400};                         // ERROR_INVALID_WINDOW_HANDLE
  if (failing(Primitive::set_extended_style)) return {0, 5};  // ERROR_ACCESS_DENIED
  const std::uint64_t previous = w->extended_style;
  w->extended_style = style;
  if ((style & engine::ws_ex_layered) == 0) w->layered.reset();
  return {previous, 0};
}

std::optional<engine::LayeredAttributes> FakeDesktop::layered_attributes(WindowHandle window) {
  const FakeWindow* w = find(window);
  if (w == nullptr || failing(Primitive::layered_attributes)) return std::nullopt;
  if ((w->extended_style & engine::ws_ex_layered) == 0 || !w->layered) return std::nullopt;
  return w->layered;
}

bool FakeDesktop::set_layered_attributes(WindowHandle window, const engine::LayeredAttributes& attributes) {
  FakeWindow* w = find(window);
  if (w == nullptr || failing(Primitive::set_layered_attributes)) return false;
  if ((w->extended_style & engine::ws_ex_layered) == 0) return false;
  w->layered = attributes;
  return true;
}

bool FakeDesktop::set_topmost(WindowHandle window, bool topmost) {
  FakeWindow* w = find(window);
  if (w == nullptr || failing(Primitive::set_topmost)) return false;
  if (topmost) {
    w->extended_style |= engine::ws_ex_topmost;
  } else {
    w->extended_style &= ~engine::ws_ex_topmost;
  }
  return true;
}

void FakeDesktop::show_window(WindowHandle window, engine::ShowCommand command) {
  if (before_show) before_show(window, command);
  shows.emplace_back(window, command);
  if (FakeWindow* w = find(window)) {
    w->visible = command == engine::ShowCommand::restore;
    if (command == engine::ShowCommand::hide) {
      w->hidden_mark = own_process_id;
    } else {
      w->hidden_mark.reset();
    }
  }
}

std::optional<std::uint64_t> FakeDesktop::process_start_time(std::uint32_t process_id) {
  const auto it = start_times_.find(process_id);
  return it == start_times_.end() ? 1 : it->second;
}

std::optional<std::uint32_t> FakeDesktop::hidden_mark(WindowHandle window) {
  const FakeWindow* w = find(window);
  return w == nullptr ? std::nullopt : w->hidden_mark;
}

}  // namespace tarnly::testing
