#!/usr/bin/env bash
# Sets the machine up, builds the release preset and runs every test, then
# builds the ASan+UBSan preset and runs the tests that need no X server
# (labels "nodisplay" and "driver") under the sanitizers. Both runs always happen; the exit
# status is non-zero when either fails.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

bash scripts/build.sh
status=0
ctest --preset release || status=1

if ! { cmake --preset asan && cmake --build --preset asan -j "$(nproc)" &&
  ctest --preset asan -L 'nodisplay|driver'; }; then
  status=1
fi
exit "$status"
