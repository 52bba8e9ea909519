/*
 * Passes the page's title to the callback given at construction and turns a false result into a
 * failure answer.
 */
#include "host/window_title_service.hpp"

namespace tarnly::host {

const std::array<Operation<WindowTitleService>, 1> WindowTitleService::operations{{
    {"shell:window.set_title", "title:text", "null",
     [](WindowTitleService& service, const Arguments& in, Reply reply) { service.set_title(in, std::move(reply)); }},
}};

void WindowTitleService::set_title(const Arguments& in, Reply reply) {
  // Checked first, so a call without a usable title never reaches the window.
  const auto title = in.text("title");
  if (!title) return reply(title.failure());
  if (!set_title_(*title)) return reply(Failure{"the window main does not exist"});
  reply(nullptr);
}

}  // namespace tarnly::host
