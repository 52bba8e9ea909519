"""A private desktop for the shell's end-to-end tests, and a tiny WebDriver client.

Each Desktop is its own Xvfb + openbox + session bus + tray host with its own HOME,
started here and stopped by process id. Only loopback is ever used.
"""
import json
import re
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import urllib.error
import urllib.request

APP = os.environ.get("TARNLY_APP", "")


def wait_for(predicate, timeout=120.0, interval=0.2, what="condition"):
    """Polls until predicate() is truthy; generous bounds keep tests robust under load."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(interval)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Desktop:
    """Xvfb, openbox, a session bus and a tray host (trayer by default)."""

    def __init__(self, tray="trayer", size="1280x1024"):
        self.root = tempfile.mkdtemp(prefix="tarnly-e2e-")
        self.home = os.path.join(self.root, "home")
        os.makedirs(self.home)
        self.processes = []
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": self.home,
            "XDG_DATA_HOME": os.path.join(self.home, ".local/share"),
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_RUNTIME_DIR": os.path.join(self.root, "runtime"),
            "LANG": "C.UTF-8",
            "NO_AT_BRIDGE": "1",
        }
        os.makedirs(self.env["XDG_RUNTIME_DIR"], mode=0o700)
        try:
            self._start_x(size)
            self._start_bus()
            self.spawn(["openbox", "--sm-disable"])
            wait_for(self._window_manager_running, what="openbox")
            if tray == "trayer":
                self.spawn(["trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "120",
                            "--height", "24", "--SetDockType", "true"])
                wait_for(self._xembed_tray_running, what="the tray host")
            elif tray == "sni":
                self.spawn(["status-notifier-watcher"])
                wait_for(lambda: self.sni_items() is not None, what="the StatusNotifierWatcher")
                self.spawn(["gtk-sni-tray-standalone", "--top"])
                # The host's first start on a cold machine takes seconds; an item that
                # registers before it finds no host. Wait for the host's own registration.
                wait_for(self.sni_host_registered, what="the StatusNotifierHost")
        except BaseException:
            self.close()
            raise

    def _start_x(self, size):
        read_end, write_end = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{size}x24", "-nolisten",
                                 "tcp", "-noreset"], pass_fds=(write_end,), stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, start_new_session=True)
        os.close(write_end)
        self.processes.append(xvfb)
        with os.fdopen(read_end) as pipe:
            number = pipe.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.env["DISPLAY"] = ":" + number

    def _start_bus(self):
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"], env=self.env,
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, start_new_session=True)
        self.processes.append(bus)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().strip()

    def _window_manager_running(self):
        return "_NET_SUPPORTING_WM_CHECK" in self.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"]).stdout

    def _xembed_tray_running(self):
        out = self.run(["xdotool", "search", "--classname", "trayer"]).stdout
        return out.strip() != ""

    def spawn(self, argv, env=None, **kwargs):
        merged = dict(self.env, **(env or {}))
        process = subprocess.Popen(argv, env=merged, stdout=kwargs.pop("stdout", subprocess.DEVNULL),
                                   stderr=kwargs.pop("stderr", subprocess.DEVNULL), start_new_session=True, **kwargs)
        self.processes.append(process)
        return process

    def run(self, argv, env=None, timeout=60):
        return subprocess.run(argv, env=dict(self.env, **(env or {})), capture_output=True, text=True, timeout=timeout)

    def close(self):
        for process in reversed(self.processes):
            stop(process)
            if process.stdout:
                process.stdout.close()
        self.processes.clear()
        shutil.rmtree(self.root, ignore_errors=True)

    # ---- X helpers ----
    def windows(self, name):
        out = self.run(["xdotool", "search", "--onlyvisible", "--name", f"^{name}$"]).stdout
        return [int(w) for w in out.split()]

    def app_windows(self):
        """The app's visible top-level windows (WM_CLASS tarnly; the page renames the title)."""
        out = self.run(["xdotool", "search", "--onlyvisible", "--classname", "^tarnly$"]).stdout
        return [int(w) for w in out.split()]

    def any_windows(self, name):
        out = self.run(["xdotool", "search", "--name", f"^{name}$"]).stdout
        return [int(w) for w in out.split()]

    def map_state(self, window):
        out = self.run(["xwininfo", "-id", str(window)]).stdout
        for line in out.splitlines():
            if "Map State:" in line:
                return line.split(":", 1)[1].strip()
        return "gone"

    def viewable(self, window):
        return self.map_state(window) == "IsViewable"

    def absolute_geometry(self, window):
        out = self.run(["xwininfo", "-id", str(window)]).stdout
        keys = {"Absolute upper-left X": "x", "Absolute upper-left Y": "y", "Width": "width", "Height": "height"}
        values = {}
        for line in out.splitlines():
            name, _, value = line.strip().partition(":")
            if name in keys:
                values[keys[name]] = int(value)
        return values

    def sni_items(self):
        """The items registered with the StatusNotifierWatcher, or None when there is none."""
        out = self.run(["gdbus", "call", "--session", "--dest", "org.kde.StatusNotifierWatcher", "--object-path",
                        "/StatusNotifierWatcher", "--method", "org.freedesktop.DBus.Properties.Get",
                        "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems"])
        if out.returncode != 0:
            return None
        return re.findall(r"'([^']*)'", out.stdout)

    def sni_host_registered(self):
        out = self.run(["gdbus", "call", "--session", "--dest", "org.kde.StatusNotifierWatcher", "--object-path",
                        "/StatusNotifierWatcher", "--method", "org.freedesktop.DBus.Properties.Get",
                        "org.kde.StatusNotifierWatcher", "IsStatusNotifierHostRegistered"])
        return out.returncode == 0 and "true" in out.stdout

    def tray_icon(self):
        """The app's XEmbed tray icon windows (its WM_CLASS is main-tray)."""
        out = self.run(["xdotool", "search", "--classname", "^main-tray$"]).stdout
        return [int(w) for w in out.split()]

    def geometry(self, window):
        out = self.run(["xdotool", "getwindowgeometry", "--shell", str(window)]).stdout
        values = dict(line.split("=", 1) for line in out.split())
        return {k: int(v) for k, v in values.items() if k in ("X", "Y", "WIDTH", "HEIGHT")}

    def active_window(self):
        out = self.run(["xdotool", "getactivewindow"]).stdout.strip()
        return int(out) if out else None

    def prop(self, window, name):
        return self.run(["xprop", "-id", str(window), name]).stdout.strip()

    def screen_size(self):
        out = self.run(["xdotool", "getdisplaygeometry"]).stdout.split()
        return int(out[0]), int(out[1])


def stop(process, timeout=20):
    if process.poll() is not None:
        return process.returncode
    process.terminate()
    try:
        return process.wait(timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        return process.wait(timeout)


class App:
    """The real tarnly, started on a Desktop. With automation it also listens for a
    WebDriver on a loopback inspector port (TARNLY_AUTOMATION=1)."""

    def __init__(self, desktop, automation=False, env=None):
        self.desktop = desktop
        self.log_path = os.path.join(desktop.root, f"tarnly-{time.monotonic_ns()}.log")
        self.log = open(self.log_path, "w")
        merged = {}
        self.inspector_port = None
        if automation:
            self.inspector_port = free_port()
            merged.update({"TARNLY_AUTOMATION": "1", "WEBKIT_INSPECTOR_SERVER": f"127.0.0.1:{self.inspector_port}"})
        merged.update(env or {})
        self.process = desktop.spawn([APP], env=merged, stdout=self.log, stderr=subprocess.STDOUT)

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
