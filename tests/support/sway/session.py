"""A private headless sway (see the package's docstring)."""
import json
import os
import pwd
import socket
import struct
import subprocess

from tests.support.desktop.session import COLD_START, Session, wait_for

# The unprivileged user sway and the foreign windows run as.
TEST_USER = "tarnly-sway"

CONFIG = """\
output HEADLESS-1 resolution {width}x{height} bg #808080 solid_color
default_border none
default_floating_border none
focus_on_window_activation none
xwayland disable
"""


def ensure_user():
    """The test user, made the first time (needs root, as sway needs a user that is not)."""
    try:
        return pwd.getpwnam(TEST_USER)
    except KeyError:
        subprocess.run(["useradd", "--system", "--no-create-home", "--shell", "/usr/sbin/nologin", TEST_USER],
                       check=True, timeout=60)
        return pwd.getpwnam(TEST_USER)


class BindingEvents:
    """sway's `binding` events on a connection of the test's own: the subscription is
    answered before this returns, so every later press is seen, in order."""

    MAGIC = b"i3-ipc"
    SUBSCRIBE = 2

    def __init__(self, path):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(120)
        self.sock.connect(path)
        payload = b'["binding"]'
        self.sock.sendall(self.MAGIC + struct.pack("=II", len(payload), self.SUBSCRIBE) + payload)
        kind, reply = self._read()
        if kind != self.SUBSCRIBE or not reply.get("success"):
            raise AssertionError(f"sway refused the subscription: {reply}")

    def _exactly(self, size):
        data = b""
        while len(data) < size:
            chunk = self.sock.recv(size - len(data))
            if not chunk:
                raise AssertionError("sway closed the event connection")
            data += chunk
        return data

    def _read(self):
        header = self._exactly(14)
        length, kind = struct.unpack("=II", header[6:])
        return kind, json.loads(self._exactly(length))

    def next_command(self):
        while True:
            kind, event = self._read()
            if kind & 0x80000000:
                return event["binding"]["command"]

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.sock.close()


class SwayDesktop(Session):
    """sway on a fresh runtime folder, with a session bus for the app. `root`, `env`,
    `spawn` and `run` as the X desktop has them, so the app helper runs on it unchanged;
    the app runs as the caller and reaches the compositor through absolute socket paths."""

    def __init__(self, width=1024, height=768):
        user = ensure_user()
        self.width, self.height = width, height
        super().__init__("tarnly-sway-")
        os.chmod(self.root, 0o755)
        self.runtime = os.path.join(self.root, "sway-runtime")
        os.makedirs(self.runtime, mode=0o700)
        os.chown(self.runtime, user.pw_uid, user.pw_gid)
        config = os.path.join(self.root, "sway.conf")
        with open(config, "w") as f:
            f.write(CONFIG.format(width=width, height=height))
        os.chmod(config, 0o644)
        self.user_env = {"PATH": "/usr/bin:/bin", "HOME": self.runtime, "XDG_RUNTIME_DIR": self.runtime,
                         "LANG": "C.UTF-8"}
        self.isolate()
        self.env["XDG_SESSION_TYPE"] = "wayland"
        try:
            with open(os.path.join(self.root, "sway.log"), "w") as log:
                self.sway = self.spawn_as_user(
                    ["sway", "-c", config],
                    {"WLR_BACKENDS": "headless", "WLR_RENDERER": "pixman", "WLR_LIBINPUT_NO_DEVICES": "1"},
                    stderr=log)
            self.socket = wait_for(self._ipc_socket, timeout=COLD_START, what="sway's IPC socket")
            self.env["SWAYSOCK"] = self.socket
            self.env["WAYLAND_DISPLAY"] = wait_for(self._wayland_socket, what="sway's Wayland socket")
            wait_for(lambda: self.msg("get_outputs") is not None, what="sway's answer")
            self.start_bus()
        except BaseException:
            self.close()
            raise

    def _ipc_socket(self):
        for name in os.listdir(self.runtime):
            if name.startswith("sway-ipc.") and name.endswith(".sock"):
                return os.path.join(self.runtime, name)
        return None

    def _wayland_socket(self):
        for name in sorted(os.listdir(self.runtime)):
            if name.startswith("wayland-") and not name.endswith(".lock"):
                return os.path.join(self.runtime, name)
        return None

    # ---- processes ----
    def spawn_as_user(self, argv, env=None, **kwargs):
        merged = dict(self.user_env, **(env or {}))
        if "WAYLAND_DISPLAY" in self.env:
            merged.setdefault("WAYLAND_DISPLAY", self.env["WAYLAND_DISPLAY"])
        process = subprocess.Popen(["setpriv", f"--reuid={TEST_USER}", f"--regid={TEST_USER}", "--clear-groups",
                                    "env", "-i"] + [f"{k}={v}" for k, v in merged.items()] + list(argv),
                                   stdout=kwargs.pop("stdout", subprocess.DEVNULL),
                                   stderr=kwargs.pop("stderr", subprocess.DEVNULL), start_new_session=True, **kwargs)
        self.processes.append(process)
        return process

    def foot(self, title):
        """A foot terminal titled `title` (its shell a sleep, so it keeps the title); answers
        its view once sway maps it."""
        process = self.spawn_as_user(["foot", "--title", title, "--", "sleep", "infinity"])
        view = wait_for(lambda: self.view(title), timeout=COLD_START, what=f"the foot window {title}")
        return process, view

    # ---- sway's side ----
    def msg(self, kind, command=None):
        argv = ["swaymsg", "-s", self.socket, "-r", "-t", kind] + ([command] if command else [])
        result = subprocess.run(argv, capture_output=True, text=True, timeout=60)
        return json.loads(result.stdout) if result.returncode == 0 and result.stdout.strip() else None

    def command(self, text):
        return self.msg("command", text)

    def views(self):
        """Every view of the tree with the workspace it is on ("__i3_scratch": hidden)."""
        found = []

        def walk(node, workspace):
            if node.get("type") == "workspace":
                workspace = node.get("name")
            if "shell" in node:
                found.append(dict(node, workspace=workspace))
            for child in node.get("nodes", []) + node.get("floating_nodes", []):
                walk(child, workspace)
        tree = self.msg("get_tree")
        if tree:
            walk(tree, None)
        return found

    def view(self, title=None, pid=None):
        for view in self.views():
            if (title is None or view.get("name") == title) and (pid is None or view.get("pid") == pid):
                return view
        return None

    def view_by_id(self, con_id):
        return next((v for v in self.views() if v["id"] == con_id), None)

    def binding_events(self):
        """sway's `binding` events from now on, read in order (a context manager)."""
        return BindingEvents(self.socket)

    def screenshot(self, path):
        """The whole output as a PNG, by grim."""
        result = subprocess.run(["grim", path], env={"WAYLAND_DISPLAY": self.env["WAYLAND_DISPLAY"],
                                                     "XDG_RUNTIME_DIR": self.runtime, "PATH": "/usr/bin:/bin"},
                                capture_output=True, text=True, timeout=60)
        if result.returncode != 0:
            raise AssertionError(f"grim failed: {result.stderr}")
        return path

    def pixel(self, path, x, y):
        out = subprocess.run(["convert", path, "-depth", "8", "-crop", f"1x1+{x}+{y}", "rgb:-"], capture_output=True,
                             check=True, timeout=60).stdout
        return tuple(out[:3])

    def type_keys(self, *args):
        """wtype with its own arguments (e.g. "-M", "ctrl", "-k", "h")."""
        result = subprocess.run(["wtype"] + list(args), env={"WAYLAND_DISPLAY": self.env["WAYLAND_DISPLAY"],
                                                              "XDG_RUNTIME_DIR": self.runtime, "PATH": "/usr/bin:/bin"},
                                capture_output=True, text=True, timeout=60)
        if result.returncode != 0:
            raise AssertionError(f"wtype failed: {result.stderr}")
