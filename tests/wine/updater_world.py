"""Runs the Windows updater's test program against a real HTTPS release server on loopback.

Makes the world the program needs and Windows has no tools for: a test certificate
authority (openssl) that only the program's requests trust, a second authority that signs
nothing, a release key pair and another one (the real minisign), the stand-in installer
signed for 0.3.1 and a tampered copy of it. Then starts tests/updater/release_server.py,
runs the program in a Wine world of its own (own_world.sh) and stops the server again.

The program finds the world through environment variables (Wine passes them on):
  TARNLY_TEST_PORT        the server's port on 127.0.0.1
  TARNLY_TEST_WORLD       the world folder, as a Windows path (Z:\\...)
  TARNLY_TEST_PUBLIC_KEY  base64 of the release public-key file, as the build setting holds it
In the world folder: ca.pem, other-ca.pem, served/ (the server's root: files/,
manifests/, requests.log) and signatures/<name>.txt (base64 of a signature file).

usage: updater_world.py --program P --own-world S --server S --installer P [-- gtest arguments]
"""
import argparse
import base64
import os
import shutil
import subprocess
import sys
import tempfile
import time


def tool(log, *argv):
    with open(log, "ab") as out:
        subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=out, stderr=out, check=True)


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def make_authority(world, log, name):
    tool(log, "openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
         "-keyout", os.path.join(world, name + ".key"), "-out", os.path.join(world, name + ".pem"), "-days", "2",
         "-subj", "/CN=Tarnly updater test " + name, "-addext", "basicConstraints=critical,CA:TRUE",
         "-addext", "keyUsage=critical,keyCertSign,cRLSign")


def make_certificates(world, log):
    make_authority(world, log, "ca")
    make_authority(world, log, "other-ca")
    tool(log, "openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
         os.path.join(world, "server.key"), "-out", os.path.join(world, "server.csr"), "-subj", "/CN=127.0.0.1")
    # The address only: "localhost" is left out so that the host-name check can be seen.
    # The address is the subject's common name and there is no subjectAltName: Wine's
    # name check reads only DNS entries there and falls back to the common name only
    # without one (Windows accepts either form).
    with open(os.path.join(world, "server.ext"), "w", encoding="utf-8") as f:
        f.write("basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
    tool(log, "openssl", "x509", "-req", "-in", os.path.join(world, "server.csr"), "-CA",
         os.path.join(world, "ca.pem"), "-CAkey", os.path.join(world, "ca.key"), "-CAcreateserial", "-out",
         os.path.join(world, "server.pem"), "-days", "2", "-extfile", os.path.join(world, "server.ext"))


def sign(world, log, key, path, trusted_comment, name):
    signature = path + ".minisig"
    tool(log, "minisign", "-S", "-s", os.path.join(world, key + ".key"), "-m", path, "-x", signature,
         "-t", trusted_comment)
    with open(signature, "rb") as f:
        text = base64.b64encode(f.read()).decode("ascii")
    with open(os.path.join(world, "signatures", name + ".txt"), "w", encoding="ascii") as f:
        f.write(text)
    os.remove(signature)


def make_releases(world, log, installer):
    for name in ("release", "other"):
        tool(log, "minisign", "-G", "-W", "-p", os.path.join(world, name + ".pub"), "-s",
             os.path.join(world, name + ".key"))
    files = os.path.join(world, "served", "files")
    setup = os.path.join(files, "setup.exe")
    shutil.copyfile(installer, setup)
    sign(world, log, "release", setup, "timestamp:1\tfile:setup.exe\tversion:0.3.1", "setup")
    sign(world, log, "other", setup, "timestamp:1\tfile:setup.exe\tversion:0.3.1", "setup-other-key")
    # The same program with one byte changed past its headers: still an executable by its
    # first bytes, no longer what was signed.
    with open(setup, "rb") as f:
        tampered = bytearray(f.read())
    tampered[len(tampered) // 2] ^= 0xFF
    with open(os.path.join(files, "tampered.exe"), "wb") as f:
        f.write(tampered)
    with open(os.path.join(world, "release.pub"), "rb") as f:
        return base64.b64encode(f.read()).decode("ascii")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--own-world", required=True)
    parser.add_argument("--server", required=True)
    parser.add_argument("--installer", required=True)
    parser.add_argument("rest", nargs="*")
    args = parser.parse_args()

    world = tempfile.mkdtemp(prefix="tarnly-updater-world.")
    server = None
    try:
        log = os.path.join(world, "tools.log")
        for folder in ("served/files", "served/manifests", "signatures"):
            os.makedirs(os.path.join(world, folder))
        try:
            make_certificates(world, log)
            public_key = make_releases(world, log, args.installer)
        except subprocess.CalledProcessError:
            with open(log, encoding="utf-8", errors="replace") as f:
                print(f.read())
            raise

        port_file = os.path.join(world, "port")
        server_log = open(os.path.join(world, "server.log"), "wb")
        server = subprocess.Popen(
            [sys.executable, args.server, "--root", os.path.join(world, "served"), "--cert",
             os.path.join(world, "server.pem"), "--key", os.path.join(world, "server.key"), "--port-file", port_file],
            stdin=subprocess.DEVNULL, stdout=server_log, stderr=server_log)
        # Bounds a server that never comes up; it normally takes a moment.
        deadline = time.monotonic() + 60
        while not os.path.exists(port_file) and server.poll() is None and time.monotonic() < deadline:
            time.sleep(0.05)
        if not os.path.exists(port_file):
            with open(os.path.join(world, "server.log"), encoding="utf-8", errors="replace") as f:
                print("the release server did not start:\n" + f.read())
            return 1
        with open(port_file, encoding="utf-8") as f:
            port = f.read().strip()

        environment = dict(os.environ, TARNLY_TEST_PORT=port, TARNLY_TEST_WORLD=windows_path(world),
                           TARNLY_TEST_PUBLIC_KEY=public_key)
        return subprocess.run(["bash", args.own_world, args.program] + args.rest, env=environment).returncode
    finally:
        if server is not None:
            server.terminate()
            server.wait()
        shutil.rmtree(world, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
