#pragma once

#include <string>

namespace tarnly::host {

// A fresh random secret (64 hex digits) that only the app's own page is given: the
// bridge answers no message without it. Ends the process when the system has no
// randomness to give, as nothing safe can go on without it.
std::string make_call_secret();

}  // namespace tarnly::host
