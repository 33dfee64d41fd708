#!/usr/bin/env bash
# Start-up and teardown instructions of several builds of the player, side by
# side: each runs under callgrind (every thread counted) for 100 and for 300
# frames, ended by the forwarding shim's SIGTERM; the 100-frame count less 100
# times one frame ((300-frame count - 100-frame count) / 200) is start-up and
# teardown. The builds alternate, run after run, after one uncounted run of
# each under valgrind (a driver's shader cache differs under valgrind).
# Prints one line per build and run, then the medians.
#
# Usage: bench/baseline/startup_instructions.sh [-r RUNS] SHIM_DIR PLAYER...
#   SHIM_DIR  the folder of the shim's libvulkan.so.1 (BUILD/bench/baseline/shim)
#   PLAYER    varn-player binaries; the first is the one the others are read against
set -euo pipefail
runs=3
[[ ${1:-} == -r ]] && runs=$2 && shift 2
shim_dir=$1
shift
players=("$@")
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
sdl_dir=
[[ -e $root/.deps/sdl3/lib/libSDL3.so.0 ]] && sdl_dir=$root/.deps/sdl3/lib
real_vulkan=$(/sbin/ldconfig -p | awk '$1 == "libvulkan.so.1" && /x86-64/ && !found { print $NF; found = 1 }')
out=$(mktemp -d)
echo "$(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"

counted() { # PLAYER FRAMES FILE [TOOL...]
  local player=$1 frames=$2 file=$3
  env -i PATH=/usr/bin:/bin HOME="$HOME" DISPLAY="$DISPLAY" XAUTHORITY="${XAUTHORITY:-}" \
    LD_LIBRARY_PATH="$shim_dir${sdl_dir:+:$sdl_dir}" VARN_BENCH_REAL_VULKAN="$real_vulkan" \
    VARN_BENCH_FRAMES="$frames" VARN_BENCH_OUT="$out/shim" \
    valgrind --tool=callgrind --callgrind-out-file="$file" "$player" >/dev/null 2>"$out/err" ||
    { echo "$player failed: $(head -c 500 "$out/err")" >&2; exit 1; }
  awk '/^(summary|totals):/ { print $2; exit }' "$file"
}

for player in "${players[@]}"; do
  env -i PATH=/usr/bin:/bin HOME="$HOME" DISPLAY="$DISPLAY" XAUTHORITY="${XAUTHORITY:-}" \
    LD_LIBRARY_PATH="$shim_dir${sdl_dir:+:$sdl_dir}" VARN_BENCH_REAL_VULKAN="$real_vulkan" \
    VARN_BENCH_FRAMES=10 VARN_BENCH_OUT="$out/shim" valgrind --tool=none "$player" >/dev/null 2>&1
done
declare -A results
for ((run = 1; run <= runs; run++)); do
  for i in "${!players[@]}"; do
    short=$(counted "${players[$i]}" 100 "$out/c100")
    long=$(counted "${players[$i]}" 300 "$out/c300")
    startup=$(((short * 300 - long * 100) / 200))
    results[$i]+="$startup "
    echo "run $run, ${players[$i]}: 100 frames $short, 300 frames $long, start-up and teardown $startup"
  done
done
/usr/bin/python3 - "${players[@]}" <<PY
import statistics, sys
players = sys.argv[1:]
values = {$(for i in "${!players[@]}"; do printf '%d: [%s], ' "$i" "$(echo ${results[$i]} | tr ' ' ',')"; done)}
first = statistics.median(values[0])
for i, p in enumerate(players):
    m = statistics.median(values[i])
    ratios = [a / b for a, b in zip(values[i], values[0])]
    print("%s: median %.1f M; per run against the first: %.4f (%.4f - %.4f)"
          % (p, m / 1e6, statistics.median(ratios), min(ratios), max(ratios)))
PY
echo "load $(cut -d' ' -f1-3 /proc/loadavg) at the end"
rm -rf "$out"
