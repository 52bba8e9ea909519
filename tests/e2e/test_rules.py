"""Rules per program and hidden programs through the real app, on real X11 windows: the
page's commands go in through the bridge, the windows that appear later are xlogo clients
started by the test, and their state is read from the X server."""
import unittest

from tests.e2e.session import PageCommands
from tests.support.desktop import App, Desktop, wait_for

OPACITY = "_NET_WM_WINDOW_OPACITY"
FULL = 0xFFFFFFFF


class ProgramRules(PageCommands, unittest.TestCase):
    def setUp(self):
        self.desktop = Desktop()
        self.addCleanup(self.desktop.close)
        self.desktop.spawn(["picom", "--backend", "xrender", "--config", "/dev/null"])
        self.logo("first")
        self.start_app()
        self.program = self.listed("rules-first")["program_path"]
        self.assertTrue(self.program.endswith("/xlogo"), self.program)

    def start_app(self):
        self.app = App(self.desktop, automation=True)
        app = self.app
        self.addCleanup(lambda: app.terminate() if app.process.poll() is None else None)
        self.app.main_window()
        self.driver = self.app.webdriver()
        self.addCleanup(self.driver.close)

    def quit_app(self):
        self.driver.close()
        self.assertEqual(self.app.terminate(), 0, self.app.output())

    def logo(self, name, shown=True):
        """Starts an xlogo titled rules-<name>; waits until it is shown, or only until it
        exists when the app may hide it at once."""
        self.desktop.spawn(["xlogo", "-title", f"rules-{name}"])
        find = self.desktop.windows if shown else self.desktop.any_windows
        return wait_for(lambda: find(f"rules-{name}"), what=f"the window rules-{name}")[0]

    def listed(self, title):
        return wait_for(lambda: next((w for w in self.invoke("list_windows") if w["title"] == title), None),
                        what=f"{title} in the app's list")

    def opacity(self, window):
        value = self.desktop.prop(window, OPACITY)
        return int(value.split("=")[1].strip()) if "=" in value else None

    def above(self, window):
        return "_NET_WM_STATE_ABOVE" in self.desktop.prop(window, "_NET_WM_STATE")

    def has_rule(self, window):
        return self.opacity(window) == round(0.6 * FULL) and self.above(window)

    def test_a_rule_reaches_new_windows_survives_a_restart_and_is_undone_at_quit(self):
        self.assertIsNone(self.invoke("set_program_rule", {"programPath": self.program, "opacity": 60,
                                                           "topmost": True}))
        late = self.logo("late")
        wait_for(lambda: self.has_rule(late), what="the rule on the new window")

        # Quitting undoes the rule's change like any other.
        self.quit_app()
        self.assertIsNone(self.opacity(late))
        self.assertFalse(self.above(late))

        # The rule is kept: the next start gives the open windows of the program the rule.
        self.start_app()
        wait_for(lambda: self.has_rule(late), what="the rule on the open window after a restart")
        self.assertEqual(self.invoke("list_program_rules"),
                         [{"programPath": self.program, "opacity": 60, "topmost": True, "clickThrough": None,
                          "opacityMode": "fixed"}])

        # Without the rule a new window is left as it is.
        self.assertIsNone(self.invoke("remove_program_rule", {"programPath": self.program}))
        untouched = self.logo("untouched")
        self.listed("rules-untouched")
        self.assertIsNone(self.opacity(untouched))
        self.assertFalse(self.above(untouched))

    def test_a_late_window_of_a_hidden_program_is_hidden_then_shown_with_the_others(self):
        first = self.desktop.windows("rules-first")[0]
        self.assertEqual(self.invoke("hide_program_windows", {"programPath": self.program}), 1)
        wait_for(lambda: not self.desktop.viewable(first), what="the program's window hidden")

        late = self.logo("late", shown=False)
        wait_for(lambda: not self.desktop.viewable(late), what="the late window hidden")
        hidden = {w["title"] for w in self.invoke("list_hidden_windows")}
        self.assertEqual(hidden, {"rules-first", "rules-late"})

        self.assertEqual(self.invoke("show_program_windows", {"programPath": self.program}), 2)
        wait_for(lambda: self.desktop.viewable(first) and self.desktop.viewable(late), what="both windows shown")
        self.assertEqual(self.invoke("list_hidden_windows"), [])


if __name__ == "__main__":
    unittest.main()
