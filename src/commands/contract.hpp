#pragma once

#include <nlohmann/json.hpp>

// The page⇄host contract, written from the tables themselves: every window command and
// shell operation with its arguments and the kind of its answer, and every failure code
// (the engine's with their fixed sentences). The build writes it to a file that the
// page's host module, its fake host, the command line and docs/bridge.md are checked
// against.
namespace tarnly::commands {

[[nodiscard]] nlohmann::ordered_json contract();

}  // namespace tarnly::commands
