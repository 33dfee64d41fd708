#!/usr/bin/env bash
# Installs the desktops the display tests run the player under: openbox (an X11
# window manager that reparents, decorates and iconifies), GNOME Shell and KWin
# (both headless on Wayland). A big install (about a thousand packages), so
# scripts/setup.sh runs this only when asked: VARN_DESKTOPS=1 (CI asks). The
# tests of a desktop that is missing skip and say how to get it.
#
# Usage: scripts/setup-desktops.sh [--dry-run]
set -euo pipefail

packages=(
  openbox wmctrl
  # GNOME Shell runs inside its own session bus and, without systemd-logind,
  # a private bus as the system bus; gdbus drives it.
  gnome-shell dbus-daemon libglib2.0-bin
  # KWin's window decorations: without a decoration plugin SDL's libdecor
  # window never gets its first configure.
  kwin-wayland kwin-style-breeze
)

dry_run=0
case ${1-} in
  '') ;;
  --dry-run) dry_run=1 ;;
  *)
    echo "usage: $0 [--dry-run]" >&2
    exit 2
    ;;
esac

say() { printf 'setup-desktops: %s\n' "$*"; }

as_root() {
  if ((EUID == 0)); then
    "$@"
  elif command -v sudo >/dev/null; then
    if [[ -t 0 ]]; then sudo "$@"; else sudo -n "$@"; fi
  else
    say "this step needs root ($*): run as root or install sudo" >&2
    exit 1
  fi
}

installed=$(dpkg-query -W -f='${Package} ${db:Status-Abbrev}\n' "${packages[@]}" 2>/dev/null |
  awk 'substr($2, 2, 1) == "i" { print $1 }') || true
missing=()
for p in "${packages[@]}"; do
  grep -qxF -- "$p" <<<"$installed" || missing+=("$p")
done
if ((${#missing[@]} == 0)); then
  say "desktops: all ${#packages[@]} packages installed"
  exit 0
fi
if ((dry_run)); then
  say "would install with apt-get: ${missing[*]}"
  exit 0
fi
say "installing with apt-get: ${missing[*]}"
started=$SECONDS
as_root apt-get -q update
# Started by hand by the tests, never as services.
as_root env DEBIAN_FRONTEND=noninteractive apt-get -q -y --no-install-recommends install "${missing[@]}"
say "desktops installed in $((SECONDS - started)) s"
