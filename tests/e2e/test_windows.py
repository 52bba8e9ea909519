"""The window control and hidden-windows views acting on real X11 windows."""
import unittest

from session import OPACITY, Session, close_to, wait_for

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


if __name__ == "__main__":
    unittest.main()
