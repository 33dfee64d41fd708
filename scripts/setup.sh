#!/usr/bin/env bash
# Makes a Debian machine ready to build, run and test the player, and does no
# apt or network work when it already is:
#   - installs with apt the packages that the build, the program and the tests
#     need and the machine lacks (as root, or through sudo);
#   - uses the system's own Vulkan headers, whatever their revision (the
#     loader's entries of commands they do not declare are generic);
#   - provides a libSDL3.so.0: the system's, else the distribution's package,
#     else one built from Debian trixie's source into .deps/sdl3, with X11 and
#     Wayland as Debian's own is.
# What it fetches or builds is kept per user under
# ${XDG_CACHE_HOME:-$HOME/.cache}/varn-player, so another clone sets up offline.
# Nothing is installed from a newer suite and the system's apt sources are left
# as they are: newer suites are read through a private apt state.
#
# Usage: scripts/setup.sh [--dry-run | --mirror]
#   --dry-run  tells what it would install, fetch or build, and changes nothing
#   --mirror   prints the system's Debian mirror (as set-up reads it) and ends
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
deps=$root/.deps
home=${HOME:-$(getent passwd "$(id -u)" | cut -d: -f6)}
cache=${XDG_CACHE_HOME:-$home/.cache}/varn-player
system_keyring=/usr/share/keyrings/debian-archive-keyring.gpg
sdl_suite=trixie # the first release with SDL3

packages=(
  gcc g++ make cmake pkg-config dpkg-dev libgtest-dev libgmock-dev
  clang # the second compiler: the test command builds the whole tree with it too
  clang-format # the test command checks the layout of every C++ file
  libvulkan1 libvulkan-dev mesa-vulkan-drivers vulkan-validationlayers
  # What renderers link beside the libraries, which the consumer tests build
  # with: Dear ImGui with its Vulkan backend (Vulkan-Hpp is in libvulkan-dev).
  libimgui-dev
  xvfb x11-utils xdotool imagemagick valgrind python3-xlib
  xauth # xvfb-run (scripts/run.sh, bench/) needs it; xvfb only recommends it
  # Headless Wayland compositors for the tests, and their screenshot tools.
  weston sway grim
  # libdecor draws the window's frame where the compositor does not (weston);
  # without a plugin it complains on standard error.
  libdecor-0-plugin-1-cairo
  # SDL3's build needs these; its library opens the X and Wayland libraries
  # at run time.
  libx11-dev libxext-dev libxrandr-dev libxcursor-dev libxi-dev libxfixes-dev
  libxss-dev libxtst-dev libxkbcommon-dev
  libwayland-dev wayland-protocols libdecor-0-dev libegl-dev
)
# The desktops the display tests run the player under: a big install (about
# 340 packages), so only when asked with VARN_DESKTOPS=1 (CI asks). The tests
# of a desktop that is missing skip and say so.
if [[ ${VARN_DESKTOPS-} == 1 ]]; then
  packages+=(
    openbox wmctrl
    # GNOME Shell runs inside its own session bus and, without systemd-logind,
    # a private bus as the system bus; gdbus drives it.
    gnome-shell dbus-daemon libglib2.0-bin
    # KWin's window decorations: without a decoration plugin SDL's libdecor
    # window never gets its first configure.
    kwin-wayland kwin-style-breeze
  )
fi
sdl_flags=(
  -DSDL_SHARED=ON -DSDL_STATIC=OFF -DSDL_TESTS=OFF -DSDL_EXAMPLES=OFF
  -DSDL_AUDIO=OFF -DSDL_WAYLAND=ON -DSDL_X11=ON -DSDL_VULKAN=ON
  -DSDL_OPENGL=OFF -DSDL_OPENGLES=OFF
)
# The cache's name for SDL3 built with these flags and kept with its CMake
# package. Earlier set-ups' builds are cached as sdl3-VERSION (X11 only) and
# sdl3+wayland-VERSION (no CMake package): clones that still use those keep
# them, and this set-up never picks them up.
sdl_family=sdl3+wayland+cmake

dry_run=0
print_mirror=0
case ${1-} in
  '') ;;
  --dry-run) dry_run=1 ;;
  --mirror) print_mirror=1 ;;
  *)
    echo "usage: $0 [--dry-run | --mirror]" >&2
    exit 2
    ;;
esac

say() { printf 'setup: %s\n' "$*"; }
die() {
  printf 'setup: %s\n' "$*" >&2
  exit 1
}

# The system's own release, e.g. bookworm.
# shellcheck source=/dev/null
codename=$(. /etc/os-release && printf '%s' "${VERSION_CODENAME-}")
[[ -n $codename ]] || die "cannot tell this system's release from /etc/os-release"

# ldconfig lives in /sbin, which a normal user's PATH may lack.
ldconfig=$(command -v ldconfig || echo /sbin/ldconfig)

as_root() {
  if ((EUID == 0)); then
    "$@"
  elif command -v sudo >/dev/null; then
    # Without a terminal nobody can type a password: fail rather than hang.
    if [[ -t 0 ]]; then sudo "$@"; else sudo -n "$@"; fi
  else
    die "this step needs root ($*): run as root or install sudo"
  fi
}

# --- Debian packages ---------------------------------------------------------

missing_packages() {
  local installed p
  installed=$(dpkg-query -W -f='${Package} ${db:Status-Abbrev}\n' "${packages[@]}" 2>/dev/null |
    awk 'substr($2, 2, 1) == "i" { print $1 }') || true
  for p in "${packages[@]}"; do
    grep -qxF -- "$p" <<<"$installed" || printf '%s\n' "$p"
  done
}

apt_updated=0
system_apt_update() {
  ((apt_updated)) && return
  say "updating apt's package lists"
  as_root apt-get -q update
  apt_updated=1
}

# Before the first apt-get update the system's lists are empty: they would hide
# a package that the release offers, and every source's Release file.
system_lists() {
  compgen -G '/var/lib/apt/lists/*_Packages*' >/dev/null && return
  if ((dry_run)); then say "would update apt's package lists"; else system_apt_update; fi
}

system_apt_install() {
  say "installing with apt-get: $*"
  system_apt_update
  as_root env DEBIAN_FRONTEND=noninteractive apt-get -q -y --no-install-recommends install "$@"
}

install_packages() {
  local missing
  mapfile -t missing < <(missing_packages)
  if ((${#missing[@]} == 0)); then
    say "packages: all ${#packages[@]} installed"
  elif ((dry_run)); then
    say "would install with apt-get: ${missing[*]}"
  else
    system_apt_install "${missing[@]}"
  fi
}

# --- a private apt for newer suites ------------------------------------------

work=
make_work_dir() {
  [[ -n $work ]] && return
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  # As root apt downloads as the user _apt, which must reach the private dirs.
  chmod 755 "$work"
}

# A directory that apt, as root, can download into.
download_dir() {
  mkdir -p "$1"
  if ((EUID == 0)) && id -u _apt >/dev/null 2>&1; then chown _apt "$1"; fi
}

# The system's Debian mirror, from its sources as apt reads them (one-line and
# deb822 alike): the one whose Release file is Debian's own for this release
# (so not security nor updates), else the first source of the release's name.
# shellcheck disable=SC2016 # $(SITE) is apt's own field syntax
debian_mirror() {
  local site
  system_lists >&2
  site=$(apt-get indextargets --format '$(SITE)' 'Created-By: Packages' \
    'Origin: Debian' 'Label: Debian' "Codename: $codename" | sed -n 1p)
  [[ -n $site ]] || site=$(apt-get indextargets --no-release-info --format '$(SITE)' \
    'Created-By: Packages' "Release: $codename" | sed -n 1p)
  printf '%s\n' "$site"
}

# Points apt_private at a fresh apt root folder (apt's Dir option, as chdist
# uses it) whose only source is SUITES of the system's Debian mirror, of the
# given TYPES, checked against KEYRING. Its dpkg status is empty and it has no
# preferences, so the system's installed packages and pins do not bear on what
# is fetched; the system's apt.conf and its mirror's credentials still apply.
apt_private_opts=()
mirror=
private_apt_for() {
  local types=$1 suites=$2 keyring=$3 dir=$work/apt
  [[ -n $mirror ]] || mirror=$(debian_mirror)
  [[ -n $mirror ]] || die "found no Debian mirror in the system's apt sources"
  rm -rf "$dir"
  mkdir -p "$dir"/etc/apt/{sources.list.d,preferences.d} "$dir/var/lib/dpkg"
  : >"$dir/var/lib/dpkg/status"
  printf 'Types: %s\nURIs: %s\nSuites: %s\nComponents: main\nSigned-By: %s\n' \
    "$types" "$mirror" "$suites" "$keyring" >"$dir/etc/apt/sources.list.d/debian.sources"
  apt_private_opts=(-o Dir="$dir" -o Dir::Etc::netrc=/etc/apt/auth.conf
    -o Dir::Etc::netrcparts=/etc/apt/auth.conf.d -o Acquire::Languages=none)
}
apt_private() { apt-get "${apt_private_opts[@]}" -q "$@"; }

# The system's keyring may predate the keys that now sign a newer suite. The
# system's own release (not its -updates) is also signed by its stable release
# key, which that keyring keeps holding, and carries the release's newest
# debian-archive-keyring: its keyring file, verified through that chain, is the
# sound next try. It is unpacked privately into $work/keyring.gpg, not installed.
fetch_release_keyring() {
  local dir=$work/keyring
  private_apt_for deb "$codename" "$system_keyring"
  apt_private update || return 1
  download_dir "$dir"
  (cd "$dir" && apt_private download debian-archive-keyring) || return 1
  dpkg-deb -x "$dir"/debian-archive-keyring_*.deb "$dir/x" || return 1
  cp "$dir/x/usr/share/keyrings/debian-archive-keyring.gpg" "$work/keyring.gpg"
}

# Reads the lists of the private apt state. A mirror that is a snapshot (or a
# clock ahead of it) serves a suite whose Release file is past its Valid-Until
# date; its signatures still hold, so only that date is then let pass.
private_update() {
  local out
  if out=$(apt_private update 2>&1); then
    printf '%s\n' "$out"
    return 0
  fi
  printf '%s\n' "$out"
  grep -q 'Release file .* is expired' <<<"$out" || return 1
  say "the mirror's $1 Release file is past its validity date; reading it with its signatures checked"
  apt_private_opts+=(-o Acquire::Check-Valid-Until=false)
  apt_private update
}

# Makes apt_private read SUITE (of TYPES); the signatures are always checked.
open_suite() {
  local types=$1 suite=$2
  make_work_dir
  say "reading Debian $suite through a private apt state"
  private_apt_for "$types" "$suite" "$system_keyring"
  private_update "$suite" && return
  say "the system's keyring did not verify $suite; trying the newest keyring of the system's own release"
  fetch_release_keyring || die "cannot fetch the keyring of the system's own release"
  cmp -s "$work/keyring.gpg" "$system_keyring" &&
    die "the system's keyring is its release's newest and cannot verify $suite"
  private_apt_for "$types" "$suite" "$work/keyring.gpg"
  private_update "$suite" || die "cannot read Debian $suite with verified signatures"
  say "$suite verified with the keyring of $codename's newest debian-archive-keyring"
}

# --- the cache and .deps ------------------------------------------------------

# 1.4.363.0-1 -> 1.4.363, 3.2.10+ds-1 -> 3.2.10
upstream_version() { sed -E 's/^([0-9]+(\.[0-9]+){0,2}).*/\1/' <<<"$1"; }

# Cache entries named NAME-VERSION, newest first.
cached_entries() {
  local d
  for d in "$cache/$1"-*/; do
    if [[ -d $d ]]; then basename "$d"; fi
  done | sort -rV
}

# Copies SRC to DEST through a hidden temporary name, so an interrupted copy
# never passes for a complete one.
copy_whole() {
  local src=$1 dest=$2 partial
  partial=$(dirname "$dest")/.$(basename "$dest").partial
  rm -rf "$partial"
  mkdir -p "$(dirname "$dest")"
  cp -a "$src" "$partial"
  rm -rf "$dest"
  mv "$partial" "$dest"
}

# --- Vulkan headers -------------------------------------------------------------

# Earlier set-ups unpacked newer Vulkan headers here; the build uses the
# system's now.
drop_old_vulkan_headers() {
  [[ -e $deps/vulkan-headers ]] || return 0
  if ((dry_run)); then say "would remove .deps/vulkan-headers"; else rm -rf "$deps/vulkan-headers"; fi
}

# --- SDL3 ---------------------------------------------------------------------

build_sdl3() {
  local version key dir log
  open_suite deb-src "$sdl_suite"
  version=$(apt-cache "${apt_private_opts[@]}" showsrc libsdl3 | awk '/^Version:/ { print $2 }' | sort -rV | head -n1)
  [[ -n $version ]] || die "Debian $sdl_suite offers no libsdl3 source"
  key=$sdl_family-$(upstream_version "$version")
  dir=$work/sdl3
  log=$dir/build.log
  download_dir "$dir"
  (cd "$dir" && apt_private source --download-only "libsdl3=$version")
  say "building SDL3 $version with $(nproc) jobs (about 75 s on six cores)"
  # apt checked every file against the signed Sources index; dpkg-source's
  # complaint that no keyring holds the uploader's key goes to the log.
  if ! { dpkg-source -x "$dir"/libsdl3_*.dsc "$dir/src" &&
    cmake -S "$dir/src" -B "$dir/build" -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_INSTALL_PREFIX="$dir/prefix" -DCMAKE_INSTALL_LIBDIR=lib "${sdl_flags[@]}" &&
    cmake --build "$dir/build" -j "$(nproc)" && cmake --install "$dir/build"; } >"$log" 2>&1; then
    tail -n 40 "$log" >&2
    die "building SDL3 $version failed"
  fi
  # The library, which the program opens, and the headers, which the build
  # checks the program's copies of SDL's values against; nothing of the
  # project links SDL3. A renderer's own build does: the link-time name and
  # SDL3's CMake package, which finds the files from where it lies
  # (find_package(SDL3) with CMAKE_PREFIX_PATH=.deps/sdl3).
  mkdir -p "$dir/$key/lib"
  # SDL3's own test library comes too: its package names it.
  cp -a "$dir/prefix/lib"/libSDL3.so "$dir/prefix/lib"/libSDL3.so.0* "$dir/prefix/lib"/libSDL3_test.a \
    "$dir/prefix/lib/cmake" "$dir/$key/lib/"
  cp -a "$dir/prefix/include" "$dir/$key/include"
  [[ -e $dir/$key/lib/cmake/SDL3/SDL3Config.cmake ]] || die "the SDL3 build made no CMake package"
  [[ -e $dir/$key/lib/libSDL3.so.0 ]] || die "the SDL3 build made no lib/libSDL3.so.0"
  # SDL leaves out a video driver whose libraries it cannot find, and opens
  # them by name at run time: the name proves Wayland is built in.
  if ! grep -q libwayland-client "$dir/$key/lib/libSDL3.so.0"; then
    grep -i wayland "$log" >&2
    die "the SDL3 build has no Wayland driver"
  fi
  if ldd "$dir/$key/lib/libSDL3.so.0" | grep 'not found' >&2; then die "the built libSDL3.so.0 misses libraries"; fi
  copy_whole "$dir/$key" "$cache/$key"
  cp "$log" "$cache/$key.log"
  say "SDL3 $version cached in $cache/$key"
}

# The system's SDL3 headers, where its release has them: the build checks the
# values the program copies from SDL3 against them.
provide_system_sdl_headers() {
  local candidate
  [[ -e /usr/include/SDL3/SDL_events.h ]] && return
  candidate=$(apt-cache policy libsdl3-dev 2>/dev/null | awk '/Candidate:/ { print $2 }')
  [[ -n $candidate && $candidate != '(none)' ]] || return 0
  ((dry_run)) && { say "would install with apt-get: libsdl3-dev"; return; }
  system_apt_install libsdl3-dev
}

provide_sdl3() {
  local dest=$deps/sdl3 candidate key
  if grep -q 'libSDL3\.so\.0 ' <<<"$("$ldconfig" -p)"; then
    say "SDL3: the system's libSDL3.so.0"
    provide_system_sdl_headers
    return
  fi
  # .deps/sdl3/key names the cache entry it was copied from; one of another
  # family (an earlier set-up's X11-only build) is replaced.
  if [[ -e $dest/lib/libSDL3.so.0 && $(cat "$dest/key" 2>/dev/null) == "$sdl_family"-* ]]; then
    say "SDL3: .deps/sdl3/lib/libSDL3.so.0 ($(<"$dest/key"))"
    return
  fi
  system_lists
  candidate=$(apt-cache policy libsdl3-0 2>/dev/null | awk '/Candidate:/ { print $2 }')
  if [[ -n $candidate && $candidate != '(none)' ]]; then
    ((dry_run)) && { say "would install with apt-get: libsdl3-0"; return; }
    system_apt_install libsdl3-0
    provide_system_sdl_headers
    return
  fi
  key=$(cached_entries "$sdl_family" | head -n1)
  if [[ -z $key || ! -e $cache/$key/lib/libSDL3.so.0 ]]; then
    ((dry_run)) && { say "would build SDL3 from Debian $sdl_suite's libsdl3 source"; return; }
    build_sdl3
    key=$(cached_entries "$sdl_family" | head -n1)
  fi
  ((dry_run)) && { say "would copy $cache/$key to .deps/sdl3"; return; }
  copy_whole "$cache/$key" "$dest"
  printf '%s\n' "$key" >"$dest/key"
  say "SDL3: .deps/sdl3/lib/libSDL3.so.0, from $cache/$key"
}

if ((print_mirror)); then
  mirror=$(debian_mirror)
  [[ -n $mirror ]] || die "found no Debian mirror in the system's apt sources"
  printf '%s\n' "$mirror"
  exit 0
fi
install_packages
if ((!dry_run)); then
  # One set-up at a time per user: clones share the cache.
  mkdir -p "$cache"
  exec 9>"$cache/lock"
  flock 9
fi
drop_old_vulkan_headers
provide_sdl3
