"""Key press → window withdrawn through the whole app: the hotkey service runs the
binding's action on the commands' worker and the engine withdraws the window (the page
only hears of it). Bindings are recorded and saved in the real page; the presses go to
the X server through XTEST from a separate client, which times until the window is
unmapped and until the window manager has dropped it from _NET_CLIENT_LIST. Prints
every press and the medians beside the goals (window scope 2 ms, program scope 3 ms,
on a quiet machine) and beside the floor measured in the same run: a bare key grab whose
handler unmaps the window itself, with no engine, journal or window manager in between
(TARNLY_HOTKEYS_FLOOR_BENCH names that program; without it no floor is printed).

Run: ctest -L bench -R hotkeys_e2e -V (or with the environment of that test, directly).
TARNLY_HOTKEY_BENCH_PRESSES sets the number of presses per scope (30).
"""
import os
import re
import subprocess
import sys

from tests.hotkeys.e2e.shortcuts_desktop import X_HELPER, ShortcutsDesktop

PRESSES = int(os.environ.get("TARNLY_HOTKEY_BENCH_PRESSES", "30"))
NORTH, SOUTH = "Ledger north", "Ledger south"
# (scope, window to time, hide, show, goal in ms)
CASES = [
    ("window", NORTH, "Ctrl+Alt+U", "Ctrl+Alt+I", 2.0),
    ("program", SOUTH, "Ctrl+Alt+J", "Ctrl+Alt+K", 3.0),
]


def load():
    return "load average " + ", ".join(f"{value:.2f}" for value in os.getloadavg()) + f" on {os.cpu_count()} CPUs"


def floor_ms():
    """Median key press -> unmapped of the bare key grab, or None without its program."""
    program = os.environ.get("TARNLY_HOTKEYS_FLOOR_BENCH")
    if not program:
        return None
    result = subprocess.run([program], capture_output=True, text=True, timeout=600)
    found = re.search(r"key press -> window unmapped: median ([\d.]+)", result.stdout)
    if result.returncode != 0 or not found:
        print(result.stdout + result.stderr, file=sys.stderr)
        return None
    return float(found.group(1))


def main():
    # The figures depend on how busy the machine is; say so with them.
    print("before:", load(), flush=True)
    session = ShortcutsDesktop([[NORTH], [SOUTH]])
    medians = {}
    try:
        for scope, title, hide, show, _goal in CASES:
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
            found = re.search(r"median over \d+ presses: unmapped ([-\d.]+) ms, out of the client list ([\d.]+) ms",
                              result.stdout)
            medians[scope] = (float(found.group(1)), float(found.group(2)))
    finally:
        session.close()
    print("after:", load())
    floor = floor_ms()
    print("after the floor:", load())
    floor_text = f"floor {floor:.2f} ms" if floor is not None else "no floor measured"
    goals = {scope: goal for scope, *_rest, goal in CASES}
    for scope, (unmapped, unlisted) in medians.items():
        goal = goals[scope]
        verdict = "meets" if 0 <= unmapped <= goal else "misses"
        print(f"{scope} scope: median key press -> withdrawn (unmapped) {unmapped:.2f} ms, goal {goal:.0f} ms "
              f"({verdict}), {floor_text}; out of the window manager's client list {unlisted:.2f} ms")
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except subprocess.TimeoutExpired as error:
        sys.exit(f"timed out: {error}")
