"""A start in the tray (`tarnly --tray`, what the autostart entry runs at each login):
memory 5 s after the start, and the first tray click -> first meaningful frame, each
beside its floor measured in the same run. Prints one table.

Each run prepares its HOME with one ordinary run (the page loaded, hidden to the tray,
released: its picture is kept on disk) and then starts the app with --tray. Memory:
proportional set size of the process and all its descendants 5 s after the start (goal
40 MiB); its floor is a bare GTK process with an XEmbed tray icon and a hidden window, no
web view (tests/shell/bare_tray.cpp). First tray click -> first meaningful frame: from the
click on the XEmbed tray icon until the window shows more than a handful of colours (goal
0.1 s on a warm machine), with the app's own share from its figures (show -> the kept
picture drawn; show -> the page interactive). The floor of the page's start is the bare
WebKitGTK window's start -> first paint of the same page (tests/shell/bare_webview.cpp).
The machine's load is printed with the figures; nothing here is an assertion about time
or size.
"""
import os
import sys
import time
import unittest

from tests.shell.bench_release import load, measure_bare_tray, measure_bare_view, median, read_figures
from tests.shell.bench_startup import colours, memory_kib
from tests.support.desktop import Desktop, stop, wait_for

RUNS = int(os.environ.get("TARNLY_BENCH_RUNS", "3"))
APP = os.environ.get("TARNLY_APP", "")
AFTER_START_S = 5
PSS_GOAL_MIB = 40
SHOW_GOAL_S = 0.1
WEB_PROCESSES = ("WebKitWebProces", "WebKitNetworkP")


def prepare(desktop):
    """One ordinary run that leaves the page's picture on disk."""
    picture = os.path.join(desktop.home, ".local", "state", "com.plover.tarnly", "page-picture")
    process = desktop.spawn([APP], env={"TARNLY_TEST_RELEASE_PAGE_AFTER_MS": "1000"})
    try:
        window = wait_for(desktop.app_windows, timeout=120, what="the main window")[0]
        wait_for(lambda: colours(desktop, window) > 16, timeout=120, interval=0.05, what="the first paint")
        time.sleep(3)  # the page settles
        desktop.run(["wmctrl", "-i", "-c", hex(window)])
        wait_for(lambda: os.path.exists(picture), timeout=120, what="the page's picture kept")
    finally:
        stop(process)


def measure_tray_start(desktop):
    figures_path = os.path.join(desktop.root, "tray-figures.txt")
    process = desktop.spawn([APP, "--tray"], env={"TARNLY_TEST_STARTUP_TIMINGS": figures_path})
    try:
        icon = wait_for(desktop.tray_icon, timeout=120, what="the tray icon")[0]
        time.sleep(AFTER_START_S)
        _rss, pss, processes = memory_kib(process.pid)
        at_rest_load = load()
        clicked = time.monotonic()
        desktop.run(["xdotool", "mousemove", "--window", str(icon), "8", "8", "click", "1"])
        window = wait_for(desktop.app_windows, timeout=120, interval=0.0, what="the window")[0]
        wait_for(lambda: desktop.viewable(window) and colours(desktop, window) > 16, timeout=120, interval=0.0,
                 what="the first meaningful frame")
        shown = time.monotonic() - clicked
        wait_for(lambda: read_figures(figures_path).get("at:cover_dropped"), timeout=60, what="the page interactive")
        figures = read_figures(figures_path)

        def first(name):
            values = figures.get(name, [])
            return values[0] if values else None
        asked = first("at:show_of_released_page")
        shares = {}
        if asked is not None:
            for label, name in (("show -> kept picture read", "at:kept_picture_taken"),
                                ("show -> picture drawn", "at:cover_drawn"),
                                ("show -> new view loading", "at:page_requested"),
                                ("show -> page interactive (picture dropped)", "at:cover_dropped")):
                if first(name) is not None:
                    shares[label] = first(name) - asked
        if first("picture_read") is not None:
            shares["reading the kept picture"] = first("picture_read")
        return {"pss": pss, "processes": processes, "shown": shown, "shares": shares, "load": at_rest_load}
    finally:
        stop(process)


class TrayStart(unittest.TestCase):
    def test_report(self):
        print("\nbefore:", load(), file=sys.stderr)
        runs = []
        for _ in range(RUNS):
            desktop = Desktop(tray="trayer")
            try:
                prepare(desktop)
                run = measure_tray_start(desktop)
                run["floor_pss"] = measure_bare_tray(desktop)
                run["floor_paint"] = measure_bare_view(desktop)
                runs.append(run)
            finally:
                desktop.close()
        print("after:", load(), file=sys.stderr)
        for number, run in enumerate(runs, 1):
            print(f"run {number}: {AFTER_START_S} s after --tray {run['pss'] / 1024:.1f} MiB in {run['processes']} "
                  f"processes, floor {run['floor_pss'] / 1024:.1f} MiB; first tray click -> first meaningful frame "
                  f"{run['shown']:.3f} s, bare web view start -> first paint {run['floor_paint']:.2f} s "
                  f"({run['load']} at rest)", file=sys.stderr)
        pss = median(r["pss"] for r in runs) / 1024
        floor_pss = median(r["floor_pss"] for r in runs) / 1024
        shown = median(r["shown"] for r in runs)
        floor_paint = median(r["floor_paint"] for r in runs)
        print(f"\nmedian of {RUNS} runs", file=sys.stderr)
        print(f"PSS {AFTER_START_S} s after --tray   {pss:8.1f} MiB; goal <= {PSS_GOAL_MIB} MiB "
              f"({'meets' if pss <= PSS_GOAL_MIB else 'misses'}); floor: bare GTK + tray icon {floor_pss:.1f} MiB, "
              f"over it {pss - floor_pss:+.1f} MiB", file=sys.stderr)
        print(f"first tray click -> first meaningful frame {shown:.3f} s; goal <= {SHOW_GOAL_S} s "
              f"({'meets' if shown <= SHOW_GOAL_S else 'misses'}); bare web view start -> first paint "
              f"{floor_paint:.2f} s", file=sys.stderr)
        shares = [r["shares"] for r in runs if r["shares"]]
        if shares:
            print("the app's share of the first show, median (ms):", file=sys.stderr)
            for name in shares[0]:
                print(f"  {name:<45}{median(s.get(name) for s in shares):8.1f}", file=sys.stderr)


if __name__ == "__main__":
    unittest.main()
