#pragma once

#include <gtk/gtk.h>

#include <array>
#include <functional>
#include <utility>

#include "host/calls.hpp"

namespace tarnly::shell {

// shell:window.set_title — the page's own window, nothing else of it.
class WindowTitleService final : public host::Service {
 public:
  static const std::array<host::Operation<WindowTitleService>, 1> operations;

  // `window` answers the page's window, or null before it exists.
  explicit WindowTitleService(std::function<GtkWindow*()> window) : window_(std::move(window)) {}

 private:
  void set_title(const host::Arguments& in, host::Reply reply);

  std::function<GtkWindow*()> window_;
};

}  // namespace tarnly::shell
