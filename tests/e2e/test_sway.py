"""The real app on a private headless sway, acting on real foot windows through sway's
IPC: the window commands, rules on a new window, a late window of a hidden program, the
exit and kill -9 undoing everything, and a hotkey press."""
import os
import signal
import unittest

from tests.e2e.session import NO_CLICK_THROUGH, PageCommands
from tests.support.desktop import App, close_to, wait_for
from tests.support.desktop.app import APP
from tests.support.processes import children_named
from tests.support.sway import SwayDesktop

OUTPUT = os.environ.get("TARNLY_E2E_OUTPUT") or os.path.join(os.getcwd(), "e2e-output")
SCRATCHPAD = "__i3_scratch"


class SwaySession(PageCommands, unittest.TestCase):
    """sway, foot windows titled by `targets` (started before the app, so its first
    listing has them) and the app with its page driven through WebDriver."""

    targets = ("sway-a", "sway-b")

    def setUp(self):
        os.makedirs(OUTPUT, exist_ok=True)
        self.desktop = SwayDesktop()
        self.addCleanup(self.desktop.close)
        self.feet = {}
        for title in self.targets:
            self.feet[title] = self.desktop.foot(title)[1]["id"]
        self.start_app()

    def start_app(self):
        self.app = App(self.desktop, automation=True)
        app = self.app
        self.addCleanup(lambda: app.terminate(signal.SIGTERM, 90) if app.process.poll() is None else None)
        # Its own window is a Wayland client of sway, not an XWayland one.
        own = wait_for(lambda: self.desktop.view(pid=app.process.pid), timeout=300, what="the app's window")
        self.assertEqual(own["shell"], "xdg_shell")
        self.driver = app.webdriver()
        self.addCleanup(self.driver.close)

    def view(self, title):
        return self.desktop.view_by_id(self.feet[title])

    def place(self, title):
        """Where a window is: its workspace, floating or tiled, sticky."""
        view = self.view(title)
        return view["workspace"], view["type"], view["sticky"]

    def corner(self, title):
        rect = self.view(title)["rect"]
        return rect["x"] + rect["width"] - 20, rect["y"] + rect["height"] - 20

    def shot(self, name):
        return self.desktop.screenshot(os.path.join(OUTPUT, f"sway-{self.id().rsplit('.', 1)[-1]}-{name}.png"))

    def colour(self, title, name):
        x, y = self.corner(title)
        return self.desktop.pixel(self.shot(name), x, y)


class Commands(SwaySession):
    def test_window_commands(self):
        ids = self.ids()
        self.assertEqual({"sway-a", "sway-b"} & set(ids), {"sway-a", "sway-b"})
        self.assertEqual(ids["sway-a"], format(self.feet["sway-a"], "X"))
        listed = next(w for w in self.invoke("list_windows") if w["title"] == "sway-a")
        self.assertEqual(listed["program_path"], "/usr/bin/foot")
        self.assertEqual(listed["process_id"], self.view("sway-a")["pid"])
        # The page says what on top means here.
        wait_for(lambda: "floating and sticky" in (self.driver.text(".topmost-note") or ""), what="the on-top note")

        original = self.colour("sway-a", "before")
        background = (128, 128, 128)
        blended = tuple(round(0.55 * f + 0.45 * b) for f, b in zip(original, background))
        tiled = ("1", "con", False)
        self.desktop.command(f"[con_id={self.feet['sway-b']}] floating enable")
        floating = ("1", "floating_con", False)

        # (command, args, what the window shows after it)
        table = [
            ("set_window_opacity", {"title": "sway-a", "opacity": 55}, lambda: close_to(
                self.colour("sway-a", "55"), blended, 6)),
            ("restore_window_opacity", {"title": "sway-a"}, lambda: close_to(
                self.colour("sway-a", "restored"), original, 3)),
            ("set_window_topmost", {"title": "sway-a", "topmost": True},
             lambda: self.place("sway-a") == ("1", "floating_con", True)),
            ("set_window_topmost", {"title": "sway-a", "topmost": False}, lambda: self.place("sway-a") == tiled),
            ("hide_window", {"title": "sway-a"}, lambda: self.view("sway-a")["workspace"] == SCRATCHPAD),
            ("restore_hidden_window", {"title": "sway-a"}, lambda: self.place("sway-a") == tiled),
            ("hide_window", {"title": "sway-b"}, lambda: self.view("sway-b")["workspace"] == SCRATCHPAD),
            ("restore_hidden_window", {"title": "sway-b"}, lambda: self.place("sway-b") == floating),
            ("hide_program_windows", {"programPath": "/usr/bin/foot"}, lambda: all(
                self.view(t)["workspace"] == SCRATCHPAD for t in self.targets)),
            ("show_program_windows", {"programPath": "/usr/bin/foot"},
             lambda: self.place("sway-a") == tiled and self.place("sway-b") == floating),
        ]
        for command, args, shows in table:
            with self.subTest(command=command, args=args):
                args = dict(args)
                if "title" in args:
                    args["id"] = ids[args.pop("title")]
                answer = self.invoke(command, args)
                if command.endswith("program_windows"):
                    self.assertEqual(answer, 2)
                wait_for(shows, what=f"{command} to show")
                if command == "hide_window":
                    self.assertEqual([w["title"] for w in self.invoke("list_hidden_windows")], [args_title(ids, args)])
                    self.assertNotIn(args_title(ids, args), self.ids())

        # sway gives no way to let clicks through another program's view: not offered, refused
        # with the engine's sentence, and the view left as it was.
        # (command, args, the answer)
        refusals = [
            # On top floats the window and sticks it to every workspace: the page says so.
            ("abilities", None, {"ok": {"unavailable_reason": "", "needs_extension": False,
                                        "on_top": "floating_sticky", "opacity_visible": True,
                                        "click_through": False, "follow_pointer": False, "follow_active": False}}),
            ("set_window_click_through", {"title": "sway-a", "clickThrough": True}, {"error": NO_CLICK_THROUGH}),
            ("list_click_through_windows", None, {"ok": []}),
        ]
        for command, args, expected in refusals:
            with self.subTest(command=command, args=args):
                args = dict(args or {})
                if "title" in args:
                    args["id"] = ids[args.pop("title")]
                self.assertEqual(self.driver.invoke(command, args or None), expected)
        self.assertEqual(self.place("sway-a"), tiled)


    def test_the_command_line_acts_on_the_focused_view(self):
        """`tarnly top --active on`, over the app's name on the session bus: the view
        sway has focused goes on top, and only that one."""
        self.desktop.command(f"[con_id={self.feet['sway-b']}] focus")
        wait_for(lambda: self.view("sway-b")["focused"], what="sway-b focused")
        result = self.desktop.run([APP, "top", "--active", "on"], timeout=180)
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        wait_for(lambda: self.place("sway-b")[1:] == ("floating_con", True), what="sway-b on top")
        self.assertEqual(self.place("sway-a")[1:], ("con", False))


def args_title(ids, args):
    return next(title for title, window in ids.items() if window == args["id"])


class Rules(SwaySession):
    targets = ("sway-a",)

    def test_a_rule_reaches_a_new_window(self):
        self.invoke("set_program_rule", {"programPath": "/usr/bin/foot", "opacity": None, "topmost": True})
        wait_for(lambda: self.place("sway-a") == ("1", "floating_con", True), what="the open window on top")
        _, view = self.desktop.foot("sway-new")
        self.feet["sway-new"] = view["id"]
        wait_for(lambda: self.place("sway-new") == ("1", "floating_con", True), what="the new window on top")

    def test_a_late_window_of_a_hidden_program_is_hidden_too(self):
        self.assertEqual(self.invoke("hide_program_windows", {"programPath": "/usr/bin/foot"}), 1)
        wait_for(lambda: self.view("sway-a")["workspace"] == SCRATCHPAD, what="the open window hidden")
        self.desktop.foot("sway-late")
        late = lambda: self.desktop.view("sway-late")
        wait_for(lambda: late()["workspace"] == SCRATCHPAD, what="the late window hidden")
        self.assertEqual(self.invoke("show_program_windows", {"programPath": "/usr/bin/foot"}), 2)
        wait_for(lambda: late()["workspace"] == "1", what="the late window shown")


class Endings(SwaySession):
    targets = ("sway-faded", "sway-pinned", "sway-hidden")

    def change_every_kind(self):
        ids = self.ids()
        self.original = self.colour("sway-faded", "before")
        self.invoke("set_window_opacity", {"id": ids["sway-faded"], "opacity": 35})
        self.invoke("set_window_topmost", {"id": ids["sway-pinned"], "topmost": True})
        self.invoke("hide_window", {"id": ids["sway-hidden"]})
        wait_for(lambda: not close_to(self.colour("sway-faded", "faded"), self.original, 3), what="the faded window")
        self.assertEqual(self.place("sway-pinned"), ("1", "floating_con", True))
        self.assertEqual(self.view("sway-hidden")["workspace"], SCRATCHPAD)

    def restored(self):
        return (self.place("sway-pinned") == ("1", "con", False) and self.place("sway-hidden") == ("1", "con", False)
                and close_to(self.colour("sway-faded", "after"), self.original, 3))

    def guardian(self):
        return wait_for(lambda: children_named(self.app.process.pid, "tarnly-guardian"),
                        what="the guardian")[0]

    def test_an_orderly_exit_restores_everything(self):
        self.change_every_kind()
        self.assertEqual(self.app.terminate(signal.SIGTERM, 90), 0)
        self.assertTrue(self.restored())

    def test_kill_9_the_next_start_restores_from_the_journal(self):
        self.change_every_kind()
        guardian = self.guardian()
        # The guardian first, so that only the journal is left to undo the changes.
        os.kill(guardian, signal.SIGKILL)
        self.app.process.kill()
        self.app.wait(30)
        self.assertFalse(self.restored())
        self.driver.close()
        self.start_app()
        wait_for(self.restored, what="the next start to restore the windows")

    def test_kill_9_the_guardian_restores(self):
        self.change_every_kind()
        self.guardian()
        self.app.process.kill()
        self.app.wait(30)
        wait_for(self.restored, what="the guardian to restore the windows")


class Hotkey(SwaySession):
    targets = ("sway-a",)

    def test_a_press_hides_the_window_and_the_exit_removes_the_binding(self):
        ids = self.ids()
        self.assertIsNone(self.invoke("shell:global_shortcut.register", {
            "shortcut": "Ctrl+Alt+J", "action": "hide", "scope": "window", "target": ids["sway-a"]}))
        self.desktop.type_keys("-M", "ctrl", "-M", "alt", "-k", "j", "-m", "alt", "-m", "ctrl")
        wait_for(lambda: self.view("sway-a")["workspace"] == SCRATCHPAD, what="the hotkey's hide")
        self.assertEqual(self.app.terminate(signal.SIGTERM, 90), 0)
        self.assertEqual(self.place("sway-a"), ("1", "con", False))

        # The exit removed the bindings: the same press, then a probe of the test's own,
        # give the probe's event first.
        self.desktop.command("bindsym Ctrl+Mod1+k nop probe")
        with self.desktop.binding_events() as events:
            self.desktop.type_keys("-M", "ctrl", "-M", "alt", "-k", "j", "-k", "k", "-m", "alt", "-m", "ctrl")
            self.assertEqual(events.next_command(), "nop probe")


class UnsupportedCompositor(SwaySession):
    """A Wayland session without the IPC socket stands for a compositor no backend drives:
    every window command answers why, naming what works."""
    targets = ("sway-a",)

    def start_app(self):
        self.app = App(self.desktop, automation=True, env={"SWAYSOCK": ""})
        app = self.app
        self.addCleanup(lambda: app.terminate(signal.SIGTERM, 90) if app.process.poll() is None else None)
        wait_for(lambda: self.desktop.view(pid=app.process.pid), timeout=300, what="the app's window")
        self.driver = app.webdriver()
        self.addCleanup(self.driver.close)

    def test_window_commands_explain(self):
        for command, args in (("list_windows", None), ("hide_window", {"id": format(self.feet["sway-a"], "X")}),
                              ("hide_program_windows", {"programPath": "/usr/bin/foot"})):
            with self.subTest(command=command):
                answer = self.driver.invoke(command, args)
                self.assertIn("error", answer)
                self.assertIn("Wayland compositor", answer["error"])
                self.assertIn("sway", answer["error"])
        self.assertEqual(self.place("sway-a"), ("1", "con", False))


if __name__ == "__main__":
    unittest.main()
