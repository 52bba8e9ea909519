#include "shells/gtk/app_services.hpp"

#include <string>

#include "shell_config.hpp"

namespace tarnly::shell {

using commands::Answer;

std::vector<std::string_view> AppInfoService::operations() const {
  return {"shell:app.name", "shell:app.version", "shell:app.restored_at_start"};
}

void AppInfoService::call(std::string_view operation, const nlohmann::json&, Reply reply) {
  if (operation == "shell:app.restored_at_start") return reply(Answer::success(restored_at_start_()));
  const auto value = operation == "shell:app.name" ? config::identity.product_name : config::identity.version;
  reply(Answer::success(std::string(value)));
}

std::vector<std::string_view> WindowTitleService::operations() const { return {"shell:window.set_title"}; }

void WindowTitleService::call(std::string_view operation, const nlohmann::json& args, Reply reply) {
  std::string error;
  const auto title = string_argument(operation, args, "title", error);
  if (!title) return reply(Answer::failure(error));
  GtkWindow* window = window_();
  if (window == nullptr) return reply(Answer::failure("the window main does not exist"));
  gtk_window_set_title(window, title->c_str());
  reply(Answer::success(nullptr));
}

}  // namespace tarnly::shell
