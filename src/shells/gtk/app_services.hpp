#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <utility>

#include "shells/gtk/services.hpp"

namespace tarnly::shell {

// shell:app.name, shell:app.version — the compiled-in identity; shell:app.restored_at_start —
// how many windows the start put back that a killed run had left changed.
class AppInfoService final : public ShellService {
 public:
  explicit AppInfoService(std::function<std::uint32_t()> restored_at_start = [] { return 0U; })
      : restored_at_start_(std::move(restored_at_start)) {}
  [[nodiscard]] std::vector<std::string_view> operations() const override;
  void call(std::string_view operation, const nlohmann::json& args, Reply reply) override;

 private:
  std::function<std::uint32_t()> restored_at_start_;
};

// shell:window.set_title — the page's own window, nothing else of it.
class WindowTitleService final : public ShellService {
 public:
  // `window` answers the page's window, or null before it exists.
  explicit WindowTitleService(std::function<GtkWindow*()> window) : window_(std::move(window)) {}
  [[nodiscard]] std::vector<std::string_view> operations() const override;
  void call(std::string_view operation, const nlohmann::json& args, Reply reply) override;

 private:
  std::function<GtkWindow*()> window_;
};

}  // namespace tarnly::shell
