#!/usr/bin/python3
"""What a hidden player costs and how a quit reaches it, side by side with
another build of the player (--before) and two controls: a bare loop that
sleeps 5 ms, and a process blocked in poll for good. Prints Markdown.

  idle      CPU (share of one core) and wake-ups a second while the window is
            unmapped and minimised, every thread's run time and count of
            runs from /proc/PID/task/*/schedstat; pairs alternate after,
            before, sleep loop, poll, and each target is read as the median
            of the per-pair ratios.
  sigterm   SIGTERM at moments drawn at random within the hidden player's
            wait (0-500 ms after it settled), the time until it is reaped.
  frozen    the X server, and a headless weston, stopped (SIGSTOP) at a
            random moment of start-up or of the frame loop, SIGTERM 1 s
            later: how the player ended and how long after SIGTERM; also
            with standard error a full pipe that nobody reads.
  shown     the window mapped again after a pause: the time until the next
            frame is presented (the hooks' VARN_PRESENT_COUNT).

Each section runs its own display servers (Xvfb, no window manager; minimised
is the hidden state a manager would set, as bench/hidden/hidden.py does)."""

import argparse
import mmap
import os
import random
import signal
import statistics
import struct
import subprocess
import sys
import tempfile
import time

TITLE = "Varn Player"
RUNTIME = tempfile.mkdtemp(prefix="wakeups-runtime-")


def tool(env, *args):
    r = subprocess.run(args, capture_output=True, text=True, env=env)
    return r.returncode, (r.stdout + r.stderr).strip()


def end_player(proc):
    """SIGTERM, and SIGKILL if it has not ended 10 s later."""
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def end_server(proc):
    """Resumed, if it was stopped, and killed."""
    try:
        proc.send_signal(signal.SIGCONT)
        proc.kill()
    except ProcessLookupError:
        pass
    proc.wait()


class XServer:
    def __init__(self):
        r, w = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(w), "-screen", "0", "1920x1080x24", "-nolisten", "tcp"],
            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(r, 16)
            if not chunk:
                break
            number += chunk
        os.close(r)
        self.display = ":" + number.decode().strip()
        self.env = {"DISPLAY": self.display}
        self.name = "X server"

    def stop(self):
        end_server(self.proc)


class Weston:
    """A headless weston with its software renderer, in a runtime folder of its own."""

    def __init__(self):
        self.runtime = tempfile.mkdtemp(prefix="wakeups-weston-")
        socket = "wakeups-%d" % os.getpid()
        env = dict(os.environ, XDG_RUNTIME_DIR=self.runtime)
        self.proc = subprocess.Popen(
            ["weston", "--backend=headless-backend.so", "--use-pixman", "--width=1920",
             "--height=1080", "--socket=" + socket, "--idle-time=0"],
            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        path = os.path.join(self.runtime, socket)
        deadline = time.monotonic() + 20
        while not os.path.exists(path) and time.monotonic() < deadline:
            time.sleep(0.02)
        self.env = {"WAYLAND_DISPLAY": socket, "SDL_VIDEO_DRIVER": "wayland",
                    "XDG_RUNTIME_DIR": self.runtime}
        self.name = "weston"

    def stop(self):
        end_server(self.proc)


def schedstat(pid):
    """(ns on a CPU, times run) summed over every thread."""
    ns = runs = 0
    try:
        tasks = os.listdir("/proc/%d/task" % pid)
    except FileNotFoundError:
        return 0, 0
    for task in tasks:
        try:
            with open("/proc/%d/task/%s/schedstat" % (pid, task)) as f:
                a, _, c = f.read().split()
            ns += int(a)
            runs += int(c)
        except (FileNotFoundError, ProcessLookupError, ValueError):
            pass
    return ns, runs


def usage(pid, seconds):
    t0, (n0, r0) = time.monotonic(), schedstat(pid)
    time.sleep(seconds)
    t1, (n1, r1) = time.monotonic(), schedstat(pid)
    return (n1 - n0) / 1e9 / (t1 - t0), (r1 - r0) / (t1 - t0)


class Player:
    def __init__(self, path, args, x, stderr=None, counter=None, wait_window=True):
        # A runtime folder of its own, so nothing (libwayland's complaint when
        # SDL looks for a compositor) writes to standard error at start.
        self.env = {"PATH": "/usr/bin:/bin", "HOME": os.environ.get("HOME", "/root"),
                    "XDG_RUNTIME_DIR": RUNTIME}
        self.env.update(x.env)
        if args.library_path:
            self.env["LD_LIBRARY_PATH"] = args.library_path
        if counter:
            self.env["LD_PRELOAD"] = args.hooks
            self.env["VARN_PRESENT_COUNT"] = counter
        self.errfile = None
        if stderr is None:
            self.errfile = tempfile.TemporaryFile()
            stderr = self.errfile
        self.start = time.monotonic()
        self.proc = subprocess.Popen([path], env=self.env, stdout=subprocess.DEVNULL,
                                     stderr=stderr)
        self.window = self.find_window() if wait_window else None

    def find_window(self):
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and self.proc.poll() is None:
            status, out = tool(self.env, "xdotool", "search", "--onlyvisible", "--pid",
                               str(self.proc.pid), "--name", TITLE)
            if status == 0 and out:
                return out.split()[0]
            time.sleep(0.02)
        sys.exit("wakeups.py: no window of the player")

    def errors(self):
        if not self.errfile:
            return ""
        self.errfile.seek(0)
        return self.errfile.read().decode(errors="replace")

    def hide(self, how):
        if how == "unmapped":
            tool(self.env, "xdotool", "windowunmap", "--sync", self.window)
        else:
            tool(self.env, "xdotool", "windowminimize", self.window)
            tool(self.env, "xprop", "-id", self.window, "-f", "_NET_WM_STATE", "32a", "-set",
                 "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN")

    def end(self):
        end_player(self.proc)


def controls(build):
    """A bare 5 ms sleep loop and a process blocked in poll, built here."""
    source = os.path.join(build, "wakeup-controls.c")
    binary = os.path.join(build, "wakeup-controls")
    with open(source, "w") as f:
        f.write("#include <poll.h>\n#include <string.h>\n#include <time.h>\n"
                "int main(int c, char** v) {\n"
                "  if (c > 1 && !strcmp(v[1], \"poll\")) { for (;;) poll(0, 0, -1); }\n"
                "  struct timespec t = {0, 5000000};\n"
                "  for (;;) nanosleep(&t, 0);\n}\n")
    subprocess.run(["cc", "-O2", "-o", binary, source], check=True)
    return binary


def median_range(values, scale=1.0, fmt="%.2f"):
    if not values:
        return "–"
    v = [scale * x for x in values]
    return (fmt + " (" + fmt + " – " + fmt + ")") % (statistics.median(v), min(v), max(v))


def idle(args, control):
    rows = {}
    x = XServer()
    try:
        for _ in range(args.pairs):
            for state in ("unmapped", "minimised"):
                for name, path in (("after", args.player), ("before", args.before)):
                    if not path:
                        continue
                    p = Player(path, args, x)
                    time.sleep(args.settle)
                    p.hide(state)
                    time.sleep(args.settle)
                    rows.setdefault((state, name), []).append(usage(p.proc.pid, args.seconds))
                    p.end()
            for name, argv in (("5 ms sleep loop", [control]), ("blocked in poll", [control, "poll"])):
                c = subprocess.Popen(argv)
                time.sleep(0.2)
                rows.setdefault(("control", name), []).append(usage(c.pid, args.seconds))
                c.kill()
                c.wait()
    finally:
        x.stop()
    print("### Hidden: CPU and wake-ups a second")
    print()
    print("%d pairs, %.0f s each, load %s at the end. Median (min – max) over the pairs."
          % (args.pairs, args.seconds, load()))
    print()
    print("| Program | State | CPU, % of a core | Wake-ups a second |")
    print("|---|---|---|---|")
    for (state, name), values in rows.items():
        print("| %s | %s | %s | %s |" % (name, state,
                                        median_range([v[0] for v in values], 100, "%.3f"),
                                        median_range([v[1] for v in values], 1, "%.1f")))
    for state in ("unmapped", "minimised"):
        a, b = rows.get((state, "after")), rows.get((state, "before"))
        if a and b:
            cpu = [x[0] / y[0] for x, y in zip(a, b) if y[0] > 0]
            wake = [x[1] / y[1] for x, y in zip(a, b) if y[1] > 0]
            print()
            print("%s, per pair after / before: CPU %s, wake-ups %s"
                  % (state, median_range(cpu, 1, "%.3f"), median_range(wake, 1, "%.3f")))
    print()


def sigterm(args):
    times, statuses = [], {}
    x = XServer()
    try:
        for _ in range(args.moments):
            p = Player(args.player, args, x)
            p.hide("unmapped")
            time.sleep(0.6)  # in its wait, past the first check
            time.sleep(random.uniform(0, 0.5))
            t0 = time.monotonic()
            p.proc.send_signal(signal.SIGTERM)
            status = p.proc.wait()
            times.append(time.monotonic() - t0)
            statuses[status] = statuses.get(status, 0) + 1
    finally:
        x.stop()
    times.sort()
    print("### SIGTERM while hidden, to reaped")
    print()
    print("%d moments drawn at random over the 500 ms wait, load %s at the end: median %.1f ms, "
          "95th percentile %.1f ms, maximum %.1f ms; exit statuses %s."
          % (len(times), load(), 1e3 * statistics.median(times),
             1e3 * times[int(0.95 * (len(times) - 1))], 1e3 * times[-1], statuses))
    print()


def frozen(args):
    print("### Frozen display server, SIGTERM 1 s later")
    print()
    print("| Server | Where frozen | Standard error | Runs | Endings | SIGTERM to end, s: median (max) |")
    print("|---|---|---|---|---|---|")
    import fcntl
    for make in (XServer, Weston):
        if make is Weston and not args.hooks:
            continue
        for moment in args.frozen_where:
            for err in args.frozen_stderr:
                endings, took, name = {}, [], ""
                for _ in range(args.frozen):
                    server = make()
                    name = server.name
                    pipe_r = pipe_w = None
                    stderr = None
                    if err != "file":
                        pipe_r, pipe_w = os.pipe()
                        fcntl.fcntl(pipe_w, 1031, 4096)  # F_SETPIPE_SZ
                        os.set_blocking(pipe_w, False)
                        try:
                            while True:
                                os.write(pipe_w, b"x" * 4096)
                        except BlockingIOError:
                            pass
                        os.set_blocking(pipe_w, True)
                        stderr = pipe_w
                    counter = tempfile.NamedTemporaryFile()
                    counter.write(b"\0" * 40)
                    counter.flush()
                    p = Player(args.player, args, server, stderr=stderr, wait_window=False,
                               counter=counter.name if args.hooks else None)
                    if pipe_w is not None:
                        os.close(pipe_w)
                    if moment == "start-up":
                        time.sleep(random.uniform(0, 0.15))
                    else:
                        with open(counter.name, "rb", buffering=0) as f:
                            deadline = time.monotonic() + 30
                            while (struct.unpack("<Q", f.read(8))[0] < 10
                                   and time.monotonic() < deadline and p.proc.poll() is None):
                                time.sleep(0.01)
                                f.seek(0)
                        time.sleep(random.uniform(0, 1.0))
                    server.proc.send_signal(signal.SIGSTOP)
                    time.sleep(1)
                    t0 = time.monotonic()
                    p.proc.send_signal(signal.SIGTERM)
                    try:
                        status = p.proc.wait(10)
                        took.append(time.monotonic() - t0)
                    except subprocess.TimeoutExpired:
                        status = "not ended in 10 s"
                        p.proc.kill()
                        p.proc.wait()
                    last = p.errors().strip().splitlines()
                    line = last[-1] if last else ""
                    if line[:2] == "20":
                        line = line[20:]
                    key = "%s%s" % (status, ": " + line if line else "")
                    endings[key] = endings.get(key, 0) + 1
                    server.stop()
                    counter.close()
                    if pipe_r is not None:
                        os.close(pipe_r)
                print("| %s | %s | %s | %d | %s | %s |" % (
                    name, moment, err, args.frozen,
                    "; ".join("%d × %s" % (n, k) for k, n in endings.items()),
                    "%.2f (%.2f)" % (statistics.median(took), max(took)) if took else "–"))
                sys.stdout.flush()
    print()
    print("Load %s at the end." % load())
    print()


def shown(args):
    rows = {}
    x = XServer()
    try:
        for _ in range(args.shown):
            for name, path in (("after", args.player), ("before", args.before)):
                if not path:
                    continue
                with tempfile.NamedTemporaryFile() as counter:
                    counter.write(b"\0" * 40)
                    counter.flush()
                    p = Player(path, args, x, counter=counter.name)
                    with open(counter.name, "r+b") as f:
                        m = mmap.mmap(f.fileno(), 40)
                        frames = lambda: struct.unpack("<Q", m[:8])[0]
                        time.sleep(0.5)
                        tool(p.env, "xdotool", "windowunmap", "--sync", p.window)
                        time.sleep(1.0)
                        before = frames()
                        t0 = time.monotonic()
                        tool(p.env, "xdotool", "windowmap", p.window)
                        while frames() == before and time.monotonic() - t0 < 5:
                            time.sleep(0.0002)
                        rows.setdefault(name, []).append(time.monotonic() - t0)
                        m.close()
                    p.end()
    finally:
        x.stop()
    print("### Window shown again → next frame presented, ms")
    print()
    for name, values in rows.items():
        print("- %s: %s over %d runs" % (name, median_range(values, 1e3, "%.1f"), len(values)))
    if rows.get("after") and rows.get("before"):
        ratio = [a / b for a, b in zip(rows["after"], rows["before"])]
        print("- per pair after / before: %s" % median_range(ratio, 1, "%.3f"))
    print()
    print("Load %s at the end (the time includes xdotool's own start)." % load())
    print()


def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--player", required=True)
    parser.add_argument("--before", default="", help="another player build, side by side")
    parser.add_argument("--library-path", default="")
    parser.add_argument("--hooks", default="", help="libvarn-player-hooks.so, for shown")
    parser.add_argument("--build", default=tempfile.gettempdir())
    parser.add_argument("--pairs", type=int, default=3)
    parser.add_argument("--seconds", type=float, default=10)
    parser.add_argument("--settle", type=float, default=1.0)
    parser.add_argument("--moments", type=int, default=200)
    parser.add_argument("--frozen", type=int, default=10)
    parser.add_argument("--frozen-where", action="append", choices=("start-up", "frame loop"),
                        help="where frozen runs stop the server (again for more; default both)")
    parser.add_argument("--frozen-stderr", action="append", choices=("file", "full pipe"),
                        help="the standard error of frozen runs (again for more; default both)")
    parser.add_argument("--shown", type=int, default=10)
    parser.add_argument("sections", nargs="*", default=["idle", "sigterm", "frozen", "shown"])
    args = parser.parse_args()
    args.frozen_where = args.frozen_where or ["start-up", "frame loop"]
    args.frozen_stderr = [{"full pipe": "full pipe nobody reads"}.get(e, e)
                          for e in args.frozen_stderr or ["file", "full pipe"]]
    print("%s, %d cores, load %s at the start" % (time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime()),
                                                 os.cpu_count(), load()))
    print()
    for section in args.sections:
        if section == "idle":
            idle(args, controls(args.build))
        elif section == "sigterm":
            sigterm(args)
        elif section == "frozen":
            frozen(args)
        elif section == "shown":
            shown(args)
        sys.stdout.flush()


if __name__ == "__main__":
    main()
