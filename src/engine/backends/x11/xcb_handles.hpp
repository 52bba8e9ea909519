#pragma once

// Owning handles for what XCB hands out: replies, errors and events (freed with free())
// and connections.

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace tarnly::engine::x11 {

struct FreeReply {
  void operator()(void* memory) const { std::free(memory); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeReply>;

struct Disconnect {
  void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};
using Connection = std::unique_ptr<xcb_connection_t, Disconnect>;

}  // namespace tarnly::engine::x11
