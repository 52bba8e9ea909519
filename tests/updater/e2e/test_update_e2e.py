"""The whole update through the real app: its update tab finds the next release on a loopback HTTPS
server, downloads it with a moving progress bar, verifies it, starts the installer, and
the app exits 0. A download that does not match its signature is refused and the app
stays.

Runs against a test build (scripts/test.d/55-update-e2e.sh) whose endpoint, public key and
certificate authority are those of the world that release_world.py made. The privilege
prompt is a stand-in `pkexec` at the path the test build names (in the world's bin/) that
records how it was started. Every process started here is stopped by its id.

Environment: TARNLY_APP (the test build), TARNLY_E2E_WORLD (release_world.py's folder),
TARNLY_E2E_PORT (the port the build's endpoint names).
"""
import json
import os
import shutil
import signal
import stat
import subprocess
import sys
import unittest

from tests.support.desktop import App, Desktop, stop, wait_for
from tests.support.project import project_version
from tests.updater.e2e.release_world import PACKAGE, VERSION as OFFERED

WORLD = os.environ.get("TARNLY_E2E_WORLD", "")
PORT = int(os.environ.get("TARNLY_E2E_PORT", "0"))
HERE = os.path.dirname(os.path.abspath(__file__))
SERVER = os.path.join(HERE, "..", "release_server.py")
RUNNING = project_version()
MANIFEST_PATH = f"/api/update/linux/x86_64/{RUNNING}"

# Records every value the progress bar and the status panel take, as the page renders them,
# so that nothing depends on when the test happens to look.
WATCH_UPDATE_VIEW = """
const seen = window.__updateSeen = {progress: [], states: []};
const look = () => {
  const panel = document.querySelector('.update-status-panel');
  const state = panel ? [...panel.classList].find((c) => c.startsWith('update-state-')) : null;
  if (state && seen.states[seen.states.length - 1] !== state) seen.states.push(state);
  const bar = document.querySelector('.update-progress[role=progressbar], .update-progress [role=progressbar]');
  if (bar) {
    const value = Number(bar.getAttribute('aria-valuenow'));
    if (seen.progress[seen.progress.length - 1] !== value) seen.progress.push(value);
  }
};
new MutationObserver(look).observe(document.body, {subtree: true, childList: true, attributes: true,
                                                   characterData: true});
look();
"""

# Stands in for the privilege prompt: writes its own and its parent's (the updater's keeper)
# process ids, a copy of the download it was given and its arguments, the arguments last;
# then ends as a prompt would that was answered (0) or dismissed (126).
STAND_IN_PKEXEC = """#!/bin/sh
record="$TARNLY_E2E_RECORD"
printf '%s %s\\n' "$$" "$PPID" > "$record/pids"
cp "$2" "$record/package.deb"
printf '%s\\n' "$@" > "$record/args.tmp"
mv "$record/args.tmp" "$record/args"
exit "${TARNLY_E2E_PROMPT_STATUS:-0}"
"""


def app_processes(program):
    """The ids of the processes running `program`."""
    found = set()
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if os.readlink(f"/proc/{entry}/exe") == program:
                    found.add(int(entry))
            except OSError:
                pass
    return found


class Stopped(Exception):
    """SIGTERM (the stage's time limit) as a failure of the running test, so that its
    cleanups still stop every process it started; later tests do not start."""

    received = False

    @classmethod
    def on_signal(cls, *unused):
        if not cls.received:  # a second signal must not break off the cleanups
            cls.received = True
            raise cls("stopped by SIGTERM")


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    return True


def read(path, mode="r"):
    with open(path, mode) as f:
        return f.read()


class UpdateEndToEnd(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        signal.signal(signal.SIGTERM, Stopped.on_signal)

    def setUp(self):
        if Stopped.received:
            self.skipTest("the run was stopped")
        if not (WORLD and PORT and os.environ.get("TARNLY_APP")):
            self.fail("run through scripts/test.d/55-update-e2e.sh (TARNLY_APP, TARNLY_E2E_WORLD, TARNLY_E2E_PORT)")
        self.served = os.path.join(WORLD, "served")
        for leftover in ("requests.log", "gate-open"):
            if os.path.exists(os.path.join(self.served, leftover)):
                os.remove(os.path.join(self.served, leftover))
        self.publish("good")
        self.start_server()

        self.desktop = Desktop()
        self.addCleanup(self.desktop.close)
        self.record = os.path.join(self.desktop.root, "record")
        self.bin = os.path.join(self.desktop.root, "bin")
        self.installers = os.path.join(self.desktop.root, "installers")
        for folder in (self.record, self.bin, self.installers):
            os.makedirs(folder)
        # The test build runs the prompt by this absolute path (scripts/test.d/55-update-e2e.sh).
        pkexec = os.path.join(WORLD, "bin", "pkexec")
        os.makedirs(os.path.dirname(pkexec), exist_ok=True)
        with open(pkexec, "w", encoding="utf-8") as f:
            f.write(STAND_IN_PKEXEC)
        os.chmod(pkexec, stat.S_IRWXU)
        self.prompt_status = 0
        self.addCleanup(self.stop_installer_processes)

    def start_server(self):
        port_file = os.path.join(WORLD, "port")
        if os.path.exists(port_file):
            os.remove(port_file)
        self.server_log = open(os.path.join(WORLD, "server.log"), "w")
        self.addCleanup(self.server_log.close)
        server = subprocess.Popen([sys.executable, SERVER, "--root", self.served, "--cert",
                                   os.path.join(WORLD, "server.pem"), "--key", os.path.join(WORLD, "server.key"),
                                   "--port-file", port_file, "--port", str(PORT)],
                                  stdin=subprocess.DEVNULL, stdout=self.server_log, stderr=subprocess.STDOUT,
                                  start_new_session=True)
        self.addCleanup(stop, server)
        wait_for(lambda: os.path.exists(port_file) or server.poll() is not None, what="the release server")
        if server.poll() is not None:
            self.fail(f"the release server did not start on port {PORT}: {read(self.server_log.name)}")

    def stop_installer_processes(self):
        # The keeper leaves the app's session on purpose; it and the stand-in end by
        # themselves once the stand-in has run, and are stopped here by id if not.
        pids_file = os.path.join(self.record, "pids")
        if not os.path.exists(pids_file):
            return
        for pid in (int(word) for word in read(pids_file).split()):
            if alive(pid) and not self.gone_in_time(pid):
                os.kill(pid, signal.SIGKILL)

    def gone_in_time(self, pid):
        try:
            wait_for(lambda: not alive(pid), timeout=60, what=f"process {pid} to end")
            return True
        except AssertionError:
            return False

    def requests(self, path):
        log = os.path.join(self.served, "requests.log")
        if not os.path.exists(log):
            return []
        lines = [json.loads(line) for line in read(log).splitlines() if line.strip()]
        return [line for line in lines if line["path"] == path]

    def publish(self, manifest):
        shutil.copyfile(os.path.join(self.served, "manifests", manifest + ".json"),
                        os.path.join(self.served, "manifests", "latest.json"))

    def start_app(self):
        app = App(self.desktop, automation=True,
                  env={"TMPDIR": self.installers, "TARNLY_E2E_RECORD": self.record,
                       "TARNLY_E2E_PROMPT_STATUS": str(self.prompt_status)})
        self.addCleanup(lambda: app.terminate() if app.process.poll() is None else None)
        app.main_window()
        driver = app.webdriver()
        self.addCleanup(driver.close)
        return app, driver

    def check_on_the_update_tab(self, driver):
        """Opens the updates tab and presses Check once the page's own check after start-up
        has settled; returns when the offer is shown."""
        tab = wait_for(lambda: driver.find(".module-nav .module-tab:nth-of-type(5)"), what="the updates tab")
        driver.click(tab)
        wait_for(lambda: driver.find(".update-page"), what="the update view")
        wait_for(lambda: self.requests(MANIFEST_PATH), timeout=120, what="the check after start-up")
        check = wait_for(lambda: driver.find(".update-actions .restore-button:not([disabled])"), timeout=120,
                         what="the Check button to be usable")

        before = len(self.requests(MANIFEST_PATH))
        driver.click(check)
        requests = wait_for(lambda: (r := self.requests(MANIFEST_PATH)) and len(r) > before and r, what="a new check")
        self.assertEqual(requests[-1]["accept"], "application/json")
        self.assertEqual(requests[-1]["user_agent"], f"tarnly-updater/{RUNNING}")
        wait_for(lambda: driver.find(".update-status-panel.update-state-available"), timeout=120,
                 what="the offer to be shown")
        self.assertIn(f"v{RUNNING} → v{OFFERED}", driver.text(".update-versions"))
        self.assertIn(OFFERED, driver.text(".update-state-text"))
        self.assertEqual(driver.text(".update-release-notes p"), "End-to-end test release.")

    def test_update_tab_installs_the_offer_and_the_app_exits_0(self):
        app, driver = self.start_app()
        self.check_on_the_update_tab(driver)

        # Install: the server holds back the last piece until the bar has been seen part-way.
        driver.execute(WATCH_UPDATE_VIEW)
        driver.click(driver.find(".update-actions .apply-button"))
        seen = wait_for(lambda: (s := driver.execute("return window.__updateSeen")) and
                        any(0 < value < 100 for value in s["progress"]) and s, timeout=120,
                        what="the progress bar part-way")
        with open(os.path.join(self.served, "gate-open"), "w", encoding="utf-8"):
            pass

        # The installer starts and the app ends in order, with exit code 0.
        self.assertEqual(app.wait(timeout=120), 0, app.output())
        wait_for(lambda: os.path.exists(os.path.join(self.record, "args")), timeout=60, what="the stand-in installer")

        self.assertIn("update-state-downloading", seen["states"])
        self.assertEqual(seen["progress"][0], 0, seen)
        self.assertEqual(seen["progress"], sorted(seen["progress"]), f"the progress bar went backwards: {seen}")

        # The privileged helper by its absolute path, with the download as signed and its signature.
        arguments = read(os.path.join(self.record, "args")).splitlines()
        self.assertEqual(len(arguments), 3, arguments)
        helper, installer, signature = arguments
        self.assertEqual(helper, "/usr/lib/tarnly/install-update")
        self.assertEqual(signature, installer + ".minisig")
        self.assertEqual(os.path.dirname(os.path.dirname(installer)), self.installers)
        self.assertTrue(os.path.basename(os.path.dirname(installer)).startswith("tarnly-update-"))
        self.assertEqual(read(os.path.join(self.record, "package.deb"), "rb"),
                         read(os.path.join(self.served, "files", PACKAGE), "rb"))
        downloads = self.requests(f"/gated/{PACKAGE}")
        self.assertEqual(len(downloads), 1)
        self.assertEqual(downloads[0]["accept"], "application/octet-stream")

        # The keeper removes the installer folder once the installer has finished.
        keeper = int(read(os.path.join(self.record, "pids")).split()[1])
        wait_for(lambda: not alive(keeper), timeout=60, what="the keeper to end")
        wait_for(lambda: not os.listdir(self.installers), timeout=60, what="the installer folder to go")

    def test_a_dismissed_prompt_starts_the_app_again(self):
        self.prompt_status = 126
        app, driver = self.start_app()
        program = os.readlink(f"/proc/{app.process.pid}/exe")
        self.check_on_the_update_tab(driver)
        with open(os.path.join(self.served, "gate-open"), "w", encoding="utf-8"):
            pass
        driver.click(driver.find(".update-actions .apply-button"))
        self.assertEqual(app.wait(timeout=120), 0, app.output())

        # The keeper starts the same program again once the prompt was dismissed.
        again = wait_for(lambda: app_processes(program) - {app.process.pid}, timeout=120,
                         what="the app to be started again")
        for pid in again:
            self.addCleanup(self.stop_by_id, pid)
        wait_for(lambda: not os.listdir(self.installers), timeout=60, what="the installer folder to go")

    def stop_by_id(self, pid):
        if alive(pid):
            os.kill(pid, signal.SIGTERM)
            if not self.gone_in_time(pid):
                os.kill(pid, signal.SIGKILL)

    def test_a_tampered_download_is_refused_and_the_app_stays(self):
        self.publish("tampered")
        app, driver = self.start_app()
        self.check_on_the_update_tab(driver)

        driver.click(driver.find(".update-actions .apply-button"))
        wait_for(lambda: driver.find(".update-status-panel.update-state-error"), timeout=120,
                 what="the failure to be shown")
        self.assertIn("The signature verification failed", driver.text(".update-state-text"))
        self.assertEqual(len(self.requests("/files/tampered.deb")), 1)
        self.assertIsNotNone(driver.find(".update-actions .restore-button:not([disabled])"))
        self.assertIsNone(app.process.poll())
        self.assertFalse(os.path.exists(os.path.join(self.record, "pids")), "the installer was started")
        self.assertEqual(os.listdir(self.installers), [])
        self.assertEqual(app.terminate(), 0)

if __name__ == "__main__":
    unittest.main()
