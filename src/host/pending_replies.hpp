#pragma once

#include <cstdint>
#include <map>

#include "host/calls.hpp"

namespace tarnly::host {

// Replies of calls whose answer comes later, from another thread, by call number: a
// reply may hold objects of the web view, so it never leaves the event-loop thread;
// the work carries the number. Event-loop thread only.
class PendingReplies {
 public:
  [[nodiscard]] std::uint64_t keep(Reply reply);
  // Settles the call unless it was settled already.
  void settle(std::uint64_t call, Answer answer);
  // Settles every call still waiting with `answer` (at exit, so none hangs).
  void settle_all(const Answer& answer);

 private:
  std::map<std::uint64_t, Reply> replies_;
  std::uint64_t next_call_ = 1;
};

}  // namespace tarnly::host
