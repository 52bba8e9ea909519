"""The window control and hidden-windows views acting on real X11 windows."""
import signal
import unittest

from tests.e2e.session import OPACITY, Session
from tests.support.desktop import close_to, wait_for

RED = ["-bg", "#ff0000", "-fg", "#ff0000"]
FULL = 0xFFFFFFFF


class Opacity(Session):
    # Two red targets left of the centred main window, over the bare (grey) root.
    targets = {
        "e2e-plain": RED + ["-geometry", "150x150+20+120"],
        "e2e-preset": RED + ["-geometry", "150x150+20+520"],
    }

    def test_apply_55_blends_and_restore_puts_the_property_back(self):
        preset = int(0.8 * FULL)
        self.desktop.run(["xprop", "-id", str(self.windows["e2e-preset"]), "-f", OPACITY, "32c", "-set", OPACITY,
                          str(preset)])
        wait_for(lambda: self.opacity("e2e-preset") == preset, what="the preset opacity")
        self.choose_language("English", "en")
        for title, before in (("e2e-plain", None), ("e2e-preset", preset)):
            with self.subTest(title=title):
                self.assertEqual(self.opacity(title), before)
                x, y = self.centre(title)
                start = self.shot(f"{title}-before")
                background = start.pixel(5, start.height - 5)
                original = start.pixel(x, y)

                self.choose_window(title)
                self.click(".preset-row .preset", "55%")
                wait_for(lambda: self.text(".value-display").replace(" ", "") == "55%", what="55 % on the display")
                self.press(".action-row .apply-button")
                self.wait_status("Opacity set to 55%", "success")
                self.assertAlmostEqual(self.opacity(title) / FULL, 0.55, delta=0.01)
                blended = tuple(round(0.55 * f + 0.45 * b) for f, b in zip((255, 0, 0), background))
                wait_for(lambda: close_to(self.shot(f"{title}-55").pixel(x, y), blended, 12),
                         what=f"{title} blended to {blended} over {background}")

                self.press(".action-row .restore-button")
                self.wait_status("Window restored to its original state", "success")
                self.assertEqual(self.opacity(title), before)
                wait_for(lambda: close_to(self.shot(f"{title}-restored").pixel(x, y), original, 4),
                         what=f"{title} as it looked before")
                self.assertFalse(self.enabled(".action-row .restore-button"))


class TopmostAndHidden(Session):
    targets = {"e2e-target": ["-geometry", "150x150+20+120"], "e2e-other": ["-geometry", "150x150+20+520"]}

    def test_keep_on_top_then_unpin(self):
        self.choose_language("English", "en")
        self.choose_window("e2e-target")
        self.assertFalse(self.exists(".topmost-tag"))
        for label, state, status, badge in (("Keep on top", True, "Window is now on top", "Always on top"),
                                            ("Unpin window", False, "Window is no longer on top", None)):
            with self.subTest(label=label):
                self.click(".action-row .utility-button:not(.hide-button)", label)
                self.wait_status(status, "success")
                wait_for(lambda: self.above("e2e-target") == state, what=f"_NET_WM_STATE_ABOVE {state}")
                # The badge follows the refresh that comes after the change (the tag fades out).
                wait_for(lambda: self.text(".window-meta .topmost-tag") == badge, what=f"the badge {badge}")
                self.assertFalse(self.above("e2e-other"))

    def test_hide_then_show_from_the_hidden_tab(self):
        self.choose_language("English", "en")
        self.choose_window("e2e-target")
        self.press(".action-row .hide-button")
        self.wait_status("“e2e-target” is hidden. Restore it below.", "success")
        self.assertFalse(self.viewable("e2e-target"))
        self.assertNotIn("e2e-target", self.desktop.run(["wmctrl", "-l"]).stdout)
        self.assertNotIn("e2e-target", self.dropdown_titles())
        self.assertIn("e2e-other", self.dropdown_titles())
        self.assertEqual(self.text(".module-nav .nav-count"), "1")

        self.show_from_the_hidden_list("e2e-target")
        self.assertIn("e2e-target", self.desktop.run(["wmctrl", "-l"]).stdout)
        wait_for(lambda: self.exists(".hidden-empty"), what="the empty hidden list")
        self.assertFalse(self.exists(".module-nav .nav-count"))
        self.tab(1)
        self.assertIn("e2e-target", self.dropdown_titles())

    def test_a_refusal_of_the_host_is_shown_translated(self):
        # Another program withdraws the window after the listing: the host refuses to hide it.
        self.choose_window("e2e-target")
        self.desktop.run(["xdotool", "windowunmap", "--sync", str(self.windows["e2e-target"])])
        wait_for(lambda: not self.viewable("e2e-target"), what="the withdrawal")
        for label, code, message in (("English", "en", "This window is already closed or hidden."),
                                     ("العربية", "ar", "هذه النافذة مغلقة أو مخفية بالفعل.")):
            with self.subTest(language=code):
                self.choose_language(label, code)
                self.press(".action-row .hide-button")
                self.wait_status(message, "error")
                self.assertFalse(self.exists(".module-nav .nav-count"))


class KeysAtStart(Session):
    def test_keys_typed_into_the_new_window_reach_the_page(self):
        """The app opens with the keyboard in its page: an arrow key typed at the desktop
        moves between the page's tabs, without a click first."""
        selected = "return [...document.querySelectorAll('.module-nav .module-tab')]" \
                   ".findIndex(t => t.getAttribute('aria-selected') === 'true')"
        wait_for(lambda: self.js("return document.activeElement?.classList.contains('module-tab')"),
                 what="the page's focus on its open tab")
        first = self.js(selected)
        wait_for(lambda: self.desktop.active_window() == self.main, what="the app's window active")
        self.desktop.run(["xdotool", "key", "Right"])
        wait_for(lambda: self.js(selected) == first + 1, what="the next tab chosen by the key")


class PinnedHiddenAndShownUnderIcewm(Session):
    """icewm keeps an above state that a window carries when it is mapped as the window's
    own layer: a pinned window hidden and shown must still be unpinned by the page and by
    the exit."""
    window_manager = "icewm"
    targets = {"e2e-target": ["-geometry", "150x150+20+120"]}

    def pin(self, label, state, status):
        self.click(".action-row .utility-button:not(.hide-button)", label)
        self.wait_status(status, "success")
        wait_for(lambda: self.above("e2e-target") == state, what=f"_NET_WM_STATE_ABOVE {state}")

    def hide_and_show_from_the_list(self):
        self.press(".action-row .hide-button")
        self.wait_status("“e2e-target” is hidden. Restore it below.", "success")
        self.show_from_the_hidden_list("e2e-target")

    def test_pin_hide_show_unpin_and_exit(self):
        self.choose_language("English", "en")
        self.choose_window("e2e-target")
        self.pin("Keep on top", True, "Window is now on top")
        self.hide_and_show_from_the_list()
        self.assertTrue(self.above("e2e-target"), "still on top after the show")

        self.tab(1)
        self.choose_window("e2e-target")
        self.pin("Unpin window", False, "Window is no longer on top")
        # Pinned again, hidden and shown again, and left to the exit this time.
        self.pin("Keep on top", True, "Window is now on top")
        self.hide_and_show_from_the_list()
        self.assertEqual(self.app.terminate(signal.SIGTERM, 90), 0)
        # Checked at once: the undo ran before the process ended.
        self.assertFalse(self.above("e2e-target"))
        self.assertTrue(self.viewable("e2e-target"))


if __name__ == "__main__":
    unittest.main()
