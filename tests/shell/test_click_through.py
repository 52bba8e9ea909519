"""Click-through on real X11 windows through the real app: a click at a click-through
window's centre lands in the window beneath it, also after the window manager made a new
frame or resized it, and in the window itself once the app quit, crashed (the guardian)
or was followed by `tarnly --restore`. Under openbox and icewm. The tray's line that
counts the click-through windows and turns them all off, in a StatusNotifierItem host
and in an XEmbed tray (trayer)."""
import os
import queue
import re
import signal
import subprocess
import threading
import unittest

from tests.shell.test_tray import ITEM_PATH, MENU, menu_ids, menu_labels
from tests.support.desktop import APP, App, Desktop, wait_for
from tests.support.processes import alive, children_named

TEST_CLIENT = os.environ.get("TARNLY_X11_TEST_CLIENT", "")
WINDOW_MANAGERS = ("openbox", "icewm")
# The tray's put-back line in the page's English.
PUT_BACK = "Put every window back"


class Recorder:
    """One test client with two windows that print each button press they receive."""

    def __init__(self, desktop):
        self.process = desktop.spawn([TEST_CLIENT,
                                      "--window", "--title", "ct-beneath", "--geometry", "10,200,240,420",
                                      "--record-clicks",
                                      "--window", "--title", "ct-above", "--geometry", "50,300,160,200",
                                      "--record-clicks", "--color", "FF8000"],
                                     stdout=subprocess.PIPE, stdin=subprocess.PIPE, text=True)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        ids = []
        while (line := self.lines.get(timeout=60)) != "ready":
            ids.append(int(line, 16))
        self.beneath, self.above = ids

    def _read(self):
        for line in self.process.stdout:
            self.lines.put(line.strip())

    def on_top(self, desktop):
        """Whether the upper window is above the lower one in the manager's stacking."""
        out = desktop.run(["xprop", "-root", "-notype", "_NET_CLIENT_LIST_STACKING"]).stdout
        order = [int(word.strip(), 16) for word in out.partition("#")[2].split(",") if word.strip()]
        return self.above in order and self.beneath in order and order.index(self.above) > order.index(self.beneath)

    def clicked(self, desktop, window):
        """Clicks at the centre of `window` and answers the window the press reached. The
        upper window is raised first: a click that reached the lower one raised that."""
        desktop.run(["wmctrl", "-i", "-a", str(self.above)])
        wait_for(lambda: self.on_top(desktop), what="the upper window on top")
        box = desktop.absolute_geometry(window)
        x, y = box["x"] + box["width"] // 2, box["y"] + box["height"] // 2
        desktop.run(["xdotool", "mousemove", "--sync", str(x), str(y), "click", "1"])
        line = self.lines.get(timeout=60)  # the press itself, wherever it landed
        return int(line.removeprefix("press "), 16)


class ClickThrough(unittest.TestCase):
    def start(self, window_manager):
        desktop = Desktop(window_manager=window_manager)
        self.addCleanup(desktop.close)
        recorder = Recorder(desktop)
        wait_for(lambda: desktop.viewable(recorder.above), what="the windows")
        app = App(desktop, automation=True)
        self.addCleanup(lambda: app.terminate() if app.process.poll() is None else None)
        app.main_window()
        driver = app.webdriver()
        self.addCleanup(driver.close)
        ids = {w["title"]: w["id"] for w in driver.invoke("list_windows")["ok"]}
        return desktop, recorder, app, driver, ids["ct-above"]

    def through(self, driver, window_id, on=True):
        self.assertEqual(driver.invoke("set_window_click_through", {"id": window_id, "clickThrough": on}),
                         {"ok": None})

    def guardian_of(self, app):
        return wait_for(lambda: children_named(app.process.pid, "tarnly-guardian"), what="the guardian")[0]

    def test_a_click_passes_to_the_window_beneath_until_the_app_quits(self):
        for window_manager in WINDOW_MANAGERS:
            with self.subTest(window_manager=window_manager):
                desktop, recorder, app, driver, above = self.start(window_manager)
                self.assertEqual(recorder.clicked(desktop, recorder.above), recorder.above)
                self.through(driver, above)
                self.assertEqual(recorder.clicked(desktop, recorder.above), recorder.beneath)
                listed = driver.invoke("list_click_through_windows")["ok"]
                self.assertEqual([w["title"] for w in listed], ["ct-above"])

                # The manager makes a new frame when the window is shown again.
                self.assertEqual(driver.invoke("hide_window", {"id": above}), {"ok": None})
                self.assertEqual(driver.invoke("restore_hidden_window", {"id": above}), {"ok": None})
                wait_for(lambda: desktop.viewable(recorder.above), what="the window shown again")
                self.assertEqual(recorder.clicked(desktop, recorder.above), recorder.beneath, "a new frame")

                # A resized frame.
                desktop.run(["xdotool", "windowsize", "--sync", str(recorder.above), "180", "240"])
                self.assertEqual(recorder.clicked(desktop, recorder.above), recorder.beneath, "a resized frame")

                self.assertEqual(app.terminate(signal.SIGTERM, 90), 0)
                self.assertEqual(recorder.clicked(desktop, recorder.above), recorder.above, "after quitting")

    def test_turned_off_by_the_command_and_by_clear(self):
        desktop, recorder, app, driver, above = self.start("openbox")
        self.through(driver, above)
        self.through(driver, above, on=False)
        self.assertEqual(recorder.clicked(desktop, recorder.above), recorder.above)
        self.through(driver, above)
        self.assertEqual(driver.invoke("clear_click_through"), {"ok": 1})
        self.assertEqual(recorder.clicked(desktop, recorder.above), recorder.above)
        self.assertEqual(driver.invoke("list_click_through_windows"), {"ok": []})

    def test_kill_9_the_guardian_puts_the_input_back(self):
        desktop, recorder, app, driver, above = self.start("openbox")
        guardian = self.guardian_of(app)
        self.addCleanup(lambda: os.kill(guardian, signal.SIGKILL) if alive(guardian) else None)
        self.through(driver, above)
        app.process.kill()
        app.wait(30)
        # The guardian ends once it has restored.
        wait_for(lambda: not alive(guardian), what="the guardian to restore and end")
        self.assertIn("click-through", app.output())
        self.assertEqual(recorder.clicked(desktop, recorder.above), recorder.above)

    def test_restore_command_puts_the_input_back(self):
        desktop, recorder, app, driver, above = self.start("openbox")
        guardian = self.guardian_of(app)
        self.through(driver, above)
        os.kill(guardian, signal.SIGKILL)
        wait_for(lambda: not alive(guardian), what="the guardian to end")
        app.process.kill()
        app.wait(30)
        self.assertEqual(recorder.clicked(desktop, recorder.above), recorder.beneath, "still click-through")
        done = desktop.run([APP, "--restore"])
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertIn("click-through", done.stdout)
        self.assertEqual(recorder.clicked(desktop, recorder.above), recorder.above)


class TrayLine(unittest.TestCase):
    """The tray menu's "Click-through: N windows — turn off all" line."""

    def start(self, tray):
        desktop = Desktop(tray=tray)
        self.addCleanup(desktop.close)
        recorder = Recorder(desktop)
        wait_for(lambda: desktop.viewable(recorder.above), what="the windows")
        app = App(desktop, automation=True)
        self.addCleanup(lambda: app.terminate() if app.process.poll() is None else None)
        app.main_window()
        driver = app.webdriver()
        self.addCleanup(driver.close)
        ids = {w["title"]: w["id"] for w in driver.invoke("list_windows")["ok"]}
        return desktop, recorder, driver, ids

    def test_a_status_notifier_menu_counts_in_the_pages_language_and_turns_all_off(self):
        desktop, recorder, driver, ids = self.start("sni")
        item = wait_for(desktop.sni_item_names, what="the app's item")[0]
        menu = re.search(r"objectpath '([^']+)'", desktop.dbus_property(item, ITEM_PATH, "org.kde.StatusNotifierItem",
                                                                          "Menu")).group(1)
        labels = lambda: menu_labels(desktop.dbus_call(item, menu, f"{MENU}.GetLayout", 0, -1, "[]"))
        russian = {"showLabel": "Показать", "quitLabel": "Выход", "tooltip": "Tarnly", "language": "ru",
                   "clickThroughForms": {"one": "{count} окно", "few": "{count} окна", "many": "{count} окон",
                                         "other": "{count} окна"}}
        # (what the page does, the menu after it)
        table = [
            # While anything is changed, the line that puts every window back comes too (a
            # page from before it sends no text for it: the last one stays).
            (("set_window_click_through", {"id": ids["ct-above"], "clickThrough": True}),
             ["Show main window", "Click-through: 1 window — turn off all", PUT_BACK, "Quit"]),
            (("set_window_click_through", {"id": ids["ct-beneath"], "clickThrough": True}),
             ["Show main window", "Click-through: 2 windows — turn off all", PUT_BACK, "Quit"]),
            (("set_tray_locale", russian), ["Показать", "2 окна", PUT_BACK, "Выход"]),
            (("set_window_click_through", {"id": ids["ct-beneath"], "clickThrough": False}),
             ["Показать", "1 окно", PUT_BACK, "Выход"]),
            (("set_window_click_through", {"id": ids["ct-above"], "clickThrough": False}), ["Показать", "Выход"]),
            (("set_window_click_through", {"id": ids["ct-above"], "clickThrough": True}),
             ["Показать", "1 окно", PUT_BACK, "Выход"]),
        ]
        # The page's own English labels at start come first, or they would undo a case.
        wait_for(lambda: labels() == ["Show main window", "Quit"], what="the page's labels")
        for (command, args), expected in table:
            with self.subTest(command=command, args=args):
                self.assertEqual(driver.invoke(command, args), {"ok": None})
                wait_for(lambda: labels() == expected, what=f"the menu {expected}")
        # Chosen: every window takes its clicks again and the line goes.
        line = menu_ids(desktop.dbus_call(item, menu, f"{MENU}.GetLayout", 0, -1, "[]"))[1]
        desktop.dbus_call(item, menu, f"{MENU}.Event", line, "clicked", "<0>", 0)
        wait_for(lambda: labels() == ["Показать", "Выход"], what="the line to go")
        self.assertEqual(driver.invoke("list_click_through_windows"), {"ok": []})
        self.assertEqual(recorder.clicked(desktop, recorder.above), recorder.above)

    def test_an_xembed_trays_menu_turns_all_off(self):
        desktop, recorder, driver, ids = self.start("trayer")
        icon = wait_for(desktop.tray_icon, what="the tray icon")[0]
        # A change the click-through line leaves alone (the put-back line below it would not).
        self.assertEqual(driver.invoke("set_window_topmost", {"id": ids["ct-above"], "topmost": True}),
                         {"ok": None})
        self.assertEqual(driver.invoke("set_window_click_through", {"id": ids["ct-above"], "clickThrough": True}),
                         {"ok": None})
        self.assertEqual(recorder.clicked(desktop, recorder.above), recorder.beneath)
        visible = lambda: set(desktop.run(["xdotool", "search", "--onlyvisible", "--class", "tarnly"]).stdout.split())
        before = visible()
        desktop.run(["xdotool", "mousemove", "--window", str(icon), "8", "8", "click", "3"])
        menu = wait_for(lambda: visible() - before, what="the menu")
        box = max((desktop.absolute_geometry(int(w)) for w in menu), key=lambda g: g["width"] * g["height"])
        # Four lines: show, click-through, put every window back, quit; the second is clicked.
        desktop.run(["xdotool", "mousemove", str(box["x"] + box["width"] // 2),
                     str(box["y"] + box["height"] * 3 // 8), "click", "1"])
        wait_for(lambda: driver.invoke("list_click_through_windows") == {"ok": []}, what="click-through off")
        pinned = {w["title"]: w["is_topmost"] for w in driver.invoke("list_windows")["ok"]}
        self.assertTrue(pinned["ct-above"], "only click-through was turned off")
        self.assertEqual(recorder.clicked(desktop, recorder.above), recorder.above)


if __name__ == "__main__":
    unittest.main()
