#!/usr/bin/env bash
# The Linux build and every ctest layer of it (unit, x11, shell, hotkeys, updater, e2e).
# needs: cmake ninja ctest ccache g++ gcc pkg-config python3 git clang-format node
# The tests' desktops and the programs they drive (tests/support, tests/*/):
# needs: Xvfb xauth openbox trayer picom icewm xfwm4 metacity dbus-daemon dbus-monitor dbus-launch
# needs: xdotool xprop xwininfo xwd xkill xlogo xclock xterm wmctrl setxkbmap xkbcomp convert import
# needs: tesseract WebKitWebDriver gtk-sni-tray-standalone status-notifier-watcher
# needs: sway swaymsg foot grim wtype zenity setpriv useradd kwin_wayland Xwayland setcap getcap
# needs: gnome-shell gnome-extensions gdbus gsettings openssl minisign dpkg-deb
set -euo pipefail
# A compile another clone of this tree already did is taken from ccache's store: paths are
# hashed relative to the tree, and not the folder itself (only the debug information's
# working folder would differ, which no test reads).
export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1
# Tests on explicitly: run.sh configures the same folder without them.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNLY_BUILD_TESTS=ON -DTARNLY_BENCHMARKS=ON \
  -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache >/dev/null
cmake --build build
cd build
ctest --output-on-failure --timeout 600 -LE 'bench|fuzz'
