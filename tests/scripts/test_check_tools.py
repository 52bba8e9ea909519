"""scripts/check_tools.sh: the declared tools of the stages, and a table of tools it must
refuse or accept (a hand-installed one ahead on PATH, one that is missing, one from a
package only the test set names, ones every minimal Debian has, under both merged-/usr
names)."""

import os
import subprocess
import tempfile
import unittest
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
CHECK = ROOT / "scripts" / "check_tools.sh"
# The PATH scripts/test.sh runs the stages with: Debian's own folders only.
DEBIAN_PATH = "/usr/sbin:/usr/bin:/sbin:/bin"


def run_check(*args, path=DEBIAN_PATH):
    env = dict(os.environ, PATH=path)
    return subprocess.run(["bash", str(CHECK), *args], cwd=ROOT, env=env, capture_output=True, text=True,
                          timeout=600, check=False)


class CheckTools(unittest.TestCase):
    def test_every_declared_tool_comes_from_the_set_up(self):
        result = run_check()
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_table(self):
        with tempfile.TemporaryDirectory() as folder:
            fake_bin = Path(folder) / "bin"
            fake_bin.mkdir()
            # A copy installed by hand, and one that shadows a packaged program on PATH.
            for name in ("tarnly-hand-installed-tool", "cmake"):
                tool = fake_bin / name
                tool.write_text("#!/bin/sh\nexit 0\n")
                tool.chmod(0o755)
            rows = {
                # program: the reason it is refused, or None where it passes
                "tarnly-hand-installed-tool": "which no package owns",
                "cmake": "which no package owns",
                "tarnly-tool-nobody-has": "is not installed",
                "xterm": "neither the run set",
                "sh": None,
                "ls": None,
                "/bin/bash": None,
                "/usr/bin/bash": None,
            }
            stage = Path(folder) / "stage.sh"
            stage.write_text("#!/usr/bin/env bash\n# needs: " + " ".join(rows) + "\n")
            result = run_check("--set", "run", str(stage), path=f"{fake_bin}:{DEBIAN_PATH}")
            self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
            lines = result.stderr.splitlines()
            for program, reason in rows.items():
                with self.subTest(program=program):
                    said = [line for line in lines if line.startswith(f"check_tools: {program} (")]
                    if reason is None:
                        self.assertEqual(said, [])
                    else:
                        self.assertEqual(len(said), 1, result.stderr)
                        self.assertIn(reason, said[0])


if __name__ == "__main__":
    unittest.main()
