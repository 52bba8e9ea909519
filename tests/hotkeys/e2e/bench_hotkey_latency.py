"""Key press → window withdrawn through the whole app: the hotkey service, the page's
handler, the bridge and the engine. Bindings are recorded and saved in the real page;
the presses go to the X server through XTEST from a separate client, which times until
the window is unmapped and until the window manager has dropped it from
_NET_CLIENT_LIST. Prints every press and the medians; the goal is 30 ms or less.

Run: ctest -L bench -R hotkeys_e2e -V (or with the environment of that test, directly).
TARNLY_HOTKEY_BENCH_PRESSES sets the number of presses per scope (30).
"""
import os
import re
import subprocess
import sys

from tests.hotkeys.e2e.shortcuts_desktop import X_HELPER, ShortcutsDesktop

GOAL_MS = 30.0
PRESSES = int(os.environ.get("TARNLY_HOTKEY_BENCH_PRESSES", "30"))
NORTH, SOUTH = "Ledger north", "Ledger south"
# (scope, window to time, hide, show)
CASES = [
    ("window", NORTH, "Ctrl+Alt+U", "Ctrl+Alt+I"),
    ("program", SOUTH, "Ctrl+Alt+J", "Ctrl+Alt+K"),
]


def load():
    return "load average " + ", ".join(f"{value:.2f}" for value in os.getloadavg()) + f" on {os.cpu_count()} CPUs"


def main():
    # The figures depend on how busy the machine is; say so with them.
    print("before:", load(), flush=True)
    session = ShortcutsDesktop([[NORTH], [SOUTH]])
    medians = {}
    try:
        for scope, title, hide, show in CASES:
            status = session.page.bind(title, scope, hide, show)
            if session.page.status_tone() != "status-success":
                raise SystemExit(f"saving the {scope} binding failed: {status}")
            print(f"--- {scope} scope ({hide} hides {title!r}), {PRESSES} presses", flush=True)
            result = session.desktop.run([X_HELPER, "latency", "--hide", hide, "--show", show, "--window",
                                          f"{session.windows[title]:x}", "--presses", str(PRESSES)], timeout=500)
            print(result.stdout, end="", flush=True)
            if result.returncode != 0:
                print(result.stderr, file=sys.stderr)
                print("app output:\n" + session.app.output(), file=sys.stderr)
                return 1
            found = re.search(r"out of the client list ([\d.]+) ms\s*$", result.stdout)
            medians[scope] = float(found.group(1))
    finally:
        session.close()
    print("after:", load())
    for scope, median in medians.items():
        verdict = "meets" if median <= GOAL_MS else "misses"
        print(f"{scope} scope: median key press -> withdrawn {median:.2f} ms ({verdict} the {GOAL_MS:.0f} ms goal)")
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except subprocess.TimeoutExpired as error:
        sys.exit(f"timed out: {error}")
