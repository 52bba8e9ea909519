"""Runs one command on a private desktop and stops the desktop when the command ends.

    python3 -m tests.support.desktop [options] -- COMMAND [ARGUMENTS...]

Exits with the command's status (128 + the signal when a signal ended it). SIGINT,
SIGTERM and SIGHUP are handed on to the command as SIGTERM, so that it can end in order
before the desktop goes. Run from the repository root.

With --check the command is the app, run once as a smoke test: the desktop waits until
its page has painted, saves the screenshot, ends the app with SIGTERM and exits 0 only if
the app ended with 0; a failure exits 1 and names the step that failed.
"""
import argparse
import os
import signal
import subprocess
import sys
import threading

from .session import COLD_START, WINDOW_MANAGERS, Desktop, wait_for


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
                        help="save a picture of the screen once the command's page has painted")
    parser.add_argument("--check", action="store_true",
                        help="start the app, wait for its painted page, save the screenshot and quit it")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    parsed = parser.parse_args(argv)
    if parsed.command[:1] == ["--"]:
        parsed.command = parsed.command[1:]
    if not parsed.command:
        parser.error("no command given")
    return parsed


# The figures file the app writes its start-up marks to; "page:first_rendered" is written
# once the page has drawn its first frame.
FIGURES = "TARNLY_TEST_STARTUP_TIMINGS"


class CheckFailed(Exception):
    """A step of the check that failed: its name, and why."""

    def __init__(self, step, why):
        super().__init__(f"{step}: {why}")
        self.step = step


def page_rendered(figures):
    try:
        with open(figures) as f:
            return any(line.startswith("page:first_rendered ") for line in f)
    except OSError:
        return False


def wait_until_painted(desktop, process, figures):
    """Waits for the app's main window, for its page's first frame (the app's own figure)
    and for that frame on the screen; raises CheckFailed naming the step that did not come."""
    def watching(step, predicate, timeout):
        def poll():
            if process.poll() is not None:
                raise CheckFailed(step, f"the app ended with status {process.returncode}")
            return predicate()
        try:
            return wait_for(poll, timeout=timeout, interval=0.2, what=step)
        except AssertionError as error:
            raise CheckFailed(step, str(error)) from None

    window = watching("the main window", desktop.app_windows, COLD_START)[0]
    watching("the page's first frame", lambda: page_rendered(figures), COLD_START)
    # The frame the page asked for reaches the window once the compositor has drawn it.
    watching("the page on the screen", lambda: desktop.window_colours(window) > 16, 60)


def screenshot_when_painted(desktop, process, figures, path):
    """Saves the screen once the page has painted; silent when the command ends first."""
    try:
        wait_until_painted(desktop, process, figures)
        desktop.save_screenshot(path)
        print(f"Screenshot of the virtual display: {path}", flush=True)
    except (CheckFailed, AssertionError, OSError, subprocess.SubprocessError):
        pass


def check(desktop, process, figures, path):
    """The check's steps after the start; 0 when each passed, else 1 with the step named."""
    try:
        wait_until_painted(desktop, process, figures)
        try:
            desktop.save_screenshot(path)
        except (AssertionError, OSError, subprocess.SubprocessError) as error:
            raise CheckFailed("the screenshot", str(error)) from None
        print(f"Screenshot of the virtual display: {path}", flush=True)
        process.send_signal(signal.SIGTERM)
        try:
            status = process.wait(60)
        except subprocess.TimeoutExpired:
            raise CheckFailed("the quit", "the app did not end within 60 s of SIGTERM") from None
        if status != 0:
            raise CheckFailed("the quit", f"the app ended with status {status}, not 0")
    except CheckFailed as failure:
        print(f"check failed at {failure}", file=sys.stderr, flush=True)
        return 1
    print("check passed: the app started, painted its page and quit cleanly", flush=True)
    return 0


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
        # The app says through its figures file when its page has painted.
        figures = os.path.join(desktop.root, "figures.txt")
        watched = options.screenshot or options.check
        try:
            process = desktop.spawn(options.command, env={FIGURES: figures} if watched else None, stdin=None,
                                    stdout=None, stderr=None)
        except OSError as error:
            if not options.check:
                raise
            print(f"check failed at the start: {error}", file=sys.stderr, flush=True)
            return 1
        if options.check:
            return check(desktop, process, figures, options.screenshot or os.path.join(desktop.root, "shot.png"))
        if options.screenshot:
            threading.Thread(target=screenshot_when_painted,
                             args=(desktop, process, figures, options.screenshot), daemon=True).start()
        status = process.wait()
        return 128 - status if status < 0 else status
    finally:
        desktop.close()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
