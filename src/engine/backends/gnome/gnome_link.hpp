#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <gio/gio.h>

#include "common/glib_handles.hpp"

// The way into GNOME Shell that the window backend and the key grabs share: calls to the
// app's extension on the process's shared session-bus connection, the one that owns the
// app's name (the extension answers only that owner).
namespace tarnly::engine::gnome {

// GApplication registers the app's name on this same shared connection (GLib keeps one
// per process).
glib::ConnectionPtr shared_bus();

struct Reply {
  glib::VariantPtr value;
  std::string error_name;  // the D-Bus error's name when there is no value
  std::string error_text;  // and its message
};

// One call to an object of GNOME Shell, waited for; takes `parameters` (floating or not).
Reply call_shell(const char* path, const char* interface, const char* method, GVariant* parameters,
                 const char* reply_type);
// One call to the extension's object.
Reply call(const char* method, GVariant* parameters, const char* reply_type);
// A call whose answer is `(b)`: false also when there is none.
bool bool_reply(const char* method, GVariant* parameters);

// Whether GNOME Shell runs this session: its name has an owner on the session bus.
bool gnome_shell_session();

// The extension's key grabs (Meta's accelerators), on the app's shared bus connection.
// `accelerator` in GTK's form ("<Control><Alt>h"); answers the action, 0 when refused.
std::uint32_t grab_accelerator(const std::string& accelerator);
bool ungrab_accelerator(std::uint32_t action);
// Calls `activated` with the action on each press, on the thread whose default main
// context was current when this was called; answers a subscription for
// forget_accelerators().
unsigned listen_for_accelerators(std::function<void(std::uint32_t action)> activated);
void forget_accelerators(unsigned subscription);

}  // namespace tarnly::engine::gnome
