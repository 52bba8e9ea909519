"""Starts an installed tarnly once on a private desktop and quits it with SIGTERM.

Usage (from the repository root): python3 -m tests.e2e.installed_app /usr/bin/tarnly
Exits 0 when the main window and the tray icon appeared and the app ended with 0.
"""
import signal
import sys

from tests.support.desktop import App, Desktop, wait_for


def main(app):
    desktop = Desktop()
    try:
        started = App(desktop, program=app)
        try:
            window = started.main_window()
            listed = wait_for(
                lambda: [line for line in desktop.run(["wmctrl", "-lx"]).stdout.splitlines()
                         if line.split()[0] == f"0x{window:08x}"], what="the window in the manager's list")
            print("window:", listed[0])
            icon = wait_for(desktop.tray_icon, what="the tray icon")[0]
            print("tray icon:", hex(icon), desktop.prop(icon, "WM_NAME"))
            code = started.terminate(signal.SIGTERM, 90)
        finally:
            if started.process.poll() is None:
                started.terminate(signal.SIGKILL)
        output = started.output()
        if output.strip():
            print("app output:\n" + output)
        print("exit code:", code)
        return 0 if code == 0 else 1
    finally:
        desktop.close()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else "/usr/bin/tarnly"))
