#include "shells/gtk/app_services.hpp"

#include <string>

namespace tarnly::shell {

const std::array<host::Operation<WindowTitleService>, 1> WindowTitleService::operations{{
    {"shell:window.set_title",
     [](WindowTitleService& service, const host::Arguments& in, host::Reply reply) {
       service.set_title(in, std::move(reply));
     }},
}};

void WindowTitleService::set_title(const host::Arguments& in, host::Reply reply) {
  const auto title = in.text("title");
  if (!title) return reply(title.failure());
  GtkWindow* window = window_();
  if (window == nullptr) return reply(Failure{"the window main does not exist"});
  gtk_window_set_title(window, title->c_str());
  reply(nullptr);
}

}  // namespace tarnly::shell
