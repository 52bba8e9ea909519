#pragma once

#include <array>
#include <string>
#include <vector>

#include "host/calls.hpp"

namespace tarnly::host {

// shell:session.modified_windows / .mark_modified — the page's record of the windows it
// changed, kept in the host so that it outlives the page (the page is ended while the
// window is hidden and loads again when it is shown). Event-loop thread only.
class SessionService final : public Service {
 public:
  static const std::array<Operation<SessionService>, 2> operations;

 private:
  void modified_windows(Reply reply) const;
  void mark_modified(const Arguments& in, Reply reply);

  std::vector<std::string> modified_;  // window ids, in the order first changed
};

}  // namespace tarnly::host
