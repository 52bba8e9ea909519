#pragma once

#include <windows.h>

#include <cstddef>
#include <vector>

namespace tarnly::updater {

// A security descriptor that lets this process's user, and nobody else, do anything with
// a folder and what is made in it: one access-allowed entry for the user's SID, inherited
// by files and folders inside, and protected from what the parent passes on. The staging
// folder is made with it. The buffers it points into live here with it.
class OwnerOnlyAccess {
 public:
  OwnerOnlyAccess();
  OwnerOnlyAccess(const OwnerOnlyAccess&) = delete;
  OwnerOnlyAccess& operator=(const OwnerOnlyAccess&) = delete;

  // Null when the descriptor could not be made.
  SECURITY_ATTRIBUTES* attributes() { return ready_ ? &attributes_ : nullptr; }
  PACL acl() { return reinterpret_cast<PACL>(acl_.data()); }

 private:
  std::vector<std::byte> user_;  // TOKEN_USER and the SID it points to
  std::vector<std::byte> acl_;
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
  bool ready_ = false;
};

}  // namespace tarnly::updater
