/*
 * Holds a duplicate-free list of window ids that the page reads whole and changes one id at a
 * time. Both arguments are checked before the list is touched, so a refused call changes nothing.
 */
#include "host/session_service.hpp"

#include <algorithm>
#include <utility>

namespace tarnly::host {

const std::array<Operation<SessionService>, 2> SessionService::operations{{
    {"shell:session.modified_windows", "", "ids",
     [](SessionService& service, const Arguments&, Reply reply) { service.modified_windows(std::move(reply)); }},
    {"shell:session.mark_modified", "id:text modified:flag", "null",
     [](SessionService& service, const Arguments& in, Reply reply) { service.mark_modified(in, std::move(reply)); }},
}};

void SessionService::modified_windows(Reply reply) const {
  nlohmann::ordered_json ids = nlohmann::ordered_json::array();
  for (const auto& id : modified_) ids.push_back(id);
  reply(std::move(ids));
}

void SessionService::mark_modified(const Arguments& in, Reply reply) {
  const auto id = in.text("id");
  if (!id) return reply(id.failure());
  const auto modified = in.flag("modified");
  if (!modified) return reply(modified.failure());
  const auto found = std::find(modified_.begin(), modified_.end(), *id);
  // A repeated mark keeps the id's place, and clearing an absent id still answers null. An id
  // cleared and marked again moves to the end.
  if (*modified && found == modified_.end()) modified_.push_back(*id);
  if (!*modified && found != modified_.end()) modified_.erase(found);
  reply(nullptr);
}

}  // namespace tarnly::host
