"""Memory while the app waits hidden in the tray, and how fast a tray click brings the
page back. Prints one table.

The app starts with its own release time (the page is ended a minute after the window
is hidden). Memory: proportional set size of the process and all its descendants, read
from /proc with the page loaded and 70 s after the window was hidden (goal 60 MiB).
Tray click -> first paint: from the click on the XEmbed tray icon until the window
shows more than a handful of colours (goal 0.5 s on a warm machine). The machine's load
is printed with the figures; nothing here is an assertion about time.
"""
import os
import statistics
import sys
import time
import unittest

from tests.shell.bench_startup import colours, memory_kib
from tests.support.desktop import Desktop, stop, wait_for

RUNS = int(os.environ.get("TARNLY_BENCH_RUNS", "3"))
APP = os.environ.get("TARNLY_APP", "")
HIDDEN_FOR_S = 70
PSS_GOAL_MIB = 60
SHOW_GOAL_S = 0.5


def load():
    return "load average " + ", ".join(f"{value:.2f}" for value in os.getloadavg()) + f" on {os.cpu_count()} CPUs"


def measure(desktop):
    process = desktop.spawn([APP])
    try:
        window = wait_for(desktop.app_windows, timeout=120, what="the main window")[0]
        wait_for(lambda: colours(desktop, window) > 16, timeout=120, interval=0.05, what="the first paint")
        time.sleep(5)  # the page settles
        _rss, loaded, processes_loaded = memory_kib(process.pid)
        icon = wait_for(desktop.tray_icon, what="the tray icon")[0]
        desktop.run(["wmctrl", "-i", "-c", hex(window)])
        wait_for(lambda: not desktop.viewable(window), what="the window hidden")
        time.sleep(HIDDEN_FOR_S)
        _rss, hidden, processes_hidden = memory_kib(process.pid)
        clicked = time.monotonic()
        desktop.run(["xdotool", "mousemove", "--window", str(icon), "8", "8", "click", "1"])
        wait_for(lambda: desktop.viewable(window) and colours(desktop, window) > 16, timeout=120, interval=0.0,
                 what="the page painted again")
        shown = time.monotonic() - clicked
        return loaded, hidden, shown, processes_loaded, processes_hidden
    finally:
        stop(process)


class Release(unittest.TestCase):
    def test_report(self):
        print("\nbefore:", load(), file=sys.stderr)
        runs = []
        for _ in range(RUNS):
            desktop = Desktop(tray="trayer")
            try:
                runs.append(measure(desktop))
            finally:
                desktop.close()
        print("after:", load(), file=sys.stderr)
        loaded = statistics.median(r[0] for r in runs) / 1024
        hidden = statistics.median(r[1] for r in runs) / 1024
        shown = statistics.median(r[2] for r in runs)
        print(f"median of {RUNS} runs", file=sys.stderr)
        print(f"PSS, page loaded                {loaded:8.1f} MiB  ({runs[0][3]} processes)", file=sys.stderr)
        print(f"PSS, {HIDDEN_FOR_S} s after hiding          {hidden:8.1f} MiB  ({runs[0][4]} processes); "
              f"goal <= {PSS_GOAL_MIB} MiB ({'meets' if hidden <= PSS_GOAL_MIB else 'misses'})", file=sys.stderr)
        print(f"tray click -> first paint       {shown:8.2f} s    goal <= {SHOW_GOAL_S} s on a warm machine "
              f"({'meets' if shown <= SHOW_GOAL_S else 'misses'})", file=sys.stderr)


if __name__ == "__main__":
    unittest.main()
