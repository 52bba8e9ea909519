"""Opacity that follows the pointer or the focus, on real X11 windows through the real app:
a window's _NET_WM_WINDOW_OPACITY turns opaque while the pointer is over it (its frame's
decorations included) or while it is active, shows its set opacity otherwise, and its
own opacity comes back when the app quits or is killed. A rule's mode reaches a new
window. Under openbox and icewm, with picom compositing."""
import os
import queue
import signal
import subprocess
import threading
import unittest

from tests.support.desktop import App, Desktop, wait_for
from tests.support.processes import alive, children_named

TEST_CLIENT = os.environ.get("TARNLY_X11_TEST_CLIENT", "")
WINDOW_MANAGERS = ("openbox", "icewm")
OWN = 0xC0C0C0C0  # the left window's own opacity, put back at the end
OPAQUE = 0xFFFFFFFF


def alpha(percent):
    """The property the app writes for a percentage (8-bit alpha, rounded half up)."""
    return ((percent * 255 + 50) // 100) * 0x01010101


class Spy:
    """The values a window's _NET_WM_WINDOW_OPACITY takes, as xprop -spy sees them change
    (None: the property is gone)."""

    def __init__(self, desktop, window):
        self.process = desktop.spawn(["xprop", "-spy", "-id", str(window), "_NET_WM_WINDOW_OPACITY"],
                                     stdout=subprocess.PIPE, text=True)
        self.values = queue.Queue()
        self.last = "unread"
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            _, equals, value = line.partition("=")
            self.values.put(int(value.strip()) if equals else None)

    def reaches(self, expected, what):
        """Waits for the change to `expected` (or sees it is the value already)."""
        while self.last != expected:
            try:
                self.last = self.values.get(timeout=60)
            except queue.Empty:
                raise AssertionError(f"{what}: still {self.last!r}, expected {expected!r}") from None
        return True


class OpacityFollows(unittest.TestCase):
    def start(self, window_manager):
        desktop = Desktop(window_manager=window_manager, compositor=True)
        self.addCleanup(desktop.close)
        windows = dict(zip(("follow-left", "follow-right"), self.client(desktop, [
            "--window", "--title", "follow-left", "--geometry", "40,200,300,300", "--opacity", f"{OWN:X}",
            "--window", "--title", "follow-right", "--geometry", "600,200,300,300"])))
        for name, window in windows.items():
            wait_for(lambda w=window: desktop.viewable(w), what=f"{name} shown")
        app = App(desktop, automation=True)
        self.addCleanup(lambda: app.terminate() if app.process.poll() is None else None)
        app.main_window()
        driver = app.webdriver()
        self.addCleanup(driver.close)
        ids = {w["title"]: w["id"] for w in driver.invoke("list_windows")["ok"]}
        return desktop, app, driver, windows, ids

    def client(self, desktop, arguments):
        """Starts a test client; answers its windows' ids, which it prints before "ready"."""
        process = desktop.spawn([TEST_CLIENT, *arguments], stdout=subprocess.PIPE, stdin=subprocess.PIPE, text=True)
        self.addCleanup(process.kill)
        ids = []
        while (line := process.stdout.readline().strip()) != "ready":
            self.assertTrue(line, "the test client ended before its windows were ready")
            ids.append(int(line, 16))
        return ids

    def ok(self, driver, command, args):
        self.assertEqual(driver.invoke(command, args), {"ok": None}, command)

    def point_at(self, desktop, window, above_client=0):
        """Moves the pointer to the window's centre, or `above_client` pixels above its client area."""
        box = desktop.absolute_geometry(window)
        x = box["x"] + box["width"] // 2
        y = box["y"] - above_client if above_client else box["y"] + box["height"] // 2
        desktop.run(["xdotool", "mousemove", "--sync", str(x), str(y)])

    def test_the_modes_follow_the_pointer_and_the_focus_until_the_app_quits(self):
        for window_manager in WINDOW_MANAGERS:
            with self.subTest(window_manager=window_manager):
                desktop, app, driver, windows, ids = self.start(window_manager)
                left, right = windows["follow-left"], windows["follow-right"]
                self.point_at(desktop, right)
                left_spy, right_spy = Spy(desktop, left), Spy(desktop, right)
                left_spy.reaches(OWN, "the left window's own opacity")
                right_spy.reaches(None, "the right window without one")

                self.ok(driver, "set_window_opacity", {"id": ids["follow-left"], "opacity": 40})
                self.ok(driver, "set_window_opacity_mode", {"id": ids["follow-left"], "mode": "pointer"})
                left_spy.reaches(alpha(40), "set, with the pointer elsewhere")
                for step, window, above, expected in (
                        ("over the window", left, 0, OPAQUE),
                        ("over the other one", right, 0, alpha(40)),
                        ("over its frame's title bar", left, 8, OPAQUE),
                        ("into the window from its frame", left, 0, OPAQUE),
                        ("away again", right, 0, alpha(40))):
                    self.point_at(desktop, window, above)
                    left_spy.reaches(expected, step)

                self.ok(driver, "set_window_opacity", {"id": ids["follow-right"], "opacity": 60})
                self.ok(driver, "set_window_opacity_mode", {"id": ids["follow-right"], "mode": "active"})
                for step, window, expected in (("the left one active", left, alpha(60)),
                                               ("the right one active", right, OPAQUE),
                                               ("the left one again", left, alpha(60))):
                    desktop.run(["xdotool", "windowactivate", "--sync", str(window)])
                    right_spy.reaches(expected, step)
                modes = driver.invoke("list_opacity_modes")["ok"]
                self.assertEqual((modes[ids["follow-left"]], modes[ids["follow-right"]]), ("pointer", "active"))

                # Back to fixed: the set opacity shows whatever the focus.
                desktop.run(["xdotool", "windowactivate", "--sync", str(right)])
                right_spy.reaches(OPAQUE, "active before going back to fixed")
                self.ok(driver, "set_window_opacity_mode", {"id": ids["follow-right"], "mode": "fixed"})
                right_spy.reaches(alpha(60), "fixed again")
                self.ok(driver, "set_window_opacity_mode", {"id": ids["follow-right"], "mode": "active"})

                # Quitting while the modes show the windows opaque puts their own back.
                self.point_at(desktop, left)
                left_spy.reaches(OPAQUE, "over the window at quit")
                right_spy.reaches(OPAQUE, "active at quit")
                self.assertEqual(app.terminate(signal.SIGTERM, 90), 0)
                left_spy.reaches(OWN, "its own opacity after quitting")
                right_spy.reaches(None, "no opacity after quitting")

    def test_the_guardian_puts_the_own_opacity_back_after_a_kill(self):
        desktop, app, driver, windows, ids = self.start("openbox")
        guardian = wait_for(lambda: children_named(app.process.pid, "tarnly-guardian"), what="the guardian")[0]
        self.addCleanup(lambda: os.kill(guardian, signal.SIGKILL) if alive(guardian) else None)
        left = windows["follow-left"]
        spy = Spy(desktop, left)
        self.ok(driver, "set_window_opacity", {"id": ids["follow-left"], "opacity": 30})
        self.ok(driver, "set_window_opacity_mode", {"id": ids["follow-left"], "mode": "active"})
        desktop.run(["xdotool", "windowactivate", "--sync", str(left)])
        spy.reaches(OPAQUE, "active before the kill")
        app.process.kill()
        app.wait(30)
        wait_for(lambda: not alive(guardian), what="the guardian to restore and end")
        spy.reaches(OWN, "its own opacity after the kill")

    def test_a_rule_with_a_mode_reaches_a_new_window(self):
        desktop, app, driver, windows, ids = self.start("openbox")
        program = next(w["program_path"] for w in driver.invoke("list_windows")["ok"] if w["title"] == "follow-left")
        self.ok(driver, "set_program_rule", {"programPath": program, "opacity": 50, "topmost": None,
                                             "clickThrough": None, "opacityMode": "active"})
        rules = driver.invoke("list_program_rules")["ok"]
        self.assertEqual([(r["opacity"], r["opacityMode"]) for r in rules], [(50, "active")])
        window = self.client(desktop, ["--window", "--title", "follow-new", "--geometry", "300,600,200,200"])[0]
        spy = Spy(desktop, window)
        desktop.run(["xdotool", "windowactivate", "--sync", str(windows["follow-left"])])
        spy.reaches(alpha(50), "the rule's opacity while another window is active")
        desktop.run(["xdotool", "windowactivate", "--sync", str(window)])
        spy.reaches(OPAQUE, "opaque once active")

    def test_bad_modes_are_refused_and_change_nothing(self):
        desktop, app, driver, windows, ids = self.start("openbox")
        cases = (
            ({"id": ids["follow-left"], "mode": "hover"}, "mode"),
            ({"id": ids["follow-left"], "mode": 1}, "mode"),
            ({"id": "not-an-id", "mode": "pointer"}, "窗口标识无效"),
        )
        for args, expected in cases:
            with self.subTest(args=args):
                answer = driver.invoke("set_window_opacity_mode", args)
                self.assertIn(expected, answer.get("error", ""))
        self.assertEqual(driver.invoke("list_opacity_modes")["ok"][ids["follow-left"]], "fixed")
        self.assertIn("=", desktop.prop(windows["follow-left"], "_NET_WM_WINDOW_OPACITY"))


if __name__ == "__main__":
    unittest.main()
