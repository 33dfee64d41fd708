#!/usr/bin/python3
"""Runs the player on an X server and measures what a hidden window costs:
its CPU time over a few seconds in each window state, as a share of one
core, and how long it takes to exit after SIGTERM in each state. Prints a
Markdown report. Runs on the X server of DISPLAY, which must have no window
manager: bench/hidden/run.sh builds the player and runs this under xvfb-run."""

import argparse
import os
import signal
import statistics
import subprocess
import sys
import time

TICKS = os.sysconf("SC_CLK_TCK")
TITLE = "Varn Player"
# Waiting for an exit longer than this counts as "not honoured".
EXIT_WAIT_S = 5.0


def tool(*args):
    """Runs an X tool; its status and output, never an exception."""
    r = subprocess.run(args, capture_output=True, text=True)
    return r.returncode, (r.stdout + r.stderr).strip()


def cpu_ticks(pid):
    """User plus system time of the whole process (all threads), in ticks."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


class Player:
    def __init__(self, args):
        self.args = args
        env = {"PATH": "/usr/bin:/bin", "HOME": os.environ.get("HOME", "/root")}
        # The X server's address and, under xvfb-run, its cookie.
        env.update((k, os.environ[k]) for k in ("DISPLAY", "XAUTHORITY") if k in os.environ)
        if args.library_path:
            env["LD_LIBRARY_PATH"] = args.library_path
        self.proc = subprocess.Popen([args.player], env=env, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True)
        self.window = self.find_window()

    def find_window(self):
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                sys.exit("hidden.py: the player ended (%s): %s"
                         % (self.proc.returncode, self.proc.stderr.read()[:2000]))
            status, out = tool("xdotool", "search", "--onlyvisible", "--pid",
                               str(self.proc.pid), "--name", TITLE)
            if status == 0 and out:
                return out.split()[0]
            time.sleep(0.05)
        self.proc.kill()
        sys.exit("hidden.py: no window of the player after 20 s")

    def cpu_share(self, seconds):
        """CPU time over SECONDS of wall time, as a share of one core."""
        t0, c0 = time.monotonic(), cpu_ticks(self.proc.pid)
        time.sleep(seconds)
        t1, c1 = time.monotonic(), cpu_ticks(self.proc.pid)
        return (c1 - c0) / TICKS / (t1 - t0)

    def terminate(self):
        """Seconds from SIGTERM to exit, or None when it did not exit in time;
        and the exit status."""
        start = time.monotonic()
        self.proc.send_signal(signal.SIGTERM)
        try:
            status = self.proc.wait(EXIT_WAIT_S)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            return None, "killed"
        finally:
            self.proc.stdout.close()
            self.proc.stderr.close()
        return time.monotonic() - start, status


# Each state: how to bring the window into it, and what X made of it.
def visible(window):
    return "mapped, 1280x720"


def unmapped(window):
    tool("xdotool", "windowunmap", "--sync", window)
    return "xdotool windowunmap"


def minimised(window):
    # With no window manager on the server, windowminimize's request to
    # iconify reaches nobody; the hidden flag is what a manager would set in
    # answer, and what SDL reads.
    tool("xdotool", "windowminimize", window)
    tool("xprop", "-id", window, "-f", "_NET_WM_STATE", "32a", "-set", "_NET_WM_STATE",
         "_NET_WM_STATE_HIDDEN")
    return "xdotool windowminimize, then _NET_WM_STATE_HIDDEN set"


def geometry(window):
    _, out = tool("xdotool", "getwindowgeometry", window)
    size = [l.split(":", 1)[1].strip() for l in out.splitlines() if "Geometry" in l]
    return size[0] if size else "?"


def zero_sized(window):
    # X has no windows of width 0: the request may be refused or ignored.
    tool("xdotool", "windowsize", window, "0", "720")
    time.sleep(0.2)
    size = geometry(window)
    if size.startswith("0x"):
        return "windowsize 0x720, X reports %s" % size
    tool("xdotool", "windowsize", window, "1", "1")
    time.sleep(0.2)
    return "width 0 left it at %s; windowsize 1x1, X reports %s" % (size, geometry(window))


def rebuilding(window):
    # The signal follows the resize at once, while the player rebuilds.
    tool("xdotool", "windowsize", window, "641", "479")
    return "windowsize 641x479, SIGTERM right after"


STATES = [("visible", visible), ("hidden (unmapped)", unmapped), ("minimised", minimised),
          ("zero-sized", zero_sized), ("during a rebuild", rebuilding)]
# The states whose CPU share is measured (a rebuild is over too soon).
CPU_STATES = 4


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--player", required=True)
    parser.add_argument("--library-path", default="")
    parser.add_argument("--seconds", type=float, default=3.0)
    parser.add_argument("--settle", type=float, default=1.0,
                        help="seconds between entering a state and measuring")
    parser.add_argument("--runs", type=int, default=3, help="players per state")
    args = parser.parse_args()
    if not os.environ.get("DISPLAY"):
        sys.exit("hidden.py: no DISPLAY; bench/hidden/run.sh runs it under xvfb-run")
    report(args, measure(args))


def measure(args):
    rows = []
    for i, (name, enter) in enumerate(STATES):
        shares, latencies, outcomes, how = [], [], [], ""
        for _ in range(args.runs):
            player = Player(args)
            time.sleep(args.settle)
            how = enter(player.window)
            if i < CPU_STATES:
                time.sleep(args.settle)
                shares.append(player.cpu_share(args.seconds))
            seconds, status = player.terminate()
            latencies.append(seconds)
            outcomes.append(str(status))
        rows.append((name, how, shares, latencies, outcomes))
        print("hidden.py: %s done" % name, file=sys.stderr)
    return rows


def report(args, rows):
    print("%d players per state; CPU time over %.0f s of wall time (all threads, from "
          "/proc/PID/stat), entered %.1f s after the window appeared and measured %.1f s later; "
          "SIGTERM to exit timed by the parent, given up after %.0f s."
          % (args.runs, args.seconds, args.settle, args.settle, EXIT_WAIT_S))
    print()
    print("| State | How | CPU, share of one core: median (min – max) | SIGTERM to exit, ms: "
          "median (max) | Exit status |")
    print("|---|---|---|---|---|")
    for name, how, shares, latencies, outcomes in rows:
        cpu = "–"
        if shares:
            cpu = "%.1f %% (%.1f – %.1f)" % tuple(100 * v for v in (
                statistics.median(shares), min(shares), max(shares)))
        done = [v for v in latencies if v is not None]
        if len(done) == len(latencies):
            exit_ms = "%.0f (%.0f)" % (1e3 * statistics.median(done), 1e3 * max(done))
        else:
            exit_ms = "**not within %.0f s in %d of %d**" % (
                EXIT_WAIT_S, len(latencies) - len(done), len(latencies))
        print("| %s | %s | %s | %s | %s |" % (name, how, cpu, exit_ms, ", ".join(sorted(set(outcomes)))))


if __name__ == "__main__":
    main()
