"""Starts an installed tarnly once on a private desktop and quits it with SIGTERM.

Usage: python3 tests/e2e/installed_app.py /usr/bin/tarnly
Exits 0 when the main window and the tray icon appeared and the app ended with 0.
"""
import os
import signal
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "shell"))
import harness  # noqa: E402  (the shell's private desktop, shared by every end-to-end layer)


def main(app):
    harness.APP = app
    desktop = harness.Desktop()
    try:
        started = harness.App(desktop)
        try:
            window = started.main_window()
            listed = harness.wait_for(
                lambda: [line for line in desktop.run(["wmctrl", "-lx"]).stdout.splitlines()
                         if line.split()[0] == f"0x{window:08x}"], what="the window in the manager's list")
            print("window:", listed[0])
            icon = harness.wait_for(desktop.tray_icon, what="the tray icon")[0]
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
