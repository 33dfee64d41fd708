#!/usr/bin/env bash
# Runs the test command (scripts/test.sh) in a fresh Debian chroot of SUITE,
# from a clean clone of COMMIT of this repository, with the shared/ folder
# beside the clone read-only as in CI. Checks that the set-up works from
# nothing on that release; exits with the test command's status.
#
# The chroot's base (a debootstrap minbase of SUITE from the system's own
# Debian mirror) is kept as a tarball under the set-up cache, and so are the
# packages and set-up downloads made inside it, so a warm run adds only the
# set-up and the tests. Every run unpacks the base anew into a folder of its
# own, removed at the end. Bind mounts are undone on every way out. Runs as
# root (debootstrap, chroot and mount need it).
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
((EUID == 0)) || die "needs root (debootstrap, chroot and mount)"

commit=$(git -C "$root" rev-parse --verify -q "$rev^{commit}") || die "no commit $rev in $root"
arch=$(dpkg --print-architecture)
base=$cache/chroot-$suite-$arch.tar.gz
debs=$cache/chroot-$suite-$arch-debs           # the chroot's /var/cache/apt/archives
setup_cache=$cache/chroot-$suite-$arch-setup   # the chroot's own set-up cache
shared=$(cd "$root/.." && pwd)/shared
started=$SECONDS

# --- undone on every way out ----------------------------------------------------

dir=       # this run's folder; the chroot is $dir/root
partial=   # a base being made
child=     # debootstrap or the chroot's test command, run in the background
mounts=()
# Ends what still runs inside the folder ROOT as its root (processes this run
# started there).
stop_inside() {
  local p pids=() inside
  inside=$(realpath "$1")
  for p in /proc/[0-9]*; do
    if [[ $(readlink "$p/root" 2>/dev/null) == "$inside" ]]; then pids+=("${p#/proc/}"); fi
  done
  ((${#pids[@]})) || return 0
  say "ending ${#pids[@]} process(es) left in $1: ${pids[*]}"
  kill -TERM "${pids[@]}" 2>/dev/null || true
  sleep 1
  kill -KILL "${pids[@]}" 2>/dev/null || true
}
# The mounts under ROOT, deepest first.
mounts_inside() {
  local inside
  inside=$(realpath "$1")
  findmnt -rn -o TARGET | awk -v p="$inside/" 'index($0 "/", p) == 1' | sort -r
}
# Ends the processes in ROOT and undoes every mount under it: this run's, and
# any made inside (debootstrap's own, say). True when none is left.
release() {
  local root=$1 i m
  [[ -d $root ]] || return 0
  stop_inside "$root"
  for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do
    if [[ ${mounts[i]} == "$root"/* ]]; then umount "${mounts[i]}" 2>/dev/null || true; fi
  done
  while read -r m; do
    [[ -n $m ]] || continue
    umount "$m" 2>/dev/null || umount -l "$m" || echo "chroot-test: cannot unmount $m" >&2
  done < <(mounts_inside "$root")
  [[ -z $(mounts_inside "$root") ]]
}
# shellcheck disable=SC2317 # called by the trap
cleanup() {
  local status=$? d
  trap - EXIT INT TERM
  if [[ -n $child ]] && kill -0 "$child" 2>/dev/null; then
    kill -TERM "$child" 2>/dev/null || true
    wait "$child" 2>/dev/null || true
  fi
  for d in "$partial" "$dir"; do
    [[ -n $d && -d $d ]] || continue
    # Never removed while something is still mounted inside: rm would follow
    # the bind mounts into the host's folders.
    if ! release "$d/root"; then
      echo "chroot-test: mounts left under $d; not removing it" >&2
      status=$((status ? status : 1))
      continue
    fi
    if [[ $d == "$dir" ]] && ((keep)); then
      say "kept $dir/root"
    else
      rm -rf --one-file-system "$d"
    fi
  done
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

bind() {
  local src=$1 dest=$dir/root$2
  mkdir -p "$dest"
  mount --bind "$src" "$dest"
  mounts+=("$dest")
  if [[ ${3-} == ro ]]; then mount -o remount,bind,ro "$dest"; fi
}

# --- the base ---------------------------------------------------------------------

mkdir -p "$cache"
if ((fresh)); then rm -rf "$base" "$debs" "$setup_cache"; fi

make_base() {
  local mirror include=()
  command -v debootstrap >/dev/null || {
    say "installing debootstrap with apt-get"
    apt-get -q update
    DEBIAN_FRONTEND=noninteractive apt-get -q -y --no-install-recommends install debootstrap
  }
  mirror=$(bash "$root/scripts/setup.sh" --mirror)
  # apt reaches an https mirror only with the certificates.
  if [[ $mirror == https:* ]]; then include=(--include=ca-certificates); fi
  partial=$cache/.chroot-$suite-$arch.partial
  if [[ -d $partial ]]; then release "$partial/root" && rm -rf --one-file-system "$partial"; fi
  mkdir -p "$partial/root"
  say "making a $suite minbase with debootstrap (once; kept as $base)"
  # In the background, so that a signal to this script is handled at once.
  debootstrap --variant=minbase --arch="$arch" "${include[@]}" \
    --keyring=/usr/share/keyrings/debian-archive-keyring.gpg \
    "$suite" "$partial/root" "$mirror" >"$partial/debootstrap.log" 2>&1 &
  child=$!
  wait "$child" || {
    tail -n 30 "$partial/debootstrap.log" >&2
    die "debootstrap of $suite failed"
  }
  # Packages installed inside never start services.
  printf '#!/bin/sh\nexit 101\n' >"$partial/root/usr/sbin/policy-rc.d"
  chmod 755 "$partial/root/usr/sbin/policy-rc.d"
  rm -f "$partial/root"/var/cache/apt/archives/*.deb
  tar -C "$partial/root" --numeric-owner -czf "$partial/base.tar.gz" .
  mv "$partial/base.tar.gz" "$base"
  rm -rf --one-file-system "$partial"
  partial=
}

# One run of a suite at a time: runs share its base and its package cache.
exec 8>"$cache/chroot-$suite-$arch.lock"
if ! flock -n 8; then
  say "waiting for another $suite run of this user to end"
  flock 8
fi
if [[ ! -s $base ]]; then
  make_base
  say "base made in $((SECONDS - started)) s"
fi

mkdir -p "$cache/chroots"
dir=$(mktemp -d "$cache/chroots/$suite.XXXXXX")
mkdir "$dir/root"
tar -C "$dir/root" --numeric-owner -xzf "$base"
cp -L /etc/resolv.conf "$dir/root/etc/resolv.conf"
say "base unpacked into $dir/root after $((SECONDS - started)) s"

# --- a clean clone of the commit, with shared/ beside it --------------------------

work=/build
clone=$dir/root$work/varn-player
git clone -q --no-checkout "$root" "$clone"
git -C "$clone" cat-file -e "$commit^{commit}" 2>/dev/null || git -C "$clone" fetch -q origin "$commit"
git -C "$clone" checkout -q --detach "$commit"
say "testing $(git -C "$clone" log -1 --format='%h %s')"

mount -t proc proc "$dir/root/proc"
mounts+=("$dir/root/proc")
bind /sys /sys ro
bind /dev /dev
bind /dev/pts /dev/pts
bind /dev/shm /dev/shm
if [[ -d $shared ]]; then
  bind "$shared" "$work/shared" ro
else
  say "no $shared beside this repository: the chroot has no shared/ either"
fi
mkdir -p "$debs" "$setup_cache"
bind "$debs" /var/cache/apt/archives
bind "$setup_cache" /root/.cache/varn-player

# --- the test command ------------------------------------------------------------

say "running scripts/test.sh in $suite"
tested=$SECONDS
status=0
# In the background, so that a signal to this script is handled at once.
chroot "$dir/root" /usr/bin/env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  ${CI:+CI="$CI"} ${VARN_DESKTOPS:+VARN_DESKTOPS="$VARN_DESKTOPS"} /bin/bash -c "cd $work/varn-player && exec bash scripts/test.sh" </dev/null &
child=$!
wait "$child" || status=$?
say "scripts/test.sh in $suite ended with status $status after $((SECONDS - tested)) s" \
  "($((SECONDS - started)) s in all)"
exit "$status"
