"""`tarnly --tray` (what the autostart entry and `tarnly --start` run) makes no web view:
the command line and the hotkeys the page registered in the last run work from the
start without one, and the first tray click shows the page's last picture (kept on disk
by the last run) at once, in the theme it was left in, until the page has drawn."""
import json
import os
import stat
import unittest

from tests.e2e.session import Session
from tests.e2e.test_page_release import WEB_PROCESSES, brightness, window_pixels
from tests.hotkeys.e2e.shortcuts_desktop import ShortcutsPage, press
from tests.support.desktop import APP, App, wait_for
from tests.support.processes import command_name, descendants

NAME = "com.plover.tarnly"
# Short for the test: the page is released, and its picture kept, soon after the hide.
RELEASE_AFTER_MS = 2000


class TrayStart(Session):
    targets = {
        "tray-north": ["-geometry", "120x120+20+120"],
        "tray-south": ["-geometry", "120x120+20+300"],
    }
    app_env = {"TARNLY_TEST_RELEASE_PAGE_AFTER_MS": str(RELEASE_AFTER_MS)}

    def state_file(self, name):
        return os.path.join(self.desktop.home, ".local", "state", NAME, name)

    def web_processes(self):
        return [p for p in descendants(self.app.process.pid) if command_name(p).startswith(WEB_PROCESSES)]

    def test_no_web_view_until_the_first_show_and_everything_else_works_before_it(self):
        north, south = self.windows["tray-north"], self.windows["tray-south"]
        # The last run: language, dark theme and a program hotkey, set in the page.
        self.choose_language("English", "en")
        self.click(".theme-button")
        wait_for(lambda: self.js("return document.documentElement.classList.contains('dark')"), what="dark")
        shortcuts = ShortcutsPage(self.driver)
        shortcuts.open()
        status = shortcuts.bind("tray-north", "program", "Ctrl+Alt+J", "Ctrl+Alt+K")
        self.assertEqual(shortcuts.status_tone(), "status-success", status)
        # Closed to the tray: the page is released and its picture kept on disk.
        self.driver.close()
        self.desktop.run(["wmctrl", "-i", "-c", hex(self.main)])
        wait_for(lambda: not self.web_processes(), timeout=120, what="the page released")
        picture = wait_for(lambda: os.path.exists(self.state_file("page-picture")) and self.state_file("page-picture"),
                           what="the page's picture kept")
        for name in ("page-picture", "hotkeys.json"):
            self.assertEqual(stat.S_IMODE(os.stat(self.state_file(name)).st_mode), 0o600, name)
        with open(picture, "rb") as f:
            look = json.loads(f.readline())
        self.assertEqual((look["language"], look["theme"]), ("en", "dark"))
        self.assertEqual(self.app.terminate(), 0)

        # A start in the tray: the icon, and no web process.
        self.app = App(self.desktop, automation=True, args=["--tray"])
        icon = self.tray_icon()
        # The command line answers at once...
        listed = self.desktop.run([APP, "list", "--json"], timeout=180)
        self.assertEqual(listed.returncode, 0, listed.stderr)
        self.assertIn("tray-north", [w["title"] for w in json.loads(listed.stdout)])
        # ...and so does the page's hotkey, registered by the host from the last run.
        press(self.desktop, "Ctrl+Alt+J")
        wait_for(lambda: not ({north, south} & self.desktop.client_list()), what="the program's windows withdrawn")
        self.assertEqual(self.web_processes(), [], "no web view before the window is first shown")
        self.assertEqual(self.desktop.app_windows(), [], "and no window shown")

        # The first tray click shows the page's picture at once, dark as it was left.
        self.desktop.run(["xdotool", "mousemove", "--window", str(icon), "8", "8", "click", "1"])
        main = wait_for(self.desktop.app_windows, what="the window shown")[0]
        wait_for(lambda: self.desktop.viewable(main), interval=0.01, what="the window mapped")
        first = window_pixels(self.desktop, main)
        self.assertGreater(len(set(first)), 16, "the window shows the page at once, not an empty window")
        self.assertLess(sum(brightness(p) for p in first) / len(first), 96, "in the dark theme it was left in")
        # The page itself takes over, with its state from the last run.
        wait_for(self.web_processes, what="the web view made on the first show")
        self.driver = self.app.webdriver()
        self.addCleanup(self.driver.close)
        wait_for(lambda: self.js("return document.documentElement.lang") == "en", what="the language kept")
        self.assertTrue(self.js("return document.documentElement.classList.contains('dark')"), "the theme kept")
        wait_for(lambda: self.js("return performance.getEntriesByName('tarnly:first-rendered').length > 0"),
                 what="the page drawn")
        painted = window_pixels(self.desktop, main)
        self.assertGreater(len(set(painted)), 16, "the page painted")
        press(self.desktop, "Ctrl+Alt+K")
        wait_for(lambda: {north, south} <= self.desktop.client_list(), what="the program's windows back")

    def test_a_picture_of_another_version_is_not_shown(self):
        self.choose_language("English", "en")
        self.driver.close()
        self.desktop.run(["wmctrl", "-i", "-c", hex(self.main)])
        picture = wait_for(lambda: os.path.exists(self.state_file("page-picture")) and self.state_file("page-picture"),
                           what="the page's picture kept")
        self.assertEqual(self.app.terminate(), 0)
        with open(picture, "rb") as f:
            header, rest = f.readline(), f.read()
        look = json.loads(header)
        look["version"] = "0.0.1"
        with open(picture, "wb") as f:
            f.write(json.dumps(look).encode() + b"\n" + rest)

        self.app = App(self.desktop, automation=True, args=["--tray"])
        icon = self.tray_icon()
        self.desktop.run(["xdotool", "mousemove", "--window", str(icon), "8", "8", "click", "1"])
        main = wait_for(self.desktop.app_windows, what="the window shown")[0]
        wait_for(lambda: self.desktop.viewable(main), what="the window mapped")
        wait_for(lambda: not os.path.exists(picture), what="the other version's picture dropped")
        self.driver = self.app.webdriver()
        self.addCleanup(self.driver.close)
        wait_for(lambda: self.js("return document.documentElement.lang") == "en", what="the page loaded")


if __name__ == "__main__":
    unittest.main()
