#!/usr/bin/env bash
# What a hidden window costs the player: builds it as Release and runs
# bench/hidden/hidden.py under xvfb-run (an X server without a window manager),
# which prints, per window state (visible, unmapped, minimised, zero-sized,
# during a rebuild), the player's CPU time as a share of one core and the time
# from SIGTERM to exit. A benchmark that prints numbers; it checks nothing.
#
# Usage: bench/hidden/run.sh [-b BUILD_DIR] [-r RUNS]
#   -b  build directory, configured and built here as Release
#       (default: build/bench-release, shared with bench/baseline/run.sh)
#   -r  players per state (default 3)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=$root/build/bench-release
runs=3
while (($#)); do
  case $1 in
    -b) build=$(realpath -m "$2") && shift 2 ;;
    -r) runs=$2 && shift 2 ;;
    *) sed -n '8,11p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2 && exit 2 ;;
  esac
done
for tool in xvfb-run xdotool xprop; do
  command -v "$tool" >/dev/null || {
    echo "hidden/run.sh: $tool is missing (scripts/setup.sh installs it)" >&2
    exit 1
  }
done

echo "hidden/run.sh: building varn-player in $build (Release)" >&2
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j 6 --target varn-player >/dev/null

# SDL3 from the set-up step's .deps when the system has none.
sdl_dir=
[[ -e $root/.deps/sdl3/lib/libSDL3.so.0 ]] && sdl_dir=$root/.deps/sdl3/lib
echo "commit $(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)," \
  "$(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
# xvfb-run -a takes a display number that no X server holds (an Xvfb that
# finds its number taken fails, and xvfb-run moves on).
xvfb-run -a -s "-screen 0 1920x1080x24" /usr/bin/python3 "$root/bench/hidden/hidden.py" \
  --player "$build/varn-player" --library-path "$sdl_dir" --runs "$runs"
