#!/usr/bin/python3
"""Reads the runs that bench/baseline/run.sh left in RESULTS and prints the
player against the baseline: medians, minima and maxima of each program, the
median of the per-pair ratios against the targets, the allocation counts and
the binding cost, and the instructions a frame counted under callgrind. With --doc it also rewrites the numbers section of that
Markdown file (between the two marker lines) and with --plot it draws the
frame-time distribution and the per-pair ratios into a PNG."""

import argparse
import collections
import os
import re
import statistics
import sys

BEGIN = "<!-- numbers: written by bench/baseline/run.sh -->"
END = "<!-- end of numbers -->"

# Target of each per-pair figure: (test, text).
TARGETS = {
    "fps": (lambda v: v >= 0.98, ">= 0.98"),
    "cpu": (lambda v: v <= 1.02, "<= 1.02"),
    "startup": (lambda v: v <= 1.10, "<= 1.10"),
    "binding": (lambda v: v <= 0.02, "<= 2 %"),
    "memory": (lambda v: v <= 2.0, "<= +2 MiB"),
}


def read_pairs(path):
    """key=value lines; a shim report's time stamps come after 'stamps'."""
    values, stamps = {}, []
    with open(path) as f:
        lines = f.read().split("\n")
    for i, line in enumerate(lines):
        if line == "stamps":
            stamps = [int(x) for x in lines[i + 1 :] if x]
            break
        if "=" in line:
            key, value = line.split("=", 1)
            values[key] = value
    return values, stamps


class Run:
    def __init__(self, results, name):
        self.name = name
        self.launch, _ = read_pairs(os.path.join(results, name + ".launch"))
        self.shim, self.stamps = read_pairs(os.path.join(results, name + ".shim"))

    def num(self, key):
        source = self.shim if key in self.shim else self.launch
        return int(source[key])

    def counts(self, key):
        return [int(x) for x in self.shim[key].split()]

    @property
    def frames(self):
        return self.num("presents")

    def fps(self):
        t = self.stamps
        return (len(t) - 1) / ((t[-1] - t[0]) / 1e9)

    def cpu_ms(self):
        """Process CPU time (all threads) per frame, first to last presentation."""
        return (self.num("cpu_last_ns") - self.num("cpu_first_ns")) / (self.frames - 1) / 1e6

    def thread_us(self):
        """CPU time per frame of the presenting thread, the one that runs the
        program's own code; the driver's and SDL's work on it included."""
        return (self.num("thread_last_ns") - self.num("thread_first_ns")) / (self.frames - 1) / 1e3

    def startup_ms(self):
        return (self.stamps[0] - self.num("exec_ns")) / 1e6

    def peak_mib(self):
        return self.num("maxrss_kb") / 1024

    def rss_mib(self):
        return self.num("rss_exact_kb") / 1024

    def lookups(self):
        kinds = ("global", "instance", "device")
        calls = sum(self.num("lookup_%s_calls" % k) for k in kinds)
        ns = sum(self.num("lookup_%s_ns" % k) for k in kinds)
        return calls, ns / 1e6

    def run_fps(self):
        return self.frames / (self.num("wall_ns") / 1e9)

    def run_cpu_ms(self):
        return (self.num("user_ns") + self.num("sys_ns")) / self.frames / 1e6

    def intervals_ms(self):
        t = self.stamps
        return [(b - a) / 1e6 for a, b in zip(t, t[1:])]


def spread(values):
    return statistics.median(values), min(values), max(values)


def fmt(values, digits):
    m, lo, hi = spread(values)
    return "%.*f (%.*f – %.*f)" % (digits, m, digits, lo, digits, hi)


def pair_runs(results, names, prefix, first, second):
    """The runs PREFIX<n>FIRST and PREFIX<n>SECOND, in the order of n."""
    tags = sorted(n[: -len(first)] for n in names if n.startswith(prefix) and n.endswith(first))
    return [(Run(results, t + first), Run(results, t + second)) for t in tags]


def load(results):
    names = sorted(n[: -len(".launch")] for n in os.listdir(results) if n.endswith(".launch"))
    pairs = pair_runs(results, names, "pair-", "-player", "-baseline")
    control = pair_runs(results, names, "control-", "-a", "-b")
    allocs = {}
    for n in names:
        m = re.fullmatch(r"alloc-(\d+)-(player|baseline)", n)
        if m:
            allocs[(int(m.group(1)), m.group(2))] = Run(results, n)
    context, _ = read_pairs(os.path.join(results, "context"))
    companions = {}
    for target in ("bench-binding", "bench-frame"):
        path = os.path.join(results, target + ".txt")
        if os.path.exists(path):
            with open(path) as f:
                companions[target] = f.read().rstrip()
    return pairs, control, allocs, context, companions, load_instructions(results)


def self_cost_by_object(path):
    """Instructions executed inside each object (its self cost), summed over
    every function and thread, from a callgrind output file."""
    names, cost = {}, collections.Counter()
    positions, current, skip = 1, None, False
    with open(path) as f:
        for line in f:
            if line.startswith("positions:"):
                positions = len(line.split()) - 1
            elif line.startswith(("ob=", "cob=")):
                # Names are given once as "(id) name", then as "(id)" alone.
                ref = line.split("=", 1)[1].strip()
                if ref.startswith("("):
                    key, _, name = ref[1:].partition(")")
                    if name.strip():
                        names[key] = name.strip()
                    ref = names[key]
                if line.startswith("ob="):
                    current = ref
            elif line.startswith("calls="):
                # The next cost line is the call's inclusive cost, charged to
                # the callee's own lines already.
                skip = True
            elif line[:1].isdigit() or line[:1] in "+-*":
                if skip:
                    skip = False
                    continue
                fields = line.split()
                if len(fields) > positions:
                    cost[current] += int(fields[positions])
    return cost


def load_instructions(results):
    """{program: (frames, {object: count})} for the two callgrind runs of each
    program, or None when there were none."""
    runs = {}
    for n in sorted(os.listdir(results)):
        m = re.fullmatch(r"instr-(\d+)-(player|baseline)\.callgrind", n)
        if m:
            runs.setdefault(m.group(2), []).append(
                (int(m.group(1)), self_cost_by_object(os.path.join(results, n))))
    if sorted(runs) != ["baseline", "player"] or any(len(v) != 2 for v in runs.values()):
        return None
    return {k: sorted(v, key=lambda r: r[0]) for k, v in runs.items()}


# The programs' own executables, by file name.
OWN = {"player": "varn-player", "baseline": "bench-baseline"}


def object_label(path):
    if path.endswith("/shim/libvulkan.so.1"):
        return "libvulkan.so.1 (the benchmark's forwarding shim)"
    return os.path.basename(path) if path else "(no object)"


def instruction_section(w, runs):
    """Per frame: (count at the longer run - count at the shorter) / the
    frames between them, for the whole process, each program's own
    executable and every object that runs at least one instruction a frame."""
    (lo, _), (hi, _) = runs["player"]
    per_frame, startup = {}, {}
    for kind in ("player", "baseline"):
        (_, short), (_, long) = runs[kind]
        objects = {}
        for path in set(short) | set(long):
            label = OWN[kind] if os.path.basename(path) == OWN[kind] else object_label(path)
            objects[label] = objects.get(label, 0) + (long[path] - short[path]) / (hi - lo)
        objects["whole"] = (sum(long.values()) - sum(short.values())) / (hi - lo)
        objects["own"] = objects.pop(OWN[kind], 0)
        per_frame[kind] = objects
        startup[kind] = sum(short.values()) - lo * objects["whole"]
    w("Instructions a frame under callgrind (every thread, the driver's included): the count of a "
      "%d-frame run less that of a %d-frame run, divided by %d, so start-up and teardown cancel "
      "out; one run of each." % (hi, lo, hi - lo))
    w("")
    w("| Instructions a frame | Player | Baseline | Player / baseline |")
    w("|---|---|---|---|")
    p, b = per_frame["player"], per_frame["baseline"]

    def row(label, x, y):
        ratio = "%.4f" % (x / y) if y >= 1 else "–"
        w("| %s | %s | %s | %s |" % (label, "{:,.0f}".format(x), "{:,.0f}".format(y), ratio))

    row("Whole process", p["whole"], b["whole"])
    row("Own code (inside the program's executable)", p["own"], b["own"])
    others = sorted((k for k in set(p) | set(b) if k not in ("whole", "own")),
                    key=lambda k: -max(p.get(k, 0), b.get(k, 0)))
    for k in others:
        x, y = p.get(k, 0), b.get(k, 0)
        if max(abs(x), abs(y)) >= 1:
            row("in %s" % k, x, y)
    w("| Start-up and teardown (the %d-frame run less %d frames) | %s | %s | %.4f |"
      % (lo, lo, "{:,.0f}".format(startup["player"]), "{:,.0f}".format(startup["baseline"]),
         startup["player"] / startup["baseline"]))
    w("")



def binding_steps_us(text):
    """The median of the three binding steps that bench-binding printed."""
    m = text and re.search(r"A binding steps\s+median\s+([\d.]+) us", text)
    return float(m.group(1)) if m else None


# Each compared figure: (key, label, short label, per-run value, digits, how
# a pair compares).
FIGURES = [
    ("fps", "Frames per second (first to last presentation)", "frames/s", Run.fps, 1, "ratio"),
    ("cpu", "CPU time per frame, ms (all threads)", "CPU/frame", Run.cpu_ms, 3, "ratio"),
    ("thread", "CPU time per frame of the presenting thread, µs", "presenting thread's CPU/frame",
     Run.thread_us, 1, "ratio"),
    ("startup", "Start-up, ms (exec to first presentation)", "start-up", Run.startup_ms, 1,
     "ratio"),
    ("memory", "Peak resident memory, MiB (kernel's maxrss)", "peak memory", Run.peak_mib, 1,
     "difference"),
]


def per_pair(pairs, get, how):
    if how == "ratio":
        return [get(a) / get(b) for a, b in pairs]
    return [get(a) - get(b) for a, b in pairs]


def build_report(pairs, control, allocs, context, companions, instructions):
    players = [p for p, _ in pairs]
    bases = [b for _, b in pairs]
    ratio = {key: per_pair(pairs, get, how) for key, _, _, get, _, how in FIGURES}
    ratio["binding"] = [p.lookups()[1] / p.startup_ms() for p in players]
    verdict = {k: TARGETS[k][0](statistics.median(ratio[k])) for k in TARGETS}

    out = []
    w = out.append
    w("Last run: %s, %s cores, kernel %s, %s, %s, %s present mode."
      % (context.get("date"), context.get("cores"), context.get("kernel"), context.get("gpu"),
         context.get("driver"), modes(players + bases)))
    w("%d pairs (player, baseline, player, baseline ...) of %s frames each, after one "
      "discarded warm-up pair; every figure is the median with (minimum – maximum) over the "
      "pairs." % (len(pairs), context.get("frames")))
    w("")
    w("| Figure | Player | Baseline | Per pair, player against baseline | Target | Met |")
    w("|---|---|---|---|---|---|")
    for key, label, _, get, digits, how in FIGURES:
        unit = " MiB" if how == "difference" else ""
        target, met = ("–", "–")
        if key in TARGETS:
            target, met = TARGETS[key][1], "yes" if verdict[key] else "**no**"
        w("| %s | %s | %s | %s%s | %s | %s |" % (
            label, fmt([get(r) for r in players], digits), fmt([get(r) for r in bases], digits),
            fmt(ratio[key], 2 if how == "difference" else 3), unit, target, met))
    calls = sorted({r.lookups()[0] for r in players})
    w("| Binding: time in the %s lookups; per pair, share of the player's start-up "
      "| %s ms | %s ms | %s %% | %s | %s |"
      % ("/".join(map(str, calls)), fmt([r.lookups()[1] for r in players], 3),
         fmt([r.lookups()[1] for r in bases], 3), fmt([100 * v for v in ratio["binding"]], 2),
         TARGETS["binding"][1], "yes" if verdict["binding"] else "**no**"))
    w("")
    if control:
        noise = [
            "%s %s%s" % (short, fmt(per_pair(control, get, how), 3 if how == "ratio" else 2),
                         " MiB" if how == "difference" else "")
            for _, _, short, get, _, how in FIGURES
        ]
        w("Noise floor, same run: %d pairs of the player against itself (first run against "
          "second), per pair: %s." % (len(control), "; ".join(noise)))
        w("")
    w("For reference, over the whole process (start-up and teardown included): frames per "
      "second of wall time %s (player) and %s (baseline); CPU time per frame %s ms and %s ms; "
      "resident memory at the last frame counted page by page %s MiB and %s MiB."
      % (fmt([r.run_fps() for r in players], 1), fmt([r.run_fps() for r in bases], 1),
         fmt([r.run_cpu_ms() for r in players], 3), fmt([r.run_cpu_ms() for r in bases], 3),
         fmt([r.rss_mib() for r in players], 1), fmt([r.rss_mib() for r in bases], 1)))
    base_calls = sorted({r.lookups()[0] for r in bases})
    w("The baseline makes %s lookups." % "/".join(str(c) for c in base_calls))
    steps = binding_steps_us(companions.get("bench-binding"))
    if steps is not None:
        share = steps / 1e3 / statistics.median([r.startup_ms() for r in players])
        w("bench-binding (warm, repeated in one process) puts the three binding steps at %.1f µs, "
          "%.2f %% of the median start-up." % (steps, 100 * share))
    w("")

    if instructions:
        instruction_section(w, instructions)
    verdict["alloc"] = alloc_section(w, allocs)
    for target, text in companions.items():
        w("")
        w("%s, same run:" % target)
        w("")
        w("```")
        w(text)
        w("```")
    return "\n".join(out) + "\n", ratio, verdict


def modes(runs):
    names = {0: "IMMEDIATE", 1: "MAILBOX", 2: "FIFO", 3: "FIFO_RELAXED"}
    seen = sorted({int(r.shim.get("present_mode", -1)) for r in runs})
    return "/".join(names.get(m, str(m)) for m in seen)


def alloc_section(w, allocs):
    """Allocation counts at two frame counts; true when the player's own code
    allocates nothing per frame and its process grows as the baseline's does."""
    counts = sorted({n for n, _ in allocs})
    if len(counts) < 2 or any((n, k) not in allocs for n in counts for k in ("player", "baseline")):
        w("Allocation counts: missing (no counting runs).")
        return False
    lo, hi = counts[0], counts[-1]
    w("Heap allocations with the counter preloaded (all / the program's own code / other: driver, "
      "SDL, X libraries, loader), at the first presentation and at exit:")
    w("")
    w("| Run | At first presentation | At exit | Per frame, warm-up to last frame |")
    w("|---|---|---|---|")
    for n in counts:
        for kind in ("player", "baseline"):
            r = allocs[(n, kind)]
            first, warm, last, end = (
                r.counts("alloc_" + k) for k in ("first", "warm", "last", "exit"))
            window = r.frames - r.num("warmup")
            per = " / ".join("%.2f" % ((a - b) / window) for a, b in zip(last, warm))
            w("| %s, %d frames | %s | %s | %s |" % (kind, n, " / ".join(map(str, first)),
                                                  " / ".join(map(str, end)), per))
    w("")
    growth = {}
    for kind in ("player", "baseline"):
        a, b = allocs[(lo, kind)].counts("alloc_exit"), allocs[(hi, kind)].counts("alloc_exit")
        growth[kind] = [(y - x) / (hi - lo) for x, y in zip(a, b)]
    own = growth["player"][1]
    same = abs(growth["player"][0] - growth["baseline"][0]) < 0.01
    w("From %d to %d frames the player's count grows by %.3f per frame (its own code: %.3f), the "
      "baseline's by %.3f: %s. The player's own code makes %s allocation per frame; the "
      "10,000-frame count of the wrapper's per-frame calls against no-op entries is bench/frame's."
      % (lo, hi, growth["player"][0], own, growth["baseline"][0],
         "the same, all of it the driver's and the window system's" if same else "**not the same**",
         "no" if own == 0 else "**%.3f**" % own))
    return own == 0 and same


def write_doc(path, section):
    with open(path) as f:
        text = f.read()
    if BEGIN not in text or END not in text:
        sys.exit("report.py: %s has no numbers section (%r ... %r)" % (path, BEGIN, END))
    head, rest = text.split(BEGIN, 1)
    _, tail = rest.split(END, 1)
    with open(path, "w") as f:
        f.write(head + BEGIN + "\n" + section + END + tail)


def plot(path, pairs, control, ratio):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    import numpy as np

    player = np.concatenate([p.intervals_ms() for p, _ in pairs])
    base = np.concatenate([b.intervals_ms() for _, b in pairs])
    top = float(np.percentile(np.concatenate([player, base]), 99.5))
    bins = np.linspace(0, top, 80)
    fig, (left, right) = plt.subplots(1, 2, figsize=(13, 4.8), gridspec_kw={"width_ratios": [3, 2]})
    for data, label, colour in ((base, "baseline", "tab:gray"), (player, "player", "tab:blue")):
        left.hist(data, bins=bins, histtype="step", linewidth=1.6, density=True, color=colour,
                  label="%s (median %.2f ms)" % (label, float(np.median(data))))
    left.set_xlabel("time between presentations, ms (%d pairs pooled, 99.5 %% shown)" % len(pairs))
    left.set_ylabel("density")
    left.set_title("Frame times, player against direct-call baseline")
    left.legend()

    figures = [("fps", "frames/s", 0.98), ("cpu", "CPU/frame", 1.02), ("startup", "start-up", 1.10)]
    getters = {key: (get, how) for key, _, _, get, _, how in FIGURES}
    for x, (key, label, target) in enumerate(figures):
        values = ratio[key]
        jitter = np.linspace(-0.12, 0.12, len(values))
        right.scatter(x + jitter, values, s=18, color="tab:blue", alpha=0.7,
                      label="player / baseline" if x == 0 else None)
        right.hlines(statistics.median(values), x - 0.25, x + 0.25, color="black", linewidth=2)
        right.hlines(target, x - 0.35, x + 0.35, color="tab:red", linestyle="--", linewidth=1.2)
        if control:
            noise = per_pair(control, *getters[key])
            right.scatter(x + 0.3 + jitter / 3, noise, s=10, color="tab:gray", alpha=0.6,
                          label="player / player (noise floor)" if x == 0 else None)
            right.hlines(statistics.median(noise), x + 0.2, x + 0.4, color="tab:gray", linewidth=2)
    right.axhline(1.0, color="tab:gray", linewidth=0.8)
    right.set_xticks(range(len(figures)), [f[1] for f in figures])
    right.set_ylabel("player / baseline, per pair")
    right.set_title("Per-pair ratios (bars: medians, red: target)")
    if control:
        right.legend(fontsize="small")
    fig.tight_layout()
    fig.savefig(path, dpi=110)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("results")
    parser.add_argument("--doc")
    parser.add_argument("--plot")
    args = parser.parse_args()
    pairs, control, allocs, context, companions, instructions = load(args.results)
    if not pairs and instructions:
        # Only the counting under callgrind was run.
        out = ["Instruction counts: %s, kernel %s, %s, %s, %s." % (
            context.get("date"), context.get("kernel"), context.get("gpu"),
            context.get("driver"), context.get("valgrind")), ""]
        instruction_section(out.append, instructions)
        print("\n".join(out))
        return
    if not pairs:
        sys.exit("report.py: no pairs in %s" % args.results)
    section, ratio, verdict = build_report(pairs, control, allocs, context, companions,
                                           instructions)
    print(section)
    met = ("%s %s" % (k, "yes" if v else "NO") for k, v in verdict.items())
    print("targets met: " + ", ".join(met))
    if args.plot:
        plot(args.plot, pairs, control, ratio)
    if args.doc:
        write_doc(args.doc, section)


if __name__ == "__main__":
    main()
