/*
 * Parks replies under rising numbers and runs each one at most once.
 */
#include "host/pending_replies.hpp"

#include <utility>

namespace tarnly::host {

std::uint64_t PendingReplies::keep(Reply reply) {
  const auto call = next_call_++;
  replies_.emplace(call, std::move(reply));
  return call;
}

void PendingReplies::settle(std::uint64_t call, Answer answer) {
  const auto found = replies_.find(call);
  if (found == replies_.end()) return;
  // The entry goes before the reply runs, so a reply that calls back in finds its number already
  // settled.
  Reply reply = std::move(found->second);
  replies_.erase(found);
  reply(std::move(answer));
}

void PendingReplies::settle_all(const Answer& answer) {
  // Moved out first, so a reply that calls keep() cannot disturb the iteration.
  auto replies = std::move(replies_);
  replies_.clear();
  for (auto& [call, reply] : replies) reply(answer);
}

}  // namespace tarnly::host
