"""One end-to-end session: the shell's private desktop with a compositor, real target
windows, the real app with automation on, and its page driven through WebDriver.

Builds on the shared desktop (tests.support.desktop) with its compositor on; adds the
page's controls as a user reaches them.
"""
import os
import signal
import subprocess
import unittest

from tests.support.desktop import App, Desktop, Shot, wait_for

OUTPUT = os.environ.get("TARNLY_E2E_OUTPUT") or os.path.join(os.getcwd(), "e2e-output")
OPACITY = "_NET_WM_WINDOW_OPACITY"
# The engine's sentence where the desktop cannot let clicks pass through another program's window.
NO_CLICK_THROUGH = "这个桌面不能让鼠标点击穿过其他程序的窗口。"
ABOVE = "_NET_WM_STATE_ABOVE"


class PageCommands:
    """The app's commands through its page (`self.driver`), failing the test on a refusal."""

    def invoke(self, command, args=None):
        answer = self.driver.invoke(command, args)
        self.assertIn("ok", answer, f"{command} {args}: {answer}")
        return answer["ok"]

    def ids(self):
        """The listed windows' ids by title."""
        return {w["title"]: w["id"] for w in self.invoke("list_windows")}


class XWindowState:
    """What X says of the test's windows (`self.windows`: title to X id) on `self.desktop`."""

    def prop(self, title, name):
        return self.desktop.prop(self.windows[title], name)

    def opacity(self, title):
        """The 32-bit opacity of the window, or None when the property is absent."""
        text = self.prop(title, OPACITY)
        return int(text.split("=", 1)[1].strip()) if "=" in text else None

    def above(self, title):
        return ABOVE in self.prop(title, "_NET_WM_STATE")

    def viewable(self, title):
        return self.desktop.viewable(self.windows[title])


class Session(XWindowState, unittest.TestCase):
    """Each test gets its own desktop and HOME; targets are started before the app so
    that its start-up listing already has them. `targets` maps a title to extra
    xlogo arguments (geometry, colours)."""

    targets = {}
    # Extra environment of the app (tests' own settings).
    app_env = {}
    # The desktop's window manager (see tests.support.desktop.session.WINDOW_MANAGERS).
    window_manager = "openbox"

    def setUp(self):
        os.makedirs(OUTPUT, exist_ok=True)
        self.desktop = Desktop(compositor=True, window_manager=self.window_manager)
        self.addCleanup(self.desktop.close)
        self.windows = {}
        for title, extra in self.targets.items():
            self.desktop.spawn(["xlogo", "-title", title] + list(extra))
            self.windows[title] = wait_for(lambda t=title: self.desktop.windows(t), what=title)[0]
        self.app = App(self.desktop, automation=True, env=self.app_env)
        self.addCleanup(self._stop_app)
        self.main = self.app.main_window()
        self.driver = self.app.webdriver()
        self.addCleanup(self.driver.close)
        # The start-up listing has run once a window is selected (the first one by default).
        if self.targets:
            wait_for(lambda: self.exists(".window-meta .meta-title"), what="the start-up listing")

    def _stop_app(self):
        if self.app.process.poll() is None:
            self.app.terminate(signal.SIGTERM, 90)

    # ---- X side ----
    def centre(self, title):
        g = self.desktop.absolute_geometry(self.windows[title])
        return g["x"] + g["width"] // 2, g["y"] + g["height"] // 2

    def shot(self, name):
        return Shot(self.desktop, os.path.join(OUTPUT, f"{self.id().rsplit('.', 1)[-1]}-{name}.png"))

    def save_app_shot(self, path):
        """The main window alone, cut out of a screenshot of the screen."""
        g = self.desktop.absolute_geometry(self.main)
        full = path + ".screen.png"
        self.desktop.run(["import", "-window", "root", full])
        result = self.desktop.run(["convert", full, "-crop", f"{g['width']}x{g['height']}+{g['x']}+{g['y']}",
                                   "+repage", path])
        os.unlink(full)
        self.assertEqual(result.returncode, 0, result.stderr)
        return path

    # ---- the tray ----
    def tray_icon(self):
        return wait_for(self.desktop.tray_icon, what="the tray icon")[0]

    def app_windows(self):
        out = self.desktop.run(["xdotool", "search", "--onlyvisible", "--class", "tarnly"]).stdout
        return {int(w) for w in out.split()}

    def open_tray_menu(self):
        """Right-clicks the tray icon until the menu (a new window of the app) shows; answers it."""
        icon, before = self.tray_icon(), self.app_windows()

        def attempt():
            self.desktop.run(["xdotool", "mousemove", "--window", str(icon), "8", "8", "click", "3"])
            try:
                return wait_for(lambda: self.app_windows() - before, timeout=15, what="the tray menu")
            except AssertionError:
                return None
        return min(wait_for(attempt, timeout=90, interval=1, what="the tray menu"))

    def read_tray_menu(self, language):
        """The menu's lines, read off the screen by OCR (the texts are nowhere else to be seen
        from outside the process); the menu is closed again afterwards."""
        menu = self.open_tray_menu()
        g = self.desktop.absolute_geometry(menu)
        shot = self.shot(f"tray-menu-{language}")
        crop = shot.path[:-4] + "-x3.png"
        subprocess.run(["convert", shot.path, "-crop", f"{g['width']}x{g['height']}+{g['x']}+{g['y']}", "+repage",
                        "-resize", "300%", "-colorspace", "Gray", "-bordercolor", "white", "-border", "30", crop], check=True, timeout=60)
        out = subprocess.run(["tesseract", crop, "-", "-l", language, "--psm", "11"], capture_output=True, text=True,
                             timeout=120).stdout
        self.desktop.run(["xdotool", "key", "Escape"])
        wait_for(lambda: not self.desktop.viewable(menu), what="the tray menu to close")
        return [line.strip() for line in out.splitlines() if line.strip()]

    # ---- the page ----
    def js(self, script, *args):
        return self.driver.execute(script, *args)

    def text(self, css):
        value = self.driver.text(css)
        return value.strip() if value is not None else None

    def texts(self, css):
        return self.js("return [...document.querySelectorAll(arguments[0])].map(e => e.textContent.trim())", css)

    def exists(self, css):
        return self.js("return !!document.querySelector(arguments[0])", css)

    def visible_element(self, css, text=None):
        """A displayed element matching `css` (and whose text is `text`), as a WebDriver id."""
        found = self.js(
            "return [...document.querySelectorAll(arguments[0])].find(e => e.getClientRects().length > 0 &&"
            " getComputedStyle(e).visibility !== 'hidden' &&"
            " (arguments[1] === null || e.textContent.trim() === arguments[1])) || null", css, text)
        return next(iter(found.values())) if found else None

    def click(self, css, text=None, what=None):
        """Clicks like a user: waits until the element is shown, retries while a
        transition still covers it."""
        def attempt():
            element = self.visible_element(css, text)
            if not element:
                return False
            try:
                self.driver.click(element)
            except AssertionError:
                return False
            return True
        wait_for(attempt, what=what or f"a click on {css} {text or ''}".strip())

    def enabled(self, css):
        return self.js("const e = document.querySelector(arguments[0]); return !!e && !e.disabled && "
                       "!e.classList.contains('is-disabled') && !e.classList.contains('is-loading')", css)

    def press(self, css):
        wait_for(lambda: self.enabled(css), what=f"{css} to be enabled")
        self.click(css)

    def status(self):
        return self.text(".status-text")

    def wait_status(self, expected, tone=None):
        wait_for(lambda: self.status() == expected, what=f"the status line {expected!r} (it reads {self.status()!r})")
        if tone:
            self.assertTrue(self.exists(f".status-bar.status-{tone}"), f"status tone is not {tone}")

    def pick(self, select, option_css, matches, done, what):
        """Opens an Element Plus drop-down and clicks an option, again while a transition
        swallows the click, until done() holds."""
        def attempt():
            if done():
                return True
            option = self.js(
                "return [...document.querySelectorAll(arguments[0])].find(e => e.getClientRects().length > 0 &&"
                " (" + matches + ")) || null", option_css, what)
            try:
                if option:
                    self.driver.click(next(iter(option.values())))
                else:
                    self.driver.click(self.visible_element(f"{select} .el-select__wrapper"))
            except AssertionError:
                pass
            return done()
        wait_for(attempt, interval=0.5, what=what)

    def choose_language(self, label, code):
        self.pick(".language-select", ".el-select-dropdown__item", "e.textContent.trim() === arguments[1]",
                  lambda: self.js("return document.documentElement.lang") == code, label)
        wait_for(lambda: not self.visible_element(".el-select-dropdown__item"), what="the language list to close")

    def dropdown_titles(self):
        """The titles the window drop-down offers, read from its open list."""
        self.click(".window-select .el-select__wrapper")
        wait_for(lambda: self.visible_element(".window-select-popper"), what="the window list to open")
        titles = self.texts(".window-select-popper .window-option-title")
        self.close_dropdown()
        return titles

    def close_dropdown(self):
        self.js("document.activeElement && document.activeElement.blur();"
                "document.body.dispatchEvent(new MouseEvent('mousedown', {bubbles: true}));"
                "document.body.dispatchEvent(new MouseEvent('mouseup', {bubbles: true}));"
                "document.body.click()")
        wait_for(lambda: not self.visible_element(".window-select-popper .window-option"),
                 what="the window list to close")

    def choose_window(self, title):
        self.pick(".window-select", ".window-select-popper .window-option",
                  "e.querySelector('.window-option-title').textContent.trim() === arguments[1]",
                  lambda: self.text(".window-meta .meta-title") == title, title)
        wait_for(lambda: not self.visible_element(".window-select-popper .window-option"),
                 what="the window list to close")

    def show_from_the_hidden_list(self, title):
        """Shows a hidden window again with its row's button on the hidden-windows tab."""
        self.tab(3)
        wait_for(lambda: self.texts(".hidden-window-row .hidden-window-title") == [title], what="the hidden row")
        self.click(".hidden-window-row .hidden-restore-button")
        self.wait_status(f"“{title}” has been restored", "success")
        wait_for(lambda: self.viewable(title), what="the window back on the desktop")

    def tab(self, index):
        self.click(f".module-nav .module-tab:nth-child({index})")
