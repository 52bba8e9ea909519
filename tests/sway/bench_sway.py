"""Starts a headless sway with ten foot windows and runs the sway benchmark on it."""
import subprocess
import sys

from tests.support.sway import SwayDesktop


def main(bench):
    desktop = SwayDesktop()
    try:
        for i in range(10):
            desktop.foot(f"bench-{i}")
        return subprocess.run([bench], env=dict(desktop.env), timeout=600).returncode
    finally:
        desktop.close()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
