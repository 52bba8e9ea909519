"""The tray menu's way back to windows, on a StatusNotifierItem desktop with real X11
windows of another program: a line per hidden window (title and program, the newest
first, at most 15, then "…and N more", which opens the page's Hidden windows view), and
"Put every window back", which undoes every change as quitting does while the app runs on."""
import os
import re
import subprocess
import unittest

from tests.shell.test_tray import ITEM_PATH, MENU, menu_labels
from tests.support.desktop import App, Desktop, wait_for

TEST_CLIENT = os.environ.get("TARNLY_X11_TEST_CLIENT", "")
PROGRAM = os.path.basename(TEST_CLIENT)
PUT_BACK = "Put every window back"


def line(title):
    """A hidden window's line as dbusmenu carries it: an underscore doubled, so the host
    shows it as one instead of taking it for an access key."""
    return f"{title} — {PROGRAM}".replace("_", "__")


def items(layout):
    """(id, label) of the menu's labelled items, in order (separators carry no label)."""
    return [(int(i), label) for i, label in re.findall(r"<\((\d+), \{[^{}]*?'label': <'([^']*)'>", layout)]


class TrayWindows(unittest.TestCase):
    def start(self, client_args):
        self.desktop = desktop = Desktop(tray="sni")
        self.addCleanup(desktop.close)
        # The client ends when its input closes: kept open while the test runs.
        client = desktop.spawn([TEST_CLIENT, *client_args], stdout=subprocess.PIPE, stdin=subprocess.PIPE, text=True)
        self.client = client
        self.client_windows = []
        while (out := client.stdout.readline().strip()) != "ready":
            self.client_windows.append(int(out, 16))
        wait_for(lambda: all(desktop.viewable(w) for w in self.client_windows), what="the client's windows")
        self.app = App(desktop, automation=True)
        self.addCleanup(lambda: self.app.terminate() if self.app.process.poll() is None else None)
        self.window = self.app.main_window()
        self.driver = self.app.webdriver()
        self.addCleanup(self.driver.close)
        self.item = wait_for(desktop.sni_item_names, what="the app's item")[0]
        self.menu = re.search(r"objectpath '([^']+)'",
                              desktop.dbus_property(self.item, ITEM_PATH, "org.kde.StatusNotifierItem",
                                                    "Menu")).group(1)
        # The page's own English labels at start come first, or they would undo a case.
        wait_for(lambda: self.labels() == ["Show main window", "Quit"], what="the page's labels")
        return {w["title"]: w["id"] for w in self.driver.invoke("list_windows")["ok"]}

    def layout(self):
        return self.desktop.dbus_call(self.item, self.menu, f"{MENU}.GetLayout", 0, -1, "[]")

    def labels(self):
        return menu_labels(self.layout())

    def choose(self, label):
        chosen = [i for i, text in items(self.layout()) if text == label]
        self.assertEqual(len(chosen), 1, f"one line {label!r} in {self.labels()}")
        self.desktop.dbus_call(self.item, self.menu, f"{MENU}.Event", chosen[0], "clicked", "<0>", 0)

    def wait_menu(self, expected):
        try:
            wait_for(lambda: self.labels() == expected, what=f"the menu {expected}")
        except AssertionError:
            raise AssertionError(f"the menu {self.labels()}, not {expected}") from None

    def ok(self, command, args):
        self.assertEqual(self.driver.invoke(command, args), {"ok": None}, command)

    def test_hidden_windows_newest_first_each_shown_by_its_line_and_everything_put_back(self):
        ids = self.start(["--window", "--title", "tw-first", "--geometry", "10,10,200,150",
                          "--window", "--title", "tw-second", "--geometry", "300,10,200,150"])
        first, second = self.client_windows
        self.ok("hide_window", {"id": ids["tw-first"]})
        self.ok("hide_window", {"id": ids["tw-second"]})
        expected = ["Show main window", line("tw-second"), line("tw-first"), PUT_BACK, "Quit"]
        self.wait_menu(expected)
        self.assertFalse(self.desktop.viewable(first))

        # The older one's line shows it; the other stays listed.
        self.choose(line("tw-first"))
        wait_for(lambda: self.desktop.viewable(first), what="the chosen window shown")
        expected = ["Show main window", line("tw-second"), PUT_BACK, "Quit"]
        self.wait_menu(expected)
        self.assertEqual([w["title"] for w in self.driver.invoke("list_hidden_windows")["ok"]], ["tw-second"])

        # Put back: hidden and pinned windows as they were; the app runs on.
        self.ok("set_window_topmost", {"id": ids["tw-first"], "topmost": True})
        wait_for(lambda: "_NET_WM_STATE_ABOVE" in self.desktop.prop(first, "_NET_WM_STATE"), what="the window pinned")
        self.choose(PUT_BACK)
        wait_for(lambda: self.labels() == ["Show main window", "Quit"], what="the lines to go")
        wait_for(lambda: self.desktop.viewable(second), what="the hidden window shown")
        windows = {w["title"]: w for w in self.driver.invoke("list_windows")["ok"]}
        self.assertFalse(windows["tw-first"]["is_topmost"])
        self.assertNotIn("_NET_WM_STATE_ABOVE", self.desktop.prop(first, "_NET_WM_STATE"))
        self.assertIsNone(self.app.process.poll(), "the app keeps running")
        # And it goes on taking changes, undone at quit as ever.
        self.ok("hide_window", {"id": ids["tw-second"]})
        wait_for(lambda: self.labels() == ["Show main window", line("tw-second"), PUT_BACK, "Quit"],
                 what="the line of the window hidden again")
        self.assertEqual(self.app.terminate(), 0)
        self.assertTrue(self.desktop.viewable(second))

    def test_at_most_fifteen_lines_and_the_rest_open_the_hidden_windows_view(self):
        self.start(["--window", "--title", "tw-many", "--geometry", "10,10,120,80", "--count", "17"])
        program = self.driver.invoke("list_windows")["ok"]
        path = next(w["program_path"] for w in program if w["title"].startswith("tw-many"))
        self.assertEqual(self.driver.invoke("hide_program_windows", {"programPath": path}), {"ok": 17})
        more = "…and 2 more hidden windows"
        wait_for(lambda: more in self.labels(), what="the line for the rest")
        labels = self.labels()
        self.assertEqual(len([text for text in labels if text.startswith("tw-many")]), 15)
        self.assertEqual(labels[-3:], [more, PUT_BACK, "Quit"])

        self.desktop.run(["wmctrl", "-i", "-c", hex(self.window)])
        wait_for(lambda: not self.desktop.viewable(self.window), what="the app's window to hide")
        self.choose(more)
        wait_for(lambda: self.desktop.viewable(self.window), what="the app's window shown")
        wait_for(lambda: self.driver.execute(
            "return document.getElementById('tab-hidden')?.getAttribute('aria-selected')") == "true",
            what="the Hidden windows view")
        # The view lists every one of them, the two the menu had no room for too.
        wait_for(lambda: self.driver.execute("return document.querySelectorAll('.hidden-window-row').length") == 17,
                 what="the seventeen rows")


if __name__ == "__main__":
    unittest.main()
