#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/window_backend.hpp"

namespace tarnly::testing {

// One window of the fake desktop.
struct FakeWindow {
  std::u16string title;
  std::uint32_t process_id = 100;
  bool visible = true;
  std::uint64_t extended_style = 0;
  std::optional<engine::LayeredAttributes> layered;  // what SetLayeredWindowAttributes last set
  std::optional<std::uint32_t> hidden_mark;          // set on hiding to the hiding process, as on X11
  bool application = true;                           // false: a dock, panel, tool window, …
};

// The primitives the fake can be told to fail.
enum class Primitive {
  layered_attributes,
  set_layered_attributes,
  set_extended_style,
  set_topmost,
  throw_in_is_window,  // an internal fault inside a locked operation
};

// An in-memory desktop for the engine's failure paths, which real windows rarely
// produce. Behaves like Win32: style writes report the previous style, layered
// attributes can be read only from a layered window that has had them set.
class FakeDesktop final : public engine::WindowBackend {
 public:
  engine::WindowHandle add(FakeWindow window);
  void close(engine::WindowHandle window) { windows_.erase(window); }
  // A new window under the id of one that closed, as X and Win32 hand out freed ids again.
  void reuse(engine::WindowHandle window, FakeWindow replacement) { windows_.insert_or_assign(window, std::move(replacement)); }
  // Processes start at time 1 unless told otherwise; a restarted pid gets a new time.
  void set_start_time(std::uint32_t process_id, std::uint64_t time) { start_times_[process_id] = time; }
  FakeWindow& at(engine::WindowHandle window) { return windows_.at(window); }
  void set_program(std::uint32_t process_id, std::string path) { programs_[process_id] = std::move(path); }
  void fail(Primitive primitive) { failing_.insert(primitive); }
  void heal(Primitive primitive) { failing_.erase(primitive); }
  void set_unavailable(std::string reason) { unavailable_ = std::move(reason); }
  void set_opacity_visible(bool visible) { opacity_visible_ = visible; }

  // Every show command sent, in order.
  std::vector<std::pair<engine::WindowHandle, engine::ShowCommand>> shows;
  std::uint32_t own_process_id = 1;
  // Called with each show command before the window changes.
  std::function<void(engine::WindowHandle, engine::ShowCommand)> before_show;

  std::string unavailable_reason() override { return unavailable_; }
  bool opacity_visible() override { return opacity_visible_; }
  std::vector<engine::WindowFacts> top_level_windows() override;
  bool is_window(engine::WindowHandle window) override;
  bool is_window_visible(engine::WindowHandle window) override;
  std::u16string window_title(engine::WindowHandle window) override;
  std::uint32_t window_process_id(engine::WindowHandle window) override;
  std::uint32_t current_process_id() override { return own_process_id; }
  std::string process_executable_path(std::uint32_t process_id) override;
  std::uint64_t extended_style(engine::WindowHandle window) override;
  engine::StyleWrite set_extended_style(engine::WindowHandle window, std::uint64_t style) override;
  std::optional<engine::LayeredAttributes> layered_attributes(engine::WindowHandle window) override;
  bool set_layered_attributes(engine::WindowHandle window, const engine::LayeredAttributes& attributes) override;
  bool set_topmost(engine::WindowHandle window, bool topmost) override;
  void show_window(engine::WindowHandle window, engine::ShowCommand command) override;
  std::optional<std::uint64_t> process_start_time(std::uint32_t process_id) override;
  std::optional<std::uint32_t> hidden_mark(engine::WindowHandle window) override;

 private:
  bool failing(Primitive primitive) const { return failing_.contains(primitive); }
  FakeWindow* find(engine::WindowHandle window);

  // Stacking order: ascending handle = top first, as the fake hands out handles.
  std::map<engine::WindowHandle, FakeWindow> windows_;
  std::map<std::uint32_t, std::string> programs_;
  std::set<Primitive> failing_;
  std::map<std::uint32_t, std::uint64_t> start_times_;
  std::string unavailable_;
  bool opacity_visible_ = true;
  engine::WindowHandle next_handle_ = 0x10010;
};

}  // namespace tarnly::testing
