"""The app's GNOME Shell extension on a private headless gnome-shell, called by stand-ins
for the app (tests/support/gnome/caller.py) and by the backend itself
(tarnly_gnome_reporter): what it refuses to the owner of the app's name, that it undoes
each caller's changes when that caller goes, that a window GNOME will not minimise is not
reported hidden, and what the backend tells in each state the shell reports."""
import json
import os
import subprocess
import unittest

from tests.support.desktop.session import stop, wait_for
from tests.support.gnome import EXTENSION_UUID, GnomeDesktop
from tests.support.gnome.session import CALLER_PYTHON, UNTOUCHED

DESKTOP = None
PYTHON = os.path.realpath(CALLER_PYTHON)
REPORTER = os.environ.get("TARNLY_GNOME_REPORTER", "")
DENIED = "org.freedesktop.DBus.Error.AccessDenied"


def setUpModule():
    global DESKTOP
    DESKTOP = GnomeDesktop(executables=[PYTHON] + ([os.path.realpath(REPORTER)] if REPORTER else []))


def tearDownModule():
    DESKTOP.close()


class Case(unittest.TestCase):
    def setUp(self):
        self.desktop = DESKTOP

    def caller(self, owner=True):
        caller = self.desktop.caller(owner)
        self.addCleanup(caller.close)
        return caller

    def foot(self, title):
        process = self.desktop.foot(title)
        self.addCleanup(stop, process)
        return self.desktop.window(title)["id"]

    def shows(self, title, **state):
        want = dict(UNTOUCHED, **state)
        wait_for(lambda: self.desktop.state(title) == want,
                 what=f"{title} to be {want}: it is {self.desktop.state(title)}")


class WhoMayCall(Case):
    def test_a_connection_that_does_not_own_the_name_is_refused(self):
        answer = self.caller(owner=False).call("Hello", out="(u)")
        self.assertEqual(answer.get("error"), DENIED, answer)

    def test_the_owner_running_another_executable_is_refused(self):
        self.addCleanup(self.desktop.set_executables, [PYTHON] + ([os.path.realpath(REPORTER)] if REPORTER else []))
        self.desktop.set_executables(["/usr/bin/tarnly"])
        answer = self.caller().call("Hello", out="(u)")
        self.assertIsInstance(answer, dict, "answered")
        self.assertEqual(answer.get("error"), DENIED, answer)
        self.assertIn(PYTHON, answer["message"])

    def test_the_owner_running_a_listed_executable_is_answered(self):
        self.assertEqual(self.caller().call("Hello", out="(u)"), [1])


class Hotkeys(Case):
    def grab(self, caller, accelerator):
        return caller.call("GrabAccelerator", "(s)", accelerator, out="(u)")[0]

    def test_only_the_apps_own_accelerators_are_grabbed(self):
        caller = self.caller()
        # (accelerator, taken): the app sends Ctrl/Alt/Shift in this order and a key it knows.
        table = [
            ("<Control><Alt>j", True), ("<Control><Shift>F10", True), ("<Shift>F9", True), ("<Control><Shift>space", True),
            ("j", False), ("space", False), ("F7", False), ("<Shift>j", False), ("<Shift>7", False),
            ("<Super>j", False), ("<Control>Return", False), ("<Control><Alt>J", False), ("<Alt><Control>j", False),
            ("<Control>Tab", False), ("", False),
        ]
        for accelerator, taken in table:
            with self.subTest(accelerator=accelerator):
                action = self.grab(caller, accelerator)
                self.assertEqual(action != 0, taken, action)
                if action:
                    self.assertEqual(caller.call("UngrabAccelerator", "(u)", action, out="(b)"), [True])

    def test_the_grabs_of_one_caller_are_capped(self):
        caller = self.caller()
        candidates = [f"{mods}{key}" for mods in ("<Control><Alt><Shift>", "<Alt><Shift>", "<Control><Shift>")
                      for key in "abcdefghijklmnopqrstuvwxyz0123456789"]
        held = []
        rest = iter(candidates)
        for accelerator in rest:
            action = self.grab(caller, accelerator)
            if action:
                held.append(action)
            if len(held) == 64:
                break
        self.assertEqual(len(held), 64, "not enough free keys to reach the cap")
        spare = next(rest)
        self.assertEqual(self.grab(caller, spare), 0)
        # One let go makes room again, so it was the cap and not the key.
        caller.call("UngrabAccelerator", "(u)", held.pop(), out="(b)")
        self.assertNotEqual(self.grab(caller, spare), 0)


class Windows(Case):
    def test_opacity_below_a_fifth_is_refused(self):
        window = self.foot("ext-faint")
        caller = self.caller()
        for alpha in (0, 1, 50):
            with self.subTest(alpha=alpha):
                self.assertEqual(caller.call("SetOpacity", "(ty)", window, alpha, out="(b)"), [False])
                self.assertEqual(self.desktop.state("ext-faint"), UNTOUCHED)
        self.assertEqual(caller.call("SetOpacity", "(ty)", window, 51, out="(b)"), [True])
        self.shows("ext-faint", opacity=51)

    def test_each_callers_changes_are_undone_when_that_caller_goes(self):
        first_window, second_window = self.foot("ext-first"), self.foot("ext-second")
        first = self.caller()
        self.assertEqual(first.call("SetOpacity", "(ty)", first_window, 128, out="(b)"), [True])
        self.assertEqual(first.call("SetAbove", "(tb)", first_window, True, out="(b)"), [True])
        self.shows("ext-first", opacity=128, above=True)
        # The app's next run takes the name while the first is still connected.
        first.release()
        second = self.caller()
        self.assertEqual(second.call("SetAbove", "(tb)", second_window, True, out="(b)"), [True])
        self.assertEqual(second.call("Hide", "(at)", [second_window], out="(ab)"), [[True]])
        self.shows("ext-second", above=True, minimized=True, switcher=False, overview=False)
        first.close()
        self.shows("ext-first")
        self.assertEqual(self.desktop.state("ext-second"),
                         dict(UNTOUCHED, above=True, minimized=True, switcher=False, overview=False))
        second.close()
        self.shows("ext-second")

    def test_a_window_gnome_will_not_minimise_is_not_hidden(self):
        process = self.desktop.zenity("ext-dialog")
        self.addCleanup(stop, process)
        window = self.desktop.window("ext-dialog")
        caller = self.caller()
        hidden = caller.call("Hide", "(at)", [window["id"]], out="(ab)")
        self.assertEqual(hidden, [[window["can_minimize"]]])
        if window["can_minimize"]:
            self.shows("ext-dialog", minimized=True, switcher=False, overview=False)
        else:
            # Still on screen, so still in the switchers and the overview, and not reported hidden.
            self.assertEqual(self.desktop.state("ext-dialog"), UNTOUCHED)
            facts = json.loads(caller.call("Get", "(at)", [window["id"]], out="(s)")[0])
            self.assertFalse(facts[0]["hid"])


@unittest.skipUnless(REPORTER, "TARNLY_GNOME_REPORTER names the backend's reporter")
class Reporter(unittest.TestCase):
    """What the backend tells in each state of the extension, each on a shell of its own."""

    def reporter(self, desktop):
        process = desktop.spawn([REPORTER], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.addCleanup(stop, process)
        self.assertEqual(json.loads(process.stdout.readline() or "{}"), {"ready": True})

        def ask(command):
            process.stdin.write(command + "\n")
            process.stdin.flush()
            return json.loads(process.stdout.readline())
        return ask

    def desktop(self, **options):
        desktop = GnomeDesktop(executables=[os.path.realpath(REPORTER)], **options)
        self.addCleanup(desktop.close)
        return desktop

    def test_each_state_is_told_as_it_is(self):
        def remove(folder):
            for name in os.listdir(folder):
                os.remove(os.path.join(folder, name))
            os.rmdir(folder)

        def break_it(folder):
            with open(os.path.join(folder, "extension.js"), "a") as f:
                f.write("\nthrow new Error('broken on purpose');\n")

        # (case, desktop options, what the reason names, what it must not say)
        table = [
            ("not installed", {"edit": remove}, "not installed", "gnome-extensions enable"),
            ("not enabled", {"extension": False}, f"gnome-extensions enable {EXTENSION_UUID}", "not installed"),
            ("out of date", {"metadata": {"shell-version": ["3.38"]}}, "made for another GNOME release",
             "gnome-extensions enable"),
            ("failed", {"edit": break_it}, "broken on purpose", "gnome-extensions enable"),
        ]
        for case, options, says, never in table:
            with self.subTest(case=case):
                desktop = self.desktop(**options)
                if case != "not installed":
                    desktop.wait_until_loaded()
                ask = self.reporter(desktop)
                reason = ask("report")["reason"]
                self.assertIn(says, reason)
                self.assertNotIn(never, reason)
                desktop.close()

    def test_a_failed_call_asks_again(self):
        ask = self.reporter(DESKTOP)
        self.assertEqual(ask("report"), {"state": 0, "reason": ""})
        self.addCleanup(lambda: wait_for(lambda: DESKTOP.extension_state() == 1, what="the extension back"))
        self.addCleanup(DESKTOP.run, ["gnome-extensions", "enable", EXTENSION_UUID])
        self.assertEqual(DESKTOP.run(["gnome-extensions", "disable", EXTENSION_UUID]).returncode, 0)
        wait_for(lambda: DESKTOP.extension_state() == 2, what="the extension to be disabled")
        self.assertEqual(ask("list"), {"listed": False})
        self.assertIn(f"gnome-extensions enable {EXTENSION_UUID}", ask("report")["reason"])

    def test_a_hide_gnome_declines_is_refused(self):
        process = DESKTOP.zenity("ext-refused")
        self.addCleanup(stop, process)
        window = DESKTOP.window("ext-refused")
        if window["can_minimize"]:
            self.skipTest("this GNOME minimises zenity's dialog")
        ask = self.reporter(DESKTOP)
        self.assertEqual(ask(f"hide {window['id']}"), {"error": "桌面拒绝隐藏这个窗口（例如对话框），它仍然显示，未做任何更改。"})
        self.assertEqual(DESKTOP.state("ext-refused"), UNTOUCHED)


if __name__ == "__main__":
    unittest.main()
