#!/usr/bin/env bash
# Sets the machine up, builds the release preset and runs every test, then
# builds the ASan+UBSan preset and runs the tests that need no X server
# (labels "nodisplay" and "driver") under the sanitizers, then builds the
# whole tree with clang, warnings as errors (the clang preset). Every step
# always happens; the exit status is non-zero when any fails.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

bash scripts/build.sh
status=0
ctest --preset release || status=1
# The desktop tests skip where their desktop is missing: set-up installs the
# desktops only when asked.
missing=()
for program in openbox gnome-shell kwin_wayland; do
  command -v "$program" >/dev/null || missing+=("$program")
done
if ((${#missing[@]})); then
  echo "test: skipped the desktop tests (desktops.*) of ${missing[*]}: not installed;" \
    "VARN_DESKTOPS=1 scripts/setup.sh installs them (about 340 packages)"
fi

if ! { cmake --preset asan && cmake --build --preset asan -j "$(nproc)" &&
  ctest --preset asan -L 'nodisplay|driver'; }; then
  status=1
fi

if ! { cmake --preset clang && cmake --build --preset clang -j "$(nproc)"; }; then
  status=1
fi
exit "$status"
