#!/usr/bin/env bash
# Sets the machine up, builds the release preset and runs every test, then
# builds the ASan+UBSan preset and runs the tests that need no X server
# (labels "nodisplay" and "driver") under the sanitizers, then builds the
# whole tree with clang, warnings as errors (the clang preset), and checks
# that every C++ file is laid out as clang-format has it. Every step always
# happens; the exit status is non-zero when any fails, and the last
# lines name each failed step.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

bash scripts/build.sh
status=0
failed=() # said again last, so the end of a long log shows them
# The names of the tests a preset's last run failed, from CTest's own record,
# which a passing run leaves as it was: it is removed before each run.
failedTests() {
  local list=build/$1/Testing/Temporary/LastTestsFailed.log
  if [[ -s $list ]]; then cut -d: -f2- "$list" | paste -sd' ' -; fi
}
rm -f build/{release,asan}/Testing/Temporary/LastTestsFailed.log
if ! ctest --preset release; then
  status=1
  failed+=("release tests: $(failedTests release)")
fi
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
  failed+=("ASan+UBSan build or tests: $(failedTests asan)")
fi

if ! { cmake --preset clang && cmake --build --preset clang -j "$(nproc)"; }; then
  status=1
  failed+=("clang build")
fi
# The layout of every C++ file (.clang-format); clang-format names each line
# that differs.
sources=()
while IFS= read -r -d '' file; do sources+=("$file"); done < <(
  find base cmd vk vulkan testkit tests bench scripts -type f \( -name '*.cpp' -o -name '*.h' \) \
    -print0 | sort -z
)
if ! command -v clang-format >/dev/null; then
  status=1
  failed+=("layout: no clang-format (scripts/setup.sh installs it)")
elif ! clang-format --dry-run --Werror "${sources[@]}"; then
  status=1
  failed+=("layout: clang-format -i the files named above")
fi

for step in "${failed[@]}"; do
  echo "test: failed: $step"
done
exit "$status"
