"""The app's version as CMake's project() line states it, for tests that talk to a build."""
import os
import re

CMAKE_LISTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "CMakeLists.txt")


def project_version(path=CMAKE_LISTS):
    with open(path, encoding="utf-8") as f:
        found = re.search(r"^project\(tarnly VERSION (\d+\.\d+\.\d+)\b", f.read(), re.MULTILINE)
    if not found:
        raise RuntimeError(f'no "project(tarnly VERSION x.y.z" line in {path}')
    return found.group(1)


def next_patch(version):
    """The release one patch above `version`."""
    major, minor, patch = (int(part) for part in version.split("."))
    return f"{major}.{minor}.{patch + 1}"
