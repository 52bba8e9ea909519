/*
 * Answers the page's calls to retitle its window and to keep a list of window ids. Each operation
 * table pairs a call name with a captureless lambda that forwards to a private method. Each method
 * checks its arguments first and answers once through the reply, with a failure or a result.
 */
#include "shells/gtk/app_services.hpp"

#include <algorithm>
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
  // Looked up on each call, since the window may not exist yet.
  GtkWindow* window = window_();
  if (window == nullptr) return reply(Failure{"the window main does not exist"});
  gtk_window_set_title(window, title->c_str());
  reply(nullptr);
}

const std::array<host::Operation<SessionService>, 2> SessionService::operations{{
    {"shell:session.modified_windows",
     [](SessionService& service, const host::Arguments&, host::Reply reply) {
       service.modified_windows(std::move(reply));
     }},
    {"shell:session.mark_modified",
     [](SessionService& service, const host::Arguments& in, host::Reply reply) {
       service.mark_modified(in, std::move(reply));
     }},
}};

void SessionService::modified_windows(host::Reply reply) const {
  // Made an array explicitly: with no ids, a default-constructed value would answer null instead
  // of [].
  nlohmann::ordered_json ids = nlohmann::ordered_json::array();
  for (const auto& id : modified_) ids.push_back(id);
  reply(std::move(ids));
}

void SessionService::mark_modified(const host::Arguments& in, host::Reply reply) {
  const auto id = in.text("id");
  if (!id) return reply(id.failure());
  const auto modified = in.flag("modified");
  if (!modified) return reply(modified.failure());
  const auto found = std::find(modified_.begin(), modified_.end(), *id);
  // Marking twice keeps one entry, and clearing an unknown id changes nothing. A cleared id marked
  // again goes last: from [a, b], clearing and marking a gives [b, a].
  if (*modified && found == modified_.end()) modified_.push_back(*id);
  if (!*modified && found != modified_.end()) modified_.erase(found);
  reply(nullptr);
}

}  // namespace tarnly::shell
