"""The real app on a Desktop, and just enough WebDriver to drive its page."""
import json
import os
import signal
import subprocess
import time
import urllib.error
import urllib.request

from .session import free_port, stop, wait_for

# The app under test; a caller may name another executable (an installed one).
APP = os.environ.get("TARNLY_APP", "")


class App:
    """The real tarnly, started on a Desktop. With automation it also listens for a
    WebDriver on a loopback inspector port (TARNLY_AUTOMATION=1)."""

    def __init__(self, desktop, automation=False, env=None, program=None, args=()):
        self.desktop = desktop
        self.log_path = os.path.join(desktop.root, f"tarnly-{time.monotonic_ns()}.log")
        self.log = open(self.log_path, "w")
        merged = {}
        self.inspector_port = None
        if automation:
            self.inspector_port = free_port()
            merged.update({"TARNLY_AUTOMATION": "1", "WEBKIT_INSPECTOR_SERVER": f"127.0.0.1:{self.inspector_port}"})
        merged.update(env or {})
        self.process = desktop.spawn([program or APP, *args], env=merged, stdout=self.log, stderr=subprocess.STDOUT)

    def main_window(self, timeout=90):
        return wait_for(self.desktop.app_windows, timeout, what="the main window")[0]

    def webdriver(self):
        return WebDriver(self.desktop, self.inspector_port)

    def wait(self, timeout=60):
        try:
            return self.process.wait(timeout)
        finally:
            self.log.close()

    def terminate(self, sig=signal.SIGTERM, timeout=60):
        if self.process.poll() is None:
            self.process.send_signal(sig)
        return self.wait(timeout)

    def output(self):
        with open(self.log_path) as f:
            return f.read()


class WebDriver:
    """Just enough W3C WebDriver over HTTP on loopback to drive the app's own page:
    WebKitWebDriver attaches to the running app through its inspector port."""

    def __init__(self, desktop, inspector_port):
        self.port = free_port()
        self.driver = desktop.spawn(["WebKitWebDriver", f"--port={self.port}", "--host=127.0.0.1",
                                     f"--target=127.0.0.1:{inspector_port}"])
        self.base = f"http://127.0.0.1:{self.port}"
        wait_for(self._ready, what="WebKitWebDriver")
        self.session = wait_for(self._new_session, timeout=90, interval=0.5, what="a WebDriver session")
        wait_for(lambda: self.execute("return document.readyState === 'complete' && !!window.tarnly"),
                 what="the page")

    def _ready(self):
        try:
            return self.request("GET", "/status", timeout=5).get("ready")
        except (OSError, urllib.error.URLError, AssertionError):
            return False

    def _new_session(self):
        try:
            return self.request("POST", "/session", {"capabilities": {}}, timeout=60)["sessionId"]
        except (OSError, urllib.error.URLError, AssertionError):
            return None

    def request(self, method, path, body=None, timeout=60):
        data = json.dumps(body).encode() if body is not None else None
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as response:
                return json.loads(response.read() or b"{}").get("value")
        except urllib.error.HTTPError as error:
            raise AssertionError(f"WebDriver {method} {path}: {error.read().decode(errors='replace')}") from None

    def call(self, method, path, body=None, timeout=60):
        return self.request(method, f"/session/{self.session}{path}", body, timeout)

    def execute(self, script, *args):
        return self.call("POST", "/execute/sync", {"script": script, "args": list(args)})

    def execute_async(self, script, *args):
        """`script` ends by calling arguments[arguments.length - 1](result)."""
        return self.call("POST", "/execute/async", {"script": script, "args": list(args)})

    def invoke(self, command, args=None):
        """window.tarnly.invoke from the page: {'ok': value} or {'error': text}."""
        return self.execute_async(
            "const done = arguments[arguments.length - 1];"
            "window.tarnly.invoke(arguments[0], arguments[1]).then("
            "  (value) => done({ok: value === undefined ? null : value}),"
            "  (error) => done({error: typeof error === 'string' ? error : 'NOT A STRING: ' + String(error)}));",
            command, args)

    def find(self, css):
        """The first element matching `css`, or None."""
        found = self.call("POST", "/elements", {"using": "css selector", "value": css})
        return next(iter(found[0].values())) if found else None

    def click(self, element):
        self.call("POST", f"/element/{element}/click", {})

    def text(self, css):
        # textContent: WebKit's "element text" skips text it judges not displayed.
        return self.execute("const e = document.querySelector(arguments[0]); return e ? e.textContent : null", css)

    def close(self):
        stop(self.driver)
