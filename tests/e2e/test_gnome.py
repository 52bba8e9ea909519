"""The real app on a private headless GNOME Shell (tests/support/gnome), acting through the
app's Shell extension on foot and zenity (native Wayland clients): the window commands,
a faded window showing through on the shell's own screenshot, click-through refused, a
rule on a new window, the exit, kill -9 and the extension being
disabled undoing everything, a hotkey typed on a virtual keyboard, and the page's note
when the extension is not enabled. One shell serves the cases with the extension on; each
case has an app and a home folder of its own."""
import os
import signal
import tempfile
import unittest

from tests.e2e.session import PageCommands
from tests.support.desktop import App, wait_for
from tests.support.desktop.session import stop
from tests.support.gnome import EXTENSION_UUID, GnomeDesktop
from tests.support.gnome.session import UNTOUCHED
from tests.support.processes import children_named

DESKTOP = None
TERMINAL = "/usr/bin/foot"
NATIVE = "/usr/bin/zenity"
HIDDEN = dict(UNTOUCHED, minimized=True, switcher=False, overview=False)
ABOVE = dict(UNTOUCHED, above=True)
# The engine's sentence for a desktop that cannot let clicks through (the page translates it).
NO_CLICK_THROUGH = "这个桌面不能让鼠标点击穿过其他程序的窗口。"
# And for a hide the desktop declined (GNOME 45 and later keep zenity's dialog on screen).
HIDE_REFUSED = "桌面拒绝隐藏这个窗口（例如对话框），它仍然显示，未做任何更改。"


def setUpModule():
    global DESKTOP
    DESKTOP = GnomeDesktop()


def tearDownModule():
    DESKTOP.close()


def faded(percent):
    alpha = round(percent * 255 / 100)
    return dict(UNTOUCHED, opacity=alpha)


def start_app(case, desktop):
    home = tempfile.mkdtemp(dir=desktop.root, prefix="home-")
    app = App(desktop, automation=True, env={
        "HOME": home, "XDG_CONFIG_HOME": f"{home}/.config", "XDG_DATA_HOME": f"{home}/.local/share",
        "XDG_CACHE_HOME": f"{home}/.cache", "XDG_STATE_HOME": f"{home}/.local/state"})
    case.addCleanup(lambda: app.terminate(signal.SIGTERM, 90) if app.process.poll() is None else None)
    wait_for(lambda: desktop.window(pid=app.process.pid), timeout=300, what="the app's window")
    driver = app.webdriver()
    case.addCleanup(driver.close)
    return app, driver


class GnomeSession(PageCommands, unittest.TestCase):
    """foot windows titled by `terminals` and zenity windows by `natives` (open before the
    app starts), and the app with its page driven through WebDriver."""

    terminals = ()
    natives = ()

    def setUp(self):
        self.desktop = DESKTOP
        for title in self.terminals:
            self.addCleanup(stop, self.desktop.foot(title))
        for title in self.natives:
            self.addCleanup(stop, self.desktop.zenity(title))
        self.app, self.driver = start_app(self, self.desktop)

    def shows(self, title, state):
        """Waits until the shell has the window in `state`."""
        wait_for(lambda: self.desktop.state(title) == state,
                 what=f"{title} to be {state}: it is {self.desktop.state(title)}")

    def hideable(self, title):
        """Whether this GNOME minimises the window (it keeps a modal dialog on screen)."""
        return self.desktop.window(title)["can_minimize"]

    def guardian(self):
        return wait_for(lambda: children_named(self.app.process.pid, "tarnly-guardian"), what="the guardian")[0]


class Commands(GnomeSession):
    terminals = ("gnome-a", "gnome-b")
    natives = ("gnome-native",)

    def test_window_commands(self):
        listed = {w["title"]: w for w in self.invoke("list_windows")}
        for title, path in (("gnome-a", TERMINAL), ("gnome-b", TERMINAL), ("gnome-native", NATIVE)):
            with self.subTest(listed=title):
                self.assertEqual(listed[title]["program_path"], path)
                self.assertEqual(listed[title]["process_id"], self.desktop.window(title)["pid"])
        ids = {title: window["id"] for title, window in listed.items()}

        # (command, args, the window it changes, the state it shows after)
        table = []
        for title in ("gnome-a", "gnome-native"):
            table += [
                ("set_window_opacity", {"title": title, "opacity": 55}, title, faded(55)),
                ("restore_window_opacity", {"title": title}, title, UNTOUCHED),
                ("set_window_topmost", {"title": title, "topmost": True}, title, ABOVE),
                ("set_window_topmost", {"title": title, "topmost": False}, title, UNTOUCHED),
            ]
            if self.hideable(title):
                table += [
                    ("hide_window", {"title": title}, title, HIDDEN),
                    ("restore_hidden_window", {"title": title}, title, UNTOUCHED),
                ]
        table += [
            ("hide_program_windows", {"programPath": TERMINAL}, "gnome-b", HIDDEN),
            ("show_program_windows", {"programPath": TERMINAL}, "gnome-b", UNTOUCHED),
        ]
        for command, args, changed, state in table:
            with self.subTest(command=command, args=args):
                args = dict(args)
                if "title" in args:
                    args["id"] = ids[args.pop("title")]
                answer = self.invoke(command, args)
                self.shows(changed, state)
                if command == "hide_program_windows":
                    self.assertEqual(answer, 2)
                    self.assertEqual(self.desktop.state("gnome-a"), HIDDEN)
                    self.assertEqual(self.desktop.state("gnome-native"), UNTOUCHED)
                elif command == "hide_window":
                    self.assertEqual([w["title"] for w in self.invoke("list_hidden_windows")], [changed])
                    self.assertNotIn(changed, self.ids())
                for other in {"gnome-a", "gnome-b", "gnome-native"} - {changed} - (
                        {"gnome-a"} if command.endswith("program_windows") else set()):
                    self.assertEqual(self.desktop.state(other), UNTOUCHED, f"{other} is left alone")

    def test_a_faded_window_shows_through_on_screen(self):
        self.desktop.leave_overview()
        window = self.ids()["gnome-b"]
        # On top of the others (the app's own window included), so its centre is its own.
        self.invoke("set_window_topmost", {"id": window, "topmost": True})
        self.shows("gnome-b", ABOVE)
        before = self.desktop.pixel_at_centre("gnome-b", "before.png")
        self.invoke("set_window_opacity", {"id": window, "opacity": 40})
        self.shows("gnome-b", dict(faded(40), above=True))
        self.assertNotEqual(self.desktop.pixel_at_centre("gnome-b", "faded.png"), before)
        self.invoke("restore_window_opacity", {"id": window})
        self.shows("gnome-b", ABOVE)
        self.assertEqual(self.desktop.pixel_at_centre("gnome-b", "restored.png"), before)
        self.invoke("set_window_topmost", {"id": window, "topmost": False})
        self.shows("gnome-b", UNTOUCHED)

    def test_a_hide_gnome_declines_is_refused_and_not_listed(self):
        if self.hideable("gnome-native"):
            self.skipTest("this GNOME minimises zenity's dialog")
        window = self.ids()["gnome-native"]
        self.assertEqual(self.driver.invoke("hide_window", {"id": window}), {"error": HIDE_REFUSED})
        self.assertEqual(self.desktop.state("gnome-native"), UNTOUCHED)
        self.assertEqual(self.invoke("list_hidden_windows"), [])
        self.assertIn("gnome-native", self.ids())

    def test_click_through_is_refused_and_not_offered(self):
        abilities = self.invoke("abilities")
        self.assertIs(abilities["click_through"], False)
        self.assertIs(abilities["needs_extension"], False, "the extension answers")
        answer = self.driver.invoke("set_window_click_through", {"id": self.ids()["gnome-a"], "clickThrough": True})
        self.assertEqual(answer, {"error": NO_CLICK_THROUGH})
        self.assertEqual(self.desktop.state("gnome-a"), UNTOUCHED)

    def test_the_extension_answers_only_the_app(self):
        out = self.desktop.run(["gdbus", "call", "--session", "--dest", "org.gnome.Shell", "--object-path",
                                "/com/plover/tarnly/GnomeBridge", "--method", "com.plover.tarnly.GnomeBridge.List"])
        self.assertNotEqual(out.returncode, 0)
        self.assertIn("AccessDenied", out.stderr)


class Rules(GnomeSession):
    terminals = ("gnome-ruled",)

    def test_a_rule_reaches_a_new_window(self):
        self.invoke("set_program_rule", {"programPath": TERMINAL, "opacity": None, "topmost": True})
        self.shows("gnome-ruled", ABOVE)
        self.addCleanup(stop, self.desktop.foot("gnome-new"))
        self.shows("gnome-new", ABOVE)


class Endings(GnomeSession):
    terminals = ("gnome-faded", "gnome-pinned", "gnome-hidden")
    natives = ("gnome-native-hidden",)

    def change_every_kind(self):
        ids = self.ids()
        self.invoke("set_window_opacity", {"id": ids["gnome-faded"], "opacity": 35})
        self.invoke("set_window_topmost", {"id": ids["gnome-pinned"], "topmost": True})
        self.invoke("hide_window", {"id": ids["gnome-hidden"]})
        if self.hideable("gnome-native-hidden"):
            self.invoke("hide_window", {"id": ids["gnome-native-hidden"]})
            self.shows("gnome-native-hidden", HIDDEN)
        self.shows("gnome-faded", faded(35))
        self.shows("gnome-pinned", ABOVE)
        self.shows("gnome-hidden", HIDDEN)

    def restored(self):
        return all(self.desktop.state(t) == UNTOUCHED for t in self.terminals + self.natives)

    def test_an_orderly_exit_restores_everything(self):
        self.change_every_kind()
        self.assertEqual(self.app.terminate(signal.SIGTERM, 90), 0)
        self.assertTrue(self.restored(), self.desktop.windows())

    def test_kill_9_the_extension_restores(self):
        self.change_every_kind()
        # The guardian first: only the extension inside the shell is left to undo the changes.
        os.kill(self.guardian(), signal.SIGKILL)
        self.app.process.kill()
        self.app.wait(30)
        wait_for(self.restored, what="the extension to restore the windows")

    def test_disabling_the_extension_restores(self):
        self.change_every_kind()
        self.addCleanup(lambda: wait_for(lambda: self.desktop.extension_state() == 1, what="the extension back"))
        self.addCleanup(self.desktop.run, ["gnome-extensions", "enable", EXTENSION_UUID])
        self.assertEqual(self.desktop.run(["gnome-extensions", "disable", EXTENSION_UUID]).returncode, 0)
        wait_for(self.restored, what="the disabled extension to restore the windows")


class Hotkey(GnomeSession):
    terminals = ("gnome-keyed",)

    def test_a_press_hides_the_window_and_the_exit_lets_the_key_go(self):
        before = set(self.desktop.grabs())
        self.assertIsNone(self.invoke("shell:global_shortcut.register", {
            "shortcut": "Ctrl+Alt+J", "action": "hide", "scope": "window", "target": self.ids()["gnome-keyed"]}))
        wait_for(lambda: set(self.desktop.grabs()) - before, what="the shell's key grab")
        self.desktop.press("Control_L", "Alt_L", "j")
        self.shows("gnome-keyed", HIDDEN)
        self.assertEqual(self.app.terminate(signal.SIGTERM, 90), 0)
        self.assertEqual(self.desktop.state("gnome-keyed"), UNTOUCHED)
        self.assertEqual(set(self.desktop.grabs()), before)


class FirstRun(unittest.TestCase):
    """A shell of its own with the extension installed for the user but not enabled."""

    def test_the_page_says_how_to_enable_the_extension(self):
        desktop = GnomeDesktop(extension=False)
        self.addCleanup(desktop.close)
        self.addCleanup(stop, desktop.foot("gnome-unreached"))
        app, driver = start_app(self, desktop)
        command = f"gnome-extensions enable {EXTENSION_UUID}"
        wait_for(lambda: driver.text(".gnome-extension-command") == command, what="the page's note")
        note = driver.text(".gnome-extension-note")
        self.assertIn("log out", note)
        answer = driver.invoke("list_windows")
        self.assertIn(command, answer.get("error", ""), answer)
        self.assertEqual(app.terminate(signal.SIGTERM, 90), 0)


if __name__ == "__main__":
    unittest.main()
