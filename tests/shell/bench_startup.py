"""Start-to-first-paint time and whole-process-tree memory of the app, next to a bare
WebKitGTK window that loads the same page (the floor). Prints one table, and the app's
own figures of where its start goes (context thread, brotli, bridge set-up, the page
script's parse and run), which it writes when TARNLY_TEST_STARTUP_TIMINGS names a file.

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
from tests.support.processes import descendants

RUNS = int(os.environ.get("TARNLY_BENCH_RUNS", "3"))
APP = os.environ.get("TARNLY_APP", "")
BARE = os.environ.get("TARNLY_BARE_WEBVIEW", "")
PAGE = os.environ.get("TARNLY_PAGE_DIR", "")


def memory_kib(pid):
    rss = pss = 0
    for process in [pid, *descendants(pid)]:
        try:
            with open(f"/proc/{process}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Rss:"):
                        rss += int(line.split()[1])
                    elif line.startswith("Pss:"):
                        pss += int(line.split()[1])
        except OSError:
            pass
    return rss, pss, 1 + len(descendants(pid))


def colours(desktop, window):
    """Distinct colours among a sample of the window's pixels (an XWD dump, 32 bits a pixel)."""
    dump = subprocess.run(["xwd", "-silent", "-id", str(window)], env=desktop.env, capture_output=True,
                          timeout=30).stdout
    if len(dump) < 100:
        return 0
    width, height = int.from_bytes(dump[16:20], "big"), int.from_bytes(dump[20:24], "big")
    pixels = dump[-width * height * 4:]
    return len({pixels[i:i + 4] for i in range(0, len(pixels) - 3, 4 * 37)})


def timing_lines(path):
    """Each (name, value) the app wrote to its figures file (TARNLY_TEST_STARTUP_TIMINGS),
    in order; none when there is no file yet."""
    try:
        with open(path) as f:
            lines = f.read().split("\n")
    except OSError:
        return []
    return [(name, float(value)) for name, _, value in (line.rpartition(" ") for line in lines) if name]


def read_timings(path):
    """The app's own figures: name -> ms; brotli per file summed."""
    figures = {"brotli": 0.0, "brotli_files": 0}
    for name, value in timing_lines(path):
        if name.startswith("brotli:"):
            figures["brotli"] += value
            figures["brotli_files"] += 1
        else:
            figures.setdefault(name, value)  # the first page load's
    return figures


def shares(figures):
    """Where the app's start goes, in ms, from its own figures; None for a figure it lacks."""
    def between(start, end):
        if start in figures and end in figures:
            return figures[end] - figures[start]
        return None
    return {
        "context thread": figures.get("context_thread"),
        "brotli (all files served)": figures["brotli"],
        "bridge set-up": figures.get("bridge_setup"),
        "launch -> page navigation": figures.get("page:time_origin"),
        "navigation -> document received": figures.get("page:document_received"),
        "page script fetch + parse + evaluate": between("page:document_received", "page:script_started"),
        "start language texts": between("page:script_started", "page:language_loaded"),
        "page run to mounted": between("page:language_loaded", "page:mounted"),
        "mounted -> first frame": between("page:mounted", "page:first_rendered"),
    }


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


def load():
    return "load average " + ", ".join(f"{value:.2f}" for value in os.getloadavg()) + f" on {os.cpu_count()} CPUs"


class Startup(unittest.TestCase):
    def test_report(self):
        # The figures depend on how busy the machine is; say so with them.
        print("\nbefore:", load(), file=sys.stderr)
        results = {"tarnly": [], "bare WebKitGTK": [], "bare, compositing off": []}
        app_shares = []
        for _ in range(RUNS):
            desktop = Desktop(tray="trayer")
            try:
                timings = os.path.join(desktop.root, "timings.txt")
                results["tarnly"].append(measure(desktop, [APP], desktop.app_windows,
                                                 env={"TARNLY_TEST_STARTUP_TIMINGS": timings}))
                app_shares.append(shares(read_timings(timings)))
                results["bare WebKitGTK"].append(
                    measure(desktop, [BARE, PAGE], lambda: desktop.windows("bare-webview")))
                results["bare, compositing off"].append(
                    measure(desktop, [BARE, PAGE, "--no-compositing"], lambda: desktop.windows("bare-webview")))
            finally:
                desktop.close()
        print("after:", load(), file=sys.stderr)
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
        print(f"against the floor with the app's rendering settings: start ratio {app[0] / same[0]:.2f}"
              f" (goal <= 1.2), PSS {app[2] - same[2]:+.1f} MiB, RSS {app[1] - same[1]:+.1f} MiB", file=sys.stderr)
        # The app's own figures: where its start goes beyond the floor's.
        print(f"\nthe app's start, median of {RUNS} runs (ms); first paint {app[0] * 1000:.0f} ms, the floor"
              f" with the app's rendering settings {same[0] * 1000:.0f} ms, over it"
              f" {(app[0] - same[0]) * 1000:+.0f} ms", file=sys.stderr)
        for name in app_shares[0]:
            values = [s[name] for s in app_shares if s[name] is not None]
            shown = f"{statistics.median(values):8.1f}" if values else "       -"
            print(f"  {name:<38}{shown}", file=sys.stderr)


if __name__ == "__main__":
    unittest.main()
