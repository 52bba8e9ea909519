#!/usr/bin/env bash
# The README's run command on a brand-new Debian 12: mmdebstrap makes a minimal system
# (root mode, a temporary folder it deletes again), this machine's extra certificate
# authorities and their *_CA_* / NODE_EXTRA_CA_CERTS settings go in, then a clean clone of
# the committed HEAD, and `bash scripts/run.sh --check` runs there: it installs the run
# set, builds, starts the app on a private display, waits until its page has painted,
# saves the screenshot (copied out to build/fresh-system/) and quits it. (The test set is
# not installed there: with every target's build it takes far longer than a stage may, and
# its .NET SDK is not in Debian's archive.)
# mmdebstrap mounts /dev, /proc and /sys for its hooks and unmounts them; whatever is
# still mounted under the stage's folder when it ends, on any path, is unmounted here.
# needs: mmdebstrap git chroot timeout umount
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD

# The hook mmdebstrap runs inside its new system once the base is installed.
if [ "${1:-}" = --inside ]; then
  system=$2
  # The extra certificate authorities, picked up when the run set installs ca-certificates,
  # and the files the *_CA_* settings name, at the same paths.
  mkdir -p "$system/usr/local/share/ca-certificates"
  cp -a /usr/local/share/ca-certificates/. "$system/usr/local/share/ca-certificates/"
  inner_env=(HOME=/root LANG=C.UTF-8 TERM=dumb PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin)
  while IFS= read -r name; do
    case "$name" in
      *_CA_* | NODE_EXTRA_CA_CERTS)
        value=${!name}
        inner_env+=("$name=$value")
        if [ -f "$value" ]; then
          mkdir -p "$system$(dirname "$value")"
          cp -L "$value" "$system$value"
        fi
        ;;
    esac
  done < <(compgen -e)
  # A user's steps, as the README gives them, in the clean clone.
  chroot "$system" env -i "${inner_env[@]}" bash -c '
    set -euo pipefail
    cd /root/tarnly
    started=$SECONDS
    bash scripts/run.sh --check
    echo "fresh-system: run.sh --check passed in $((SECONDS - started)) s"'
  exit
fi

[ "$(id -u)" -eq 0 ] || { echo "fresh-system: needs root (mmdebstrap's root mode, chroot)"; exit 1; }
started=$SECONDS
work=$(mktemp -d /var/tmp/tarnly-fresh-XXXXXX)
chmod 755 "$work"  # apt downloads as its own user
cleanup() {
  # Innermost first; lazily, so that a process still holding one cannot keep it.
  { grep -o " $work/[^ ]*" /proc/self/mounts || true; } | sort -r | while read -r mount; do umount -l "$mount" || true; done
  rm -rf --one-file-system "$work"
}
trap cleanup EXIT
trap 'exit 143' TERM INT HUP

# What is committed, as a new user would clone it.
git clone --quiet --no-checkout "$root" "$work/tarnly"
git -C "$work/tarnly" checkout --quiet --detach "$(git rev-parse HEAD)"
mkdir -p build/fresh-system
rm -f build/fresh-system/tarnly-screenshot.png

# The mirror is left to mmdebstrap: deb.debian.org with bookworm-updates and the security
# archive, as Debian's installer sets them up.
status=0
TMPDIR=$work timeout --kill-after=60 3600 mmdebstrap --variant=minbase --mode=root --format=null \
  --customize-hook="copy-in $work/tarnly /root" \
  --customize-hook="bash $root/scripts/test.d/70-fresh-system.sh --inside \"\$1\"" \
  --customize-hook="copy-out /root/tarnly/build/tarnly-screenshot.png $root/build/fresh-system" \
  bookworm /dev/null || status=$?
if [ "$status" -eq 0 ]; then
  echo "fresh-system: screenshot in build/fresh-system/tarnly-screenshot.png"
  echo "fresh-system: passed in $((SECONDS - started)) s"
else
  echo "fresh-system: FAILED (status $status) after $((SECONDS - started)) s"
fi
exit "$status"
