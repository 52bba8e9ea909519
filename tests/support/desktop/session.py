"""A private X desktop: Xvfb on a display number it picks itself, and as asked a session
bus, openbox, a tray host and picom. Every process is started here and stopped by its
process id. Only loopback is ever used."""
import os
import re
import shutil
import socket
import subprocess
import tempfile
import threading
import time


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


# The first start of a program on a fresh machine reads it and its libraries from a
# cold disk (and a Haskell runtime or WebKit warms up); later starts take a second.
COLD_START = 300.0


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def stop(process, timeout=20):
    if process.poll() is not None:
        return process.returncode
    process.terminate()
    try:
        return process.wait(timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        return process.wait(timeout)


# How each window manager the tests know is started: no session manager, and no
# compositing of its own, so that picom is the compositor wherever one is asked for.
WINDOW_MANAGERS = {
    "openbox": ["openbox", "--sm-disable"],
    "icewm": ["icewm"],
    "xfwm4": ["xfwm4", "--compositor=off"],
    "metacity": ["metacity", "--sm-disable", "--no-composite"],
}


class Session:
    """A temporary root and the processes started in it, stopped (by process id) and the
    root removed by close(). isolate() gives it a fresh HOME and XDG folders under the
    root and a minimal environment, so no test sees the caller's settings or state."""

    def __init__(self, prefix):
        self.root = tempfile.mkdtemp(prefix=prefix)
        self.processes = []
        self.env = {}
        self.home = ""

    def isolate(self):
        self.home = os.path.join(self.root, "home")
        os.makedirs(self.home)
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

    def start_bus(self, config=None):
        """A session bus of its own, started with the environment as it is now; with `config`,
        a bus of that configuration file instead (a test's own policy)."""
        kind = f"--config-file={config}" if config else "--session"
        bus = subprocess.Popen(["dbus-daemon", kind, "--nofork", "--print-address=1"], env=self.env,
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, start_new_session=True)
        self.processes.append(bus)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().strip()

    def spawn(self, argv, env=None, **kwargs):
        """Starts a process in this session, stopped by close(); its output is discarded
        unless stdout/stderr say otherwise (None: inherited)."""
        merged = dict(self.env, **(env or {}))
        process = subprocess.Popen(argv, env=merged, stdout=kwargs.pop("stdout", subprocess.DEVNULL),
                                   stderr=kwargs.pop("stderr", subprocess.DEVNULL), start_new_session=True, **kwargs)
        self.processes.append(process)
        return process

    def run(self, argv, env=None, timeout=60, text=True):
        return subprocess.run(argv, env=dict(self.env, **(env or {})), capture_output=True, text=text, timeout=timeout)

    def close(self):
        for process in reversed(self.processes):
            stop(process)
            if process.stdout:
                process.stdout.close()
        self.processes.clear()
        shutil.rmtree(self.root, ignore_errors=True)


class Desktop(Session):
    """Xvfb, a session bus, a window manager (window_manager: True or "openbox", "icewm",
    "xfwm4", "metacity"; False for none) and a tray host ("trayer", "sni" or None); picom
    with compositor=True.

    isolated (the tests): a fresh HOME and XDG folders under a temporary root and a
    minimal environment, always with a bus of its own. Otherwise (a developer's run) the
    caller's environment with only DISPLAY replaced, and a bus only where none is set.
    """

    def __init__(self, tray="trayer", size="1280x1024", compositor=False, window_manager=True, isolated=True,
                 bus=True, bus_config=None):
        super().__init__("tarnly-e2e-")
        if isolated:
            self.isolate()
        else:
            self.home = os.environ.get("HOME", "")
            self.env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
            bus = bus and not self.env.get("DBUS_SESSION_BUS_ADDRESS")
        try:
            self._start_x(size)
            if bus:
                self.start_bus(bus_config)
            if window_manager:
                name = "openbox" if window_manager is True else window_manager
                if name not in WINDOW_MANAGERS:
                    raise ValueError(f"no such window manager: {name!r} ({', '.join(WINDOW_MANAGERS)})")
                self.spawn(WINDOW_MANAGERS[name])
                wait_for(self._window_manager_running, what=name)
            if tray == "trayer":
                self.spawn(["trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "120",
                            "--height", "24", "--SetDockType", "true"])
                wait_for(self._xembed_tray_running, timeout=COLD_START, what="the tray host")
            elif tray == "sni":
                self.start_sni_tray()
            elif tray is not None:
                raise ValueError(f"no such tray host: {tray!r} (trayer, sni or None)")
            if compositor:
                self.spawn(["picom", "--backend", "xrender", "--config", "/dev/null", "--detect-client-opacity"])
                wait_for(lambda: "picom" in self.run(["xwininfo", "-root", "-children"]).stdout, what="picom")
        except BaseException:
            self.close()
            raise

    @property
    def display(self):
        return self.env["DISPLAY"]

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

    def _window_manager_running(self):
        # xprop names the property in its answer either way; only a set one carries a window id.
        return "window id #" in self.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"]).stdout

    def _xembed_tray_running(self):
        out = self.run(["xdotool", "search", "--classname", "trayer"]).stdout
        return out.strip() != ""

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

    def client_list(self):
        """The window manager's _NET_CLIENT_LIST: the managed (not withdrawn) windows."""
        out = self.run(["xprop", "-root", "-notype", "_NET_CLIENT_LIST"]).stdout
        _, _, ids = out.partition("#")
        return {int(word.strip(), 16) for word in ids.split(",") if word.strip()}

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

    def start_sni_tray(self):
        """A StatusNotifierWatcher and its host (a panel with the items), once both answer."""
        self.start_sni_watcher()
        self.spawn(["gtk-sni-tray-standalone", "--top"])
        # The host's first start on a cold machine takes seconds; an item that
        # registers before it finds no host. Wait for the host's own registration.
        wait_for(self.sni_host_registered, timeout=COLD_START, what="the StatusNotifierHost")

    def start_sni_watcher(self):
        """Starts a StatusNotifierWatcher and waits until it answers on the bus."""
        self.sni_watcher = self.spawn(["status-notifier-watcher"])
        wait_for(lambda: self.sni_items() is not None, timeout=COLD_START, what="the StatusNotifierWatcher")

    def restart_sni_watcher(self):
        """Stops the watcher, waits until its name has left the bus, starts a new one."""
        stop(self.sni_watcher)
        self.processes.remove(self.sni_watcher)
        wait_for(lambda: self.sni_items() is None, what="the old StatusNotifierWatcher to leave")
        self.start_sni_watcher()

    def sni_item_names(self):
        """The bus names of the registered items (an entry may carry an object path)."""
        return [entry.split("/", 1)[0] for entry in self.sni_items() or []]

    def dbus_call(self, destination, path, method, *args):
        """A method call with gdbus; its answer in GVariant text. Raises on an error reply."""
        out = self.run(["gdbus", "call", "--session", "--dest", destination, "--object-path", path, "--method",
                        method, "--", *[str(a) for a in args]])
        if out.returncode != 0:
            raise AssertionError(f"{method} on {destination}{path}: {out.stderr.strip()}")
        return out.stdout.strip()

    def dbus_property(self, destination, path, interface, name):
        return self.dbus_call(destination, path, "org.freedesktop.DBus.Properties.Get", interface, name)

    def name_owner(self, name):
        """The unique bus name that owns a well-known one (the sender of its signals)."""
        out = self.dbus_call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.GetNameOwner", name)
        return re.search(r"'([^']*)'", out).group(1)

    def watch_signal(self, path, interface, member):
        """Starts recording a signal on the session bus: the returned BusSignals sees every
        one sent after this returns. Start it before the program whose signal matters."""
        return BusSignals(self, path, interface, member)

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

    def window_colours(self, window):
        """How many distinct colours a sample of the window's pixels has: a bare window
        shows one or two, a painted page many."""
        result = self.run(["import", "-window", str(window), "-depth", "8", "rgb:-"], text=False)
        if result.returncode != 0:
            return 0
        pixels = result.stdout
        return len({pixels[i:i + 3] for i in range(0, len(pixels) - 2, 3 * 37)})

    def save_screenshot(self, path):
        """The whole screen as painted (with a compositor, its output) into `path`."""
        result = self.run(["import", "-window", "root", "-depth", "8", path])
        if result.returncode != 0:
            raise AssertionError(f"screenshot failed: {result.stderr}")
        return path


class BusSignals:
    """One signal on a Desktop's session bus, as dbus-monitor reports it: the sender of each,
    in order. Listening once the constructor returns (a signal of its own has come through)."""

    def __init__(self, desktop, path, interface, member):
        self._senders = []
        self._lock = threading.Lock()
        rule = f"type='signal',path='{path}',interface='{interface}',member='{member}'"
        self._pattern = re.compile(rf"^signal .* sender=(\S+) -> .*; member={re.escape(member)}$")
        monitor = desktop.spawn(["dbus-monitor", "--session", rule], stdout=subprocess.PIPE, text=True)
        threading.Thread(target=self._read, args=(monitor.stdout,), daemon=True).start()
        probe = ["gdbus", "emit", "--session", "--object-path", path, "--signal", f"{interface}.{member}"]
        # The monitor's match rule is in place once a probe of ours reaches it.
        wait_for(lambda: desktop.run(probe).returncode == 0 and self.senders(), interval=0.5,
                 what=f"dbus-monitor to see {member}")

    def _read(self, stream):
        try:
            for line in stream:
                found = self._pattern.match(line.rstrip("\n"))
                if found:
                    with self._lock:
                        self._senders.append(found.group(1))
        except (OSError, ValueError):
            pass  # the desktop closed the stream

    def senders(self):
        with self._lock:
            return list(self._senders)

    def count(self, sender):
        """How many of the signals came from `sender` (a unique bus name)."""
        return self.senders().count(sender)


class Shot:
    """A screenshot of the whole screen with its pixels read back."""

    def __init__(self, desktop, path):
        self.path = desktop.save_screenshot(path)
        self.width, self.height = desktop.screen_size()
        self.pixels = subprocess.run(["convert", path, "-depth", "8", "rgb:-"], capture_output=True, check=True,
                                     timeout=60).stdout
        if len(self.pixels) != self.width * self.height * 3:
            raise AssertionError(f"unexpected screenshot size in {path}")

    def pixel(self, x, y):
        at = (y * self.width + x) * 3
        return tuple(self.pixels[at:at + 3])


def close_to(actual, expected, tolerance):
    return all(abs(a - e) <= tolerance for a, e in zip(actual, expected))
