/*
 * Finds the session's desktop row and has it make the backend, reading the session facts if none
 * are given.
 */
#include "engine/backends/choose_backend.hpp"

namespace tarnly::engine {

std::unique_ptr<WindowBackend> choose_backend(const SessionFacts& session) {
  return desktop_for(session).make_backend(session);
}

std::unique_ptr<WindowBackend> choose_backend() { return choose_backend(read_session_facts()); }

}  // namespace tarnly::engine
