"""Quitting from the tray menu undoes what the page did to real windows before the
process ends, and the process ends with 0."""
import unittest

from tests.e2e.session import Session
from tests.support.desktop import wait_for


class QuitFromTheTray(Session):
    targets = {"e2e-faded": ["-geometry", "150x150+20+120"], "e2e-pinned": ["-geometry", "150x150+20+420"],
               "e2e-hidden": ["-geometry", "150x150+20+720"]}

    def test_a_translucent_a_pinned_and_a_hidden_window_are_restored(self):
        self.choose_language("English", "en")
        self.choose_window("e2e-faded")
        self.click(".preset-row .preset", "55%")
        self.press(".action-row .apply-button")
        self.wait_status("Opacity set to 55%", "success")
        self.choose_window("e2e-pinned")
        self.click(".action-row .utility-button:not(.hide-button)", "Keep on top")
        self.wait_status("Window is now on top", "success")
        self.choose_window("e2e-hidden")
        self.press(".action-row .hide-button")
        self.wait_status("“e2e-hidden” is hidden. Restore it below.", "success")
        self.assertIsNotNone(self.opacity("e2e-faded"))
        self.assertTrue(self.above("e2e-pinned"))
        self.assertFalse(self.viewable("e2e-hidden"))

        # The menu as the page relabelled it: show, the hidden window's line, put every
        # window back, quit.
        icon = self.tray_icon()
        wait_for(lambda: "Tarnly — Window Hider" in self.desktop.prop(icon, "WM_NAME"), what="the English tray")
        self.open_tray_menu()
        self.desktop.run(["xdotool", "key", "--delay", "150", "Down", "Down", "Down", "Down", "Return"])
        self.assertEqual(self.app.wait(90), 0)
        # Checked at once: the undo ran before the process ended.
        self.assertIsNone(self.opacity("e2e-faded"))
        self.assertFalse(self.above("e2e-pinned"))
        self.assertTrue(self.viewable("e2e-hidden"))
        self.assertEqual(self.desktop.tray_icon(), [])


if __name__ == "__main__":
    unittest.main()
