"""The page's language reaches the native labels (window title, tray), the layout
mirrors for Arabic, and the two themes; saves the screenshots of the main window."""
import difflib
import os
import unittest

from tests.e2e.session import OUTPUT, Session
from tests.support.desktop import wait_for

LANGUAGES = (
    # label in the drop-down, code, direction, appTitle (window title and tray tooltip), navHidden,
    # the tray menu's two items, the OCR language and how close its reading must come (Arabic
    # script is read less reliably than Latin)
    ("English", "en", "ltr", "Tarnly — Window Hider", "Hidden windows", ["Show main window", "Quit"], "eng", 0.9),
    ("العربية", "ar", "rtl", "Tarnly — إخفاء النوافذ", "النوافذ المخفية", ["إظهار النافذة الرئيسية", "إنهاء"], "ara", 0.8),
)


def similarity(lines, expected):
    squash = lambda texts: "".join("".join(texts).split())
    return difflib.SequenceMatcher(None, squash(lines), squash(expected)).ratio()


class Language(Session):
    targets = {"Project notes": ["-geometry", "150x150+20+120"], "Team chat": ["-geometry", "150x150+20+520"]}

    def window_title(self):
        return self.desktop.run(["xdotool", "getwindowname", str(self.main)]).stdout.strip()

    def tray_name(self):
        icons = self.desktop.tray_icon()
        return self.desktop.run(["xdotool", "getwindowname", str(icons[0])]).stdout.strip() if icons else None

    def left_of(self, first, second):
        return self.js("const a = document.querySelector(arguments[0]).getBoundingClientRect();"
                       "const b = document.querySelector(arguments[1]).getBoundingClientRect();"
                       "return a.right <= b.left", first, second)

    def test_title_tray_and_direction_follow_the_language(self):
        wait_for(self.desktop.tray_icon, what="the tray icon")
        for label, code, direction, title, hidden_tab, menu, ocr, closeness in LANGUAGES:
            with self.subTest(language=code):
                self.choose_language(label, code)
                self.assertEqual(self.js("return document.documentElement.dir"), direction)
                wait_for(lambda: self.window_title() == title, what=f"the window title {title!r}")
                wait_for(lambda: self.tray_name() == title, what=f"the tray tooltip {title!r}")
                self.assertEqual(self.text(".module-nav .module-tab:nth-child(3) .module-tab-label"), hidden_tab)
                # Mirrored: the brand sits on the right of the header's actions in Arabic.
                if direction == "rtl":
                    self.assertTrue(self.left_of(".topbar-actions", ".brand"))
                    self.assertTrue(self.left_of(".restore-note", ".status-text"), "status bar mirrored")
                else:
                    self.assertTrue(self.left_of(".brand", ".topbar-actions"))
                    self.assertTrue(self.left_of(".status-text", ".restore-note"))
                self.save_app_shot(os.path.join(OUTPUT, f"tarnly-{code}.png"))
                read = self.read_tray_menu(ocr)
                print(f"tray menu in {code} reads {read}")
                self.assertGreaterEqual(similarity(read, menu), closeness, f"the tray menu reads {read}")
                for other in LANGUAGES:
                    if other[1] != code:
                        self.assertLess(similarity(read, other[5]), 0.5, f"the tray menu reads {read}")

    def test_light_and_dark(self):
        self.choose_language("English", "en")
        self.choose_window("Project notes")
        self.click(".preset-row .preset", "70%")
        self.press(".action-row .apply-button")
        self.wait_status("Opacity set to 70%", "success")
        for theme in ("light", "dark"):
            with self.subTest(theme=theme):
                if self.js("return document.documentElement.classList.contains('dark')") != (theme == "dark"):
                    self.click(".topbar .theme-button")
                wait_for(lambda: self.js("return document.documentElement.classList.contains('dark')")
                         == (theme == "dark"), what=f"the {theme} theme")
                # The theme's colours change in transitions: the picture waits until they ended.
                wait_for(self.settled, what="the theme's transitions to end")
                path = self.save_app_shot(os.path.join(OUTPUT, f"tarnly-{theme}.png"))
                self.assertGreater(os.path.getsize(path), 10000)

    def settled(self):
        """No CSS transition is running (asking also starts those the theme's class began)."""
        return self.js("return !document.getAnimations().some((a) => a instanceof CSSTransition &&"
                       " a.playState !== 'finished')")


if __name__ == "__main__":
    unittest.main()
