"""The app's life on a desktop: its window, close → hide, the tray, a second launch."""
import pathlib
import subprocess
import time
import unittest

from tests.support.desktop import APP, App, Desktop, wait_for

ROOT = pathlib.Path(__file__).resolve().parents[2]


def startup_wm_class(entry_lines):
    return next(line.split("=", 1)[1] for line in entry_lines if line.startswith("StartupWMClass="))


class Lifecycle(unittest.TestCase):
    def setUp(self):
        self.desktop = Desktop()
        self.addCleanup(self.desktop.close)

    def start(self, **kwargs):
        app = App(self.desktop, **kwargs)
        self.addCleanup(lambda: app.terminate() if app.process.poll() is None else None)
        return app, app.main_window()

    def close_window(self, window):
        # The window manager's close (as the title bar's close button does).
        self.desktop.run(["wmctrl", "-i", "-c", hex(window)])
        wait_for(lambda: not self.desktop.viewable(window), what="the window to hide")

    def assert_shown_and_focused(self, window):
        wait_for(lambda: self.desktop.viewable(window), what="the window to be visible")
        wait_for(lambda: self.desktop.active_window() == window, what="the window to have the focus")
        self.assertNotIn("_NET_WM_STATE_HIDDEN", self.desktop.prop(window, "_NET_WM_STATE"))

    def second_launch(self):
        started = time.monotonic()
        result = self.desktop.run([APP], timeout=120)
        return result.returncode, time.monotonic() - started

    def test_opens_centred_at_its_size_and_keeps_its_minimum(self):
        app, window = self.start()
        geometry = wait_for(lambda: (g := self.desktop.absolute_geometry(window)) and g["width"] == 760 and g,
                            what="the window at 760x690")
        self.assertEqual((geometry["width"], geometry["height"]), (760, 690))
        screen_width, screen_height = self.desktop.screen_size()
        # Centred up to the window manager's frame and the tray panel's strut.
        self.assertLessEqual(abs(geometry["x"] + 380 - screen_width / 2), 40)
        self.assertLessEqual(abs(geometry["y"] + 345 - screen_height / 2), 60)
        self.assertIn("minimum size: 660 by 640", self.desktop.prop(window, "WM_NORMAL_HINTS"))
        # Docks and task bars tie the window to the menu entry by its class.
        entry = (ROOT / "assets" / "com.plover.tarnly.desktop").read_text().splitlines()
        self.assertIn(f'"tarnly", "{startup_wm_class(entry)}"', self.desktop.prop(window, "WM_CLASS"))
        self.desktop.run(["xdotool", "windowsize", str(window), "300", "200"])
        # The window manager handles configure requests in order: once a move asked for
        # after the resize has landed, a (wrongly) accepted resize has landed too.
        x = self.desktop.absolute_geometry(window)["x"]
        self.desktop.run(["xdotool", "windowmove", str(window), str(x + 20), "y"])
        geometry = wait_for(lambda: (g := self.desktop.absolute_geometry(window))["x"] != x and g,
                            what="the move after the resize")
        self.assertGreaterEqual(geometry["width"], 660)
        self.assertGreaterEqual(geometry["height"], 640)
        self.assertEqual(app.terminate(), 0)

    def test_second_launch_brings_back_the_window_and_exits_0(self):
        app, window = self.start()
        wait_for(lambda: len(self.desktop.tray_icon()) == 1, what="the tray icon")
        for put_away in ("close", "minimise"):
            with self.subTest(put_away):
                if put_away == "close":
                    self.close_window(window)
                else:
                    self.desktop.run(["xdotool", "windowminimize", str(window)])
                    wait_for(lambda: not self.desktop.viewable(window), what="the window to minimise")
                self.assertEqual(app.process.poll(), None)
                code, seconds = self.second_launch()
                self.assertEqual(code, 0)
                self.assertLess(seconds, 30)
                self.assert_shown_and_focused(window)
                self.assertEqual(self.desktop.app_windows(), [window])
                self.assertEqual(len(self.desktop.tray_icon()), 1)
        self.assertEqual(app.terminate(), 0)

    def test_close_hides_and_tray_click_shows_the_same_page(self):
        app, window = self.start(automation=True)
        driver = app.webdriver()
        self.addCleanup(driver.close)
        driver.execute("window.__kept = 'still here'")
        self.close_window(window)
        self.assertIsNone(app.process.poll())
        icon = wait_for(self.desktop.tray_icon, what="the tray icon")[0]
        self.desktop.run(["xdotool", "mousemove", "--window", str(icon), "8", "8", "click", "1"])
        self.assert_shown_and_focused(window)
        self.assertEqual(driver.execute("return window.__kept"), "still here")
        self.assertEqual(app.terminate(), 0)


if __name__ == "__main__":
    unittest.main()


class StartInTray(unittest.TestCase):
    """`tarnly --tray` (the autostart entry's) shows only the icon where a tray shows it,
    and the window where none would: the app is never out of reach."""

    def test_the_window_is_shown_only_where_no_tray_shows_the_icon(self):
        for host in ("trayer", "sni", None):
            with self.subTest(tray=host):
                desktop = Desktop(tray=host)
                self.addCleanup(desktop.close)
                app = App(desktop, args=["--tray"])
                self.addCleanup(lambda: app.terminate() if app.process.poll() is None else None)
                if host is None:
                    app.main_window()
                    self.assertIn("no tray shows icons in this session", app.output())
                else:
                    # The icon comes after the window would have been presented.
                    wait_for(desktop.tray_icon if host == "trayer" else desktop.sni_item_names, what="the tray icon")
                    self.assertEqual(desktop.app_windows(), [])
                self.assertEqual(app.terminate(), 0)
                desktop.close()
