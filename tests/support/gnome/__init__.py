"""A private headless GNOME Shell for the tests: `gnome-shell --headless --wayland --no-x11`
on a session bus of its own (and a stand-in system bus), with the app's extension found
through XDG_DATA_HOME and enabled through GSettings before the shell starts (or left off),
foot and zenity as native Wayland clients, and the shell's Eval (unsafe mode) to read back
what it holds and to type on a virtual keyboard. Every process is started here and
stopped by its process id."""
from .session import EXTENSION_UUID, GnomeDesktop

__all__ = ["EXTENSION_UUID", "GnomeDesktop"]
