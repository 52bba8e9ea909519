"""A private headless KWin (see the package's docstring)."""
import json
import os
import re
import subprocess

from tests.support.desktop.session import COLD_START, Session, wait_for

# Read back by a script of the test's own, which prints one line into KWin's log and
# unloads itself. `x11`: the window came through XWayland.
OBSERVER = """\
const list = typeof workspace.windowList === "function" ? workspace.windowList() : workspace.clientList();
const out = [];
for (let i = 0; i < list.length; ++i) {
  const w = list[i];
  out.push({title: String(w.caption), pid: w.pid, cls: String(w.resourceClass), opacity: w.opacity,
            above: !!w.keepAbove, minimized: !!w.minimized,
            skip: [!!w.skipTaskbar, !!w.skipSwitcher, !!w.skipPager],
            x11: typeof w.windowId === "number" && w.windowId !== 0, normal: !!w.normalWindow});
}
print("%MARK% " + JSON.stringify(out));
callDBus("org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting", "unloadScript", "%NAME%");
"""

UNTOUCHED = {"opacity": 1, "above": False, "minimized": False, "skip": [False, False, False]}


class KwinDesktop(Session):
    """KWin on a fresh runtime folder and bus. `root`, `env`, `spawn` and `run` as the X
    desktop has them, so the app helper runs on it unchanged."""

    def __init__(self, width=1024, height=768, tray=True):
        super().__init__("tarnly-kwin-")
        self.isolate()
        self.observed = 0
        try:
            self.start_bus()
            # KWin starts the session program once XWayland is up; it tells the display
            # and lives until KWin closes its standard input.
            display_file = os.path.join(self.root, "display")
            session = os.path.join(self.root, "session.sh")
            with open(session, "w") as f:
                f.write(f"#!/bin/sh\necho \"$DISPLAY\" > '{display_file}.part'\nmv '{display_file}.part' "
                        f"'{display_file}'\nexec cat >/dev/null\n")
            os.chmod(session, 0o700)
            self.log_path = os.path.join(self.root, "kwin.log")
            with open(self.log_path, "w") as log:
                # Software painting: no GPU here.
                self.kwin = self.spawn(["kwin_wayland", "--virtual", "--xwayland", "--socket", "wayland-tarnly",
                                        "--width", str(width), "--height", str(height), "--exit-with-session",
                                        session], env={"KWIN_COMPOSE": "Q"}, stdout=log, stderr=subprocess.STDOUT)

            def started():
                if self.kwin.poll() is not None:
                    raise AssertionError("kwin_wayland ended (if it cannot set its capabilities, run "
                                         "`setcap -r /usr/bin/kwin_wayland` as scripts/setup.sh does): "
                                         + self.log())
                return os.path.exists(display_file)
            wait_for(started, timeout=COLD_START, what="KWin and its XWayland")
            with open(display_file) as f:
                self.env["DISPLAY"] = f.read().strip()
            self.env["WAYLAND_DISPLAY"] = "wayland-tarnly"
            self.env["XDG_SESSION_TYPE"] = "wayland"
            wait_for(lambda: self.windows() is not None, what="KWin to run a script")
            if tray:
                self.spawn(["status-notifier-watcher"])
                wait_for(lambda: self.sni_items() is not None, timeout=COLD_START, what="the StatusNotifierWatcher")
        except BaseException:
            self.close()
            raise

    def log(self):
        with open(self.log_path, errors="replace") as f:
            return f.read()

    # ---- windows of other programs ----
    def xterm(self, title):
        """An xterm through XWayland titled `title`; answers its process once KWin has it."""
        process = self.spawn(["xterm", "-T", title, "-e", "sleep", "100000"])
        wait_for(lambda: self.window(title), timeout=COLD_START, what=f"the xterm {title}")
        return process

    def zenity(self, title):
        """A GTK window of its own on KWin's Wayland (not XWayland) titled `title`."""
        process = self.spawn(["zenity", "--info", "--title", title, "--text", title], env={"GDK_BACKEND": "wayland"})
        wait_for(lambda: self.window(title), timeout=COLD_START, what=f"the zenity window {title}")
        return process

    # ---- KWin's side ----
    def gdbus(self, dest, path, method, *args):
        """A call on the session bus; its reply as gdbus prints it, or None."""
        result = self.run(["gdbus", "call", "--session", "--dest", dest, "--object-path", path, "--method", method]
                          + [str(a) for a in args])
        return result.stdout.strip() if result.returncode == 0 else None

    def windows(self):
        """Every window as KWin holds it, or None when KWin did not run the script."""
        self.observed += 1
        mark = f"OBSERVED-{os.getpid()}-{self.observed}"
        name = f"tarnly-test-observer-{self.observed}"
        path = os.path.join(self.root, f"{name}.js")
        with open(path, "w") as f:
            f.write(OBSERVER.replace("%MARK%", mark).replace("%NAME%", name))
        loaded = self.gdbus("org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting.loadScript", path, name)
        number = re.search(r"-?\d+", loaded or "")
        if not number or int(number.group()) < 0:
            return None
        # Runs every script loaded and not yet running: a script's number (and object
        # path) may be another's after an unload.
        self.gdbus("org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting.start")

        def printed():
            for line in reversed(self.log().splitlines()):
                if mark in line:
                    return (json.loads(line.split(mark, 1)[1]),)  # truthy even when no window is open
            return None
        try:
            return wait_for(printed, timeout=30, interval=0.05, what="the observer's answer")[0]
        except AssertionError:
            return None

    def window(self, title=None, pid=None):
        for window in self.windows() or []:
            if (title is None or window["title"] == title) and (pid is None or window["pid"] == pid):
                return window
        return None

    def state(self, title):
        """What the app may change about a window: opacity (rounded), on top, minimised, skip flags."""
        window = self.window(title)
        if window is None:
            return None
        return {"opacity": round(window["opacity"], 3), "above": window["above"], "minimized": window["minimized"],
                "skip": window["skip"]}

    def shortcut_names(self):
        """KWin's global shortcuts (kglobalaccel's component "kwin")."""
        out = self.gdbus("org.kde.kglobalaccel", "/component/kwin", "org.kde.kglobalaccel.Component.shortcutNames")
        return re.findall(r"'((?:[^'\\]|\\.)*)'", out or "")

    def invoke_shortcut(self, name):
        """Runs a shortcut as its key press does (KWin has no virtual keyboard to type with)."""
        if self.gdbus("org.kde.kglobalaccel", "/component/kwin", "org.kde.kglobalaccel.Component.invokeShortcut",
                      name) is None:
            raise AssertionError(f"kglobalaccel did not invoke {name}")

    def sni_items(self):
        """The items registered with the StatusNotifierWatcher, or None when there is none."""
        out = self.gdbus("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                         "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierWatcher",
                         "RegisteredStatusNotifierItems")
        return None if out is None else re.findall(r"'([^']*)'", out)

    def x_clients(self):
        """The pids of XWayland's client windows."""
        out = self.run(["xprop", "-root", "_NET_CLIENT_LIST"]).stdout
        pids = []
        for window in re.findall(r"0x[0-9a-f]+", out):
            pid = re.search(r"= (\d+)", self.run(["xprop", "-id", window, "_NET_WM_PID"]).stdout)
            if pid:
                pids.append(int(pid.group(1)))
        return pids
