#!/usr/bin/env bash
# Runs the test command (scripts/test.sh) in a fresh Debian chroot of SUITE,
# from a clean clone of COMMIT of this repository, with the shared/ folder
# beside the clone read-only as in CI. Checks that the set-up works from
# nothing on that release; exits with the test command's status.
#
# The chroot's base (an mmdebstrap minbase of SUITE from the system's own
# Debian mirror) is kept as a tarball under the set-up cache, and so are the
# packages and set-up downloads made inside it, so a warm run adds only the
# set-up and the tests. Every run unpacks the base anew into a folder of its
# own, removed at the end. The tests run in private mount and PID namespaces:
# their mounts are seen nowhere else, and however the run ends the kernel ends
# every process started inside and drops the mounts. Runs as root (mmdebstrap,
# mount and chroot need it).
#
# Usage: scripts/chroot-test.sh [--commit REV] [--keep] [--fresh] SUITE
#   SUITE        bookworm or trixie
#   --commit REV the commit to test (default HEAD)
#   --keep       keeps the chroot folder afterwards and prints its path
#   --fresh      drops this suite's cached base, packages and downloads first
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
home=${HOME:-$(getent passwd "$(id -u)" | cut -d: -f6)}
cache=${XDG_CACHE_HOME:-$home/.cache}/varn-player

say() { printf 'chroot-test: %s\n' "$*"; }
die() {
  printf 'chroot-test: %s\n' "$*" >&2
  exit 1
}
usage() {
  echo "usage: $0 [--commit REV] [--keep] [--fresh] bookworm|trixie" >&2
  exit 2
}

rev=HEAD
keep=0
fresh=0
suite=
while (($#)); do
  case $1 in
    --commit)
      (($# >= 2)) || usage
      rev=$2
      shift
      ;;
    --keep) keep=1 ;;
    --fresh) fresh=1 ;;
    bookworm | trixie)
      [[ -z $suite ]] || usage
      suite=$1
      ;;
    *) usage ;;
  esac
  shift
done
[[ -n $suite ]] || usage
((EUID == 0)) || die "needs root (mmdebstrap, mount and chroot)"

commit=$(git -C "$root" rev-parse --verify -q "$rev^{commit}") || die "no commit $rev in $root"
arch=$(dpkg --print-architecture)
base=$cache/chroot-$suite-$arch.tar.gz
debs=$cache/chroot-$suite-$arch-debs         # the chroot's /var/cache/apt/archives
setup_cache=$cache/chroot-$suite-$arch-setup # the chroot's own set-up cache
shared=$(cd "$root/.." && pwd)/shared
work=/build # the clone and shared/ inside the chroot
started=$SECONDS

dir=     # this run's folder; the chroot is $dir/root
builder= # mmdebstrap making the base
tests=   # unshare, holding the namespaces of the tests
# shellcheck disable=SC2317 # called by the trap
cleanup() {
  local status=$? first
  trap - EXIT INT TERM
  # mmdebstrap undoes its own work on SIGTERM.
  if [[ -n $builder ]]; then
    kill -TERM "$builder" 2>/dev/null || true
    wait "$builder" 2>/dev/null || true
  fi
  # Killing the first process of the tests' PID namespace makes the kernel end
  # every other one in it; unshare returns once they all have.
  if [[ -n $tests ]]; then
    first=$(cat "/proc/$tests/task/$tests/children" 2>/dev/null) || true
    kill -KILL "${first:-$tests}" 2>/dev/null || true
    wait "$tests" 2>/dev/null || true
  fi
  # The mounts were private to that namespace: nothing is mounted under the
  # folder here, so removing it never reaches the host's folders.
  if [[ -n $dir && -d $dir ]]; then
    if ((keep)); then
      touch "$dir/kept"
      say "kept $dir/root"
    else
      rm -rf --one-file-system "$dir"
    fi
  fi
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Runs a command in the background, so that a signal to this script is handled
# at once; the kernel sends it SIGKILL if this script ends without the trap.
background() { setpriv --pdeathsig KILL -- "$@" & }

mkdir -p "$cache/chroots"
# One run of a suite at a time: runs share its base and its package cache.
exec 8>"$cache/chroot-$suite-$arch.lock"
if ! flock -n 8; then
  say "waiting for another $suite run of this user to end"
  flock 8
fi
if ((fresh)); then rm -rf "$base" "$debs" "$setup_cache"; fi
# A run killed outright leaves its folder behind, with nothing mounted in it;
# one with mounts (left by an older version of this script) stays as it is.
for d in "$cache/chroots/$suite".*; do
  [[ -e $d/kept ]] || findmnt -rn -o TARGET | grep -qF "$d/" || rm -rf --one-file-system "$d"
done
dir=$(mktemp -d "$cache/chroots/$suite.XXXXXX")

# --- the base ---------------------------------------------------------------------

if [[ ! -s $base ]]; then
  command -v mmdebstrap >/dev/null || {
    say "installing mmdebstrap with apt-get"
    apt-get -q update
    DEBIAN_FRONTEND=noninteractive apt-get -q -y --no-install-recommends install mmdebstrap
  }
  mirror=$(bash "$root/scripts/setup.sh" --mirror)
  include=()
  # apt reaches an https mirror only with the certificates.
  if [[ $mirror == https:* ]]; then include=(--include=ca-certificates); fi
  say "making a $suite minbase with mmdebstrap (once; kept as $base)"
  # Its name ends in .tar.gz, which tells mmdebstrap the format.
  partial=$dir/base.tar.gz
  background env TMPDIR="$dir" mmdebstrap --mode=unshare --variant=minbase --arch="$arch" \
    "${include[@]}" "$suite" "$partial" "$mirror" >"$dir/mmdebstrap.log" 2>&1
  builder=$!
  wait "$builder" || {
    tail -n 30 "$dir/mmdebstrap.log" >&2
    die "mmdebstrap of $suite failed"
  }
  builder=
  mv "$partial" "$base"
  say "base made in $((SECONDS - started)) s"
fi

mkdir "$dir/root"
tar -C "$dir/root" --numeric-owner -xzf "$base"
cp -L /etc/resolv.conf "$dir/root/etc/resolv.conf"
# Packages installed inside never start services.
printf '#!/bin/sh\nexit 101\n' >"$dir/root/usr/sbin/policy-rc.d"
chmod 755 "$dir/root/usr/sbin/policy-rc.d"
say "base unpacked into $dir/root after $((SECONDS - started)) s"

# --- a clean clone of the commit, with shared/ beside it --------------------------

clone=$dir/root$work/varn-player
git clone -q --no-checkout "$root" "$clone"
git -C "$clone" cat-file -e "$commit^{commit}" 2>/dev/null || git -C "$clone" fetch -q origin "$commit"
git -C "$clone" checkout -q --detach "$commit"
say "testing $(git -C "$clone" log -1 --format='%h %s')"
if [[ ! -d $shared ]]; then
  say "no $shared beside this repository: the chroot has no shared/ either"
  shared=
fi
mkdir -p "$debs" "$setup_cache"

# --- the test command ------------------------------------------------------------

# The first process of the tests' namespaces: mounts what the chroot shares with
# the host, then runs the test command in it.
# shellcheck disable=SC2317 # run by unshare
in_namespace() {
  local top=$1 shared=$2 debs=$3 setup_cache=$4
  mount --rbind /dev "$top/dev"
  mount -o bind,ro /sys "$top/sys"
  if [[ -n $shared ]]; then
    mkdir -p "$top$work/shared"
    mount -o bind,ro "$shared" "$top$work/shared"
  fi
  mount --bind "$debs" "$top/var/cache/apt/archives"
  mkdir -p "$top/root/.cache/varn-player"
  mount --bind "$setup_cache" "$top/root/.cache/varn-player"
  chroot "$top" /usr/bin/env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    ${CI:+CI="$CI"} ${VARN_DESKTOPS:+VARN_DESKTOPS="$VARN_DESKTOPS"} \
    /bin/bash -c "cd $work/varn-player && exec bash scripts/test.sh" </dev/null
}
export -f in_namespace
export work

say "running scripts/test.sh in $suite"
tested=$SECONDS
status=0
background unshare --mount --pid --fork --kill-child --mount-proc="$dir/root/proc" \
  bash -c 'in_namespace "$@"' in_namespace "$dir/root" "$shared" "$debs" "$setup_cache"
tests=$!
wait "$tests" || status=$?
tests=
say "scripts/test.sh in $suite ended with status $status after $((SECONDS - tested)) s" \
  "($((SECONDS - started)) s in all)"
exit "$status"
