#pragma once

#include <array>
#include <functional>
#include <string>
#include <utility>

#include "host/calls.hpp"

namespace tarnly::host {

// shell:window.set_title — the page's own window, nothing else of it. Event-loop thread only.
class WindowTitleService final : public Service {
 public:
  static const std::array<Operation<WindowTitleService>, 1> operations;

  // `set_title` gives the page's window the (UTF-8) title; false when the window does
  // not exist yet.
  explicit WindowTitleService(std::function<bool(const std::string&)> set_title) : set_title_(std::move(set_title)) {}

 private:
  void set_title(const Arguments& in, Reply reply);

  std::function<bool(const std::string&)> set_title_;
};

}  // namespace tarnly::host
