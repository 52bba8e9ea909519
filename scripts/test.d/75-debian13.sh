#!/usr/bin/env bash
# Where the users are: Debian 13 (GCC 14, GNOME 48, KWin 6.3, sway 1.10) and Debian testing
# (GNOME 50, KWin 6.7), each a minimal system from mmdebstrap (kept as a tarball between runs,
# scripts/debian_system.sh) with a clean clone of the committed HEAD in it. In Debian 13:
# `bash scripts/run.sh --check` (the README's command; its packages are in the tarball, so
# it builds with warnings as errors under GCC 14 and runs the app), then the Wayland suites
# below; in Debian testing the backend-level suites below. The compilers' caches stay in
# /var/cache/tarnly/ccache-<suite>.
#
#   bash scripts/test.d/75-debian13.sh [trixie] [forky]   (default: trixie, and forky too
#                                                         with TARNLY_DEBIAN_TESTING=1)
#
# The suites each system runs (ctest names): one place to add or drop a suite. The
# *_waiting ones do not pass yet with the code on main (GNOME 48/50 refuse the extension's
# metadata, kglobalaccel 6.7 lets a second action hold a taken key); they run too, without
# failing the stage, with TARNLY_DEBIAN13_WAITING=1. Move each up once its fix is in.
trixie_suites=(e2e_sway e2e_kwin)
trixie_waiting=(e2e_gnome)
forky_suites=(kwin_backend)
forky_waiting=(kwin_hotkeys e2e_gnome)
# needs: git mmdebstrap chroot timeout
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
source scripts/debian_system.sh

# On in CI once a full run of it has passed on the CI machine (its first system takes
# mmdebstrap long minutes on a busy machine); until then it runs on request, or when named.
if [ $# -eq 0 ] && [ "${TARNLY_DEBIAN13:-}" != 1 ]; then
  echo "debian13: skipped (run it with TARNLY_DEBIAN13=1, or: bash scripts/test.d/75-debian13.sh trixie)"
  exit 0
fi
[ "$(id -u)" -eq 0 ] || { echo "debian13: needs root (mmdebstrap's root mode, chroot)"; exit 1; }

# What the Wayland suites need besides the run set: the test build, the compositors and the
# programs the tests start (each area's list in scripts/packages), WebKit's WebDriver.
mapfile -t run_set < <(bash scripts/setup.sh --list --run)
list_packages() { sed 's/#.*//' "$@" | awk 'NF {print $1}'; }
mapfile -t wayland_set < <(list_packages scripts/packages/{sway,kwin,gnome,hotkeys}.txt)
test_build=(ccache googletest libgtest-dev libgmock-dev libicu-dev libxcb-xtest0-dev libxcb-keysyms1-dev
            webkit2gtk-driver xterm x11-utils x11-xserver-utils wmctrl picom imagemagick
            util-linux passwd procps psmisc libglib2.0-bin dconf-gsettings-backend fonts-dejavu-core
            haskell-status-notifier-item-utils tesseract-ocr tesseract-ocr-eng)

systems=("$@")
# Debian testing moves daily and its system has not yet been made here without a failing
# package; it runs on request until it has.
if [ ${#systems[@]} -eq 0 ]; then
  systems=(trixie)
  [ "${TARNLY_DEBIAN_TESTING:-}" = 1 ] && systems+=(forky)
fi

work=$(mktemp -d /var/tmp/tarnly-debian13-XXXXXX)
chmod 755 "$work"
cleanup() {
  local system
  for system in "$work"/*/; do debian_system_remove "${system%/}"; done
  rm -rf --one-file-system "$work"
}
trap cleanup EXIT
trap 'exit 143' TERM INT HUP

git clone --quiet --no-checkout "$root" "$work/tarnly.git"
git -C "$work/tarnly.git" checkout --quiet --detach "$(git rev-parse HEAD)"

status=0
for suite in "${systems[@]}"; do
  case $suite in
    trixie) suites=("${trixie_suites[@]}") waiting=("${trixie_waiting[@]}") check=true ;;
    forky) suites=("${forky_suites[@]}") waiting=("${forky_waiting[@]}") check=false ;;
    *) echo "debian13: unknown system $suite (trixie or forky)"; exit 2 ;;
  esac
  started=$SECONDS
  system=$work/$suite
  packages=("${run_set[@]}" "${wayland_set[@]}" "${test_build[@]}")
  if [ "$suite" = forky ]; then
    # Testing has dropped trayer (run.sh's tray host; run.sh does not run there) and
    # renamed WebKit's WebDriver.
    for i in "${!packages[@]}"; do
      case ${packages[$i]} in
        trayer) unset 'packages[i]' ;;
        webkit2gtk-driver) packages[i]=webkitgtk-webdriver ;;
      esac
    done
  fi
  debian_system_unpack "$suite" "$system" "${packages[@]}"
  debian_system_mount "$system"
  mkdir -p "/var/cache/tarnly/ccache-$suite" "$system/var/cache/ccache"
  mount --bind "/var/cache/tarnly/ccache-$suite" "$system/var/cache/ccache"
  cp -a "$work/tarnly.git" "$system/root/tarnly"
  echo "debian13: $suite ready in $((SECONDS - started)) s"

  # CMake takes the launcher from the environment for every build folder, run.sh's too.
  inner="set -euo pipefail
    cd /root/tarnly
    export CMAKE_CXX_COMPILER_LAUNCHER=ccache CMAKE_C_COMPILER_LAUNCHER=ccache
    echo \"debian13: $suite: \$(g++ --version | head -1)\"
    if $check; then
      started=\$SECONDS
      bash scripts/run.sh --check
      echo \"debian13: $suite: run.sh --check passed in \$((SECONDS - started)) s\"
    else
      (cd page && npm ci --no-audit --no-fund --loglevel=error)
    fi
    started=\$SECONDS
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNLY_BUILD_TESTS=ON -DTARNLY_BENCHMARKS=OFF >/dev/null
    targets=(tarnly)
    for suite in ${suites[*]} ${waiting[*]}; do
      case \$suite in e2e_*) ;; *) targets+=(\"\$suite\") ;; esac
    done
    cmake --build build --target \"\${targets[@]}\"
    echo \"debian13: $suite: tests built in \$((SECONDS - started)) s\"
    cd build
    ctest --output-on-failure --timeout 900 -R '^($(IFS='|'; echo "${suites[*]}"))\$'
    if [ \"${TARNLY_DEBIAN13_WAITING:-}\" = 1 ] && [ -n \"${waiting[*]}\" ]; then
      ctest --output-on-failure --timeout 900 -R '^($(IFS='|'; echo "${waiting[*]}"))\$' ||
        echo \"debian13: $suite: waiting suites failed (not counted)\"
    fi"
  suite_started=$SECONDS
  if timeout --kill-after=60 3600 bash -c "$(declare -f debian_system_run); debian_system_run \"\$1\" \"\$2\"" _ "$system" "$inner"; then
    echo "debian13: $suite passed in $((SECONDS - suite_started)) s (${suites[*]})"
  else
    echo "debian13: $suite FAILED after $((SECONDS - suite_started)) s (${suites[*]})"
    status=1
  fi
  debian_system_remove "$system"
done
exit "$status"
