#!/usr/bin/env bash
# Sets the machine up, builds the release preset and opens the player. Where
# there is no display it runs the player on a virtual X server for a few
# seconds, saves a screenshot of the screen, prints its path, and then closes
# the player with SIGTERM, as a desktop session ending would.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

bash scripts/build.sh

player=$root/build/release/varn-player
if [[ -d $root/.deps/sdl3/lib ]]; then
  export LD_LIBRARY_PATH=$root/.deps/sdl3/lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}
fi
if [[ -n ${DISPLAY-} ]]; then
  exec "$player"
fi

seconds=3
screenshot=$root/build/screenshot.png

# On the virtual X server: the player for a few seconds, a screenshot of the
# screen, then SIGTERM.
show() {
  local tmp pid status=0
  tmp=$(mktemp -d)
  # shellcheck disable=SC2317 # called by the trap
  stop() {
    if [[ -n ${pid-} ]]; then kill -TERM "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; fi
    rm -rf "$tmp"
  }
  trap stop EXIT
  # A desktop session always has a runtime folder; an SDL3 built with Wayland
  # looks for one first and its library complains on standard error without it.
  if [[ -z ${XDG_RUNTIME_DIR-} ]]; then
    mkdir -m 0700 "$tmp/runtime"
    export XDG_RUNTIME_DIR=$tmp/runtime
  fi
  echo "run: no display; the player runs for ${seconds} s on the virtual X server $DISPLAY"
  "$player" &
  pid=$!
  sleep "$seconds"
  if ! kill -0 "$pid" 2>/dev/null; then
    wait "$pid" || status=$?
    pid=
    echo "run: the player ended by itself, exit status $status" >&2
    exit $((status == 0 ? 1 : status))
  fi
  import -window root "$screenshot"
  echo "run: screenshot: $screenshot"
  kill -TERM "$pid"
  wait "$pid" || status=$?
  pid=
  echo "run: the player closed with exit status $status"
  exit "$status"
}
export player seconds screenshot
# xvfb-run -a takes a display number that no X server holds (an Xvfb that finds
# its number taken fails, and xvfb-run moves on), and ends the server after.
# Its shell drops exported functions, so the function goes as text.
exec xvfb-run -a -s "-screen 0 1920x1080x24" bash -c "$(declare -f show); show"
