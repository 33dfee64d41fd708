#!/usr/bin/env bash
# Runs the player and the direct-call baseline side by side under one Xvfb on
# the real driver, then prints the comparison, writes the numbers section of
# docs/performance.md and the plot docs/frame-times.png.
#
#   1. timed runs: a discarded warm-up pair, then PAIRS pairs alternating
#      player, baseline, player, baseline ..., each ended after FRAMES
#      presentations by the forwarding libvulkan.so.1 (a SIGTERM, which SDL
#      turns into a quit event);
#   2. counting runs: each program with the allocation counter preloaded, at
#      two frame counts, to show what grows with the number of frames;
#   3. bench-binding and bench-frame, when their targets exist: the binding
#      steps timed in one process, and the wrapper's frame against no-op
#      entries; their output goes into the report as it is;
#   4. instruction counts: each program under callgrind at 100 and at 300
#      frames; the difference over 200 is one frame's instructions, for the
#      whole process and inside each program's own executable. Unlike the
#      times, these do not move with the load on the machine.
#
# Usage: bench/baseline/run.sh [-b BUILD_DIR] [-p PAIRS] [-n FRAMES] [--control] [--no-docs]
#          [--baseline-first] [--no-instructions | --instructions-only]
#   -b  build directory, configured and built here as Release
#       (default: build/bench-release)
#   -p  pairs of timed runs (default 15; at least 9)
#   -n  presentations per timed run (default 1500)
#   --control  also run PAIRS pairs of the player against itself, which shows
#              how far the machine alone moves a per-pair ratio
#   --no-docs  print the report only; leave docs/ as it is
#   --baseline-first  run each pair as baseline, player: shows whether the
#              place in a pair moves the ratio
#   --no-instructions  leave out step 4 (about 2 minutes)
#   --instructions-only  run step 4 alone and print its table; docs/ stay
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
here=$root/bench/baseline
build=$root/build/bench-release
pairs=15
frames=1500
docs=1
control=0
baseline_first=0
alloc_frames=(500 5000)
instructions=1
instructions_only=0
instr_frames=(100 300)
python=/usr/bin/python3

usage() {
  sed -n '20,32p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2
  exit 2
}
while (($#)); do
  case $1 in
    -b) build=$(realpath -m "$2") && shift 2 ;;
    -p) pairs=$2 && shift 2 ;;
    -n) frames=$2 && shift 2 ;;
    --control) control=1 && shift ;;
    --no-docs) docs=0 && shift ;;
    --baseline-first) baseline_first=1 && shift ;;
    --no-instructions) instructions=0 && shift ;;
    --instructions-only) instructions_only=1 docs=0 && shift ;;
    *) usage ;;
  esac
done
[[ $pairs =~ ^[0-9]+$ && $frames =~ ^[0-9]+$ ]] || usage
((pairs >= 9)) || { echo "run.sh: at least 9 pairs" >&2; exit 2; }
((frames >= 200)) || { echo "run.sh: at least 200 frames" >&2; exit 2; }

say() { printf 'run.sh: %s\n' "$*" >&2; }
die() {
  say "$*"
  exit 1
}

# --- what the runs need -------------------------------------------------------

if ((!instructions_only)) && ! "$python" -c 'import matplotlib, numpy' 2>/dev/null; then
  if ((EUID == 0)); then
    say "installing python3-matplotlib for the plot"
    DEBIAN_FRONTEND=noninteractive \
      apt-get install -y --no-install-recommends python3-matplotlib >&2 ||
      die "apt-get install python3-matplotlib failed (run 'apt-get update' first?)"
  else
    die "the plot needs Debian's python3-matplotlib: sudo apt-get install python3-matplotlib"
  fi
fi
command -v Xvfb >/dev/null || die "Xvfb is missing: apt-get install xvfb"
((instructions || instructions_only)) && ! command -v valgrind >/dev/null &&
  die "valgrind is missing: apt-get install valgrind (or --no-instructions)"

say "building in $build (Release)"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
targets=(varn-player bench-baseline bench-launch bench-vulkan-shim bench-alloc-count)
# The two companion benchmarks, when their targets exist.
known=$(cmake --build "$build" --target help)
companions=()
for target in bench-binding bench-frame; do
  grep -qx "\.\.\. $target" <<<"$known" && companions+=("$target")
done
targets+=("${companions[@]}")
cmake --build "$build" -j"$(nproc)" --target "${targets[@]}" >/dev/null

player=$build/varn-player
baseline=$build/bench/baseline/bench-baseline
launch=$build/bench/baseline/bench-launch
shim_dir=$build/bench/baseline/shim
counter=$build/bench/baseline/libbench-alloc-count.so

# The system's loader, which the shim opens by path.
real_vulkan=$(/sbin/ldconfig -p | awk '$1 == "libvulkan.so.1" && /x86-64/ && !found { print $NF; found = 1 }')
[[ -n $real_vulkan ]] || real_vulkan=/usr/lib/x86_64-linux-gnu/libvulkan.so.1
[[ -e $real_vulkan ]] || die "no system libvulkan.so.1 (apt-get install libvulkan1)"

# SDL3 from the set-up step's .deps when the system has none.
sdl_dir=
[[ -e $root/.deps/sdl3/lib/libSDL3.so.0 ]] && sdl_dir=$root/.deps/sdl3/lib
library_path=$shim_dir${sdl_dir:+:$sdl_dir}

results=$build/bench/baseline/results
rm -rf "$results"
mkdir -p "$results"

# --- one X server for every run -------------------------------------------------

xvfb_pid=
cleanup() {
  [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  return 0
}
trap cleanup EXIT
# Xvfb picks a free display and writes its number to the file on fd 3.
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$results/display" 2>"$results/xvfb.log" &
xvfb_pid=$!
display=
for _ in $(seq 100); do
  display=$(head -n1 "$results/display")
  [[ -n $display ]] && break
  kill -0 "$xvfb_pid" 2>/dev/null || die "Xvfb ended: $(cat "$results/xvfb.log")"
  sleep 0.1
done
[[ -n $display ]] || die "Xvfb gave no display"
say "Xvfb on :$display"

# launched NAME FRAMES [VAR=VALUE...] -- COMMAND...: one run of COMMAND with a
# clean environment, ended by the shim after FRAMES presentations.
launched() {
  local name=$1 count=$2 vars=() status=0
  shift 2
  while [[ $1 != -- ]]; do vars+=("$1") && shift; done
  shift
  env -i PATH=/usr/bin:/bin HOME="$HOME" DISPLAY=":$display" LD_LIBRARY_PATH="$library_path" \
    VARN_BENCH_REAL_VULKAN="$real_vulkan" VARN_BENCH_FRAMES="$count" \
    VARN_BENCH_OUT="$results/$name.shim" "${vars[@]}" "$@" \
    >"$results/$name.stdout" 2>"$results/$name.stderr" || status=$?
  ((status == 0)) || die "$name ended with status $status: $(head -c 2000 "$results/$name.stderr")"
  grep -qx "presents=$count" "$results/$name.shim" || die "$name did not present $count frames"
}

# run NAME PROGRAM FRAMES [VAR=VALUE...]: one run through the launcher.
run() {
  local name=$1 program=$2 count=$3
  shift 3
  launched "$name" "$count" "$@" -- "$launch" "$results/$name.launch" "$program"
}

if ((!instructions_only)); then
  say "timed runs: warm-up, then $pairs pairs of $frames frames"
  run warmup-player "$player" "$frames"
  run warmup-baseline "$baseline" "$frames"
  for ((i = 1; i <= pairs; i++)); do
    tag=$(printf 'pair-%02d' "$i")
    if ((baseline_first)); then
      run "$tag-baseline" "$baseline" "$frames"
      run "$tag-player" "$player" "$frames"
    else
      run "$tag-player" "$player" "$frames"
      run "$tag-baseline" "$baseline" "$frames"
    fi
    say "  pair $i of $pairs done"
  done

  if ((control)); then
    say "control runs: $pairs pairs of the player against itself"
    for ((i = 1; i <= pairs; i++)); do
      tag=$(printf 'control-%02d' "$i")
      run "$tag-a" "$player" "$frames"
      run "$tag-b" "$player" "$frames"
    done
  fi

  say "counting runs: ${alloc_frames[*]} frames"
  for count in "${alloc_frames[@]}"; do
    run "alloc-$count-player" "$player" "$count" LD_PRELOAD="$counter"
    run "alloc-$count-baseline" "$baseline" "$count" LD_PRELOAD="$counter"
  done

  # Both run on the system's loader, without the shim.
  companion_env=(PATH=/usr/bin:/bin HOME="$HOME" DISPLAY=":$display")
  [[ -n $sdl_dir ]] && companion_env+=(LD_LIBRARY_PATH="$sdl_dir")
  for target in "${companions[@]}"; do
    say "$target"
    env -i "${companion_env[@]}" "$build/bench/${target#bench-}/$target" \
      >"$results/$target.txt" 2>&1 ||
      say "$target failed; see $results/$target.txt"
  done
fi

if ((instructions || instructions_only)); then
  say "instruction counts under callgrind: ${instr_frames[*]} frames"
  # A driver with a shader cache compiles in its first run only, and under
  # valgrind, which shows the driver another processor, the cache is another
  # one: a first uncounted run of each under valgrind makes every counted run
  # start alike.
  launched instr-warmup-player 10 -- valgrind --tool=none "$player"
  launched instr-warmup-baseline 10 -- valgrind --tool=none "$baseline"
  for count in "${instr_frames[@]}"; do
    for kind in player baseline; do
      program=$player
      [[ $kind == baseline ]] && program=$baseline
      launched "instr-$count-$kind" "$count" -- \
        valgrind --tool=callgrind --callgrind-out-file="$results/instr-$count-$kind.callgrind" \
        "$program"
    done
  done
fi

{
  echo "date=$(date -u '+%Y-%m-%d %H:%M UTC')"
  echo "cores=$(nproc)"
  echo "kernel=$(uname -r)"
  first=$results/pair-01-player.stdout
  [[ -e $first ]] || first=$results/instr-${instr_frames[0]}-player.stdout
  echo "gpu=$(head -n1 "$first")"
  echo "driver=Mesa $(dpkg-query -W -f '${Version}' mesa-vulkan-drivers 2>/dev/null || echo unknown)"
  echo "valgrind=$(valgrind --version 2>/dev/null || echo 'no valgrind')"
  echo "frames=$frames"
  echo "pairs=$pairs"
  echo "alloc_frames=${alloc_frames[*]}"
  echo "commit=$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)"
} >"$results/context"

report=("$here/report.py" "$results")
((docs)) && report+=(--doc "$root/docs/performance.md" --plot "$root/docs/frame-times.png")
"$python" "${report[@]}"
