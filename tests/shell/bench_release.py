"""Memory while the app waits hidden in the tray, and how fast a tray click brings the
page back, each beside its floor measured in the same run. Prints one table.

The app starts with its own release time (the page is ended a minute after the window
is hidden). Memory: proportional set size of the process and all its descendants, read
from /proc with the page loaded and 70 s after the window was hidden (goal 60 MiB);
its floor is a bare GTK process with an XEmbed tray icon and a hidden window, no web
view (tests/shell/bare_tray.cpp). Tray click -> first meaningful frame: from the click on
the XEmbed tray icon until the window shows more than a handful of colours (goal 0.1 s on
a warm machine): the window shows the picture of the page taken before the release until
the new page has drawn, and the app's figures say when that was (interactive page). The
floor is the bare WebKitGTK window's start -> first paint of the same page with the app's
rendering settings (tests/shell/bare_webview.cpp --no-compositing).
The app's own figures (TARNLY_TEST_STARTUP_TIMINGS) say where the show goes and what
each step of the trim after the release gave back. The machine's load is printed with
the figures; nothing here is an assertion about time or size.
"""
import os
import statistics
import sys
import time
import unittest

from tests.shell.bench_startup import colours, memory_kib, timing_lines
from tests.support.desktop import Desktop, stop, wait_for

RUNS = int(os.environ.get("TARNLY_BENCH_RUNS", "3"))
APP = os.environ.get("TARNLY_APP", "")
BARE_VIEW = os.environ.get("TARNLY_BARE_WEBVIEW", "")
BARE_TRAY = os.environ.get("TARNLY_BARE_TRAY", "")
PAGE = os.environ.get("TARNLY_PAGE_DIR", "")
HIDDEN_FOR_S = 70
FLOOR_IDLE_S = 10
PSS_GOAL_MIB = 60
SHOW_GOAL_S = 0.1


def load():
    return "load average " + ", ".join(f"{value:.2f}" for value in os.getloadavg()) + f" on {os.cpu_count()} CPUs"


def read_figures(path):
    """The app's figures: name -> every value written, in order (a page load writes its
    marks each time)."""
    figures = {}
    for name, value in timing_lines(path):
        figures.setdefault(name, []).append(value)
    return figures


def show_shares(figures):
    """Where the show of the released page goes, in ms, from the app's figures."""
    def last(name):
        values = figures.get(name, [])
        return values[-1] if values else None
    asked, requested = last("at:show_of_released_page"), last("at:page_requested")
    origin, rendered = last("page:time_origin"), last("page:first_rendered")
    if None in (asked, requested, origin, rendered) or len(figures.get("page:time_origin", [])) < 2:
        return {}
    shares = {
        "host: show -> new view loading": requested - asked,
        "web process start -> page navigation": origin - requested,
        "page: navigation -> first frame": rendered,
        "  of which document received": last("page:document_received"),
        "  of which script parsed and run": last("page:script_started") - last("page:document_received"),
        "  of which start texts": last("page:language_loaded") - last("page:script_started"),
        "  of which mount": last("page:mounted") - last("page:language_loaded"),
    }
    # The picture of the page as it was left, shown until the new page has drawn.
    drawn, dropped = last("at:cover_drawn"), last("at:cover_dropped")
    if drawn is not None:
        shares["host: show -> the page's picture drawn"] = drawn - asked
    if dropped is not None:
        shares["host: show -> interactive page (picture dropped)"] = dropped - asked
    return shares


def trim_figures(figures):
    """The UI process's PSS (MiB) around each step of the trim after the release."""
    def first(name):
        values = figures.get(name, [])
        return values[0] if values else None
    names = ("before", "after_heap", "after_drop")
    sizes = [first(f"trim:pss_kib_{name}") for name in names]
    if None in sizes:
        return None
    return {"before": sizes[0] / 1024, "heap": (sizes[0] - sizes[1]) / 1024, "drop": (sizes[1] - sizes[2]) / 1024,
            "after": sizes[2] / 1024, "ms": first("trim:heap_ms") + first("trim:drop_ms")}


def measure_app(desktop):
    figures_path = os.path.join(desktop.root, "figures.txt")
    process = desktop.spawn([APP], env={"TARNLY_TEST_STARTUP_TIMINGS": figures_path})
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
        hidden_load = load()
        clicked = time.monotonic()
        desktop.run(["xdotool", "mousemove", "--window", str(icon), "8", "8", "click", "1"])
        wait_for(lambda: desktop.viewable(window) and colours(desktop, window) > 16, timeout=120, interval=0.0,
                 what="the page painted again")
        shown = time.monotonic() - clicked
        # The page's marks of the new load are read once it has drawn.
        wait_for(lambda: len(read_figures(figures_path).get("page:first_rendered", [])) >= 2, timeout=30,
                 what="the page's marks of the second load")
        figures = read_figures(figures_path)
        return {"loaded": loaded, "hidden": hidden, "shown": shown, "processes_loaded": processes_loaded,
                "processes_hidden": processes_hidden, "shares": show_shares(figures), "trim": trim_figures(figures),
                "load": hidden_load}
    finally:
        stop(process)


def measure_bare_view(desktop):
    """Start -> first paint of the bare web view with the app's rendering settings."""
    started = time.monotonic()
    process = desktop.spawn([BARE_VIEW, PAGE, "--no-compositing"])
    try:
        window = wait_for(lambda: desktop.windows("bare-webview"), timeout=120, interval=0.02, what="the window")[0]
        wait_for(lambda: colours(desktop, window) > 16, timeout=120, interval=0.0, what="the first paint")
        return time.monotonic() - started
    finally:
        stop(process)


def measure_bare_tray(desktop):
    """PSS of a GTK process with a tray icon and a hidden window, once idle."""
    process = desktop.spawn([BARE_TRAY])
    try:
        wait_for(lambda: desktop.run(["xdotool", "search", "--classname", "^bare-tray$"]).stdout.strip(),
                 timeout=120, what="the floor's tray icon")
        time.sleep(FLOOR_IDLE_S)
        return memory_kib(process.pid)[1]
    finally:
        stop(process)


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


class Release(unittest.TestCase):
    def test_report(self):
        print("\nbefore:", load(), file=sys.stderr)
        runs = []
        for _ in range(RUNS):
            desktop = Desktop(tray="trayer")
            try:
                run = measure_app(desktop)
                run["floor_paint"] = measure_bare_view(desktop)
                run["floor_pss"] = measure_bare_tray(desktop)
                runs.append(run)
            finally:
                desktop.close()
        print("after:", load(), file=sys.stderr)
        for number, run in enumerate(runs, 1):
            print(f"run {number}: hidden {run['hidden'] / 1024:.1f} MiB, floor {run['floor_pss'] / 1024:.1f} MiB; "
                  f"tray click -> first meaningful frame {run['shown']:.2f} s, floor {run['floor_paint']:.2f} s "
                  f"({run['load']} when hidden)", file=sys.stderr)
        loaded = median(r["loaded"] for r in runs) / 1024
        hidden = median(r["hidden"] for r in runs) / 1024
        floor_pss = median(r["floor_pss"] for r in runs) / 1024
        shown = median(r["shown"] for r in runs)
        floor_paint = median(r["floor_paint"] for r in runs)
        print(f"\nmedian of {RUNS} runs", file=sys.stderr)
        print(f"PSS, page loaded                  {loaded:8.1f} MiB  ({runs[0]['processes_loaded']} processes)",
              file=sys.stderr)
        print(f"PSS, {HIDDEN_FOR_S} s after hiding            {hidden:8.1f} MiB  ({runs[0]['processes_hidden']} "
              f"processes); goal <= {PSS_GOAL_MIB} MiB ({'meets' if hidden <= PSS_GOAL_MIB else 'misses'})",
              file=sys.stderr)
        print(f"  floor: bare GTK + tray icon     {floor_pss:8.1f} MiB  (no web view); over it {hidden - floor_pss:+.1f} MiB",
              file=sys.stderr)
        print(f"tray click -> first meaningful frame {shown:6.2f} s    goal <= {SHOW_GOAL_S} s on a warm machine "
              f"({'meets' if shown <= SHOW_GOAL_S else 'misses'})", file=sys.stderr)
        print(f"  floor: bare web view start -> first paint {floor_paint:.2f} s (app's rendering settings); "
              f"ratio {shown / floor_paint:.2f}", file=sys.stderr)
        trims = [r["trim"] for r in runs if r["trim"]]
        if trims:
            print("\nthe UI process after the release, median (MiB): "
                  f"{median(t['before'] for t in trims):.1f} before the trim; "
                  f"heap returned -{median(t['heap'] for t in trims):.1f}; "
                  f"idle library pages dropped -{median(t['drop'] for t in trims):.1f}; "
                  f"{median(t['after'] for t in trims):.1f} after "
                  f"(the trim took {median(t['ms'] for t in trims):.0f} ms)", file=sys.stderr)
        shares = [r["shares"] for r in runs if r["shares"]]
        if shares:
            print("where the show goes, median (ms):", file=sys.stderr)
            for name in shares[0]:
                print(f"  {name:<40}{median(s[name] for s in shares):8.0f}", file=sys.stderr)


if __name__ == "__main__":
    unittest.main()
