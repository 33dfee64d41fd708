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
tmp=$(mktemp -d)
xvfb=
pid=
# shellcheck disable=SC2317 # called by the trap
stop() {
  if [[ -n $pid ]]; then
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  if [[ -n $xvfb ]]; then
    kill -TERM "$xvfb" 2>/dev/null || true
    wait "$xvfb" 2>/dev/null || true
  fi
  rm -rf "$tmp"
}
trap stop EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Xvfb writes the display it picked to the file once it accepts clients.
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$tmp/display" 2>"$tmp/xvfb.log" &
xvfb=$!
for ((i = 0; i < 100; i++)); do
  [[ -s $tmp/display ]] && break
  if ! kill -0 "$xvfb" 2>/dev/null; then
    cat "$tmp/xvfb.log" >&2
    echo "run: Xvfb did not start" >&2
    exit 1
  fi
  sleep 0.1
done
[[ -s $tmp/display ]] || {
  echo "run: Xvfb gave no display within 10 s" >&2
  exit 1
}
DISPLAY=:$(<"$tmp/display")
export DISPLAY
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
  status=0
  wait "$pid" || status=$?
  pid=
  echo "run: the player ended by itself, exit status $status" >&2
  exit $((status == 0 ? 1 : status))
fi
import -window root "$screenshot"
echo "run: screenshot: $screenshot"

kill -TERM "$pid"
status=0
wait "$pid" || status=$?
pid=
echo "run: the player closed with exit status $status"
exit "$status"
