"""The page is ended while the window waits hidden in the tray, hotkeys keep working
without it, and a tray click brings it back with its state: selection, theme,
language, the hidden list, and Restore for a window it changed before."""
import os
import signal
import subprocess
import tempfile
import unittest

from tests.e2e.session import Session
from tests.hotkeys.e2e.shortcuts_desktop import ShortcutsPage, press
from tests.support.desktop import APP, wait_for
from tests.support.processes import command_name, descendants

# Short for the test; the app's own time is a minute.
RELEASE_AFTER_MS = 3000
WEB_PROCESSES = ("WebKitWebProces", "WebKitNetworkP")  # /proc/*/comm keeps 15 characters


def window_pixels(desktop, window):
    """A sample of the window's pixels as (red, green, blue), from an XWD dump (32 bits a pixel)."""
    dump = subprocess.run(["xwd", "-silent", "-id", str(window)], env=desktop.env, capture_output=True,
                          timeout=30).stdout
    width, height = int.from_bytes(dump[16:20], "big"), int.from_bytes(dump[20:24], "big")
    pixels = dump[-width * height * 4:]
    return [(pixels[i + 2], pixels[i + 1], pixels[i]) for i in range(0, len(pixels) - 3, 4 * 37)]


def brightness(pixel):
    red, green, blue = pixel
    return (red * 299 + green * 587 + blue * 114) // 1000


class PageReleasedWhileHidden(Session):
    # Two windows of one program (xlogo) for the program hotkey, and another program's
    # window (xclock) the page makes translucent.
    targets = {
        "release-north": ["-geometry", "120x120+20+120"],
        "release-south": ["-geometry", "120x120+20+300"],
    }

    def setUp(self):
        # The app's figures say when it has given its memory back after the release.
        figures = tempfile.NamedTemporaryFile(prefix="tarnly-figures-", suffix=".txt", delete=False)
        figures.close()
        self.figures = figures.name
        self.addCleanup(os.unlink, self.figures)
        self.app_env = {"TARNLY_TEST_RELEASE_PAGE_AFTER_MS": str(RELEASE_AFTER_MS),
                        "TARNLY_TEST_STARTUP_TIMINGS": self.figures}
        super().setUp()

    def trimmed_kib(self):
        """How much of its mappings the app dropped after the release (None before it did)."""
        with open(self.figures) as f:
            for line in f:
                name, _, value = line.rpartition(" ")
                if name == "trim:dropped_mapping_kib":
                    return float(value)
        return None

    def web_processes(self):
        return [p for p in descendants(self.app.process.pid) if command_name(p).startswith(WEB_PROCESSES)]

    def test_hidden_page_ends_hotkeys_still_work_and_the_tray_brings_it_back(self):
        clock = self.desktop.spawn(["xclock", "-title", "release-tint", "-geometry", "120x120+20+480"])
        self.addCleanup(lambda: clock.poll() is None and clock.send_signal(signal.SIGTERM))
        tint = wait_for(lambda: self.desktop.windows("release-tint"), what="the xclock window")[0]
        north, south = self.windows["release-north"], self.windows["release-south"]

        self.choose_language("English", "en")
        self.click(".theme-button")
        wait_for(lambda: self.js("return document.documentElement.classList.contains('dark')"), what="dark")

        # A program hotkey for xlogo, recorded and saved in the page.
        shortcuts = ShortcutsPage(self.driver)
        shortcuts.open()
        shortcuts.choose_window("release-north")
        status = shortcuts.bind("release-north", "program", "Ctrl+Alt+J", "Ctrl+Alt+K")
        self.assertEqual(shortcuts.status_tone(), "status-success", status)

        # xclock made translucent from the control view; it stays the selected window.
        self.tab(1)
        self.click(".target-card .refresh-button")  # xclock came after the start-up listing
        self.choose_window("release-tint")
        self.click(".preset-row .preset", "55%")
        self.press(".action-row .apply-button")
        self.wait_status("Opacity set to 55%", "success")
        wait_for(lambda: self.desktop.prop(tint, "_NET_WM_WINDOW_OPACITY").count("=") == 1, what="the opacity set")
        self.assertTrue(self.web_processes(), "the page runs in web processes of the app")

        # Closed to the tray: after the release time the web and network processes end.
        self.driver.close()
        self.desktop.run(["wmctrl", "-i", "-c", hex(self.main)])
        wait_for(lambda: not self.desktop.viewable(self.main), what="the window hidden")
        wait_for(lambda: not self.web_processes(), timeout=120, what="the web view's processes to end")
        self.assertIsNone(self.app.process.poll(), "the app keeps running in the tray")
        # Everything below runs on library pages the app dropped while idle.
        self.assertGreater(wait_for(self.trimmed_kib, timeout=120, what="the memory given back"), 0)

        # No page: the host runs the binding itself.
        press(self.desktop, "Ctrl+Alt+J")
        wait_for(lambda: not ({north, south} & self.desktop.client_list()), what="the program's windows withdrawn")
        self.assertIn(tint, self.desktop.client_list(), "another program's window stays")

        # The tray click loads the page again, with what it had. From its first frame the
        # window shows the page as it was left (dark), not an empty window while it loads.
        self.desktop.run(["xdotool", "mousemove", "--window", str(self.tray_icon()), "8", "8", "click", "1"])
        wait_for(lambda: self.desktop.viewable(self.main), interval=0.01, what="the window shown again")
        first = window_pixels(self.desktop, self.main)
        self.assertGreater(len(set(first)), 16, "the window shows the page at once, not an empty window")
        self.assertLess(sum(brightness(p) for p in first) / len(first), 96, "and in the dark theme it was left in")
        self.driver = self.app.webdriver()
        self.addCleanup(self.driver.close)
        self.assertTrue(self.web_processes())
        wait_for(lambda: self.text(".window-meta .meta-title") == "release-tint", what="the selection kept")
        self.assertEqual(self.js("return document.documentElement.lang"), "en")
        self.assertTrue(self.js("return document.documentElement.classList.contains('dark')"), "the theme kept")
        wait_for(lambda: self.enabled(".action-row .restore-button"), what="Restore enabled for the changed window")
        self.tab(3)
        wait_for(lambda: sorted(self.texts(".hidden-window-row .hidden-window-title")) ==
                 ["release-north", "release-south"], what="the hidden list from the host")

        # Restore works on the window changed before the page went.
        self.tab(1)
        self.press(".action-row .restore-button")
        self.wait_status("Window restored to its original state", "success")
        wait_for(lambda: "=" not in self.desktop.prop(tint, "_NET_WM_WINDOW_OPACITY"), what="the opacity removed")

        # And the program hotkey still shows the windows.
        press(self.desktop, "Ctrl+Alt+K")
        wait_for(lambda: {north, south} <= self.desktop.client_list(), what="the program's windows back")

    def test_a_second_launch_brings_the_released_page_back(self):
        self.choose_language("English", "en")
        self.driver.close()
        self.desktop.run(["wmctrl", "-i", "-c", hex(self.main)])
        wait_for(lambda: not self.web_processes(), timeout=120, what="the web view's processes to end")
        launched = self.desktop.run([APP], timeout=120)
        self.assertEqual(launched.returncode, 0, "the second launch hands over and ends")
        wait_for(lambda: self.desktop.viewable(self.main), what="the window shown again")
        self.driver = self.app.webdriver()
        self.addCleanup(self.driver.close)
        self.assertTrue(self.web_processes(), "the page runs again")
        wait_for(lambda: self.js("return document.documentElement.lang") == "en", what="the language kept")


if __name__ == "__main__":
    unittest.main()
