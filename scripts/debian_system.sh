# A Debian system of a given suite to build and test in, made by mmdebstrap and kept as a
# tarball between runs. Sourced by the stages and the release script (needs root):
#
#   source scripts/debian_system.sh
#   debian_system_unpack SUITE DEST PACKAGE...   DEST becomes that suite's minimal system
#                                                with the packages (made once per list)
#   debian_system_mount DEST                     /proc, /sys, /dev, this machine's
#                                                certificate authorities and name servers
#   debian_system_run DEST COMMAND               bash -c COMMAND inside, with a plain
#                                                environment and the *_CA_* settings
#   debian_system_remove DEST                    unmounts whatever is mounted below DEST
#                                                and deletes it
#
# The tarball is keyed by the suite and the sorted package list: a changed list makes a new
# one (and the old ones of that suite go). TARNLY_SYSTEM_CACHE picks the folder (default
# /var/cache/tarnly; CI machines that keep it between runs skip the minutes of mmdebstrap).
# needs: mmdebstrap tar zstd sha256sum chroot mount umount
debian_system_cache=${TARNLY_SYSTEM_CACHE:-/var/cache/tarnly}
# Part of the key: count it up when what the tarball holds changes other than by its
# package list (the sources, the hook below).
debian_system_hooks=2

debian_system_unpack() {
  local suite=$1 dest=$2
  shift 2
  local list key tarball
  list=$(printf '%s\n' "$@" | sort -u | paste -sd, -)
  key=$(printf '%s\n%s\n%s\n' "$suite" "$list" "$debian_system_hooks" | sha256sum | cut -c1-16)
  tarball=$debian_system_cache/debian-$suite-$key.tar.zst
  mkdir -p "$debian_system_cache"
  if [ ! -f "$tarball" ]; then
    local started=$SECONDS partial
    # What a stopped earlier run left half made.
    rm -f "$debian_system_cache/.debian-$suite-"*.tar.zst
    partial=$(mktemp "$debian_system_cache/.debian-$suite-XXXXXX.tar.zst")
    echo "debian-system: making a $suite system with $(wc -w <<<"${list//,/ }") packages (cached as $tarball)"
    # A released suite comes with its updates and security archives, as Debian's installer
    # sets it up; testing has neither. Testing's Release file is valid for a week only, so a
    # machine whose mirror is a snapshot (a CI cache, a frozen proxy) sees it expired; its
    # signature is still checked.
    local sources=() options=()
    case $suite in
      bookworm | trixie) ;;
      *)
        sources=("deb http://deb.debian.org/debian $suite main")
        options=(--aptopt='Acquire::Check-Valid-Until "false"')
        ;;
    esac
    # The system goes into a tarball: dpkg need not flush each file to disk (minutes on a
    # busy machine).
    # Debian gives kwin_wayland a file capability that a container cannot grant: the KWin
    # tests run it as a plain program, as scripts/setup.sh arranges on the host.
    # Its whole account goes to a log beside the tarball; on failure the end of it is shown.
    local log=$debian_system_cache/debian-$suite.log
    TMPDIR=${TMPDIR:-/var/tmp} mmdebstrap --variant=minbase --mode=root --include="$list" "${options[@]}" \
      --dpkgopt=force-unsafe-io \
      --customize-hook='if [ -x "$1/usr/bin/kwin_wayland" ]; then chroot "$1" setcap -r /usr/bin/kwin_wayland || true; fi' \
      "$suite" "$partial" "${sources[@]}" >"$log" 2>&1 || {
      rm -f "$partial"
      echo "debian-system: mmdebstrap failed; the end of $log:"
      tail -n 40 "$log"
      return 1
    }
    rm -f "$debian_system_cache/debian-$suite-"*.tar.zst
    mv "$partial" "$tarball"
    echo "debian-system: made in $((SECONDS - started)) s"
  fi
  mkdir -p "$dest"
  tar --xattrs --xattrs-include='*' --numeric-owner -C "$dest" -xf "$tarball"
}

debian_system_mount() {
  local dest=$1
  mount -t proc proc "$dest/proc"
  mount --rbind /sys "$dest/sys" && mount --make-rslave "$dest/sys"
  mount --rbind /dev "$dest/dev" && mount --make-rslave "$dest/dev"
  mount -t tmpfs tmpfs "$dest/tmp"
  mount -t tmpfs tmpfs "$dest/run"
  cp -L /etc/resolv.conf "$dest/etc/resolv.conf"
  # The extra certificate authorities, and the files the *_CA_* settings name, at the
  # same paths.
  mkdir -p "$dest/usr/local/share/ca-certificates"
  cp -a /usr/local/share/ca-certificates/. "$dest/usr/local/share/ca-certificates/"
  local name value
  while IFS= read -r name; do
    case "$name" in
      *_CA_* | NODE_EXTRA_CA_CERTS)
        value=${!name}
        if [ -f "$value" ]; then
          mkdir -p "$dest$(dirname "$value")"
          cp -L "$value" "$dest$value"
        fi
        ;;
    esac
  done < <(compgen -e)
  chroot "$dest" update-ca-certificates >/dev/null 2>&1 || true
}

debian_system_run() {
  local dest=$1 command=$2 name
  local inner_env=(HOME=/root LANG=C.UTF-8 TERM=dumb PATH=/usr/sbin:/usr/bin:/sbin:/bin
                   "CCACHE_DIR=/var/cache/ccache")
  while IFS= read -r name; do
    case "$name" in
      *_CA_* | NODE_EXTRA_CA_CERTS) inner_env+=("$name=${!name}") ;;
    esac
  done < <(compgen -e)
  chroot "$dest" env -i "${inner_env[@]}" bash -c "$command"
}

debian_system_remove() {
  local dest=$1
  [ -n "$dest" ] && [ -d "$dest" ] || return 0
  # Innermost first; lazily, so that a process still holding one cannot keep it.
  { grep -o " $dest/[^ ]*" /proc/self/mounts || true; } | sort -r | while read -r mount; do
    umount -l "$mount" || true
  done
  rm -rf --one-file-system "$dest"
}
