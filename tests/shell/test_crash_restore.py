"""Every ending of the app other than an orderly exit also undoes its changes to real X11
windows: the guardian after kill -9 or a broken X connection, the next start after the
app and the guardian were both killed, and `tarnly --restore`."""
import glob
import os
import signal
import time
import unittest

from tests.support.desktop import APP, App, Desktop, wait_for
from tests.support.processes import alive, children_named, has_connected_unix_socket


class CrashSession(unittest.TestCase):
    """A desktop with three windows and the app with its guardian; no tests of its own."""

    def setUp(self):
        self.desktop = Desktop()
        self.addCleanup(self.desktop.close)
        self.desktop.spawn(["picom", "--backend", "xrender", "--config", "/dev/null"])
        self.logos = {}
        self.clients = {}
        for name in ("faded", "pinned", "hidden"):
            self.clients[name] = self.desktop.spawn(["xlogo", "-title", f"crash-{name}"])
            self.logos[name] = wait_for(lambda n=name: self.desktop.windows(f"crash-{n}"), what=name)[0]
        self.start_app()

    def start_app(self):
        self.app = App(self.desktop, automation=True)
        app = self.app
        self.addCleanup(lambda: app.terminate() if app.process.poll() is None else None)
        self.app.main_window()
        self.driver = self.app.webdriver()
        self.addCleanup(self.driver.close)
        self.guardian = wait_for(lambda: children_named(self.app.process.pid, "tarnly-guardian"),
                                 what="the guardian")[0]
        guardian = self.guardian
        self.addCleanup(lambda: os.kill(guardian, signal.SIGKILL) if alive(guardian) else None)

    def opacity(self, window):
        return self.desktop.prop(window, "_NET_WM_WINDOW_OPACITY")

    def above(self, window):
        return "_NET_WM_STATE_ABOVE" in self.desktop.prop(window, "_NET_WM_STATE")

    def ids(self):
        return {w["title"]: w["id"] for w in self.driver.invoke("list_windows")["ok"]}

    def change_every_kind(self):
        ids = self.ids()
        self.assertEqual(self.driver.invoke("set_window_opacity", {"id": ids["crash-faded"], "opacity": 35}),
                         {"ok": None})
        self.assertEqual(self.driver.invoke("set_window_topmost", {"id": ids["crash-pinned"], "topmost": True}),
                         {"ok": None})
        self.assertEqual(self.driver.invoke("hide_window", {"id": ids["crash-hidden"]}), {"ok": None})
        wait_for(lambda: "=" in self.opacity(self.logos["faded"]), what="the faded window")
        wait_for(lambda: self.above(self.logos["pinned"]), what="the pinned window")
        wait_for(lambda: not self.desktop.viewable(self.logos["hidden"]), what="the hidden window")

    def restored(self):
        return ("=" not in self.opacity(self.logos["faded"]) and not self.above(self.logos["pinned"])
                and self.desktop.viewable(self.logos["hidden"]))

    def wait_restored(self, what):
        started = time.monotonic()
        wait_for(self.restored, timeout=60, interval=0.02, what=what)
        return time.monotonic() - started

    def kill_app(self):
        self.app.process.kill()
        self.app.wait(30)

    def kill_app_and_guardian(self):
        # The guardian first, so it cannot start restoring.
        os.kill(self.guardian, signal.SIGKILL)
        wait_for(lambda: not alive(self.guardian), what="the guardian to end")
        self.kill_app()


class CrashRestores(CrashSession):
    def test_kill_9_of_the_app_the_guardian_restores(self):
        self.change_every_kind()
        self.app.process.kill()
        seconds = self.wait_restored("the guardian to restore the windows")
        print(f"\nkill -9 -> restored: {seconds * 1000:.0f} ms (polled every 20 ms)")
        self.app.wait(30)
        wait_for(lambda: not alive(self.guardian), what="the guardian to end")
        self.assertIn("restored", self.app.output())

    def test_a_signal_to_the_app_process_group_does_not_end_the_guardian(self):
        self.change_every_kind()
        os.killpg(self.app.process.pid, signal.SIGKILL)  # the app was started in its own session
        self.wait_restored("the guardian to restore the windows")
        self.app.wait(30)

    def test_an_orderly_exit_ends_the_guardian_too(self):
        self.change_every_kind()
        self.assertEqual(self.app.terminate(signal.SIGTERM, 90), 0)
        self.assertTrue(self.restored())
        wait_for(lambda: not alive(self.guardian), what="the guardian to end")
        journals = glob.glob(os.path.join(self.desktop.home, ".local/state/com.plover.tarnly/journal-*.json"))
        self.assertEqual(journals, [])

    def test_kill_9_of_app_and_guardian_the_next_start_restores(self):
        self.change_every_kind()
        self.kill_app_and_guardian()
        self.assertFalse(self.restored())
        self.start_app()
        wait_for(self.restored, timeout=60, what="the next start to restore the windows")
        self.assertIn("restored", self.app.output())
        # The page's status line says how many windows were put back.
        said = wait_for(lambda: self.driver.execute(
            "const bar = document.querySelector('.status-bar.status-success .status-text');"
            "return bar ? bar.textContent : null"), what="the status line")
        self.assertIn("3", said)
        # The new instance took the original state as original, not the leftovers.
        self.assertEqual(self.app.terminate(signal.SIGTERM, 90), 0)
        self.assertTrue(self.restored())

    def test_restore_command_after_a_kill(self):
        self.change_every_kind()
        running = self.desktop.run([APP, "--restore"])
        self.assertEqual(running.returncode, 1, running.stdout + running.stderr)
        self.assertIn("running", running.stdout)
        self.assertFalse(self.restored())  # nothing changed while the app runs
        self.kill_app_and_guardian()
        done = self.desktop.run([APP, "--restore"])
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        lines = done.stdout.strip().splitlines()
        self.assertEqual(len(lines), 3, done.stdout)
        self.assertTrue(all(line.startswith("tarnly: restored ") for line in lines), done.stdout)
        wait_for(self.restored, what="the windows to be restored")
        again = self.desktop.run([APP, "--restore"])
        self.assertEqual(again.returncode, 0, again.stdout)
        self.assertIn("nothing to restore", again.stdout)

    def test_restore_command_with_an_unreadable_journal(self):
        self.change_every_kind()
        self.kill_app_and_guardian()
        journal = glob.glob(os.path.join(self.desktop.home, ".local/state/com.plover.tarnly/journal-*.json"))[0]
        with open(journal, "w") as f:
            f.write('{"journal": "tarnly-undo-journal", "vers')
        done = self.desktop.run([APP, "--restore"])
        self.assertEqual(done.returncode, 2, done.stdout + done.stderr)
        self.assertIn("cannot be read", done.stdout)
        self.assertTrue(os.path.exists(journal + ".unreadable"))

    def test_a_fifo_at_the_journal_path_stops_neither_restore_nor_start(self):
        self.change_every_kind()
        self.kill_app_and_guardian()
        journal = glob.glob(os.path.join(self.desktop.home, ".local/state/com.plover.tarnly/journal-*.json"))[0]
        os.remove(journal)
        for reader in ("--restore", "the next start"):
            os.mkfifo(journal)  # read as a file, it would wait for a writer for ever
            if reader == "--restore":
                done = self.desktop.run([APP, "--restore"])
                self.assertEqual(done.returncode, 2, done.stdout + done.stderr)
                self.assertIn("not a regular file", done.stdout)
            else:
                self.start_app()
                self.assertIn("not a regular file", self.app.output())
            self.assertFalse(os.path.lexists(journal), reader)
            self.assertTrue(os.path.exists(journal + ".unreadable"), reader)
            os.remove(journal + ".unreadable")

    def test_xkill_of_the_app_connection(self):
        self.change_every_kind()
        self.desktop.run(["xkill", "-id", str(self.app.main_window())])
        self.app.wait(60)
        self.wait_restored("the windows to be restored after xkill")
        # The app itself undid them over the backend's connection before it ended.
        self.assertIn("the connection to the display was lost; undoing every change first", self.app.output())

    def test_a_closed_window_and_a_reused_id_are_left_alone(self):
        self.change_every_kind()
        # A window that closes after being changed, and a newcomer of another client
        # that the X server gives the same id (it hands out the lowest free client slot).
        victim = self.desktop.spawn(["xlogo", "-title", "crash-victim"])
        # Asking X for a window before its client has connected would give the asker the
        # lowest free slot, and the client a slot a newcomer cannot count on.
        wait_for(lambda: has_connected_unix_socket(victim.pid), what="the victim's connection")
        victim_window = wait_for(lambda: self.desktop.windows("crash-victim"), what="the victim")[0]
        victim_id = self.ids()["crash-victim"]
        self.assertEqual(self.driver.invoke("set_window_opacity", {"id": victim_id, "opacity": 40}), {"ok": None})
        self.assertEqual(self.driver.invoke("set_window_topmost", {"id": victim_id, "topmost": True}), {"ok": None})
        victim.kill()
        victim.wait(30)
        wait_for(lambda: not self.desktop.any_windows("crash-victim"), what="the victim to close")
        # Another client may take the freed slot first; newcomers come until one gets it.
        for attempt in range(8):
            client = self.desktop.spawn(["xlogo", "-title", f"crash-newcomer-{attempt}"])
            # Likewise: connected first, so the free slot is the newcomer's.
            wait_for(lambda c=client: has_connected_unix_socket(c.pid), what="the newcomer's connection")
            newcomer = wait_for(lambda a=attempt: self.desktop.windows(f"crash-newcomer-{a}"), what="a newcomer")[0]
            if newcomer == victim_window:
                break
            client.kill()
            client.wait(30)
        self.assertEqual(newcomer, victim_window, "the X server never gave a newcomer the closed window's id")
        self.desktop.run(["xprop", "-id", str(newcomer), "-f", "_NET_WM_WINDOW_OPACITY", "32c", "-set",
                          "_NET_WM_WINDOW_OPACITY", "0x33333333"])
        self.desktop.run(["wmctrl", "-i", "-r", str(newcomer), "-b", "add,above"])
        wait_for(lambda: self.above(newcomer), what="the newcomer on top")

        self.kill_app()
        self.wait_restored("the guardian to restore the other windows")
        wait_for(lambda: "another program's window" in self.app.output(), what="the skip in the log")
        self.assertIn(str(0x33333333), self.opacity(newcomer))
        self.assertTrue(self.above(newcomer))


if __name__ == "__main__":
    unittest.main()
