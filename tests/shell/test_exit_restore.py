"""Quitting from the tray menu, and SIGTERM, undo what the app did to real X11 windows."""
import signal
import unittest

from tests.support.desktop import App, Desktop, wait_for


class ExitRestores(unittest.TestCase):
    def setUp(self):
        self.desktop = Desktop()
        self.addCleanup(self.desktop.close)
        # Opacity is refused where nothing composites the screen.
        self.desktop.spawn(["picom", "--backend", "xrender", "--config", "/dev/null"])
        wait_for(lambda: "picom" in self.desktop.run(["xwininfo", "-root", "-children"]).stdout, what="picom")
        self.logos = {}
        for name in ("faded", "pinned", "hidden"):
            self.desktop.spawn(["xlogo", "-title", f"restore-{name}"])
            self.logos[name] = wait_for(lambda n=name: self.desktop.windows(f"restore-{n}"), what=name)[0]
        self.app = App(self.desktop, automation=True)
        self.addCleanup(lambda: self.app.terminate() if self.app.process.poll() is None else None)
        self.app.main_window()
        self.driver = self.app.webdriver()
        self.addCleanup(self.driver.close)

    def opacity(self, window):
        return self.desktop.prop(window, "_NET_WM_WINDOW_OPACITY")

    def above(self, window):
        return "_NET_WM_STATE_ABOVE" in self.desktop.prop(window, "_NET_WM_STATE")

    def change_every_kind(self):
        ids = {w["title"]: w["id"] for w in self.driver.invoke("list_windows")["ok"]}
        for name, window in self.logos.items():
            self.assertEqual(int(ids[f"restore-{name}"], 16), window)
        self.assertEqual(self.driver.invoke("set_window_opacity", {"id": ids["restore-faded"], "opacity": 40}),
                         {"ok": None})
        self.assertEqual(self.driver.invoke("set_window_topmost", {"id": ids["restore-pinned"], "topmost": True}),
                         {"ok": None})
        self.assertEqual(self.driver.invoke("hide_window", {"id": ids["restore-hidden"]}), {"ok": None})
        wait_for(lambda: "=" in self.opacity(self.logos["faded"]), what="the faded window")
        wait_for(lambda: self.above(self.logos["pinned"]), what="the pinned window")
        wait_for(lambda: not self.desktop.viewable(self.logos["hidden"]), what="the hidden window")

    def assert_restored(self):
        self.assertNotIn("=", self.opacity(self.logos["faded"]))
        self.assertFalse(self.above(self.logos["pinned"]))
        wait_for(lambda: self.desktop.viewable(self.logos["hidden"]), what="the hidden window to come back")

    def test_quit_from_the_tray_menu(self):
        self.change_every_kind()
        icon = wait_for(self.desktop.tray_icon, what="the tray icon")[0]
        # The page's language push replaces the menu; quitting still works by identifier.
        labels = {"showLabel": "Show main window", "quitLabel": "Quit", "tooltip": "Tarnly in English"}
        self.assertEqual(self.driver.invoke("set_tray_locale", labels), {"ok": None})
        wait_for(lambda: "Tarnly in English" in self.desktop.prop(icon, "WM_NAME"), what="the new tooltip")
        # Right click opens the menu (a new window of the app): show, the hidden window's line,
        # put every window back, then 退出程序.
        visible = lambda: len(self.desktop.run(["xdotool", "search", "--onlyvisible", "--class", "tarnly"]).stdout.split())
        before = visible()
        self.desktop.run(["xdotool", "mousemove", "--window", str(icon), "8", "8", "click", "3"])
        wait_for(lambda: visible() > before, what="the tray menu")
        self.desktop.run(["xdotool", "key", "--delay", "150", "Down", "Down", "Down", "Down", "Return"])
        self.assertEqual(self.app.wait(90), 0)
        self.assert_restored()
        self.assertEqual(self.desktop.tray_icon(), [])

    def test_sigterm(self):
        self.change_every_kind()
        self.assertEqual(self.app.terminate(signal.SIGTERM, 90), 0)
        self.assert_restored()

    def test_a_window_closed_before_the_exit_is_skipped(self):
        gone = self.desktop.spawn(["xlogo", "-title", "restore-gone"])
        wait_for(lambda: self.desktop.windows("restore-gone"), what="the window that will go")
        gone_id = next(w["id"] for w in self.driver.invoke("list_windows")["ok"] if w["title"] == "restore-gone")
        self.assertEqual(self.driver.invoke("set_window_opacity", {"id": gone_id, "opacity": 30}), {"ok": None})
        self.assertEqual(self.driver.invoke("hide_window", {"id": gone_id}), {"ok": None})
        self.change_every_kind()
        gone.kill()
        gone.wait(30)
        self.assertEqual(self.app.terminate(signal.SIGTERM, 90), 0)
        self.assert_restored()


if __name__ == "__main__":
    unittest.main()
