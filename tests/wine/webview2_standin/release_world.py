"""The release world of the stand-in's update test, made with the tools Windows lacks: a
test certificate authority and the loopback server's certificate (openssl), a minisign key
pair made for the run and an installer signed for the next patch release (the real
minisign), as the Windows updater test makes them (tests/wine/updater_world.py).

usage: release_world.py DIR INSTALLER
DIR gets ca.pem, server.pem, server.key, public-key.txt (base64 of the public-key file, as
the build setting holds it), served/files/setup.exe and signatures/setup.txt (base64 of its
signature file). The test writes the manifest once the server's port is known.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import updater_world  # noqa: E402  (found through the path above)


def main():
    world, installer = sys.argv[1], sys.argv[2]
    for folder in ("served/files", "served/manifests", "signatures"):
        os.makedirs(os.path.join(world, folder), exist_ok=True)
    log = os.path.join(world, "tools.log")
    updater_world.make_certificates(world, log)
    public_key = updater_world.make_releases(world, log, installer)
    with open(os.path.join(world, "public-key.txt"), "w", encoding="ascii") as f:
        f.write(public_key)
    return 0


if __name__ == "__main__":
    sys.exit(main())
