#!/usr/bin/env bash
# Cuts a release: builds the Debian packages (one for Debian 12, one for Debian 13, each in
# a minimal system of its own suite, so that dpkg-shlibdeps names that suite's libraries:
# Debian 13 renamed several for 64-bit time), the Windows installer and
# the portable zip of the committed HEAD's version, signs them with minisign and writes the update manifest
# (scripts/release.py). Needs root for the suites' systems (scripts/debian_system.sh).
#
#   TARNLY_RELEASE_SECRET_KEY=<text of the minisign secret-key file> \
#   bash scripts/release.sh --notes-file NOTES --base-url https://host/path [--out DIR] \
#     [-- <cmake settings of the release build, e.g. -DTARNLY_UPDATER_ENDPOINT=… -DTARNLY_UPDATER_PUBLIC_KEY=…>]
#
# The files and latest.json land in DIR (default dist/release).
# needs: git cmake ninja cpack npm python3 minisign
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

notes="" base_url="" out=$root/dist/release
settings=()
while [ $# -gt 0 ]; do
  case $1 in
    --notes-file) notes=$2; shift 2 ;;
    --base-url) base_url=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --) shift; settings=("$@"); break ;;
    *) echo "release: unknown argument $1" >&2; exit 2 ;;
  esac
done
[ -n "$base_url" ] || { echo "release: --base-url is required" >&2; exit 2; }
[ -n "${TARNLY_RELEASE_SECRET_KEY:-}" ] || {
  echo "release: TARNLY_RELEASE_SECRET_KEY is not set: it holds the text of the minisign secret-key file" >&2
  exit 2
}
version=$(sed -n 's/^project(tarnly VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi

[ "$(id -u)" -eq 0 ] || { echo "release: needs root (the suites' systems are made with mmdebstrap)" >&2; exit 2; }
source scripts/debian_system.sh
work=$(mktemp -d /var/tmp/tarnly-release-XXXXXX)
chmod 755 "$work"
cleanup() {
  local system
  for system in "$work"/*/; do debian_system_remove "${system%/}"; done
  rm -rf --one-file-system "$work"
}
trap cleanup EXIT
git clone --quiet --no-checkout "$root" "$work/tarnly.git"
git -C "$work/tarnly.git" checkout --quiet --detach "$(git rev-parse HEAD)"
mapfile -t run_set < <(bash scripts/setup.sh --list --run)
mkdir -p "$out"
debs=()
for suite in bookworm:12 trixie:13; do
  name=${suite%%:*} number=${suite#*:}
  system=$work/$name
  debian_system_unpack "$name" "$system" "${run_set[@]}"
  debian_system_mount "$system"
  cp -a "$work/tarnly.git" "$system/root/tarnly"
  debian_system_run "$system" "set -euo pipefail
    cd /root/tarnly
    bash scripts/setup.sh --run
    cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNLY_BUILD_TESTS=OFF \
      -DTARNLY_BENCHMARKS=OFF $(printf '%q ' "${settings[@]}") >/dev/null
    cmake --build build-release --target tarnly
    cd build-release && cpack -G DEB >/dev/null"
  # The package's own name is the same in both suites; the file name says which it is for.
  deb=$out/tarnly_${version}_debian${number}_amd64.deb
  cp "$system/root/tarnly/build-release/tarnly_${version}_amd64.deb" "$deb"
  debs+=("$deb")
  debian_system_remove "$system"
done

# Windows: Authenticode-signed when TARNLY_WINDOWS_SIGN_CERT and TARNLY_WINDOWS_SIGN_KEY name
# a code-signing certificate (PEM) and its key; every program of ours, the uninstaller and
# the setup last (packaging/windows/sign.sh). Without them the build says it is unsigned.
signing=()
if [ -n "${TARNLY_WINDOWS_SIGN_CERT:-}" ] && [ -n "${TARNLY_WINDOWS_SIGN_KEY:-}" ]; then
  signing=(-DTARNLY_SIGN_CERTIFICATE="$TARNLY_WINDOWS_SIGN_CERT" -DTARNLY_SIGN_KEY="$TARNLY_WINDOWS_SIGN_KEY")
else
  signing=(-DTARNLY_SIGN_CERTIFICATE= -DTARNLY_SIGN_KEY=)
fi
cmake -S . -B build-release-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DTARNLY_BUILD_TESTS=OFF -DTARNLY_BENCHMARKS=OFF "${launcher[@]}" "${signing[@]}" \
  "${settings[@]}" >/dev/null
cmake --build build-release-windows -j2 --target tarnly_installer
setup=build-release-windows/tarnly-${version}-x64-setup.exe
if [ -n "${TARNLY_WINDOWS_SIGN_CERT:-}" ] && [ -n "${TARNLY_WINDOWS_SIGN_KEY:-}" ]; then
  # Each signature once more, as a user's Windows will check it.
  shopt -s nullglob nocaseglob
  for file in build-release-windows/packaging/windows/tarnly_installer-stage/app/*.{exe,dll} \
    build-release-windows/packaging/windows/tarnly_installer-stage/setup_path.exe "$setup"; do
    [ "$(basename "${file,,}")" = webview2loader.dll ] && continue
    osslsigncode verify -CAfile "${TARNLY_SIGN_CA:-$TARNLY_WINDOWS_SIGN_CERT}" -in "$file" >/dev/null || {
      echo "release: the signature of $file does not verify" >&2
      exit 1
    }
    echo "release: signed $(basename "$file")"
  done
  shopt -u nullglob nocaseglob
else
  echo "release: the Windows programs and setup are UNSIGNED (set TARNLY_WINDOWS_SIGN_CERT and" \
    "TARNLY_WINDOWS_SIGN_KEY to sign them); Windows will warn users about an unknown publisher" >&2
fi

# The portable zip beside the setup: the same (signed) programs and licences, with the
# marker that keeps the app's data beside it.
portable=build-release-windows/tarnly-${version}-x64-portable.zip
python3 - "$portable" build-release-windows/packaging/windows/tarnly_installer-stage <<'PY'
import pathlib, sys, zipfile
target, stage = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
top = pathlib.PurePosixPath('Tarnly')
with zipfile.ZipFile(target, 'w', zipfile.ZIP_DEFLATED) as archive:
    for file in sorted((stage / 'app').rglob('*')):
        if file.is_file():
            archive.write(file, str(top / file.relative_to(stage / 'app').as_posix()))
    for file in sorted((stage / 'licenses').rglob('*')):
        if file.is_file():
            archive.write(file, str(top / 'licenses' / file.relative_to(stage / 'licenses').as_posix()))
    archive.writestr(str(top / 'tarnly-portable.txt'),
                     'Tarnly runs from this folder and keeps its data in data\\ beside it.\r\n'
                     'Delete this file to keep the data in your user profile instead.\r\n')
PY

cp "$setup" "$portable" "$out/"
python3 scripts/release.py --version "$version" ${notes:+--notes-file "$notes"} --base-url "$base_url" \
  --linux-package "${debs[0]}" --linux-package-debian13 "${debs[1]}" \
  --windows-installer "$out/$(basename "$setup")" --out "$out"
