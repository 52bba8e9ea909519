"""The real app on a private desktop with a test program's windows, and its shortcuts
view driven the way a user does it: pick the window, pick the scope, press the record
button, press the keys, Save. Shared by the end-to-end test and the latency benchmark."""
import os
import subprocess

from tests.support.desktop import App, Desktop, stop, wait_for

TEST_CLIENT = os.environ.get("TARNLY_X11_TEST_CLIENT", "")
X_HELPER = os.environ.get("TARNLY_HOTKEYS_X_HELPER", "")

# W3C WebDriver key values of the modifiers, by the accelerator's names.
MODIFIER_KEYS = {"Ctrl": "\ue009", "Alt": "\ue00a", "Shift": "\ue008"}
LANGUAGE_LABELS = {"zh-CN": "简体中文", "en": "English"}


class Program:
    """One process of the XCB test client with its windows; answers their ids."""

    def __init__(self, desktop, titles):
        argv = [TEST_CLIENT]
        for title in titles:
            argv += ["--window", "--title", title]
        self.process = desktop.spawn(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.windows = {}
        for title in titles:
            self.windows[title] = int(self.process.stdout.readline().strip(), 16)
        if self.process.stdout.readline().strip() != "ready":
            raise RuntimeError("the test client did not start")

    def alive(self):
        return self.process.poll() is None


class Grab:
    """Another X client holding a key grab on the root window until closed."""

    def __init__(self, desktop, accelerator):
        self.process = desktop.spawn([X_HELPER, "grab", accelerator], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     text=True)
        answer = self.process.stdout.readline().strip()
        if answer != "grabbed":
            stop(self.process)
            raise RuntimeError(f"the helper could not grab {accelerator}: {answer!r}")

    def close(self):
        self.process.stdin.close()  # the helper lets go at end of input
        stop(self.process)


def press(desktop, accelerator):
    """The combination as key events to the X server (XTEST), not to the page."""
    *modifiers, key = accelerator.split("+")
    keys = "+".join([m.lower() for m in modifiers] + [key.lower() if len(key) == 1 or key == "Space" else key])
    result = desktop.run(["xdotool", "key", keys])
    if result.returncode != 0:
        raise AssertionError(f"xdotool key {keys}: {result.stderr}")


class ShortcutsPage:
    """The page's shortcuts view through WebDriver; selectors do not depend on the language."""

    def __init__(self, driver):
        self.driver = driver

    def element(self, script, *args, what="element"):
        """Polls a script that answers an element (or null); answers its WebDriver id."""
        found = wait_for(lambda: self.driver.execute(script, *args), what=what)
        return next(iter(found.values()))

    def settled(self):
        """No drop-down is opening or closing (their transitions move the options)."""
        return self.driver.execute(
            "return !document.querySelector('[class*=\"-enter-active\"], [class*=\"-leave-active\"]')")

    def click_visible(self, css, text=None, what=None):
        """Clicks the first shown element matching `css` (and `text`) once nothing moves."""
        what = what or f"{css} {text or ''}"

        def clicked():
            wait_for(self.settled, what="the drop-downs to settle")
            element = self.element(
                "return [...document.querySelectorAll(arguments[0])].find((e) => e.offsetParent !== null &&"
                " (arguments[1] === null || e.textContent.trim() === arguments[1])) || null",
                css, text, what=what)
            try:
                self.driver.click(element)
            except AssertionError as error:
                # A drop-down that began to move between the check and the click.
                if "element not interactable" in str(error):
                    return False
                raise
            return True
        wait_for(clicked, what=f"a click on {what}")
        wait_for(self.settled, what="the drop-downs to settle")

    def status(self):
        return self.driver.text(".status-text")

    def wait_status(self, expected):
        try:
            return wait_for(lambda: self.status() == expected, what=f"the status {expected!r}")
        except AssertionError:
            raise AssertionError(f"status is {self.status()!r}, expected {expected!r}") from None

    def set_language(self, code):
        self.click_visible(".topbar .language-select", what="the language drop-down")
        self.click_visible(".el-select-dropdown__item", LANGUAGE_LABELS[code], what=f"the language {code}")
        wait_for(lambda: self.driver.execute("return document.documentElement.lang") == code,
                 what=f"the page in {code}")

    def open(self):
        # The second tab of the navigation is the shortcuts view.
        self.driver.click(self.element("return document.querySelectorAll('.module-tab')[1] || null",
                                       what="the shortcuts tab"))
        self.element("return document.querySelector('.shortcut-page')", what="the shortcuts view")

    def choose_window(self, title):
        # A window that opened after the page listed them needs the refresh button first.
        for attempt in range(2):
            self.click_visible(".shortcut-target-card .window-select", what="the window drop-down")
            try:
                self.click_visible(".window-select-popper .window-option-title", title, what=f"the option {title}")
                break
            except AssertionError:
                if attempt:
                    raise
                self.click_visible(".shortcut-target-card .refresh-button", what="the refresh button")
        wait_for(lambda: self.driver.text(".shortcut-target-copy p") == title, what=f"{title} selected")

    def choose_scope(self, scope):
        self.driver.click(self.element(
            "return [...document.querySelectorAll('.hotkey-scope .el-radio-button')]"
            ".find((b) => b.querySelector('input').value === arguments[0]) || null", scope, what=f"scope {scope}"))
        wait_for(lambda: self.driver.execute(
            "return document.querySelector('.hotkey-scope input:checked').value") == scope, what=f"scope {scope}")

    def recording(self, slot):
        return self.driver.execute("return !!document.querySelector(`.hotkey-${arguments[0]} .recording`)", slot)

    def record(self, slot, accelerator):
        """Press the record button, then the keys (WebDriver key actions to the page)."""
        self.click_visible(f".hotkey-{slot} .hotkey-record-button", what=f"the {slot} record button")
        wait_for(lambda: self.recording(slot), what=f"the {slot} slot recording")
        *modifiers, key = accelerator.split("+")
        held = [MODIFIER_KEYS[m] for m in modifiers]
        key_value = " " if key == "Space" else key.lower()
        steps = ([{"type": "keyDown", "value": k} for k in held] +
                 [{"type": "keyDown", "value": key_value}, {"type": "keyUp", "value": key_value}] +
                 [{"type": "keyUp", "value": k} for k in reversed(held)])
        self.driver.call("POST", "/actions", {"actions": [{"type": "key", "id": "keyboard", "actions": steps}]})
        self.driver.call("DELETE", "/actions")
        wait_for(lambda: not self.recording(slot), what=f"the {slot} slot to take the keys")
        shown = self.driver.text(f".hotkey-{slot} code")
        if shown != accelerator:
            raise AssertionError(f"recorded {shown!r} for {accelerator}; status {self.status()!r}")

    def save(self):
        self.click_visible(".hotkey-save-button", what="the save button")
        wait_for(lambda: not self.driver.execute(
            "return document.querySelector('.hotkey-save-button').classList.contains('is-loading')"),
            what="the save to finish")

    def bind(self, title, scope, hide, show):
        """Records and saves a binding for the window `title`; answers the status line."""
        self.choose_window(title)
        self.choose_scope(scope)
        self.record("hide", hide)
        self.record("show", show)
        before = self.status()
        self.save()
        return wait_for(lambda: (text := self.status()) != before and text, what="the save's status")

    def profile_details(self):
        return self.driver.execute(
            "return [...document.querySelectorAll('.profile-row .profile-detail')].map((e) => e.textContent)")

    def status_tone(self):
        return self.driver.execute(
            "return [...document.querySelector('.status-bar').classList].find((c) => c.startsWith('status-') && c !== 'status-bar')")


class ShortcutsDesktop:
    """A desktop with the test program (one process per entry of `processes`, each with
    windows of the given titles; one executable, so one program), another program
    (xlogo), and the app with automation, its shortcuts view open."""

    def __init__(self, processes):
        self.desktop = Desktop()
        try:
            self.programs = [Program(self.desktop, titles) for titles in processes]
            self.windows = {t: w for p in self.programs for t, w in p.windows.items()}
            wait_for(lambda: set(self.windows.values()) <= self.desktop.client_list(), what="the test windows")
            self.other = self.desktop.spawn(["xlogo", "-title", "other-program"])
            self.other_window = wait_for(lambda: self.desktop.windows("other-program"), what="xlogo")[0]
            self.app = App(self.desktop, automation=True)
            self.app.main_window()
            self.driver = self.app.webdriver()
            self.page = ShortcutsPage(self.driver)
            self.page.open()
        except BaseException:
            self.close()
            raise

    def listed(self):
        return self.desktop.client_list()

    def close(self):
        driver = getattr(self, "driver", None)
        app = getattr(self, "app", None)
        try:
            if driver:
                driver.close()
            if app:
                app.terminate()
        finally:
            self.desktop.close()
            for program in getattr(self, "programs", []):
                program.process.stdin.close()
