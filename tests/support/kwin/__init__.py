"""A private headless KWin for the tests: `kwin_wayland --virtual --xwayland` on a session
bus of its own, xterm windows through its XWayland and zenity as a native Wayland
client, a StatusNotifierWatcher for the app's tray item, and scripts of the test's own
that read back what KWin holds. Every process is started here and stopped by its process
id."""
from .session import KwinDesktop

__all__ = ["KwinDesktop"]
