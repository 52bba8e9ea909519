"""Runs one command on a private desktop and stops the desktop when the command ends.

    python3 -m tests.support.desktop [options] -- COMMAND [ARGUMENTS...]

Exits with the command's status (128 + the signal when a signal ended it). SIGINT,
SIGTERM and SIGHUP are handed on to the command as SIGTERM, so that it can end in order
before the desktop goes. Run from the repository root.
"""
import argparse
import signal
import subprocess
import sys
import threading
import time

from .session import WINDOW_MANAGERS, Desktop, wait_for


def arguments(argv):
    parser = argparse.ArgumentParser(prog="python3 -m tests.support.desktop")
    parser.add_argument("--tray", choices=["trayer", "sni", "none"], default="trayer")
    parser.add_argument("--no-window-manager", action="store_true")
    parser.add_argument("--window-manager", choices=sorted(WINDOW_MANAGERS), default="openbox")
    parser.add_argument("--no-bus", action="store_true", help="no session bus of its own")
    parser.add_argument("--isolated", action="store_true",
                        help="a fresh HOME and a minimal environment, as the tests have")
    parser.add_argument("--size", default="1280x1024")
    parser.add_argument("--say", action="append", default=[],
                        help="a line to print once the desktop runs; {display} is its display")
    parser.add_argument("--screenshot", metavar="PATH",
                        help="save a picture of the screen once the command shows a window")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    parsed = parser.parse_args(argv)
    if parsed.command[:1] == ["--"]:
        parsed.command = parsed.command[1:]
    if not parsed.command:
        parser.error("no command given")
    return parsed


def screenshot_when_shown(desktop, process, path):
    """Waits for a visible window of the command's process, lets the page paint, and saves
    the screen; silent when the command ends first."""
    def shown():
        if process.poll() is not None:
            return "ended"
        found = desktop.run(["xdotool", "search", "--onlyvisible", "--pid", str(process.pid)])
        return "shown" if found.stdout.strip() else None
    try:
        if wait_for(shown, timeout=120, interval=0.5, what="a window of the command") != "shown":
            return
        # The window maps before its page has painted; no event tells when it has.
        time.sleep(5)
        if process.poll() is None:
            desktop.save_screenshot(path)
            print(f"Screenshot of the virtual display: {path}", flush=True)
    except (AssertionError, OSError, subprocess.SubprocessError):
        pass


def main(argv):
    options = arguments(argv)
    desktop = Desktop(tray=None if options.tray == "none" else options.tray, size=options.size,
                      window_manager=False if options.no_window_manager else options.window_manager,
                      isolated=options.isolated,
                      bus=not options.no_bus)
    process = None

    def hand_on(signum, frame):
        if process is not None and process.poll() is None:
            process.send_signal(signal.SIGTERM)

    try:
        for line in options.say:
            print(line.format(display=desktop.display), flush=True)
        for signum in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            signal.signal(signum, hand_on)
        process = desktop.spawn(options.command, stdin=None, stdout=None, stderr=None)
        if options.screenshot:
            threading.Thread(target=screenshot_when_shown, args=(desktop, process, options.screenshot),
                             daemon=True).start()
        status = process.wait()
        return 128 - status if status < 0 else status
    finally:
        desktop.close()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
