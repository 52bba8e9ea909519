"""The real app on a private headless KWin (tests/support/kwin), acting through its KWin
script on xterms (through XWayland) and zenity (a native Wayland client): the window
commands, the app's own window and tray, rules on a new window, a late window of a
hidden program, the exit and kill -9 undoing everything, and a hotkey press. One KWin
serves every case; each case has an app and a home folder of its own."""
import os
import signal
import tempfile
import unittest

from tests.e2e.session import NO_CLICK_THROUGH, PageCommands
from tests.support.desktop import App, wait_for
from tests.support.desktop.session import stop
from tests.support.kwin import KwinDesktop
from tests.support.kwin.session import UNTOUCHED
from tests.support.processes import children_named

DESKTOP = None
TERMINAL = "/usr/bin/xterm"
NATIVE = "/usr/bin/zenity"
HIDDEN = {"opacity": 1, "above": False, "minimized": True, "skip": [True, True, True]}
ABOVE = dict(UNTOUCHED, above=True)


def setUpModule():
    global DESKTOP
    DESKTOP = KwinDesktop()


def tearDownModule():
    DESKTOP.close()


def faded(percent):
    alpha = round(percent * 255 / 100) / 255
    return lambda state: abs(state["opacity"] - alpha) < 0.002 and not state["above"] and not state["minimized"]


class KwinSession(PageCommands, unittest.TestCase):
    """xterms titled by `terminals` and zenity windows by `natives` (open before the app
    starts), and the app with its page driven through WebDriver."""

    terminals = ()
    natives = ()

    def setUp(self):
        self.desktop = DESKTOP
        self.home = tempfile.mkdtemp(dir=self.desktop.root, prefix="home-")
        for title in self.terminals:
            self.addCleanup(stop, self.desktop.xterm(title))
        for title in self.natives:
            self.addCleanup(stop, self.desktop.zenity(title))
        self.start_app()

    def start_app(self):
        home = self.home
        self.app = App(self.desktop, automation=True, env={
            "HOME": home, "XDG_CONFIG_HOME": f"{home}/.config", "XDG_DATA_HOME": f"{home}/.local/share",
            "XDG_CACHE_HOME": f"{home}/.cache"})
        app = self.app
        self.addCleanup(lambda: app.terminate(signal.SIGTERM, 90) if app.process.poll() is None else None)
        self.own = wait_for(lambda: self.desktop.window(pid=app.process.pid), timeout=300, what="the app's window")
        self.driver = app.webdriver()
        self.addCleanup(self.driver.close)

    def shows(self, title, state):
        """Waits until KWin has the window in `state` (a dict, or a test of one)."""
        test = state if callable(state) else (lambda s: s == state)
        wait_for(lambda: (s := self.desktop.state(title)) is not None and test(s),
                 what=f"{title} to be {state}: it is {self.desktop.state(title)}")

    def guardian(self):
        return wait_for(lambda: children_named(self.app.process.pid, "tarnly-guardian"), what="the guardian")[0]

    def ours(self, accelerator):
        return [n for n in self.desktop.shortcut_names()
                if n.startswith("com.plover.tarnly.keys") and n.endswith(" " + accelerator)]


class Commands(KwinSession):
    terminals = ("kwin-a", "kwin-b")
    natives = ("kwin-native",)

    def test_own_window_and_tray(self):
        # GTK's Wayland backend: KWin has our window, and XWayland has no window of ours.
        self.assertFalse(self.own["x11"], self.own)
        self.assertNotIn(self.app.process.pid, self.desktop.x_clients())
        self.assertTrue(self.desktop.window("kwin-a")["x11"])
        self.assertFalse(self.desktop.window("kwin-native")["x11"])
        wait_for(lambda: self.desktop.sni_items(), what="the app's item at the StatusNotifierWatcher")
        self.assertEqual(self.app.terminate(signal.SIGTERM, 90), 0)
        wait_for(lambda: self.desktop.sni_items() == [], what="the item to leave")

    def test_window_commands(self):
        listed = {w["title"]: w for w in self.invoke("list_windows")}
        for title, path in (("kwin-a", TERMINAL), ("kwin-b", TERMINAL), ("kwin-native", NATIVE)):
            with self.subTest(listed=title):
                self.assertEqual(listed[title]["program_path"], path)
                self.assertEqual(listed[title]["process_id"], self.desktop.window(title)["pid"])
        ids = {title: window["id"] for title, window in listed.items()}

        # (command, args, the window it changes, the state it shows after)
        table = []
        for title in ("kwin-a", "kwin-native"):
            table += [
                ("set_window_opacity", {"title": title, "opacity": 55}, title, faded(55)),
                ("restore_window_opacity", {"title": title}, title, UNTOUCHED),
                ("set_window_topmost", {"title": title, "topmost": True}, title, ABOVE),
                ("set_window_topmost", {"title": title, "topmost": False}, title, UNTOUCHED),
                ("hide_window", {"title": title}, title, HIDDEN),
                ("restore_hidden_window", {"title": title}, title, UNTOUCHED),
            ]
        table += [
            ("hide_program_windows", {"programPath": TERMINAL}, "kwin-b", HIDDEN),
            ("show_program_windows", {"programPath": TERMINAL}, "kwin-b", UNTOUCHED),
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
                    self.assertEqual(self.desktop.state("kwin-a"), HIDDEN)
                    self.assertEqual(self.desktop.state("kwin-native"), UNTOUCHED)
                    self.assertEqual(sorted(w["title"] for w in self.invoke("list_hidden_windows")),
                                     ["kwin-a", "kwin-b"])
                elif command == "show_program_windows":
                    self.assertEqual(answer, 2)
                    self.assertEqual(self.desktop.state("kwin-a"), UNTOUCHED)
                elif command == "hide_window":
                    self.assertEqual([w["title"] for w in self.invoke("list_hidden_windows")], [changed])
                    self.assertNotIn(changed, self.ids())
                for other in {"kwin-a", "kwin-b", "kwin-native"} - {changed} - (
                        {"kwin-a"} if command.endswith("program_windows") else set()):
                    self.assertEqual(self.desktop.state(other), UNTOUCHED, f"{other} is left alone")

        # KWin gives no way to let clicks through another program's window: not offered, refused
        # with the engine's sentence, and every window left as it was.
        # (command, args, the answer)
        refusals = [("abilities", None, {"ok": {"unavailable_reason": "", "needs_extension": False, "on_top": "above",
                                                "opacity_visible": True, "click_through": False,
                                                "follow_pointer": False, "follow_active": False}})]
        for title in ("kwin-a", "kwin-native"):
            refusals.append(("set_window_click_through", {"title": title, "clickThrough": True},
                             {"error": NO_CLICK_THROUGH}))
        refusals.append(("list_click_through_windows", None, {"ok": []}))
        for command, args, expected in refusals:
            with self.subTest(command=command, args=args):
                args = dict(args or {})
                if "title" in args:
                    args["id"] = ids[args.pop("title")]
                self.assertEqual(self.driver.invoke(command, args or None), expected)
        for title in ("kwin-a", "kwin-b", "kwin-native"):
            self.assertEqual(self.desktop.state(title), UNTOUCHED, f"{title} is left alone")


class Rules(KwinSession):
    terminals = ("kwin-ruled",)

    def test_a_rule_reaches_a_new_window(self):
        self.invoke("set_program_rule", {"programPath": TERMINAL, "opacity": None, "topmost": True})
        self.shows("kwin-ruled", ABOVE)
        self.addCleanup(stop, self.desktop.xterm("kwin-new"))
        self.shows("kwin-new", ABOVE)

    def test_a_late_window_of_a_hidden_program_is_hidden_too(self):
        self.assertEqual(self.invoke("hide_program_windows", {"programPath": TERMINAL}), 1)
        self.shows("kwin-ruled", HIDDEN)
        self.addCleanup(stop, self.desktop.spawn(["xterm", "-T", "kwin-late", "-e", "sleep", "100000"]))
        self.shows("kwin-late", HIDDEN)
        self.assertEqual(self.invoke("show_program_windows", {"programPath": TERMINAL}), 2)
        self.shows("kwin-late", UNTOUCHED)
        self.shows("kwin-ruled", UNTOUCHED)


class Endings(KwinSession):
    terminals = ("kwin-faded", "kwin-pinned", "kwin-hidden")
    natives = ("kwin-native-hidden",)

    def change_every_kind(self):
        ids = self.ids()
        self.invoke("set_window_opacity", {"id": ids["kwin-faded"], "opacity": 35})
        self.invoke("set_window_topmost", {"id": ids["kwin-pinned"], "topmost": True})
        self.invoke("hide_window", {"id": ids["kwin-hidden"]})
        self.invoke("hide_window", {"id": ids["kwin-native-hidden"]})
        self.shows("kwin-faded", faded(35))
        self.shows("kwin-pinned", ABOVE)
        self.shows("kwin-hidden", HIDDEN)
        self.shows("kwin-native-hidden", HIDDEN)

    def restored(self):
        return all(self.desktop.state(t) == UNTOUCHED for t in self.terminals + self.natives)

    def test_an_orderly_exit_restores_everything(self):
        self.change_every_kind()
        self.assertEqual(self.app.terminate(signal.SIGTERM, 90), 0)
        self.assertTrue(self.restored(), self.desktop.windows())

    def test_kill_9_the_script_in_kwin_restores(self):
        self.change_every_kind()
        # The guardian first: only the script inside KWin is left to undo the changes.
        os.kill(self.guardian(), signal.SIGKILL)
        self.app.process.kill()
        self.app.wait(30)
        wait_for(self.restored, what="the script to restore the windows")


class Hotkey(KwinSession):
    terminals = ("kwin-keyed",)

    def register(self, accelerator):
        ids = self.ids()
        self.assertIsNone(self.invoke("shell:global_shortcut.register", {
            "shortcut": accelerator, "action": "hide", "scope": "window", "target": ids["kwin-keyed"]}))
        return wait_for(lambda: self.ours(accelerator), what="KWin's shortcut")[0]

    def test_a_press_hides_the_window_and_the_exit_removes_the_shortcut(self):
        name = self.register("Ctrl+Alt+J")
        self.desktop.invoke_shortcut(name)
        self.shows("kwin-keyed", HIDDEN)
        self.assertEqual(self.app.terminate(signal.SIGTERM, 90), 0)
        self.assertEqual(self.desktop.state("kwin-keyed"), UNTOUCHED)
        wait_for(lambda: not self.ours("Ctrl+Alt+J"), what="the shortcut to go")

    def test_kill_9_the_script_removes_the_shortcut(self):
        self.register("Ctrl+Alt+K")
        os.kill(self.guardian(), signal.SIGKILL)
        self.app.process.kill()
        self.app.wait(30)
        wait_for(lambda: not self.ours("Ctrl+Alt+K"), what="the shortcut to go")


if __name__ == "__main__":
    unittest.main()
