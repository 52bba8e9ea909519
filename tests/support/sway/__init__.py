"""A private headless sway for the tests: sway on wlroots' headless backend with the
pixman renderer, run as an unprivileged user made once for it (sway refuses root), a
session bus, foot windows, grim screenshots, wtype key presses and sway's own IPC to read
back what the app did. Every process is started here and stopped by its process id."""
from .session import SwayDesktop, TEST_USER

__all__ = ["SwayDesktop", "TEST_USER"]
