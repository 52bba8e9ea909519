"""Global hotkeys through the whole app: bindings recorded and saved in the real page,
presses sent to the X server hide and show real windows of another program."""
import unittest

from tests.hotkeys.e2e.shortcuts_desktop import Grab, ShortcutsDesktop, press
from tests.support.desktop import wait_for

NORTH, EAST, SOUTH = "Ledger north", "Ledger east", "Ledger south"
# The refusal as the page shows it, per language: the service's own text inside.
REGISTER_ERROR = {
    "zh-CN": "快捷键注册失败：{error}",
    "en": "Could not register shortcut: {error}",
}
TAKEN = 'The hotkey "{shortcut}" is already in use by another program.'


class GlobalHotkeysThroughTheApp(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # One program: a process with two windows and a second process with one.
        cls.session = ShortcutsDesktop([[NORTH, EAST], [SOUTH]])
        cls.desktop = cls.session.desktop
        cls.page = cls.session.page
        cls.north = cls.session.windows[NORTH]
        cls.east = cls.session.windows[EAST]
        cls.south = cls.session.windows[SOUTH]

    @classmethod
    def tearDownClass(cls):
        cls.session.close()

    def wait_listed(self, expected, what):
        """Polls until each window id in `expected` is listed (True) or withdrawn (False)."""
        def matches():
            listed = self.session.listed()
            return all((window in listed) == wanted for window, wanted in expected.items())
        try:
            wait_for(matches, what=what)
        except AssertionError:
            listed = self.session.listed()
            state = {hex(w): w in listed for w in expected}
            raise AssertionError(f"{what}: listed {state}; status {self.page.status()!r}") from None

    def assert_processes_alive(self):
        for program in self.session.programs:
            self.assertTrue(program.alive(), "a hidden window's process must keep running")

    def test_program_scope_hides_and_shows_every_window_of_the_program(self):
        status = self.page.bind(NORTH, "program", "Ctrl+Alt+J", "Ctrl+Alt+K")
        self.assertEqual(self.page.status_tone(), "status-success", status)
        self.assertIn("Ctrl+Alt+J", " ".join(self.page.profile_details()))

        press(self.desktop, "Ctrl+Alt+J")
        everything = (self.north, self.east, self.south)
        self.wait_listed({self.north: False, self.east: False, self.south: False, self.session.other_window: True},
                         "every window of the program withdrawn, the other program's window kept")
        self.assert_processes_alive()
        press(self.desktop, "Ctrl+Alt+K")
        self.wait_listed(dict.fromkeys(everything, True), "every window of the program back")
        wait_for(lambda: all(self.desktop.viewable(w) for w in everything), what="the windows viewable")

    def test_window_scope_hides_and_shows_one_window(self):
        status = self.page.bind(SOUTH, "window", "Ctrl+Alt+U", "Ctrl+Alt+I")
        self.assertEqual(self.page.status_tone(), "status-success", status)

        press(self.desktop, "Ctrl+Alt+U")
        self.wait_listed({self.south: False}, "the bound window withdrawn")
        self.assert_processes_alive()
        listed = self.session.listed()
        self.assertTrue({self.north, self.east} <= listed, "the program's other windows stay")
        press(self.desktop, "Ctrl+Alt+I")
        self.wait_listed({self.south: True}, "the bound window back")
        wait_for(lambda: self.desktop.viewable(self.south), what="the window viewable")

    def test_one_shortcut_turns_click_through_off_for_every_window(self):
        self.page.record("click-through", "Ctrl+Alt+O")
        before = self.page.status()
        # The card is the view's last, below the fold of the window.
        self.session.driver.execute(
            "document.querySelector('.click-through-hotkey-save').scrollIntoView({block: 'center'})")
        self.page.click_visible(".click-through-hotkey-save", what="the click-through save button")
        status = wait_for(lambda: (text := self.page.status()) != before and text, what="the save's status")
        self.assertEqual(self.page.status_tone(), "status-success", status)

        driver = self.session.driver
        ids = {w["title"]: w["id"] for w in driver.invoke("list_windows")["ok"]}
        for title in (NORTH, SOUTH):
            self.assertEqual(driver.invoke("set_window_click_through", {"id": ids[title], "clickThrough": True}),
                             {"ok": None})
        listed = driver.invoke("list_click_through_windows")["ok"]
        self.assertEqual(sorted(w["title"] for w in listed), sorted([NORTH, SOUTH]))
        press(self.desktop, "Ctrl+Alt+O")
        wait_for(lambda: driver.invoke("list_click_through_windows") == {"ok": []},
                 what="click-through off for every window")

    def test_one_shortcut_puts_every_window_back_and_the_app_runs_on(self):
        driver = self.session.driver
        # Registered with its action as the page does: the shell runs it on each press.
        self.assertEqual(driver.invoke("shell:global_shortcut.register",
                                       {"shortcut": "Ctrl+Alt+P", "action": "restore_all"}), {"ok": None})
        self.addCleanup(lambda: driver.invoke("shell:global_shortcut.unregister", {"shortcut": "Ctrl+Alt+P"}))
        ids = {w["title"]: w["id"] for w in driver.invoke("list_windows")["ok"]}
        self.assertEqual(driver.invoke("hide_window", {"id": ids[EAST]}), {"ok": None})
        self.assertEqual(driver.invoke("set_window_topmost", {"id": ids[SOUTH], "topmost": True}), {"ok": None})
        self.wait_listed({self.east: False}, "the window hidden")
        press(self.desktop, "Ctrl+Alt+P")
        self.wait_listed({self.east: True}, "the hidden window back")
        wait_for(lambda: not next(w for w in driver.invoke("list_windows")["ok"] if w["title"] == SOUTH)["is_topmost"],
                 what="the pinned window unpinned")
        self.assertEqual(driver.invoke("list_hidden_windows"), {"ok": []})
        self.assertIsNone(self.session.app.process.poll(), "the app keeps running")

    def test_a_combination_taken_by_another_client_is_refused_and_the_previous_binding_stays(self):
        status = self.page.bind(NORTH, "window", "Ctrl+Alt+N", "Ctrl+Alt+M")
        self.assertEqual(self.page.status_tone(), "status-success", status)
        grab = Grab(self.desktop, "Ctrl+Alt+G")
        try:
            for language, form in REGISTER_ERROR.items():
                with self.subTest(language=language):
                    self.page.set_language(language)
                    self.page.record("hide", "Ctrl+Alt+G")
                    self.page.save()
                    self.page.wait_status(form.format(error=TAKEN.format(shortcut="Ctrl+Alt+G")))
                    self.assertEqual(self.page.status_tone(), "status-error")
        finally:
            grab.close()
        # The stored binding is unchanged and its keys still work.
        self.assertTrue(any("Ctrl+Alt+N" in d and "Ctrl+Alt+M" in d for d in self.page.profile_details()),
                        self.page.profile_details())
        press(self.desktop, "Ctrl+Alt+N")
        self.wait_listed({self.north: False, self.east: True, self.south: True},
                         "the previous binding hides its window, and only that one")
        press(self.desktop, "Ctrl+Alt+M")
        self.wait_listed({self.north: True}, "the previous binding shows its window")


if __name__ == "__main__":
    unittest.main()
