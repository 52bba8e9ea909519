"""Start-to-first-paint time and whole-process-tree memory of the app, next to a bare
WebKitGTK window that loads the same page (the floor). Prints one table.

First paint: the moment the window first shows more than a handful of colours, found
by polling its pixels; both programs are measured the same way. Memory: resident and
proportional set size of the process and all its descendants (UI, web and network
processes), read from /proc after the page has settled.
"""
import os
import statistics
import subprocess
import sys
import time
import unittest

from tests.support.desktop import Desktop, stop, wait_for

RUNS = int(os.environ.get("TARNLY_BENCH_RUNS", "3"))
APP = os.environ.get("TARNLY_APP", "")
BARE = os.environ.get("TARNLY_BARE_WEBVIEW", "")
PAGE = os.environ.get("TARNLY_PAGE_DIR", "")


def descendants(pid):
    found, queue = [], [pid]
    while queue:
        current = queue.pop()
        found.append(current)
        for task in os.listdir(f"/proc/{current}/task"):
            try:
                with open(f"/proc/{current}/task/{task}/children") as f:
                    queue += [int(c) for c in f.read().split()]
            except OSError:
                pass
    return found


def memory_kib(pid):
    rss = pss = 0
    for process in descendants(pid):
        try:
            with open(f"/proc/{process}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Rss:"):
                        rss += int(line.split()[1])
                    elif line.startswith("Pss:"):
                        pss += int(line.split()[1])
        except OSError:
            pass
    return rss, pss, len(descendants(pid))


def colours(desktop, window):
    """Distinct colours among a sample of the window's pixels (an XWD dump, 32 bits a pixel)."""
    dump = subprocess.run(["xwd", "-silent", "-id", str(window)], env=desktop.env, capture_output=True,
                          timeout=30).stdout
    if len(dump) < 100:
        return 0
    width, height = int.from_bytes(dump[16:20], "big"), int.from_bytes(dump[20:24], "big")
    pixels = dump[-width * height * 4:]
    return len({pixels[i:i + 4] for i in range(0, len(pixels) - 3, 4 * 37)})


def measure(desktop, argv, find_window, env=None):
    started = time.monotonic()
    process = desktop.spawn(argv, env=env)
    try:
        window = wait_for(find_window, timeout=120, interval=0.02, what="the window")[0]
        wait_for(lambda: colours(desktop, window) > 16, timeout=120, interval=0.0, what="the first paint")
        painted = time.monotonic() - started
        time.sleep(5)  # let the page settle before reading memory
        rss, pss, processes = memory_kib(process.pid)
        return painted, rss, pss, processes
    finally:
        stop(process)


class Startup(unittest.TestCase):
    def test_report(self):
        results = {"tarnly": [], "bare WebKitGTK": [], "bare, compositing off": []}
        for _ in range(RUNS):
            desktop = Desktop(tray="trayer")
            try:
                results["tarnly"].append(measure(desktop, [APP], desktop.app_windows))
                results["bare WebKitGTK"].append(
                    measure(desktop, [BARE, PAGE], lambda: desktop.windows("bare-webview")))
                results["bare, compositing off"].append(
                    measure(desktop, [BARE, PAGE, "--no-compositing"], lambda: desktop.windows("bare-webview")))
            finally:
                desktop.close()
        print(f"\nmedian of {RUNS} runs          first paint   RSS (MiB)   PSS (MiB)   processes", file=sys.stderr)
        medians = {}
        for name, runs in results.items():
            paint = statistics.median(r[0] for r in runs)
            rss = statistics.median(r[1] for r in runs) / 1024
            pss = statistics.median(r[2] for r in runs) / 1024
            medians[name] = (paint, rss, pss)
            print(f"{name:<30}{paint:>8.2f} s  {rss:>10.1f}  {pss:>10.1f}  {runs[0][3]:>10}", file=sys.stderr)
        app, floor = medians["tarnly"], medians["bare WebKitGTK"]
        print(f"start ratio {app[0] / floor[0]:.2f} (goal <= 1.2); PSS over the floor {app[2] - floor[2]:+.1f} MiB,"
              f" RSS over the floor {app[1] - floor[1]:+.1f} MiB (goal <= +15 MB)", file=sys.stderr)
        same = medians["bare, compositing off"]
        print(f"against the floor with the app's rendering settings: start ratio {app[0] / same[0]:.2f},"
              f" PSS {app[2] - same[2]:+.1f} MiB, RSS {app[1] - same[1]:+.1f} MiB", file=sys.stderr)


if __name__ == "__main__":
    unittest.main()
