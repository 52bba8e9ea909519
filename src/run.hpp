#pragma once

namespace tarnly {

// Starts the app, runs its event loop and ends the process with the loop's exit
// code. A second launch ends at once with 0 after handing over to the running one.
[[noreturn]] void run();

}  // namespace tarnly
