#!/usr/bin/env bash
# Installs what the project needs on a Debian 12 machine. Safe to run again: it only
# asks apt for packages that are missing, and npm only when the lock file changed.
#
#   bash scripts/setup.sh --run    what building and running the app needs (scripts/run.sh)
#   bash scripts/setup.sh --test   that and everything the tests need (the default;
#                                  scripts/test.sh, CI, building the package)
#   bash scripts/setup.sh --list [--run | --test]
#                                  only print the set's Debian packages, one a line
#                                  (scripts/check_tools.sh checks the tools against them)
set -euo pipefail
cd "$(dirname "$0")/.."

set_name=test
list_only=false
if [ "${1:-}" = --list ]; then
  list_only=true
  shift
fi
case "${1:-}" in
  --run) set_name=run ;;
  --test | "") set_name=test ;;
  *)
    echo "usage: setup.sh [--list] [--run | --test]" >&2
    exit 2
    ;;
esac

# Building and running the app, and the private virtual X session run.sh starts on a
# machine without a display.
packages=(
  cmake ninja-build gcc g++ pkgconf python3 ca-certificates
  nlohmann-json3-dev
  libxcb1-dev libxcb-ewmh-dev libxcb-icccm4-dev libxcb-res0-dev libxcb-xkb-dev libxcb-shape0-dev libxcb-xfixes0-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libdbusmenu-gtk3-dev libbrotli-dev brotli
  libcurl4-openssl-dev libsodium-dev zlib1g-dev
  unicode-data
  xvfb xauth openbox trayer dbus dbus-daemon dbus-bin dbus-x11 libglib2.0-bin x11-utils xdotool imagemagick
  # the page's build tools (a newer private Node comes below where this one is too old)
  nodejs
  # the Debian package (cpack -G DEB): its dependency list from dpkg-shlibdeps, which CPack
  # runs on the files file(1) calls executables
  dpkg-dev fakeroot file
)

# Debian's nodejs comes without npm, which is a package of its own; a nodejs package that
# carries npm itself (NodeSource's) conflicts with that package.
if [ "$(dpkg-query -S /usr/bin/npm 2>/dev/null | cut -d: -f1)" != nodejs ]; then
  packages+=(npm)
fi

# Everything the tests need besides.
test_packages=(
  # build and analysis (the stages compile through ccache)
  git clang libclang-rt-14-dev clang-format clang-tidy ccache
  # the Debian 13 stage keeps its systems as zstd tarballs (scripts/debian_system.sh)
  zstd
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libicu-dev
  # the fresh-system stage builds a minimal Debian 12 to run the README's commands in
  mmdebstrap
  # test desktops
  libxcb-xtest0-dev libxcb-keysyms1-dev
  picom x11-apps x11-xserver-utils wmctrl xterm librsvg2-bin webkit2gtk-driver
  # the window managers the X11 tests run under besides openbox
  icewm xfwm4 metacity
  # updater
  minisign openssl
  # the package stage validates the AppStream metadata
  appstream
  # Windows engine, cross-built and run under Wine
  mingw-w64 g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine64
  # the locale sources a Wine test builds a Japanese locale from (Wine's UI language)
  locales
  # page
  chromium
)

if [ "$set_name" = test ]; then
  packages+=("${test_packages[@]}")
fi

# Each area of the project may list further packages of its own for the tests.
shopt -s nullglob
lists=()
[ "$set_name" = test ] && lists=(scripts/packages/*.txt)
for list in "${lists[@]}"; do
  while read -r p _; do
    [[ -z "$p" || "$p" == \#* ]] || packages+=("$p")
  done <"$list"
done

if "$list_only"; then
  printf '%s\n' "${packages[@]}" | sort -u
  exit 0
fi

# apt and dpkg wait for each other's lock (an unattended upgrade, a software centre, a
# second set-up) instead of failing at once; saying so tells the caller why nothing moves.
lock_wait=600
apt_get() { # ARGS...: with the lock wait, and a word on who holds the lock
  local holder
  holder=$(lslocks -n -r -o PID,PATH 2>/dev/null | awk '$2 ~ /^\/var\/(lib\/dpkg|cache\/apt|lib\/apt\/lists)\/lock/ {print $1; exit}')
  if [ -n "$holder" ]; then
    echo "setup: the package manager is busy (process $holder, $(cat "/proc/$holder/comm" 2>/dev/null || echo gone)); waiting up to $((lock_wait / 60)) minutes for its lock"
  fi
  apt-get -o "DPkg::Lock::Timeout=$lock_wait" "$@" || {
    local status=$?
    echo "setup: apt-get failed (exit status $status); if another package manager held the lock for more than $((lock_wait / 60)) minutes, run this again when it has finished" >&2
    return "$status"
  }
}

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt_get update -qq
  apt_get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Debian gives kwin_wayland a file capability (cap_sys_resource) that a container cannot
# grant, so starting it there fails; the KWin tests run it as a plain program instead.
if [ "$set_name" = test ] && [ -x /usr/bin/kwin_wayland ] && [ -n "$(getcap /usr/bin/kwin_wayland 2>/dev/null)" ]; then
  echo "setup: dropping the file capability of /usr/bin/kwin_wayland (setcap -r) so that the KWin tests can start it"
  setcap -r /usr/bin/kwin_wayland
fi

# The Windows build: Debian's brotli source (Debian has no mingw build of the decoder),
# fetched with apt through a source list of its own so the system's lists stay as they
# are; and the .NET SDK, whose `dotnet restore` brings the build's NuGet packages.
# Only the test set builds for Windows.
brotli_src=/opt/tarnly/src/brotli
if [ "$set_name" = test ] && [ ! -f "$brotli_src/c/dec/decode.c" ]; then
  work=$(mktemp -d)
  chmod 755 "$work"  # apt fetches as its own user
  mkdir -p "$work/lists/partial"
  echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm main" \
    >"$work/sources.list"
  apt_src=(-o "Dir::Etc::SourceList=$work/sources.list" -o Dir::Etc::SourceParts=/dev/null
           -o "Dir::State::Lists=$work/lists")
  apt_get "${apt_src[@]}" update -qq
  (cd "$work" && apt_get "${apt_src[@]}" source -qq brotli >/dev/null 2>&1)
  mkdir -p "$(dirname "$brotli_src")"
  rm -rf "$brotli_src"
  mv "$work"/brotli-*/ "$brotli_src"
  rm -rf "$work"
fi
if [ "$set_name" = test ] && ! command -v dotnet >/dev/null; then
  echo "setup: the .NET SDK (dotnet) is missing; the Windows build restores its NuGet packages with it" >&2
  exit 1
fi

# The page's tools need Node 20.19 or later; Debian 12's is 18. Where the system's Node is
# older, a private one (the official binaries, from the node-linux-<arch> package on npm)
# is installed once into .cache/node; the page's npm commands put its folder first on PATH
# (here, cmake/page_table.cmake, scripts/test.d/40-page.sh), nothing else sees it.
node_floor=20.19.0
private_node_version=22.24.0
private_node_bin=$PWD/.cache/node/node_modules/.bin
new_enough() { # NODE: whether that node is at least node_floor
  "$1" -e 'const want = process.argv[1].split(".").map(Number);
    const have = process.versions.node.split(".").map(Number);
    const newer = have.findIndex((part, i) => part !== want[i]);
    process.exit(newer === -1 || have[newer] > want[newer] ? 0 : 1)' "$node_floor" 2>/dev/null
}
if ! new_enough node && ! { [ -x "$private_node_bin/node" ] && new_enough "$private_node_bin/node"; }; then
  case "$(uname -m)" in
    x86_64) node_arch=x64 ;;
    aarch64) node_arch=arm64 ;;
    *)
      echo "setup: the page's tools need Node $node_floor or later, and npm has no Node build for $(uname -m); install one first" >&2
      exit 1
      ;;
  esac
  echo "setup: the system's Node is $(node --version) and the page needs $node_floor or later; installing Node $private_node_version into .cache/node"
  rm -rf .cache/node
  npm install --prefix .cache/node --no-save --no-package-lock --no-audit --no-fund --loglevel=error \
    "node-linux-$node_arch@$private_node_version"
  new_enough "$private_node_bin/node" || { echo "setup: the private Node in .cache/node does not run" >&2; exit 1; }
fi
[ -x "$private_node_bin/node" ] && export PATH="$private_node_bin:$PATH"

# The page's npm packages, from the committed lock file.
if [ -f page/package-lock.json ]; then
  stamp=page/node_modules/.lock-stamp
  if [ ! -f "$stamp" ] || ! cmp -s page/package-lock.json "$stamp"; then
    (cd page && npm ci --no-audit --no-fund --loglevel=error)
    cp page/package-lock.json "$stamp"
  fi
fi
