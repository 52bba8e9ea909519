"""window.tarnly from the real page, the page scheme, page storage and automation."""
import json
import os
import re
import time
import unittest

from tests.support.desktop import App, Desktop, wait_for
from tests.support.project import project_version

INVALID_ID = "窗口标识无效，请刷新窗口列表。"
NOT_MODIFIED = "这个窗口还没有通过本工具修改过。"
REFUSED = "bridge: calls are accepted only from the app's own page"


class Bridge(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.desktop = Desktop()
        try:
            cls.logo = cls.desktop.spawn(["xlogo", "-title", "bridge-logo"])
            wait_for(lambda: cls.desktop.windows("bridge-logo"), what="the xlogo window")
            cls.app = App(cls.desktop, automation=True)
            cls.window = cls.app.main_window()
            cls.driver = cls.app.webdriver()
        except BaseException:
            cls.desktop.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.driver.close()
        cls.app.terminate()
        cls.desktop.close()

    def logo_id(self):
        windows = self.driver.invoke("list_windows")["ok"]
        return next(w["id"] for w in windows if w["title"] == "bridge-logo")

    def test_invoke_settles_every_call(self):
        logo = self.logo_id()
        cases = [
            ("shell:app.version", None, {"ok": project_version()}),
            ("shell:app.name", None, {"ok": "Mellowdesk"}),
            ("shell:app.restored_at_start", None, {"ok": 0}),
            # No XDG_STATE_HOME in the test session: the default state folder.
            ("shell:app.log_file", None, {"ok": self.log_file()}),
            # This suite runs the default build: no update server, and no request is made.
            ("shell:updater.configured", None, {"ok": False}),
            ("shell:updater.check", {"timeout": 12000}, {"error": "This build has no update server configured"}),
            ("list_hidden_windows", None, {"ok": []}),
            ("set_window_opacity", {"id": 5, "opacity": 50},
             {"error": "invalid args `id` for command `set_window_opacity`: expected a string, got the number 5"}),
            ("set_window_opacity", {"id": logo},
             {"error": "invalid args `opacity` for command `set_window_opacity`: missing field `opacity`"}),
            ("restore_window_opacity", {"id": "not-a-window"}, {"error": INVALID_ID}),
            ("restore_window_opacity", {"id": logo}, {"error": NOT_MODIFIED}),
            ("no_such_command", None, {"error": "command no_such_command not found"}),
            ("set_tray_locale", {"showLabel": "Show main window", "quitLabel": "Quit", "tooltip": "Mellowdesk"},
             {"ok": None}),
            ("shell:window.hide", None, {"error": "shell operation shell:window.hide is not allowed"}),
            ("shell:window.show", None, {"error": "shell operation shell:window.show is not allowed"}),
            ("shell:window.set_position", {"x": 0, "y": 0},
             {"error": "shell operation shell:window.set_position is not allowed"}),
            ("shell:window.set_size", {"width": 10, "height": 10},
             {"error": "shell operation shell:window.set_size is not allowed"}),
            ("shell:window.set_always_on_top", {"alwaysOnTop": True},
             {"error": "shell operation shell:window.set_always_on_top is not allowed"}),
            ("shell:window.close", None, {"error": "shell operation shell:window.close is not allowed"}),
            ("shell:window.set_title", {}, {"error": "invalid args `title` for command `shell:window.set_title`: "
                                                     "missing field `title`"}),
            # A registration's action is checked before anything is grabbed.
            ("shell:global_shortcut.register", {"shortcut": "Ctrl+Alt+F9", "action": "hide", "scope": "desk",
                                                "target": "1"},
             {"error": "invalid args for command `shell:global_shortcut.register`: expected action \"hide\" or "
                       "\"show\" and scope \"window\" or \"program\", got \"hide\" and \"desk\""}),
            ("shell:global_shortcut.register", {"shortcut": "Ctrl+Alt+F9", "action": "show", "scope": "window"},
             {"error": "invalid args `target` for command `shell:global_shortcut.register`: missing field `target`"}),
            ("shell:global_shortcut.register", {"shortcut": "Ctrl+Alt+F9", "action": 1},
             {"error": "invalid args `action` for command `shell:global_shortcut.register`: expected a string, "
                       "got the number 1"}),
            ("shell:global_shortcut.unregister", {"shortcut": "Ctrl+Alt+F9"},
             {"error": 'The hotkey "Ctrl+Alt+F9" is not registered.'}),
            # The page's record of the windows it changed, kept in the host.
            ("shell:session.mark_modified", {"id": "A1", "modified": True}, {"ok": None}),
            ("shell:session.mark_modified", {"id": "B2", "modified": True}, {"ok": None}),
            ("shell:session.mark_modified", {"id": "A1", "modified": False}, {"ok": None}),
            ("shell:session.modified_windows", None, {"ok": ["B2"]}),
            ("shell:session.mark_modified", {"id": "B2"},
             {"error": "invalid args `modified` for command `shell:session.mark_modified`: missing field `modified`"}),
        ]
        for command, args, expected in cases:
            with self.subTest(command=command, args=args):
                self.assertEqual(self.driver.invoke(command, args), expected)
        listing = self.driver.invoke("list_windows")["ok"]
        self.assertIn("bridge-logo", [w["title"] for w in listing])
        self.assertEqual(list(self.driver.execute_async(
            "const done = arguments[0];"
            "window.tarnly.invoke('list_windows').then((w) => done(Object.keys(w[0])));")),
            ["id", "title", "process_id", "program_path", "is_topmost"])
        self.assertTrue(self.desktop.viewable(self.window), "a refused operation must not touch the window")

    def log_file(self):
        return os.path.join(self.desktop.home, ".local/state/com.plover.tarnly/tarnly.log")

    def test_the_log_file_names_the_start_with_its_versions(self):
        with open(self.log_file(), encoding="utf-8") as log:
            first = log.readline().rstrip("\n")
        self.assertRegex(first, r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z Tarnly "
                         + re.escape(project_version()) + r" started; WebKitGTK \d+\.\d+\.\d+$")

    def test_the_page_may_set_its_own_title(self):
        self.assertEqual(self.driver.invoke("shell:window.set_title", {"title": "Bridge title"}), {"ok": None})
        wait_for(lambda: "Bridge title" in self.desktop.prop(self.window, "_NET_WM_NAME"), what="the new title")

    def test_a_frame_of_another_origin_cannot_invoke(self):
        outcome = self.driver.execute_async("""
            const done = arguments[0];
            const frame = document.createElement('iframe');
            frame.sandbox = 'allow-scripts';
            frame.srcdoc = `<script>
              const report = (what) => parent.postMessage({frameReport: what}, '*');
              let parentBridge;
              try { parentBridge = typeof parent.tarnly; } catch (error) { parentBridge = 'blocked'; }
              const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tarnly;
              if (!handler) { report({own: typeof window.tarnly, parentBridge, posted: 'no handler'}); }
              else {
                const message = JSON.stringify({secret: '0'.repeat(64), command: 'shell:window.set_title',
                                                args: {title: 'framed'}});
                handler.postMessage(message).then(
                  (reply) => report({own: typeof window.tarnly, parentBridge, posted: 'answered ' + reply}),
                  (error) => report({own: typeof window.tarnly, parentBridge, posted: 'rejected ' + error}));
              }
            <\\/script>`;
            window.addEventListener('message', (event) => {
              if (event.data && event.data.frameReport) done(event.data.frameReport);
            });
            document.body.appendChild(frame);
        """)
        self.assertEqual(outcome["own"], "undefined")
        self.assertEqual(outcome["parentBridge"], "blocked")
        self.assertNotIn('"ok":true', outcome["posted"])
        if outcome["posted"] != "no handler":
            self.assertIn(REFUSED, outcome["posted"])
        self.assertNotIn("framed", self.desktop.prop(self.window, "_NET_WM_NAME"))

    def test_a_message_longer_than_the_host_hears_is_refused_unread(self):
        too_long = "bridge: a message may be at most 1048576 bytes long"
        # The page's own call is refused before it is posted; the title is unchanged.
        self.assertEqual(self.driver.invoke("shell:window.set_title", {"title": "長" * 400000}),
                         {"error": too_long})
        # Posted past window.tarnly, with the secret's place taken by a guess: the host
        # answers from the length alone (no call number, so nothing of it was read).
        post = """
            const done = arguments[2];
            const text = JSON.stringify({call: 5, secret: '0'.repeat(64), command: 'shell:window.set_title',
                                         args: {title: arguments[0].repeat(arguments[1])}});
            window.webkit.messageHandlers.tarnly.postMessage(text).then(done, (error) => done('rejected ' + error));
        """
        for character, count, error, code in (("x", 2 * 1024 * 1024, too_long, "message_too_long"),
                                               ("長", 400 * 1024, too_long, "message_too_long"),
                                               ("x", 1000, REFUSED, "not_from_app_page")):
            with self.subTest(character=character, count=count):
                reply = json.loads(self.driver.execute_async(post, character, count))
                self.assertEqual(reply, {"call": None if error == too_long else 5, "ok": False, "error": error,
                                         "code": code})
        self.assertNotIn("xxxx", self.desktop.prop(self.window, "_NET_WM_NAME"))

    def test_navigation_stays_on_the_app(self):
        before = self.driver.execute("return location.href")
        for target in ("data:text/html,<p>away</p>", "tarnly://other/index.html", "file:///etc/passwd"):
            with self.subTest(target):
                self.driver.execute("location.href = arguments[0]", target)
                time.sleep(1)
                self.assertEqual(self.driver.execute("return location.href"), before)

    def test_scheme_serves_the_page_files_and_nothing_else(self):
        files = self.driver.execute(
            "return [location.pathname,"
            " document.querySelector('script[src]').getAttribute('src'),"
            " document.querySelector('link[rel=stylesheet]').getAttribute('href')]")
        fetch = ("const done = arguments[1];"
                 "fetch(arguments[0]).then((r) => done([r.status, r.headers.get('content-type')]),"
                 "                         (e) => done(['failed', String(e)]));")
        expected_types = ["text/html; charset=utf-8", "text/javascript; charset=utf-8", "text/css; charset=utf-8"]
        for path, content_type in zip(files, expected_types):
            with self.subTest(path):
                self.assertEqual(self.driver.execute_async(fetch, path), [200, content_type])
        for path in ("/../../etc/passwd", "tarnly://app//other/", "/assets/..%2F..%2Fetc%2Fpasswd",
                     "/%2e%2e/%2e%2e/etc/passwd", "/no-such-file.js", "/assets/"):
            with self.subTest(path):
                self.assertEqual(self.driver.execute_async(fetch, path)[0], 404)
        # Another host of the scheme: a style sheet loads from the app's host only.
        load = ("const done = arguments[1]; const link = document.createElement('link');"
                "link.rel = 'stylesheet'; link.href = arguments[0];"
                "link.onload = () => done('loaded'); link.onerror = () => done('refused');"
                "document.head.appendChild(link);")
        self.assertEqual(self.driver.execute_async(load, "tarnly://app" + files[2]), "loaded")
        self.assertEqual(self.driver.execute_async(load, "tarnly://other" + files[2]), "refused")

    def test_webdriver_clicks_a_button_in_the_page(self):
        placeholder = self.driver.find("#list-windows")
        if placeholder:
            self.driver.click(placeholder)
            text = wait_for(lambda: "bridge-logo" in (t := self.driver.text("#answer")) and t, what="the answer")
            self.assertIn("bridge-logo", text)
            return
        # A window that opens after the page listed the windows shows up only through the button.
        self.desktop.spawn(["xlogo", "-title", "bridge-logo-late"])
        wait_for(lambda: self.desktop.windows("bridge-logo-late"), what="the second xlogo window")
        count = len(self.driver.invoke("list_windows")["ok"])
        self.assertNotIn(str(count), self.driver.text(".status-text"))
        self.driver.click(self.driver.find(".refresh-button"))
        text = wait_for(lambda: str(count) in (t := self.driver.text(".status-text")) and t, what="the status line")
        self.assertIn(str(count), text)


class Storage(unittest.TestCase):
    def setUp(self):
        self.desktop = Desktop()
        self.addCleanup(self.desktop.close)

    def run_app(self, script, *args):
        app = App(self.desktop, automation=True)
        try:
            app.main_window()
            driver = app.webdriver()
            try:
                return driver.execute(script, *args)
            finally:
                driver.close()
        finally:
            self.assertEqual(app.terminate(), 0)

    def test_local_storage_survives_a_restart(self):
        self.run_app("localStorage.setItem('e2e-kept', arguments[0])", "kept across runs")
        data = os.path.join(self.desktop.env["XDG_DATA_HOME"], "com.plover.tarnly")
        self.assertTrue(os.path.isdir(data), "page storage lives in the XDG data directory")
        self.assertEqual(self.run_app("return localStorage.getItem('e2e-kept')"), "kept across runs")

    def test_automation_is_refused_unless_enabled(self):
        app = App(self.desktop, automation=True, env={"TARNLY_AUTOMATION": "0"})
        self.addCleanup(app.terminate)
        app.main_window()
        with self.assertRaises(AssertionError):
            attach_once(self.desktop, app.inspector_port)
        self.assertIsNone(app.process.poll())


def attach_once(desktop, inspector_port):
    """One attempt to open a WebDriver session; AssertionError when refused."""
    from tests.support.desktop import free_port, stop
    import json
    import urllib.request
    port = free_port()
    driver = desktop.spawn(["WebKitWebDriver", f"--port={port}", "--host=127.0.0.1",
                            f"--target=127.0.0.1:{inspector_port}"])
    try:
        def status():
            try:
                with urllib.request.urlopen(f"http://127.0.0.1:{port}/status", timeout=5):
                    return True
            except OSError:
                return False
        wait_for(status, what="WebKitWebDriver")
        request = urllib.request.Request(f"http://127.0.0.1:{port}/session", method="POST",
                                         data=json.dumps({"capabilities": {}}).encode(),
                                         headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=60) as response:
                json.loads(response.read())["value"]["sessionId"]
        except (OSError, KeyError) as error:
            raise AssertionError(f"refused: {error}") from None
    finally:
        stop(driver)


if __name__ == "__main__":
    unittest.main()
