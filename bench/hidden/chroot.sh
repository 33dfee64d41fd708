#!/usr/bin/env bash
# Runs a command in a chroot kept by `scripts/chroot-test.sh --keep SUITE`
# (with VARN_DESKTOPS=1 for the desktops), entered as that script enters it:
# private mount and PID namespaces, /dev and /sys (read-only) from the host,
# a clean environment. This folder (bench/hidden) is mounted read-only at
# /build/bench-hidden, so its scripts run there against the chroot's own
# build in /build/varn-player/build/release. Runs as root.
#
# Usage: bench/hidden/chroot.sh CHROOT COMMAND...
#   CHROOT   the kept folder chroot-test.sh printed (…/chroots/SUITE.XXXXXX/root)
# For one:
#   bench/hidden/chroot.sh ~/.cache/varn-player/chroots/trixie.XXXXXX/root \
#     python3 /build/bench-hidden/desktops.py --desktop kwin \
#       --player /build/varn-player/build/release/varn-player \
#       --hooks /build/varn-player/build/release/tests/support/libvarn-player-hooks.so
set -euo pipefail

(($# >= 2)) || {
  sed -n '8,9p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2
  exit 2
}
((EUID == 0)) || {
  echo "hidden/chroot.sh: needs root (mount and chroot)" >&2
  exit 1
}
top=$(realpath "$1")
shift
[[ -x $top/bin/bash && -d $top/build/varn-player ]] || {
  echo "hidden/chroot.sh: $top is no chroot of chroot-test.sh" >&2
  exit 1
}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# shellcheck disable=SC2317 # run by unshare
in_namespace() {
  local top=$1 here=$2
  shift 2
  mount --rbind /dev "$top/dev"
  mount -o bind,ro /sys "$top/sys"
  mkdir -p "$top/build/bench-hidden"
  mount -o bind,ro "$here" "$top/build/bench-hidden"
  exec chroot "$top" /usr/bin/env -i HOME=/root \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "$@" </dev/null
}
export -f in_namespace

# The kernel ends every process of the PID namespace with its first one, and
# drops the mounts with the mount namespace.
exec setpriv --pdeathsig KILL -- unshare --mount --pid --fork --kill-child \
  --mount-proc="$top/proc" bash -c 'in_namespace "$@"' in_namespace "$top" "$here" "$@"
