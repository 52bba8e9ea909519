#!/usr/bin/env bash
# Every program the stages and their tests call comes from a package the set-up names or
# from a minimal Debian, so that a clean machine of our kind has it too. Each script that
# calls programs declares them next to the call in `# needs:` lines; this finds each one on
# PATH, asks dpkg which package owns it, and fails on a program that is missing, that no
# package owns (installed by hand) or whose package neither scripts/setup.sh names (or a
# named package depends on) nor a minimal Debian holds (priority required or important).
#
#   bash scripts/check_tools.sh [--set run|test] [FILE...]   (default: the test set and
#                                                             every script under scripts/)
set -uo pipefail
cd "$(dirname "$0")/.."

set_name=test
if [ "${1:-}" = --set ]; then
  set_name=$2
  shift 2
fi
files=("$@")
if [ ${#files[@]} -eq 0 ]; then
  files=(scripts/*.sh scripts/test.d/*.sh)
fi

# The one tool Debian's archive does not carry: the .NET SDK (Microsoft's own packages or
# installer), which the Windows build restores its NuGet packages with. It is checked for
# being there, not for its owner.
not_in_debian=(dotnet)

# The set's packages, and what each of them depends on directly (a metapackage such as
# python3 or imagemagick installs the package that holds the program): installing the set
# brings those on any clean machine. Of alternatives, only the first, which apt picks.
declare -A named=()
mapfile -t set_packages < <(bash scripts/setup.sh --list "--$set_name")
for p in "${set_packages[@]}"; do named[$p]=1; done
while read -r p; do
  named[$p]=1
done < <(dpkg-query -W -f '${Pre-Depends}, ${Depends}\n' "${set_packages[@]}" 2>/dev/null |
  tr ',' '\n' | sed 's/|.*//; s/(.*)//; s/:.*//; s/[[:space:]]//g' | awk 'NF')

# PATH: a program's file, its twin under merged /usr (dpkg may know either), and the same
# for the file a symlink chain (alternatives) ends at.
candidates() {
  local path=$1 real
  real=$(readlink -f "$path")
  for p in "$path" "$real"; do
    echo "$p"
    case "$p" in
      /usr/bin/* | /usr/sbin/* | /usr/lib/*) echo "${p#/usr}" ;;
      /bin/* | /sbin/* | /lib/*) echo "/usr$p" ;;
    esac
  done | awk '!seen[$0]++'
}

# dpkg's file lists, read once for every program (a dpkg-query -S per program reads them
# all each time: minutes instead of a second).
declare -A owner_of=()
index_owners() { # PATH...: fills owner_of[path] with the packages owning each path
  local list path package
  while IFS= read -r line; do
    list=${line%%:/*}
    path=${line#"$list":}
    package=$(basename "$list" .list)
    package=${package%%:*}
    owner_of[$path]="${owner_of[$path]:+${owner_of[$path]} }$package"
  done < <(printf '%s\n' "$@" | grep -F -x -f - /var/lib/dpkg/info/*.list)
}

declare -A declared_in=()
for file in "${files[@]}"; do
  while read -r program; do
    declared_in[$program]="${declared_in[$program]:+${declared_in[$program]} }$file"
  done < <(sed -n 's/^[[:space:]]*# needs:[[:space:]]*//p' "$file" | tr ' \t' '\n\n' | awk 'NF')
done

declare -A path_of=()
all_candidates=()
for program in "${!declared_in[@]}"; do
  path=$(command -v -- "$program" 2>/dev/null) || path=""
  path_of[$program]=$path
  [[ "$path" == /* ]] && mapfile -t -O "${#all_candidates[@]}" all_candidates < <(candidates "$path")
done
[ ${#all_candidates[@]} -gt 0 ] && index_owners "${all_candidates[@]}"

failures=0
fail() {
  echo "check_tools: $*" >&2
  failures=$((failures + 1))
}
for program in $(printf '%s\n' "${!declared_in[@]}" | sort); do
  where=${declared_in[$program]}
  path=${path_of[$program]}
  if [ -z "$path" ] || [[ "$path" != /* ]]; then
    fail "$program (needed by $where) is not installed"
    continue
  fi
  if [[ " ${not_in_debian[*]} " == *" $program "* ]]; then
    continue
  fi
  packages=()
  while read -r candidate; do
    for package in ${owner_of[$candidate]:-}; do
      [[ " ${packages[*]} " == *" $package "* ]] || packages+=("$package")
    done
  done < <(candidates "$path")
  if [ ${#packages[@]} -eq 0 ]; then
    fail "$program (needed by $where) is $path, which no package owns: it was installed by hand; name its Debian package in scripts/setup.sh or scripts/packages/"
    continue
  fi
  ok=false
  for package in "${packages[@]}"; do
    if [ -n "${named[$package]:-}" ]; then
      ok=true
      break
    fi
    case "$(dpkg-query -W -f '${Priority}' "$package" 2>/dev/null)" in
      required | important) ok=true; break ;;
    esac
  done
  "$ok" || fail "$program (needed by $where) comes from ${packages[*]}, which neither the $set_name set of scripts/setup.sh nor a minimal Debian brings"
done
if [ "$failures" -gt 0 ]; then
  echo "check_tools: $failures program(s) not provided by the set-up" >&2
  exit 1
fi
echo "check_tools: ${#declared_in[@]} programs, each from the set-up or a minimal Debian"
