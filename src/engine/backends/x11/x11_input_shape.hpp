#pragma once

#include <xcb/xcb.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

// Click-through on X11: a window with an empty input shape (XFixes region, Shape
// extension) lets every click pass to the window beneath. The window manager's frame
// around it is a window of its own and gets the same shape.
namespace tarnly::engine::x11 {

// Whether input shapes can be set over this connection (XFixes 2 and Shape 1.1); asks
// for the versions, which XFixes needs before any request of it.
bool input_shapes_usable(xcb_connection_t* c);

// The window's top-level ancestor (its window-manager frame), or the window itself
// when the manager did not reparent it; XCB_NONE when it is gone.
xcb_window_t frame_of(xcb_connection_t* c, xcb_window_t window);

// The window's input shape as text: "default" (its bounding shape, which is all of it
// unless shaped) or "rects:" and "x,y,w,h" joined by ";". nullopt when it is gone.
std::optional<std::string> read_input_shape(xcb_connection_t* c, xcb_window_t window);
// Gives the window an input shape of `text` (from read_input_shape); false when the
// text is not one or the server refused.
bool put_input_shape(xcb_connection_t* c, xcb_window_t window, std::string_view text);
// An empty input shape, unless the window has one already; false when refused.
bool empty_input_shape(xcb_connection_t* c, xcb_window_t window);

// Keeps windows click-through on a connection and thread of its own: a window manager
// makes a new frame when it remaps a window (and may give a frame its input back when it
// resizes it), so the client's reparenting and the frame's configure and shape events
// have the empty shape applied again. Nothing runs while no window is kept but a thread
// that waits for events. Safe from any thread.
class InputKeeper {
 public:
  // Nullptr when no connection with input shapes could be opened.
  static std::unique_ptr<InputKeeper> open(const char* display_name);
  InputKeeper(const InputKeeper&) = delete;
  InputKeeper& operator=(const InputKeeper&) = delete;
  ~InputKeeper();

  // Starts keeping `window` (and its current frame) click-through, and makes it so.
  bool keep(xcb_window_t window);
  // Stops keeping it; its shapes are left as they are.
  void release(xcb_window_t window);

  struct Private;  // the connection's ownership
  // Made by open() only.
  class Key {
    friend class InputKeeper;
    Key() = default;
  };
  InputKeeper(Key /*only open()*/, std::unique_ptr<Private> connection);

 private:
  void run();
  // Under mutex_: the window's current frame watched and both shapes empty.
  void refresh(xcb_window_t window);
  void release_locked(xcb_window_t window);
  void watch(xcb_window_t window, bool on);

  std::unique_ptr<Private> private_;
  xcb_connection_t* c_;
  xcb_window_t wake_ = XCB_NONE;  // an event sent to it ends the thread
  std::mutex mutex_;
  std::unordered_map<xcb_window_t, xcb_window_t> kept_;  // client -> its frame when last seen
  std::thread thread_;                                   // last: started once the rest is ready
};

}  // namespace tarnly::engine::x11
