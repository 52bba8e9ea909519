#!/usr/bin/env python3
"""Signs a release's files with minisign and writes the update manifest that the update
endpoint serves as a static file.

The secret key comes from the environment, never from a file in the tree:
  TARNLY_RELEASE_SECRET_KEY           the text of the minisign secret-key file
  TARNLY_RELEASE_SECRET_KEY_PASSWORD  its password (leave unset for a key made with -W)

Each signature's trusted comment names the file and the version it was signed for
("version:<version>"), which the updater requires. The manifest lists one entry per
platform key the updater looks up: linux-x86_64 for the Debian package (the Debian 12
one, which is what a copy that does not name its suite looks up), linux-x86_64-debian13
for Debian 13's, windows-x86_64 and windows-x86_64-nsis for the Windows installer (a copy
that does not know its installer kind looks up the first only).

Usage:
  release.py --version 0.3.1 --notes-file NOTES --base-url https://host/releases/0.3.1 \
             [--linux-package tarnly_0.3.1_debian12_amd64.deb]
             [--linux-package-debian13 tarnly_0.3.1_debian13_amd64.deb] [--windows-installer tarnly-0.3.1-x64-setup.exe] \
             [--pub-date 2026-12-01T08:30:00Z] --out DIR

Writes DIR/<file>.minisig for each file and DIR/latest.json; the files themselves are to
be published under --base-url with their own names.
"""
import argparse
import base64
import datetime
import json
import os
import re
import subprocess
import sys
import tempfile

SEMVER = re.compile(r"^(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*)(-[0-9A-Za-z.-]+)?(\+[0-9A-Za-z.-]+)?$")
RFC3339 = re.compile(r"^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d+)?(Z|[+-]\d{2}:\d{2})$")


def fail(text):
    print(f"release: {text}", file=sys.stderr)
    sys.exit(1)


def sign(key_path, password, path, version, out):
    name = os.path.basename(path)
    signature_path = os.path.join(out, name + ".minisig")
    timestamp = int(datetime.datetime.now(datetime.timezone.utc).timestamp())
    result = subprocess.run(
        ["minisign", "-S", "-s", key_path, "-m", path, "-x", signature_path,
         "-t", f"timestamp:{timestamp}\tfile:{name}\tversion:{version}"],
        input=(password + "\n") if password else "", capture_output=True, text=True)
    if result.returncode != 0:
        fail(f"minisign could not sign {name}: {result.stdout}{result.stderr}".strip())
    with open(signature_path, "rb") as f:
        return base64.b64encode(f.read()).decode("ascii")


def main():
    parser = argparse.ArgumentParser(description="Sign a release and write its update manifest.")
    parser.add_argument("--version", required=True)
    parser.add_argument("--notes-file")
    parser.add_argument("--pub-date")
    parser.add_argument("--base-url", required=True, help="https URL the files are published under")
    parser.add_argument("--linux-package")
    parser.add_argument("--linux-package-debian13")
    parser.add_argument("--windows-installer")
    parser.add_argument("--out", required=True)
    args = parser.parse_args()

    if not SEMVER.match(args.version):
        fail(f"--version must be a semantic version such as 0.3.1, got {args.version!r}")
    if not args.base_url.lower().startswith("https://"):
        fail("--base-url must be an https URL: the updater downloads over https only")
    if not (args.linux_package or args.linux_package_debian13 or args.windows_installer):
        fail("nothing to release: give --linux-package, --linux-package-debian13, --windows-installer or any of them")
    pub_date = args.pub_date or datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")
    if not RFC3339.match(pub_date):
        fail(f"--pub-date must be an RFC 3339 date such as 2026-12-01T08:30:00Z, got {pub_date!r}")
    notes = ""
    if args.notes_file:
        with open(args.notes_file, encoding="utf-8") as f:
            notes = f.read().strip()
    secret = os.environ.get("TARNLY_RELEASE_SECRET_KEY", "")
    if not secret.strip():
        fail("TARNLY_RELEASE_SECRET_KEY is not set: it holds the text of the minisign secret-key file")
    password = os.environ.get("TARNLY_RELEASE_SECRET_KEY_PASSWORD", "")

    out = os.path.abspath(args.out)
    os.makedirs(out, exist_ok=True)
    base_url = args.base_url.rstrip("/")
    platforms = {}
    # The secret key lives in a private folder only while signing.
    with tempfile.TemporaryDirectory(prefix="tarnly-release-") as private:
        key_path = os.path.join(private, "release.key")
        with open(os.open(key_path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600), "w", encoding="utf-8") as f:
            f.write(secret if secret.endswith("\n") else secret + "\n")
        files = [(args.linux_package, ["linux-x86_64"]),
                 (args.linux_package_debian13, ["linux-x86_64-debian13"]),
                 (args.windows_installer, ["windows-x86_64", "windows-x86_64-nsis"])]
        for path, keys in files:
            if not path:
                continue
            if not os.path.isfile(path):
                fail(f"{path} does not exist")
            entry = {"url": f"{base_url}/{os.path.basename(path)}", "signature": sign(key_path, password, path, args.version, out)}
            for key in keys:
                platforms[key] = entry

    manifest = {"version": args.version, "notes": notes, "pub_date": pub_date, "platforms": platforms}
    with open(os.path.join(out, "latest.json"), "w", encoding="utf-8") as f:
        json.dump(manifest, f, indent=2, ensure_ascii=False)
        f.write("\n")
    print(os.path.join(out, "latest.json"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
