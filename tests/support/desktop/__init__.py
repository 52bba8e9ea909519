"""The one private desktop of every Python test layer and of scripts/run.sh: Xvfb with
openbox, a session bus, a tray host and picom as asked (session), the real app on it and
a WebDriver client for its page (app). `python3 -m tests.support.desktop -- COMMAND` runs a
command on such a desktop (see __main__)."""
from .app import APP, App, WebDriver
from .session import Desktop, Shot, close_to, free_port, stop, wait_for

__all__ = ["APP", "App", "Desktop", "Shot", "WebDriver", "close_to", "free_port", "stop", "wait_for"]
