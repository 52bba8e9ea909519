#pragma once

#include <string>
#include <string_view>

// Where the running app takes the command line's calls on the session bus: an interface
// on the connection that owns the app's single-instance name. Both sides read it here.
namespace tarnly::cli::bus {

// The object, under the app's own path ("/com/plover/tarnly/CommandLine").
inline std::string object_path(std::string_view identifier) {
  std::string path = "/";
  for (const char c : identifier) path += c == '.' ? '/' : c;
  return path + "/CommandLine";
}

inline std::string interface_name(std::string_view identifier) { return std::string(identifier) + ".CommandLine"; }

// Run(s command, s arguments) -> (s reply): the command's name and its argument object as
// JSON text; the reply is {"ok": true, "value": …} or {"ok": false, "error": "sentence", "code": "code"}.
inline constexpr const char* run_method = "Run";

// The interface's description, for the server's registration.
inline std::string introspection(std::string_view identifier) {
  return "<node><interface name='" + interface_name(identifier) +
         "'><method name='Run'><arg type='s' name='command' direction='in'/>"
         "<arg type='s' name='arguments' direction='in'/><arg type='s' name='reply' direction='out'/>"
         "</method></interface></node>";
}

}  // namespace tarnly::cli::bus
