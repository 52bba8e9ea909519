#!/usr/bin/env bash
# The Debian package: built with CPack, installed with apt as a user would install it,
# the installed /usr/bin/tarnly started once on a private desktop (Xvfb + openbox +
# session bus + tray host) and quit with SIGTERM, then the package is removed again.
# The build folder is build (the native stage's), or TARNLY_PACKAGE_BUILD.
# needs: cmake ninja cpack file dpkg-shlibdeps fakeroot dpkg-deb apt-get tar gzip desktop-file-validate appstreamcli python3
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
build=${TARNLY_PACKAGE_BUILD:-$root/build}
export DEBIAN_FRONTEND=noninteractive
# Installing and removing a package needs root; a developer's account goes through sudo.
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo --preserve-env=DEBIAN_FRONTEND)

installed() { dpkg-query -W -f='${Status}' tarnly 2>/dev/null | grep -q "install ok installed"; }
if installed; then
  echo "package: tarnly is already installed on this machine; remove it first (apt-get purge tarnly)"
  exit 1
fi

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# Everything the package installs (the app, its guardian, the update helper, generated docs).
cmake --build "$build" -j2
rm -f "$build"/tarnly_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
debs=("$build"/tarnly_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { echo "package: expected one tarnly_*.deb in $build"; exit 1; }
deb=${debs[0]}
echo "package: built $(basename "$deb") ($(stat -c %s "$deb") bytes)"

version=$(sed -n 's/^project(tarnly VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
fail() { echo "package: $*"; exit 1; }
[ "$(dpkg-deb -f "$deb" Package)" = tarnly ] || fail "package name is not tarnly"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "version is not $version"
depends=$(dpkg-deb -f "$deb" Depends)
# dpkg-shlibdeps names the libraries as the suite it ran in calls them: Debian 13 renamed
# some for 64-bit time (libgtk-3-0t64).
for library in libwebkit2gtk-4.1-0 libgtk-3-0 libxcb1 libdbusmenu-gtk3-4; do
  grep -Eq "(^|, )$library(t64)?( |,|$)" <<<"$depends" || fail "Depends lacks $library: $depends"
done
# The tray serves its own StatusNotifierItem; no indicator library comes along.
[[ "$depends" != *appindicator* ]] || fail "Depends still names an appindicator library: $depends"
expected=(
  ./usr/bin/tarnly
  ./usr/share/applications/com.plover.tarnly.desktop
  ./usr/share/metainfo/com.plover.tarnly.metainfo.xml
  ./usr/share/icons/hicolor/scalable/apps/com.plover.tarnly.svg
  ./usr/share/icons/hicolor/48x48/apps/com.plover.tarnly.png
  ./usr/share/icons/hicolor/256x256/apps/com.plover.tarnly.png
  ./usr/share/tarnly/autostart/com.plover.tarnly.desktop
  ./usr/share/man/man1/tarnly.1.gz
  ./usr/share/bash-completion/completions/tarnly
  ./usr/lib/tarnly/install-update
  ./usr/share/polkit-1/actions/com.plover.tarnly.install-update.policy
  ./usr/share/gnome-shell/extensions/tarnly@plover.com/extension.js
  ./usr/share/gnome-shell/extensions/tarnly@plover.com/metadata.json
  ./usr/share/gnome-shell/extensions/tarnly@plover.com/executables
)
contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
for path in "${expected[@]}"; do
  grep -qx -- "$path" <<<"$contents" || fail "missing $path"
done
# Updates install through pkexec and the helper its polkit action names.
[[ "$(dpkg-deb -f "$deb" Recommends)" == *pkexec* ]] || fail "Recommends lacks pkexec"
policy=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/polkit-1/actions/com.plover.tarnly.install-update.policy)
grep -q '>/usr/lib/tarnly/install-update<' <<<"$policy" || fail "the polkit action does not name the install helper"
# The extension of the style this system's GNOME Shell reads, listing its release: the
# imports style (init()) up to GNOME 44, ES modules from 45 on.
gnome=$(gnome-shell --version | sed -E 's/^GNOME Shell ([0-9]+).*/\1/')
extension=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/gnome-shell/extensions/tarnly@plover.com/extension.js)
if ((gnome < 45)); then
  grep -q '^function init(' <<<"$extension" || fail "the GNOME Shell extension has no init() for GNOME $gnome"
  ! grep -q '^import ' <<<"$extension" || fail "the GNOME Shell extension for GNOME $gnome imports ES modules"
else
  grep -q '^export default class' <<<"$extension" || fail "the GNOME Shell extension is no ES module for GNOME $gnome"
  ! grep -q 'imports\.ui' <<<"$extension" || fail "the GNOME Shell extension for GNOME $gnome uses imports.ui"
fi
metadata=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/gnome-shell/extensions/tarnly@plover.com/metadata.json)
python3 -c 'import json, sys; m = json.load(sys.stdin); assert m["uuid"] == "tarnly@plover.com" and sys.argv[1] in m["shell-version"], m' "$gnome" <<<"$metadata" || fail "the extension's metadata.json is wrong for GNOME $gnome: $metadata"
# It answers only the app as installed.
executables=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/gnome-shell/extensions/tarnly@plover.com/executables)
[ "$executables" = /usr/bin/tarnly ] || fail "the extension's executables list is wrong: $executables"
# Nothing starts for every user at log-in; each user opts in (see README.autostart).
! grep -q '^\./etc/' <<<"$contents" || fail "the package must not ship files under /etc"

cleanup() {
  if installed; then "${as_root[@]}" apt-get purge -y -qq tarnly >/dev/null 2>&1 || "${as_root[@]}" dpkg --purge tarnly >/dev/null; fi
}
trap cleanup EXIT
"${as_root[@]}" apt-get install -y -qq "$deb" >/dev/null
installed || fail "apt-get did not install tarnly"
for path in "${expected[@]}"; do
  [ -e "${path#.}" ] || fail "${path#.} is not installed"
done
desktop-file-validate /usr/share/applications/com.plover.tarnly.desktop
desktop-file-validate /usr/share/tarnly/autostart/com.plover.tarnly.desktop
# What software centres read; --no-net: the check must not depend on the network.
appstreamcli validate --no-net /usr/share/metainfo/com.plover.tarnly.metainfo.xml

# The installed binary, not the one in the build folder.
PYTHONDONTWRITEBYTECODE=1 python3 -m tests.e2e.installed_app /usr/bin/tarnly

cleanup
installed && fail "tarnly is still installed after the purge"
[ ! -e /usr/bin/tarnly ] || fail "/usr/bin/tarnly is left behind"
echo "package: installed, started, quit with 0 and removed"
