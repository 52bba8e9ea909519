#pragma once

#include <memory>
#include <ostream>

// Output of the command line on Windows. The program's text is UTF-8; a console shows it
// through its wide-character interface (whatever its code page), while a redirection to a
// file or a pipe gets the UTF-8 bytes as they are.
namespace tarnly::cli {

enum class StdStream { out, err };

// A stream onto this process's standard output or error. A program without a console of
// its own (tarnly.exe) writes to its parent's console when it was given no handle.
std::unique_ptr<std::ostream> console_stream(StdStream which);

}  // namespace tarnly::cli
