"""Makes the world of the end-to-end update run, before the test build is configured
(the build carries its public key and certificate authority):

  ca.pem, ca.key, server.pem, server.key   a test CA and the loopback server's certificate
  release.pub, release.key                 a minisign key pair made for this run only
  public-key.txt                           base64 of release.pub, as the build setting holds it
  served/files/tarnly_X.Y.Z_amd64.deb      a real Debian package, one patch above the build, signed below
  served/manifests/good.json               the manifest announcing it
  served/files/tampered.deb                the same package with one byte changed
  served/manifests/tampered.json           announces that one with the good package's signature
  served/manifests/latest.json             what the endpoint answers: a copy of good.json

Usage (from the repository root): python3 -m tests.updater.e2e.release_world --dir DIR --port PORT
"""
import argparse
import base64
import json
import os
import shutil
import subprocess
import sys

from tests.support.project import next_patch, project_version

# What the world offers: a release above the version the test build runs.
VERSION = next_patch(project_version())
PACKAGE = f"tarnly_{VERSION}_amd64.deb"
NOTES = "End-to-end test release."


def tool(argv, cwd=None):
    result = subprocess.run(argv, cwd=cwd, stdin=subprocess.DEVNULL, capture_output=True, text=True)
    if result.returncode != 0:
        raise RuntimeError(f"{argv[0]} failed: {result.stdout}{result.stderr}")


def make_certificates(d):
    tool(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
          "-keyout", f"{d}/ca.key", "-out", f"{d}/ca.pem", "-days", "2", "-subj", "/CN=Tarnly update e2e test CA",
          "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"])
    tool(["openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
          f"{d}/server.key", "-out", f"{d}/server.csr", "-subj", "/CN=127.0.0.1"])
    with open(f"{d}/server.ext", "w", encoding="utf-8") as f:
        f.write("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
    tool(["openssl", "x509", "-req", "-in", f"{d}/server.csr", "-CA", f"{d}/ca.pem", "-CAkey", f"{d}/ca.key",
          "-CAcreateserial", "-out", f"{d}/server.pem", "-days", "2", "-extfile", f"{d}/server.ext"])


def make_package(d, path):
    # A real package of the app's name and the offered version, with an incompressible
    # payload so that the download arrives in many pieces.
    tree = f"{d}/package-tree"
    os.makedirs(f"{tree}/DEBIAN")
    os.makedirs(f"{tree}/usr/share/tarnly-e2e")
    with open(f"{tree}/DEBIAN/control", "w", encoding="utf-8") as f:
        f.write(f"Package: tarnly\nVersion: {VERSION}\nArchitecture: amd64\nMaintainer: Tarnly tests <tests@tarnly.example>\n"
                "Description: stand-in release for the end-to-end update run\n")
    with open(f"{tree}/usr/share/tarnly-e2e/payload", "wb") as f:
        f.write(os.urandom(512 * 1024))
    tool(["dpkg-deb", "--root-owner-group", "-Znone", "--build", tree, path])
    shutil.rmtree(tree)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    parser.add_argument("--port", type=int, required=True)
    args = parser.parse_args()
    d = os.path.abspath(args.dir)
    shutil.rmtree(d, ignore_errors=True)
    for folder in ("served/files", "served/manifests"):
        os.makedirs(f"{d}/{folder}")

    make_certificates(d)
    tool(["minisign", "-G", "-W", "-p", f"{d}/release.pub", "-s", f"{d}/release.key"])
    with open(f"{d}/release.pub", "rb") as f:
        public_key = base64.b64encode(f.read()).decode()
    with open(f"{d}/public-key.txt", "w", encoding="utf-8") as f:
        f.write(public_key)

    package = f"{d}/served/files/{PACKAGE}"
    make_package(d, package)
    tool(["minisign", "-S", "-s", f"{d}/release.key", "-m", package, "-x", f"{d}/package.minisig", "-t",
          f"timestamp:1\tfile:{PACKAGE}\tversion:{VERSION}"])
    with open(f"{d}/package.minisig", "rb") as f:
        signature = base64.b64encode(f.read()).decode()
    manifest = {
        "version": VERSION,
        "notes": NOTES,
        "pub_date": "2026-12-01T08:30:00Z",
        "platforms": {"linux-x86_64": {"url": f"https://127.0.0.1:{args.port}/gated/{PACKAGE}",
                                       "signature": signature}},
    }
    with open(package, "rb") as f:
        tampered = bytearray(f.read())
    tampered[-1] ^= 0xFF
    with open(f"{d}/served/files/tampered.deb", "wb") as f:
        f.write(tampered)
    manifests = {
        "good": manifest,
        "tampered": dict(manifest, platforms={"linux-x86_64": {
            "url": f"https://127.0.0.1:{args.port}/files/tampered.deb", "signature": signature}}),
    }
    for name, content in manifests.items():
        with open(f"{d}/served/manifests/{name}.json", "w", encoding="utf-8") as f:
            json.dump(content, f)
    shutil.copyfile(f"{d}/served/manifests/good.json", f"{d}/served/manifests/latest.json")
    return 0


if __name__ == "__main__":
    sys.exit(main())
