"""A build without an update server, as a user meets it in the real app: the Updates tab
shows the installed version and a neutral line in each of the twelve languages, the Check
button is disabled, and no check runs — a check would end in the error tone with the
updater's "no update server" text, so its absence is visible on the page.

Runs against the default build (empty endpoint and key).
"""
import os
import re
import time
import unittest

from tests.e2e.session import Session
from tests.support.desktop import wait_for
from tests.support.project import project_version

HERE = os.path.dirname(os.path.abspath(__file__))
MESSAGES = os.path.join(HERE, "..", "..", "page", "i18n", "messages")
# Drop-down label and code of each language, in the drop-down's order.
LANGUAGES = (("简体中文", "zh-CN"), ("English", "en"), ("日本語", "ja"), ("한국어", "ko"), ("Español", "es"),
             ("Français", "fr"), ("Deutsch", "de"), ("Português (Brasil)", "pt-BR"), ("Русский", "ru"),
             ("Italiano", "it"), ("العربية", "ar"), ("Türkçe", "tr"))


def catalogue_text(code, key):
    """The text as the page's catalogue holds it (one source for page and test)."""
    with open(os.path.join(MESSAGES, f"{code}.ts"), encoding="utf-8") as f:
        found = re.search(r"^\s+" + key + r": '((?:[^'\\]|\\.)*)',$", f.read(), re.MULTILINE)
    return found.group(1).replace("\\'", "'")


class NoUpdateServer(Session):
    def panel_state(self):
        return self.js("const p = document.querySelector('.update-status-panel');"
                       "return p ? [...p.classList].join(' ') : ''")

    def test_updates_tab_says_so_and_nothing_is_checked(self):
        self.tab(5)
        wait_for(lambda: "update-no-server" in self.panel_state(), what="the no-server state")
        # Past the automatic check's 1800 ms after start-up, nothing has changed.
        started = time.monotonic()
        while time.monotonic() - started < 4:
            self.assertIn("update-state-idle", self.panel_state())
            self.assertFalse(self.exists(".module-tab .update-dot"))
            time.sleep(0.2)
        self.assertEqual(self.text(".update-current-version strong"), f"v{project_version()}")
        self.assertFalse(self.enabled(".update-actions .restore-button"))
        self.assertFalse(self.exists(".update-actions .apply-button"))
        self.assertFalse(self.exists(".status-bar.status-error"))

        for label, code in LANGUAGES:
            with self.subTest(language=code):
                self.choose_language(label, code)
                expected = catalogue_text(code, "updateNoServer")
                wait_for(lambda: self.text(".update-state-text") == expected,
                         what=f"{expected!r} (it reads {self.text('.update-state-text')!r})")
                self.assertEqual(self.text(".update-no-server-hint"), catalogue_text(code, "updateNoServerHint"))
        self.assertIn("update-state-idle", self.panel_state())


if __name__ == "__main__":
    unittest.main()
