"""The command line against the real app on a private X11 desktop (Xvfb + openbox + picom
+ session bus): every subcommand and its exit code as one table, run in order, each row
with the X state it must leave. The first rows run while no app is running (exit 3 and
the usage errors, which need no app); `--start` then starts it in the tray and the
remaining rows act on two real xlogo windows through it.
"""
import glob
import json
import os
import re
import shutil
import signal
import tempfile
import unittest

from tests.support.desktop import Desktop, wait_for
from tests.support.desktop.app import APP
from tests.e2e.session import XWindowState

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
NAME = "com.plover.tarnly"
NOT_RUNNING = "tarnly: Tarnly is not running (start it, or add --start to start it in the tray)\n"
TARGET_LINE = "TARGET is --id ID (as `tarnly list` shows it) | --program PATH | --active\n"


def message(language, key):
    """A text of the page's catalogue, read from its source: the sentences the command
    line must print are the page's own."""
    with open(os.path.join(ROOT, "page", "i18n", "messages", f"{language}.ts"), encoding="utf-8") as f:
        found = re.search(r"^\s*" + key + r": '((?:[^'\\]|\\.)*)',$", f.read(), re.M)
    return found.group(1).replace("\\'", "'")


def hex_id(xid):
    return format(xid, "X")


# A session bus that lets every user connect (a session bus lets only its own user in),
# so that a caller of another uid reaches the app and the app's own check is what refuses.
ANY_USER_BUS = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir={folder}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""
OTHER_UID = 65534  # nobody


class CommandLine(XWindowState, unittest.TestCase):
    def setUp(self):
        self.bus_folder = tempfile.mkdtemp(prefix="tarnly-cli-bus-")
        self.addCleanup(shutil.rmtree, self.bus_folder, True)
        # The socket's folder must be open to the other user.
        os.chmod(self.bus_folder, 0o755)
        config = os.path.join(self.bus_folder, "bus.conf")
        with open(config, "w") as f:
            f.write(ANY_USER_BUS.format(folder=self.bus_folder))
        self.desktop = Desktop(compositor=True, window_manager="openbox", bus_config=config)
        self.addCleanup(self.desktop.close)
        self.windows = {}
        for title in ("cli-one", "cli-two"):
            self.desktop.spawn(["xlogo", "-title", title, "-geometry", "200x150"])
            self.windows[title] = wait_for(lambda t=title: self.desktop.windows(t), what=title)[0]
        self.addCleanup(self.stop_started_app)

    # ---- the command line and the X side ----
    def tarnly(self, *args, env=None):
        return self.desktop.run([APP, *args], env=env, timeout=180)

    def tarnly_as_other_user(self, *args, env=None):
        return self.desktop.run(["setpriv", f"--reuid={OTHER_UID}", f"--regid={OTHER_UID}", "--clear-groups",
                                 APP, *args], env=env, timeout=180)

    def app_running(self):
        return self.desktop.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                                 "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner",
                                 NAME]).stdout.strip() == "(true,)"

    def stop_started_app(self):
        """The app `--start` started is no child of the desktop's: ended by its pid, the
        orderly way, and waited for until its name is gone."""
        if not self.app_running():
            return
        out = self.desktop.dbus_call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                     "org.freedesktop.DBus.GetConnectionUnixProcessID", NAME)
        os.kill(int(re.search(r"uint32 (\d+)", out).group(1)), signal.SIGTERM)
        wait_for(lambda: not self.app_running(), timeout=90, what="the started app to quit")

    def journalled_click_through(self):
        """The ids of the windows whose input the journal would give back."""
        ids = set()
        for path in glob.glob(os.path.join(self.desktop.home, ".local/state", NAME, "journal-*.json")):
            with open(path) as f:
                ids |= {entry["id"] for entry in json.load(f).get("windows", []) if entry.get("input_before")}
        return ids

    def listed_mode(self, window_id):
        """The window's opacity mode as the app lists it (its own command: the window
        record has no mode)."""
        out = self.desktop.dbus_call(NAME, "/" + NAME.replace(".", "/") + "/CommandLine", NAME + ".CommandLine.Run",
                                     "list_opacity_modes", "{}")
        # ('<reply JSON>',): ids and mode names hold no quote or backslash to unescape.
        return json.loads(out[2:-3])["value"][window_id]

    def activate(self, title):
        self.desktop.run(["xdotool", "windowactivate", "--sync", str(self.windows[title])])
        wait_for(lambda: self.desktop.active_window() == self.windows[title], what=f"{title} active")

    def test_every_command_and_exit_code(self):
        one, two = hex_id(self.windows["cli-one"]), hex_id(self.windows["cli-two"])
        en = lambda key: message("en", key) + "\n"  # noqa: E731
        usage = lambda problem, line: f"tarnly: {problem}\nusage: {line}\n"  # noqa: E731
        state = {}

        def program():
            return state["program"]

        def listed(out):
            records = json.loads(out)
            mine = [r for r in records if r["id"] in (one, two)]
            state["program"] = mine[0]["program_path"]
            return len(mine) == 2 and list(mine[0]) == ["id", "title", "process_id", "program_path", "is_topmost"]

        none_changed = lambda: all(self.opacity(t) is None and not self.above(t) and self.viewable(t)  # noqa: E731
                                   for t in self.windows)
        # (what, arguments, environment, exit code, stdout check, stderr (exact), X state after)
        rows = [
            # -- no app runs: usage errors need none, everything else is exit 3
            ("not running", ["list"], None, 3, None, NOT_RUNNING, lambda: not self.app_running()),
            ("not running, a window command", ["hide", "--id", one], None, 3, None, NOT_RUNNING, none_changed),
            ("help", ["--help"], None, 0, lambda out: out.startswith("Usage: tarnly [--start] COMMAND"), "", None),
            ("unknown command", ["frobnicate"], None, 2, None,
             "tarnly: unknown command frobnicate\n"
             "usage: tarnly [--start] COMMAND …  (tarnly --help lists the commands)\n", None),
            ("opacity out of range", ["opacity", "--id", one, "10"], None, 2, None,
             usage("the opacity is a whole number from 20 to 100, or reset; not 10",
                   "tarnly opacity TARGET (20-100 | reset)") + TARGET_LINE, None),
            ("opacity missing", ["opacity", "--id", one], None, 2, None,
             usage("give an opacity from 20 to 100, or reset", "tarnly opacity TARGET (20-100 | reset)")
             + TARGET_LINE, None),
            ("on/off misspelt", ["top", "--id", one, "yes"], None, 2, None,
             usage("give on or off, not yes", "tarnly top TARGET (on | off)") + TARGET_LINE, None),
            ("no target", ["hide"], None, 2, None, usage("give a target", "tarnly hide TARGET") + TARGET_LINE, None),
            ("two targets", ["hide", "--id", one, "--active"], None, 2, None,
             usage("give one target only", "tarnly hide TARGET") + TARGET_LINE, None),
            ("--id without its value", ["show", "--id"], None, 2, None,
             usage("--id needs a value", "tarnly show TARGET") + TARGET_LINE, None),
            ("unknown option", ["list", "--all"], None, 2, None,
             usage("unknown option --all", "tarnly list [--json]"), None),
            ("option of another command", ["restore-all", "--json"], None, 2, None,
             usage("tarnly restore-all takes no --json", "tarnly restore-all"), None),
            ("rule without set/list/remove", ["rule"], None, 2, None, None, None),
            ("rule set without --program", ["rule", "set", "--opacity", "50"], None, 2, None, None, None),
            # -- --start starts the app in the tray (no window shown) and runs the command
            ("--start", ["--start", "list", "--json"], None, 0, listed, "",
             lambda: self.app_running() and self.desktop.app_windows() == []),
            ("list", ["list"], None, 0, lambda out: f"{one}\t" in out and "\tcli-one\n" in out, "", None),
            ("opacity", ["opacity", "--id", one, "50"], None, 0, None, "",
             lambda: self.opacity("cli-one") == 0x80808080),
            ("opacity reset", ["opacity", "--id", one.lower(), "reset"], None, 0, None, "",
             lambda: self.opacity("cli-one") is None),
            ("refused: reset of an unchanged window", ["opacity", "--id", one, "reset"], None, 1, None,
             en("errUnmodified"), None),
            ("refused, in German", ["opacity", "--id", one, "reset"], {"LANG": "de_DE.UTF-8"}, 1, None,
             message("de", "errUnmodified") + "\n", None),
            ("refused, LC_MESSAGES over LANG", ["opacity", "--id", one, "reset"],
             {"LANG": "de_DE.UTF-8", "LC_MESSAGES": "fr_FR.UTF-8"}, 1, None, message("fr", "errUnmodified") + "\n",
             None),
            ("bad id", ["hide", "--id", "zz"], None, 1, None, en("errBadId"), none_changed),
            ("top on", ["top", "--id", one, "on"], None, 0, None, "", lambda: self.above("cli-one")),
            ("top off", ["top", "--id", one, "off"], None, 0, None, "", lambda: not self.above("cli-one")),
            ("hide", ["hide", "--id", one], None, 0, None, "", lambda: not self.viewable("cli-one")),
            ("list shows the hidden one", ["list"], None, 0, lambda out: f"{one}\t" in out and "\thidden\t" in out, "",
             None),
            ("toggle shows it", ["toggle", "--id", one], None, 0, None, "", lambda: self.viewable("cli-one")),
            ("refused: show a shown window", ["show", "--id", one], None, 1, None, en("errNotHidden"), None),
            ("hide a program", ["hide", "--program", lambda: program()], None, 0, None, "",
             lambda: not self.viewable("cli-one") and not self.viewable("cli-two")),
            ("toggle a program, any case", ["toggle", "--program", lambda: program().upper()], None, 0, None, "",
             lambda: self.viewable("cli-one") and self.viewable("cli-two")),
            ("opacity of a program", ["opacity", "--program", lambda: program(), "70"], None, 0, None, "",
             lambda: self.opacity("cli-one") is not None and self.opacity("cli-two") is not None),
            ("a program with no window", ["opacity", "--program", "/nowhere/nothing", "70"], None, 1, None,
             "tarnly: no window of /nowhere/nothing is open\n", None),
            ("--active", ["top", "--active", "on"], None, 0, None, "",
             lambda: self.above("cli-two") and not self.above("cli-one")),
            ("another user is refused", ["other user", "hide", "--id", one], None, 1, None,
             "only the user who runs the app may send it commands\n", lambda: self.viewable("cli-one")),
            ("restore-all", ["restore-all"], None, 0, None, "", none_changed),
            ("rule set", ["rule", "set", "--program", lambda: program(), "--opacity", "80", "--top", "none"], None, 0,
             None, "", lambda: self.opacity("cli-one") is not None),
            ("rule list", ["rule", "list"], None, 0,
             lambda out: out == f"{program()}\topacity 80\ttop -\tclick-through -\tmode fixed\n", "", None),
            ("rule list --json", ["rule", "list", "--json"], None, 0,
             lambda out: json.loads(out) == [{"programPath": program(), "opacity": 80, "topmost": None,
                                              "clickThrough": None, "opacityMode": "fixed"}], "", None),
            ("rule set with a mode", ["rule", "set", "--program", lambda: program(), "--opacity", "60",
                                      "--click-through", "off", "--mode", "active"], None, 0, None, "", None),
            ("rule list with the mode", ["rule", "list"], None, 0,
             lambda out: out == f"{program()}\topacity 60\ttop -\tclick-through off\tmode active\n", "", None),
            ("usage: rule set --mode", ["rule", "set", "--program", "/a", "--mode", "hover"], None, 2, None,
             None, None),
            ("refused: rule out of range", ["rule", "set", "--program", lambda: program(), "--opacity", "101"], None,
             1, None, None, None),
            ("rule remove", ["rule", "remove", "--program", lambda: program()], None, 0, None, "", None),
            ("refused: remove a missing rule", ["rule", "remove", "--program", lambda: program()], None, 1, None,
             en("errNoRule"), None),
            ("restore-all again", ["restore-all"], None, 0, None, "", none_changed),
        ]
        # The input shape itself is checked by clicks in the shell tests; here, that the
        # command went through the journal like every other change.
        rows += [
            ("click-through", ["click-through", "--id", one, "on"], None, 0, None, "",
             lambda: self.journalled_click_through() == {one}),
            ("click-through off", ["click-through", "--id", one, "off"], None, 0, None, "",
             lambda: self.journalled_click_through() == set()),
            ("usage: click-through maybe", ["click-through", "--id", one, "maybe"], None, 2, None, None, None),
            ("opacity-mode", ["opacity-mode", "--id", one, "pointer"], None, 0,
             lambda out: out == "", "", lambda: self.listed_mode(one) == "pointer"),
            ("opacity-mode back", ["opacity-mode", "--id", one, "fixed"], None, 0, None, "",
             lambda: self.listed_mode(one) == "fixed"),
            ("usage: opacity-mode hover", ["opacity-mode", "--id", one, "hover"], None, 2, None,
             usage("give fixed, pointer or active, not hover",
                   "tarnly opacity-mode TARGET (fixed | pointer | active)") + TARGET_LINE, None),
            ("refused: opacity-mode of a bad id", ["opacity-mode", "--id", "zz", "active"], None, 1, None,
             en("errBadId"), None),
        ]

        for what, args, env, code, out_check, err, after in rows:
            if what == "--active":
                self.activate("cli-two")
            args = [a() if callable(a) else a for a in args]
            with self.subTest(what, args=args):
                if args[0] == "other user":
                    if os.geteuid() != 0:
                        self.skipTest("only root can run the command line as another user")
                    result = self.tarnly_as_other_user(*args[1:], env=env)
                else:
                    result = self.tarnly(*args, env=env)
                self.assertEqual(result.returncode, code, result.stderr)
                if err is not None:
                    self.assertEqual(result.stderr, err)
                else:
                    self.assertNotEqual(result.stderr, "")
                if out_check is not None:
                    self.assertTrue(out_check(result.stdout), result.stdout)
                if after is not None:
                    # The app answers once its change is made; the window manager and the
                    # X server may show it a moment later.
                    wait_for(after, timeout=30, what=what)


if __name__ == "__main__":
    unittest.main()
