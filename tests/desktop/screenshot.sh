#!/usr/bin/env bash
# Refreshes docs/screenshot.png: the player's window as the desktop test first
# sees it, 1280x720, taken from the screen of the test's own X server.
#
# Usage: tests/desktop/screenshot.sh BUILD_DIR
#   BUILD_DIR  a configured and built tree, e.g. build/release
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${1:?usage: $0 BUILD_DIR}
test=$build/tests/desktop/desktop-test
[[ -x $test ]] || {
  echo "screenshot: no $test; build the tree first" >&2
  exit 1
}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

VARN_DESKTOP_SCREENSHOT=$tmp/window.ppm "$test" \
  --gtest_filter='PlayerOnDesktop.ClearsEveryPixelThroughGrowAndShrinkAndEndsOnCloseRequest'
[[ -s $tmp/window.ppm ]] || {
  echo "screenshot: the test took no screenshot (skipped?)" >&2
  exit 1
}
# A flat colour: stripped of metadata, the PNG is a few hundred bytes.
/usr/bin/convert "$tmp/window.ppm" -strip "$root/docs/screenshot.png"
echo "screenshot: wrote $root/docs/screenshot.png"
