"""A private headless GNOME Shell (see the package's docstring)."""
import ast
import json
import os
import shutil
import subprocess

from tests.support.desktop.session import COLD_START, Session, stop, wait_for

EXTENSION_UUID = "tarnly@plover.com"

# The shell's view of every window, read through its Eval: `opacity` is what the window's
# inner actors show (the extension's place for it), `switcher` whether Alt+Tab offers it,
# `overview` whether the overview shows it. The shell's own modules are reached as the
# shell is written: through `imports.ui` up to GNOME 44, as ES modules from 45 on (no
# `imports.ui` there), loaded once into `global` by WORKSPACE_MODULE.
WORKSPACE_MODULE = """(() => {
  if (!global._testWorkspace)
    import('resource:///org/gnome/shell/ui/workspace.js').then(m => { global._testWorkspace = m; });
  return !!global._testWorkspace;
})()"""
OBSERVER = """(() => {
  const Workspace = %WORKSPACE%;
  const listed = global.display.get_tab_list(imports.gi.Meta.TabList.NORMAL_ALL, null);
  return global.display.list_all_windows().map(w => {
    const actor = w.get_compositor_private();
    const inner = actor ? actor.get_children().map(c => c.opacity) : [];
    return {title: w.get_title(), pid: w.get_pid(), cls: w.get_wm_class(), above: w.is_above(),
            minimized: w.minimized, can_minimize: w.can_minimize(), id: w.get_id(), opacity: inner.length ? Math.min(...inner) : 255,
            switcher: listed.includes(w),
            overview: Workspace.Workspace.prototype._isOverviewWindow.call(null, w)};
  });
})()"""

# A virtual keyboard of the shell's own seat, made once (in a call of its own, before
# the first press) and kept on `global` for the presses that follow.
KEYBOARD = """(() => {
  const Clutter = imports.gi.Clutter;
  if (!global._testKeyboard)
    global._testKeyboard = Clutter.get_default_backend().get_default_seat()
      .create_virtual_device(Clutter.InputDeviceType.KEYBOARD_DEVICE);
  return true;
})()"""
PRESS = """(() => {
  const Clutter = imports.gi.Clutter;
  const keyboard = global._testKeyboard;
  const keys = %KEYS%.map(name => Clutter['KEY_' + name]);
  let time = imports.gi.GLib.get_monotonic_time();
  for (const key of keys) keyboard.notify_keyval(time++, key, Clutter.KeyState.PRESSED);
  for (const key of keys.reverse()) keyboard.notify_keyval(time++, key, Clutter.KeyState.RELEASED);
  return keys.every(k => k !== undefined);
})()"""

# The external key grabs the shell lets through (Main.wm.allowKeybinding), by name.
GRABS = """Object.entries(Main.wm._allowedKeybindings)
  .filter(([name, mode]) => name.startsWith('external-grab-') && mode !== 0).map(([name]) => name)"""

UNTOUCHED = {"opacity": 255, "above": False, "minimized": False, "switcher": True, "overview": True}


def shell_release():
    """The major release of the gnome-shell installed here (43, 48, ...)."""
    out = subprocess.run(["gnome-shell", "--version"], capture_output=True, text=True, timeout=60).stdout
    return int(out.split()[-1].split(".")[0])


def extension_style():
    """The extension's module style this shell reads."""
    return "legacy" if shell_release() < 45 else "modules"


def extensions_folder():
    """The built extension: TARNLY_GNOME_EXTENSIONS, or beside the app under test."""
    folder = os.environ.get("TARNLY_GNOME_EXTENSIONS")
    if not folder:
        app = os.environ.get("TARNLY_APP", "")
        build = os.path.dirname(os.path.dirname(os.path.dirname(app))) if app else ""
        folder = os.path.join(build, "gnome-shell-extension", extension_style())
    return folder


class GnomeDesktop(Session):
    """GNOME Shell on a fresh runtime folder and bus. `root`, `env`, `spawn` and `run` as
    the X desktop has them, so the app helper runs on it unchanged. With extension=False
    the extension is installed for the user but not enabled. The extension answers the
    executables in `executables` (default: the app under test); `metadata` replaces
    members of its metadata.json (another GNOME's version list, say)."""

    def __init__(self, width=1280, height=800, extension=True, executables=None, metadata=None, edit=None):
        super().__init__("tarnly-gnome-")
        self.isolate()
        try:
            self.release = shell_release()
            installed = os.path.join(self.env["XDG_DATA_HOME"], "gnome-shell", "extensions", EXTENSION_UUID)
            self.installed = installed
            built = os.path.join(extensions_folder(), EXTENSION_UUID)
            if not os.path.isfile(os.path.join(built, "metadata.json")):
                raise AssertionError(f"the built extension is not at {built}")
            shutil.copytree(built, installed)
            if executables is None:
                app = os.environ.get("TARNLY_APP")
                executables = [os.path.realpath(app)] if app else []
            with open(os.path.join(installed, "executables"), "w") as f:
                f.writelines(path + "\n" for path in executables)
            if metadata:
                with open(os.path.join(installed, "metadata.json")) as f:
                    data = json.load(f)
                data.update(metadata)
                with open(os.path.join(installed, "metadata.json"), "w") as f:
                    json.dump(data, f)
            if edit:
                edit(installed)
            self.start_bus()
            self.start_system_bus()
            enabled = f"['{EXTENSION_UUID}']" if extension else "@as []"
            result = self.run(["gsettings", "set", "org.gnome.shell", "enabled-extensions", enabled])
            if result.returncode != 0:
                raise AssertionError(f"gsettings: {result.stderr}")
            self.log_path = os.path.join(self.root, "gnome-shell.log")
            with open(self.log_path, "w") as log:
                # Eval (unsafe mode) reads the shell's state and types the tests' keys.
                self.shell = self.spawn(["gnome-shell", "--headless", "--wayland", "--no-x11", "--virtual-monitor",
                                         f"{width}x{height}", "--wayland-display", "wayland-tarnly",
                                         "--unsafe-mode"], stdout=log, stderr=subprocess.STDOUT)

            def started():
                if self.shell.poll() is not None:
                    raise AssertionError("gnome-shell ended: " + self.log())
                return self.eval("Main.layoutManager._startingUp === false") is True
            wait_for(started, timeout=COLD_START, what="GNOME Shell to start")
            if extension and not (metadata or edit):
                wait_for(lambda: self.extension_state() == 1, what="the extension to be enabled")
            self.env["WAYLAND_DISPLAY"] = "wayland-tarnly"
            self.env["XDG_SESSION_TYPE"] = "wayland"
            self.env["XDG_CURRENT_DESKTOP"] = "GNOME"
        except BaseException:
            self.close()
            raise

    def start_system_bus(self):
        """A bus of the session's own kind standing in for the system bus, which the shell
        asks for logind and others: none of them answers there."""
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"], env=self.env,
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, start_new_session=True)
        self.processes.append(bus)
        self.env["DBUS_SYSTEM_BUS_ADDRESS"] = bus.stdout.readline().strip()

    def log(self):
        with open(self.log_path, errors="replace") as f:
            return f.read()

    # ---- the shell's side ----
    def gdbus(self, dest, path, method, *args):
        """A call on the session bus; its reply as gdbus prints it, or None."""
        result = self.run(["gdbus", "call", "--session", "--dest", dest, "--object-path", path, "--method", method,
                           "--"] + [str(a) for a in args])
        return result.stdout.strip() if result.returncode == 0 else None

    def eval(self, code):
        """The value of `code` run in the shell (JSON-decoded), or None when it failed."""
        out = self.run(["gdbus", "call", "--session", "--dest", "org.gnome.Shell", "--object-path", "/org/gnome/Shell",
                        "--method", "org.gnome.Shell.Eval", code])
        if out.returncode != 0:
            return None
        # "(true, 'text')": the shell's JSON text in GVariant's quoting.
        text = out.stdout.strip()
        if not text.startswith("(true, "):
            return None
        value = ast.literal_eval(text[len("(true, "):-1])
        return json.loads(value) if value else None

    def extension_state(self):
        """The extension's state as the shell tells it (1 enabled, 2 disabled, 3 error,
        4 out of date, 6 initialised)."""
        out = self.gdbus("org.gnome.Shell", "/org/gnome/Shell", "org.gnome.Shell.Extensions.GetExtensionInfo",
                         EXTENSION_UUID)
        if not out or "'state': <" not in out:
            return None
        return int(float(out.split("'state': <", 1)[1].split(">", 1)[0]))

    def wait_until_loaded(self):
        """Waits until the shell has looked at the extension (any state but none)."""
        wait_for(lambda: self.extension_state() is not None, what="the shell to load the extension")

    def windows(self):
        if self.release < 45:
            workspace = "imports.ui.workspace"
        else:
            wait_for(lambda: self.eval(WORKSPACE_MODULE) is True, what="the shell's workspace module")
            workspace = "global._testWorkspace"
        return self.eval(OBSERVER.replace("%WORKSPACE%", workspace)) or []

    def window(self, title=None, pid=None):
        for window in self.windows():
            if (title is None or window["title"] == title) and (pid is None or window["pid"] == pid):
                return window
        return None

    def state(self, title):
        """What the app may change about a window, or None when the shell has no such window."""
        window = self.window(title)
        if window is None:
            return None
        return {key: window[key] for key in UNTOUCHED}

    def press(self, *keys):
        """Types the keys together (Clutter's names: "Control_L", "Alt_L", "j") and lets go."""
        if self.eval(KEYBOARD) is not True:
            raise AssertionError("the shell made no virtual keyboard")
        if self.eval(PRESS.replace("%KEYS%", json.dumps(list(keys)))) is not True:
            raise AssertionError(f"the shell did not type {keys}")

    def grabs(self):
        """The external key grabs the shell holds and lets through."""
        return self.eval(GRABS) or []

    def leave_overview(self):
        """Closes the overview GNOME opens at start, so windows show as themselves."""
        self.eval("Main.overview.hide()")
        wait_for(lambda: self.eval("Main.overview.visible") is False, what="the overview to close")

    def pixel_at_centre(self, title, name):
        """The RGBA of the screen (as the shell paints it) at the centre of the window."""
        rect = self.eval(f"(() => {{ const w = global.display.list_all_windows().find(w => w.get_title() === "
                         f"{json.dumps(title)}); const r = w.get_frame_rect(); return [r.x, r.y, r.width, r.height]; }})()")
        path = os.path.join(self.root, name)
        if not self.gdbus("org.gnome.Shell.Screenshot", "/org/gnome/Shell/Screenshot",
                          "org.gnome.Shell.Screenshot.Screenshot", "false", "false", path):
            raise AssertionError("the shell took no screenshot")
        x, y = rect[0] + rect[2] // 2, rect[1] + rect[3] // 2
        out = subprocess.run(["convert", path, "-crop", f"1x1+{x}+{y}", "-depth", "8", "rgba:-"], capture_output=True,
                             check=True, timeout=60).stdout
        return tuple(out[:4])

    def set_executables(self, paths):
        """The executables the extension answers, read again by turning it off and on."""
        with open(os.path.join(self.installed, "executables"), "w") as f:
            f.writelines(path + "\n" for path in paths)
        for command, state in (("disable", 2), ("enable", 1)):
            if self.run(["gnome-extensions", command, EXTENSION_UUID]).returncode != 0:
                raise AssertionError(f"gnome-extensions {command} failed")
            wait_for(lambda: self.extension_state() == state, what=f"the extension to {command}")

    def caller(self, owner=True):
        """A stand-in for the app on this shell's bus (tests/support/gnome/caller.py), the
        owner of the app's name unless owner=False."""
        return Caller(self, owner)

    # ---- windows of other programs ----
    def foot(self, title):
        """A foot terminal (a native Wayland client) titled `title`; answers its process."""
        process = self.spawn(["foot", "--title", title, "sleep", "100000"])
        wait_for(lambda: self.window(title), timeout=COLD_START, what=f"the foot window {title}")
        return process

    def zenity(self, title):
        """A GTK window on the shell's Wayland titled `title`."""
        process = self.spawn(["zenity", "--info", "--title", title, "--text", title], env={"GDK_BACKEND": "wayland"})
        wait_for(lambda: self.window(title), timeout=COLD_START, what=f"the zenity window {title}")
        return process


CALLER_PYTHON = "/usr/bin/python3"


class Caller:
    """A process of Debian's Python on the shell's bus; see caller.py."""

    def __init__(self, desktop, owner):
        argv = [CALLER_PYTHON, os.path.join(os.path.dirname(__file__), "caller.py")] + ([] if owner else ["--no-name"])
        self.process = desktop.spawn(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        first = json.loads(self.process.stdout.readline() or "{}")
        if "ready" not in first:
            raise AssertionError(f"the caller did not start: {first}")
        self.unique_name = first["ready"]

    def _ask(self, request):
        self.process.stdin.write(json.dumps(request) + "\n")
        self.process.stdin.flush()
        line = self.process.stdout.readline()
        if not line:
            raise AssertionError("the caller ended")
        return json.loads(line)

    def call(self, method, signature=None, *args, out="()"):
        """The reply's values as a list, or {"error": name, "message": text}."""
        answer = self._ask({"call": method, "in": signature, "args": list(args), "out": out})
        return answer["value"] if "value" in answer else answer

    def release(self):
        self._ask({"release": True})

    def close(self):
        stop(self.process)
        self.process.stdin.close()
