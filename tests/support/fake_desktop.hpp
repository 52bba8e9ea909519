#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/change_kinds.hpp"
#include "engine/window_backend.hpp"

namespace tarnly::testing {

// One window of the fake desktop.
struct FakeWindow {
  std::u16string title;
  std::uint32_t process_id = 100;
  bool visible = true;
  bool topmost = false;
  std::optional<engine::WindowOpacity> opacity;  // the window's own opacity, none when it has none
  bool opacity_unreadable = false;               // translucent in a way that cannot be read back
  std::optional<std::uint32_t> hidden_mark;      // set on hiding to the hiding process, as on X11
  bool application = true;                       // false: a dock, panel, tool window, …
  std::string input = "own";                     // the input the window has of its own
  bool click_through = false;
};

// The window calls the fake can be told to fail.
enum class Primitive {
  refuse_opacity,       // set_opacity answers refused
  opacity_unsupported,  // set_opacity answers unsupported
  put_back_opacity,
  set_topmost,
  set_click_through,
  throw_in_window_check,  // an internal fault inside a locked operation (is_window, read_opacity)
  refuse_hide,            // a hide leaves the window on screen (its mark set), as a desktop may
};

// An in-memory desktop for the engine's failure paths, which real windows rarely
// produce. Windows keep what the tool sets on them as the tool's own terms say.
class FakeDesktop final : public engine::WindowBackend {
 public:
  engine::WindowHandle add(FakeWindow window);
  void close(engine::WindowHandle window) { windows_.erase(window); }
  // A new window under the id of one that closed, as X and Win32 hand out freed ids again.
  void reuse(engine::WindowHandle window, FakeWindow replacement) {
    windows_.insert_or_assign(window, std::move(replacement));
  }
  // Processes start at time 1 unless told otherwise; a restarted pid gets a new time.
  void set_start_time(std::uint32_t process_id, std::uint64_t time) { start_times_[process_id] = time; }
  FakeWindow& at(engine::WindowHandle window) { return windows_.at(window); }
  void set_program(std::uint32_t process_id, std::string path) { programs_[process_id] = std::move(path); }
  void fail(Primitive primitive) { failing_.insert(primitive); }
  void heal(Primitive primitive) { failing_.erase(primitive); }
  void set_unavailable(std::string reason) { unavailable_ = std::move(reason); }
  void set_opacity_visible(bool visible) { opacity_visible_ = visible; }
  void set_click_through_possible(bool possible) { click_through_possible_ = possible; }

  // Every call that puts a kind of change back (or makes it: on top), in order: a
  // restoring show, an input, an opacity or an on-top state put on a window.
  std::vector<std::pair<engine::WindowHandle, engine::ChangeKind>> put_backs;
  // Every show command sent, in order.
  std::vector<std::pair<engine::WindowHandle, engine::ShowCommand>> shows;
  std::uint32_t own_process_id = 1;
  // Called with each show command before the window changes.
  std::function<void(engine::WindowHandle, engine::ShowCommand)> before_show;
  // Called after each change to a window (opacity, on-top, shown or hidden), on the
  // thread that made it.
  std::function<void(engine::WindowHandle)> changed;

  // The focused window as the window system tells it (0: none); nullopt: it does not tell.
  std::optional<engine::WindowHandle> active;

  engine::Abilities abilities() override {
    return {.unavailable_reason = unavailable_,
            .opacity_visible = opacity_visible_,
            .click_through = click_through_possible_};
  }
  std::optional<engine::WindowHandle> active_window() override { return active; }
  std::vector<engine::WindowFacts> top_level_windows() override;
  bool is_window(engine::WindowHandle window) override;
  bool is_window_visible(engine::WindowHandle window) override;
  std::optional<engine::WindowDescription> describe(engine::WindowHandle window) override;
  std::uint32_t window_process_id(engine::WindowHandle window) override;
  std::uint32_t current_process_id() override { return own_process_id; }
  std::string process_executable_path(std::uint32_t process_id) override;
  engine::OpacityReading read_opacity(engine::WindowHandle window) override;
  engine::OpacityChange set_opacity(engine::WindowHandle window, std::uint8_t alpha,
                                    const std::optional<engine::WindowOpacity>& before) override;
  bool put_back_opacity(engine::WindowHandle window, const std::optional<engine::WindowOpacity>& before) override;
  bool is_topmost(engine::WindowHandle window) override;
  bool set_topmost(engine::WindowHandle window, bool topmost) override;
  void show_window(engine::WindowHandle window, engine::ShowCommand command) override;
  std::optional<std::uint64_t> process_start_time(std::uint32_t process_id) override;
  std::optional<std::uint32_t> hidden_mark(engine::WindowHandle window) override;
  std::optional<std::string> read_input(engine::WindowHandle window) override;
  bool set_click_through(engine::WindowHandle window) override;
  bool put_back_input(engine::WindowHandle window, const std::string& before) override;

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
  bool click_through_possible_ = true;
  engine::WindowHandle next_handle_ = 0x10010;
};

}  // namespace tarnly::testing
