"""Benchmark, not a test: how long after kill -9 of the app the guardian has put back a
translucent, a pinned and a hidden window, and the guardian's resident memory."""
import signal
import time
import unittest

from tests.support.desktop import wait_for
from tests.shell import test_crash_restore as crash


def resident_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return None


class CrashBench(crash.CrashSession):
    def test_bench_kill_to_restored_and_guardian_memory(self):
        latencies = []
        memory = []
        for round_number in range(3):
            if round_number > 0:
                self.start_app()
            self.change_every_kind()
            memory.append(resident_kib(self.guardian))
            self.app.process.send_signal(signal.SIGKILL)
            started = time.monotonic()
            wait_for(self.restored, timeout=60, interval=0.005, what="the windows to be restored")
            latencies.append((time.monotonic() - started) * 1000)
            self.app.wait(30)
        print(f"\nkill -9 -> all three restored: {', '.join(f'{ms:.0f}' for ms in latencies)} ms "
              f"(polled every 5 ms through xprop/xwininfo, which add their own time)")
        print(f"guardian resident memory: {', '.join(f'{kib / 1024:.1f}' for kib in memory)} MiB")


if __name__ == "__main__":
    unittest.main()
