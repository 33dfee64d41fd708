#!/usr/bin/python3
"""What a hidden player costs on a real Wayland desktop, and how a quit
reaches it there, beside a bare loop that sleeps 5 ms and a process blocked
in poll (bench/hidden/wakeups.py's controls, measured the same way). Prints
Markdown.

  idle      CPU (share of one core) and wake-ups a second of the player while
            its window is hidden (minimised under KWin and GNOME Shell, in
            the scratchpad under sway), every thread's run time and count of
            runs from /proc/PID/task/*/schedstat and its
            voluntary_ctxt_switches from /proc/PID/task/*/status, once its
            frames have stopped (or, where they never stop, after --settle
            seconds).
  sigterm   SIGTERM at moments drawn at random while hidden, the time until
            the player is reaped, its exit status and the last line of its
            standard error.

The desktops start headless as the tests start them (tests/support/kwin.cpp,
gnome.cpp, wayland.cpp): KWin with --virtual, driven by scripts loaded over
D-Bus; GNOME Shell with --headless and an extension that sets unsafe mode, so
that Eval answers; sway with the headless wlroots backend, as the user nobody
when run by root. Needs the hooks library (libvarn-player-hooks.so) for the
frame counter. --env NAME=VALUE adds to the player's environment (for one,
MESA_VK_WSI_PRESENT_MODE=fifo)."""

import argparse
import mmap
import os
import pwd
import random
import select
import shutil
import signal
import statistics
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wakeups import controls, end_player, load, median_range, schedstat  # noqa: E402

SOCKET = "wayland-varn"


def tool(argv, env, limit=30):
    r = subprocess.run(argv, capture_output=True, text=True, env=env, timeout=limit)
    return r.returncode, (r.stdout + r.stderr).strip()


def wait_for(limit, check, step=0.1):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        if check():
            return True
        time.sleep(step)
    return check()


def end_processes_with(variable):
    """Every process whose environment holds variable (the desktop's helpers,
    Xwayland and the like), SIGTERM and then SIGKILL."""
    for sig in (signal.SIGTERM, signal.SIGKILL):
        for pid in os.listdir("/proc"):
            if not pid.isdigit() or int(pid) == os.getpid():
                continue
            try:
                with open("/proc/%s/environ" % pid, "rb") as f:
                    if variable.encode() in f.read().split(b"\0"):
                        os.kill(int(pid), sig)
            except (OSError, ProcessLookupError):
                pass
        time.sleep(0.2)


def voluntary(pid):
    """voluntary_ctxt_switches summed over every thread: the times a thread
    gave up the CPU to wait (a sleep, poll, a futex), each ended by a wake-up."""
    n = 0
    try:
        tasks = os.listdir("/proc/%d/task" % pid)
    except FileNotFoundError:
        return 0
    for task in tasks:
        try:
            with open("/proc/%d/task/%s/status" % (pid, task)) as f:
                for line in f:
                    if line.startswith("voluntary_ctxt_switches:"):
                        n += int(line.split()[1])
        except (FileNotFoundError, ProcessLookupError, ValueError):
            pass
    return n


def usage(pid, seconds):
    """Share of a core, runs a second (schedstat) and voluntary switches a second."""
    t0, (n0, r0), v0 = time.monotonic(), schedstat(pid), voluntary(pid)
    time.sleep(seconds)
    t1, (n1, r1), v1 = time.monotonic(), schedstat(pid), voluntary(pid)
    return (n1 - n0) / 1e9 / (t1 - t0), (r1 - r0) / (t1 - t0), (v1 - v0) / (t1 - t0)


def reap(proc, limit):
    """The exit status once proc ends, or None after limit seconds: a wait on
    its pidfd, so the time is exact (Popen.wait with a timeout polls, in
    steps that grow to 50 ms)."""
    fd = os.pidfd_open(proc.pid)
    try:
        poller = select.poll()
        poller.register(fd, select.POLLIN)
        if not poller.poll(limit * 1000):
            return None
    finally:
        os.close(fd)
    return proc.wait()


class Bus:
    def __init__(self, folder, name):
        path = os.path.join(folder, name)
        self.proc = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=unix:path=" + path],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not wait_for(10, lambda: os.path.exists(path)):
            sys.exit("desktops.py: dbus-daemon made no socket " + path)
        self.address = "unix:path=" + path

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


class Desktop:
    """A folder of its own with a 0700 runtime folder in it."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="desktops-")
        # sway, as nobody, reaches its runtime folder through this one.
        os.chmod(self.dir, 0o755)
        self.run = os.path.join(self.dir, "runtime")
        os.mkdir(self.run, 0o700)
        self.socket = os.path.join(self.run, SOCKET)
        self.log = os.path.join(self.dir, "desktop.log")
        self.buses = []

    def client_env(self):
        return {"WAYLAND_DISPLAY": self.socket, "SDL_VIDEO_DRIVER": "wayland"}

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        end_processes_with("XDG_RUNTIME_DIR=" + self.run)
        for bus in self.buses:
            bus.stop()
        shutil.rmtree(self.dir, ignore_errors=True)

    def tail(self):
        with open(self.log, errors="replace") as f:
            return "".join(f.readlines()[-15:])


class KWin(Desktop):
    name = "KWin"
    hidden = "minimised"

    def __init__(self):
        super().__init__()
        self.scripts = 0
        self.bus = Bus(self.dir, "session-bus")
        self.buses = [self.bus]
        home = os.path.join(self.dir, "home")
        os.makedirs(home)
        env = {"PATH": "/usr/bin:/bin", "HOME": home, "XDG_RUNTIME_DIR": self.run,
               "XDG_CONFIG_HOME": home + "/.config", "XDG_DATA_HOME": home + "/.local/share",
               "DBUS_SESSION_BUS_ADDRESS": self.bus.address}
        # Qt says things about the locale and its threads around it.
        said = tool(["kwin_wayland", "--version"], env)[1].splitlines()
        self.version = next((line for line in said if line.startswith("kwin ")), "kwin")
        self.proc = subprocess.Popen(
            ["kwin_wayland", "--virtual", "--width", "1920", "--height", "1080", "--socket", SOCKET,
             "--no-lockscreen"], env=env, stdout=open(self.log, "w"), stderr=subprocess.STDOUT)
        if not wait_for(60, lambda: self.proc.poll() is not None or (
                os.path.exists(self.socket) and self.script("done('ready');") == "ready"), 0.25):
            sys.exit("desktops.py: KWin runs no script; its log ends:\n" + self.tail())

    def script(self, body):
        self.scripts += 1
        name = "bench%d" % self.scripts
        marker = name + " done: "
        path = os.path.join(self.dir, name + ".js")
        with open(path, "w") as f:
            f.write("function done(text) { print('%s' + text); }\n%s\n" % (marker, body))
        env = {"PATH": "/usr/bin:/bin", "DBUS_SESSION_BUS_ADDRESS": self.bus.address}

        def call(obj, method, *args):
            return tool(["gdbus", "call", "--session", "--dest", "org.kde.KWin", "--object-path",
                         obj, "--method", method] + list(args), env, 10)

        status, loaded = call("/Scripting", "org.kde.kwin.Scripting.loadScript", path, name)
        if status != 0 or not loaded.startswith("("):
            return None
        number = loaded.strip("(,)")
        call("/Scripting/Script" + number, "org.kde.kwin.Script.run")
        said = [None]

        def found():
            with open(self.log, errors="replace") as f:
                for line in f:
                    if marker in line:
                        said[0] = line.split(marker, 1)[1].rstrip("\n")
                        return True
            return False

        wait_for(10, found, 0.05)
        call("/Scripting", "org.kde.kwin.Scripting.unloadScript", name)
        return said[0]

    def on_window(self, pid, body):
        return self.script("const w = workspace.windowList().find(c => c.pid == %d);\n"
                           "if (!w) done('no window'); else {\n%s\n}" % (pid, body))

    def has_window(self, pid):
        return self.on_window(pid, "done('yes');") == "yes"

    def hide(self, pid):
        return self.on_window(pid, "w.minimized = true; done('');") == ""


class Gnome(Desktop):
    name = "GNOME Shell"
    hidden = "minimised"
    EXTENSION = "bench-unsafe-mode@varn-player"

    def __init__(self):
        super().__init__()
        home = os.path.join(self.dir, "home")
        data, config = home + "/.local/share", home + "/.config"
        self.version = tool(["gnome-shell", "--version"], {"PATH": "/usr/bin:/bin"})[1]
        major = int(self.version.split()[-1].split(".")[0])
        extension = data + "/gnome-shell/extensions/" + self.EXTENSION
        os.makedirs(extension)
        os.makedirs(config + "/glib-2.0/settings")
        with open(extension + "/extension.js", "w") as f:
            f.write("export default class {\n  enable() { global.context.unsafe_mode = true; }\n"
                    "  disable() {}\n}\n")
        with open(extension + "/metadata.json", "w") as f:
            f.write('{"uuid": "%s", "name": "unsafe mode", "description": "Eval for the bench", '
                    '"shell-version": ["%d"]}\n' % (self.EXTENSION, major))
        with open(config + "/glib-2.0/settings/keyfile", "w") as f:
            f.write("[org/gnome/shell]\nenabled-extensions=['%s']\ndisable-user-extensions=false\n"
                    "[org/gnome/desktop/notifications]\nshow-banners=false\n" % self.EXTENSION)
        self.system = Bus(self.dir, "system-bus")
        self.bus = Bus(self.dir, "session-bus")
        self.buses = [self.bus, self.system]
        env = {"PATH": "/usr/bin:/bin", "HOME": home, "XDG_RUNTIME_DIR": self.run,
               "XDG_CONFIG_HOME": config, "XDG_DATA_HOME": data, "GSETTINGS_BACKEND": "keyfile",
               "DBUS_SESSION_BUS_ADDRESS": self.bus.address,
               "DBUS_SYSTEM_BUS_ADDRESS": self.system.address}
        self.proc = subprocess.Popen(
            ["gnome-shell", "--headless", "--wayland", "--no-x11", "--virtual-monitor",
             "1920x1080", "--wayland-display", SOCKET],
            env=env, stdout=open(self.log, "w"), stderr=subprocess.STDOUT)
        if not wait_for(60, lambda: self.proc.poll() is not None or (
                os.path.exists(self.socket) and self.eval("global.context.unsafe_mode") == "true"),
                0.25):
            sys.exit("desktops.py: GNOME Shell takes no Eval; its log ends:\n" + self.tail())
        # Past its start-up animation, with its banners gone and out of its
        # overview (where a minimised window still shows as a thumbnail).
        wait_for(30, lambda: self.eval("Main.layoutManager._startingUp") == "false", 0.25)
        self.eval("Main.messageTray.getSources().forEach(s => s.destroy())")
        self.eval("Main.overview.hide()")
        wait_for(10, lambda: self.eval("Main.overview.visible") == "false", 0.25)

    def eval(self, script):
        status, said = tool(["gdbus", "call", "--session", "--dest", "org.gnome.Shell",
                             "--object-path", "/org/gnome/Shell", "--method",
                             "org.gnome.Shell.Eval", script],
                            {"PATH": "/usr/bin:/bin", "DBUS_SESSION_BUS_ADDRESS": self.bus.address})
        if status != 0 or not said.startswith("(true, '"):
            return None
        value = said[len("(true, '"):-2]
        return value[1:-1] if len(value) >= 2 and value[0] == value[-1] == '"' else value

    def on_window(self, pid, script):
        return self.eval("const w = global.get_window_actors().map(a => a.meta_window)"
                         ".find(w => w.get_pid() == %d); w ? (() => { %s })() : 'no window'"
                         % (pid, script))

    def has_window(self, pid):
        return self.on_window(pid, "return 'yes';") == "yes"

    def hide(self, pid):
        return self.on_window(pid, "w.minimize();") not in (None, "no window")


class Sway(Desktop):
    name = "sway"
    hidden = "scratchpad"

    def __init__(self):
        super().__init__()
        self.ipc = os.path.join(self.run, "ipc.sock")
        config = os.path.join(self.run, "config")
        with open(config, "w") as f:
            f.write("xwayland disable\ndefault_border none\ndefault_floating_border none\n"
                    "output * mode 1920x1080\n")
        env = {"PATH": "/usr/bin:/bin", "XDG_RUNTIME_DIR": self.run, "HOME": self.run,
               "SWAYSOCK": self.ipc, "WLR_BACKENDS": "headless", "WLR_RENDERER": "pixman",
               "WLR_LIBINPUT_NO_DEVICES": "1", "WLR_HEADLESS_OUTPUTS": "1"}
        argv = ["sway", "-c", config]
        if os.geteuid() == 0:
            # sway refuses root: the user nobody, in a runtime folder of its
            # own; the player reaches the socket as root.
            nobody = pwd.getpwnam("nobody")
            os.chown(self.run, nobody.pw_uid, nobody.pw_gid)
            os.chown(config, nobody.pw_uid, nobody.pw_gid)
            argv = ["setpriv", "--reuid=%d" % nobody.pw_uid, "--regid=%d" % nobody.pw_gid,
                    "--clear-groups", "--pdeathsig=SIGKILL", "--"] + argv
        self.version = tool(["sway", "--version"], {"PATH": "/usr/bin:/bin"})[1]
        self.proc = subprocess.Popen(argv, env=env, stdout=open(self.log, "w"),
                                     stderr=subprocess.STDOUT)

        def ready():
            names = [n for n in os.listdir(self.run)
                     if n.startswith("wayland-") and not n.endswith(".lock")]
            if names:
                self.socket = os.path.join(self.run, names[0])
            return self.proc.poll() is not None or (names and self.msg("-t", "get_version")[0] == 0)

        if not wait_for(30, ready) or self.proc.poll() is not None:
            sys.exit("desktops.py: sway did not start; its log ends:\n" + self.tail())

    def msg(self, *args):
        return tool(["swaymsg"] + list(args), {"PATH": "/usr/bin:/bin", "SWAYSOCK": self.ipc})

    def has_window(self, pid):
        return '"pid": %d,' % pid in self.msg("-t", "get_tree")[1]

    def hide(self, pid):
        return self.msg("[pid=%d]" % pid, "move scratchpad")[0] == 0


class Player:
    def __init__(self, args, desktop):
        self.dir = tempfile.mkdtemp(prefix="desktops-player-")
        runtime = os.path.join(self.dir, "runtime")
        os.mkdir(runtime, 0o700)
        self.counter = os.path.join(self.dir, "frames")
        with open(self.counter, "wb") as f:
            f.write(b"\0" * 40)
        env = {"PATH": "/usr/bin:/bin", "HOME": os.environ.get("HOME", "/root"),
               "XDG_RUNTIME_DIR": runtime, "LD_PRELOAD": args.hooks,
               "VARN_PRESENT_COUNT": self.counter}
        env.update(desktop.client_env())
        if args.library_path:
            env["LD_LIBRARY_PATH"] = args.library_path
        for variable in args.env:
            name, _, value = variable.partition("=")
            env[name] = value
        self.errfile = open(os.path.join(self.dir, "stderr"), "w+b")
        self.proc = subprocess.Popen([args.player], env=env, stdout=subprocess.DEVNULL,
                                     stderr=self.errfile)
        with open(self.counter, "r+b") as f:
            self.map = mmap.mmap(f.fileno(), 40)
        if not wait_for(30, lambda: self.proc.poll() is not None or
                        (self.frames() > 10 and desktop.has_window(self.proc.pid)), 0.1):
            sys.exit("desktops.py: no window of the player on " + desktop.name)
        if self.proc.poll() is not None:
            sys.exit("desktops.py: the player ended at start: " + self.errors())

    def frames(self):
        return struct.unpack("<Q", self.map[:8])[0]

    def await_no_frames(self, limit):
        """True once no frame came for 1 s; False if frames still come after limit."""
        last, since = self.frames(), time.monotonic()
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline and self.proc.poll() is None:
            now = self.frames()
            if now != last:
                last, since = now, time.monotonic()
            if time.monotonic() - since >= 1.0:
                return True
            time.sleep(0.1)
        return False

    def errors(self):
        self.errfile.seek(0)
        return self.errfile.read().decode(errors="replace")

    def last_line(self):
        lines = self.errors().strip().splitlines()
        line = lines[-1] if lines else ""
        # A time stamp first: "2027-01-01 02:00:00 ".
        return line[20:] if line[:2] == "20" else line

    def end(self):
        end_player(self.proc)
        self.map.close()
        self.errfile.close()
        shutil.rmtree(self.dir, ignore_errors=True)


def hidden_player(args, desktop):
    """A player whose window the desktop hid; whether its frames stopped."""
    p = Player(args, desktop)
    if not desktop.hide(p.proc.pid):
        sys.exit("desktops.py: %s did not hide the window" % desktop.name)
    # GNOME suspends a hidden window about 3 s later; sway never does.
    waits = p.await_no_frames(args.settle)
    return p, waits


def idle(args, desktop, control):
    rows = {}
    notes = []
    for _ in range(args.runs):
        p, waits = hidden_player(args, desktop)
        f0 = p.frames()
        t0 = time.monotonic()
        rows.setdefault("player", []).append(usage(p.proc.pid, args.seconds))
        fps = (p.frames() - f0) / (time.monotonic() - t0)
        notes.append("%s, %.0f frames/s" % ("frames stopped" if waits else "frames go on", fps))
        p.end()
        for name, argv in (("bare 5 ms sleep loop", [control]),
                           ("blocked in `poll`", [control, "poll"])):
            c = subprocess.Popen(argv)
            time.sleep(0.2)
            rows.setdefault(name, []).append(usage(c.pid, args.seconds))
            c.kill()
            c.wait()
    print("### %s (%s), %s: CPU and wake-ups a second" % (desktop.name, desktop.version,
                                                          desktop.hidden))
    print()
    print("%d runs, %.0f s each, load %s at the end; player environment %s. "
          "Median (min – max) over the runs. The player: %s."
          % (args.runs, args.seconds, load(), " ".join(args.env) or "as is", "; ".join(notes)))
    print()
    print("| Program | CPU, % of a core | Runs a second (schedstat) | Voluntary switches a second |")
    print("|---|---|---|---|")
    for name, values in rows.items():
        print("| %s | %s | %s | %s |" % (name, median_range([v[0] for v in values], 100, "%.3f"),
                                         median_range([v[1] for v in values], 1, "%.1f"),
                                         median_range([v[2] for v in values], 1, "%.1f")))
    print()


def sigterm(args, desktop):
    times, endings = [], {}
    for _ in range(args.moments):
        p, waits = hidden_player(args, desktop)
        time.sleep(random.uniform(0, 0.5))
        t0 = time.monotonic()
        p.proc.send_signal(signal.SIGTERM)
        status = reap(p.proc, 10)
        if status is None:
            status = "not ended in 10 s"
        else:
            times.append(time.monotonic() - t0)
        line = p.last_line()
        key = "status %s%s%s" % (status, ": `%s`" % line if line else "",
                                 "" if waits else " (frames went on)")
        endings[key] = endings.get(key, 0) + 1
        p.end()
    times.sort()
    print("### %s (%s), %s: SIGTERM to reaped" % (desktop.name, desktop.version, desktop.hidden))
    print()
    print("%d moments drawn at random over 0–500 ms after the frames stopped (or after %.0f s "
          "hidden where they go on), load %s at the end; player environment %s: median %.1f ms, "
          "maximum %.1f ms; %s."
          % (args.moments, args.settle, load(), " ".join(args.env) or "as is",
             1e3 * statistics.median(times) if times else float("nan"),
             1e3 * times[-1] if times else float("nan"),
             "; ".join("%d × %s" % (n, k) for k, n in endings.items())))
    print()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--player", required=True)
    parser.add_argument("--hooks", required=True, help="libvarn-player-hooks.so")
    parser.add_argument("--library-path", default="")
    parser.add_argument("--build", default=tempfile.gettempdir())
    parser.add_argument("--desktop", choices=("kwin", "gnome", "sway"), required=True)
    parser.add_argument("--env", action="append", default=[], help="NAME=VALUE for the player")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--seconds", type=float, default=10)
    parser.add_argument("--settle", type=float, default=15,
                        help="the longest wait for the frames to stop")
    parser.add_argument("--moments", type=int, default=30)
    parser.add_argument("sections", nargs="*", default=["idle", "sigterm"])
    args = parser.parse_args()
    print("%s, %d cores, load %s at the start" % (
        time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime()), os.cpu_count(), load()))
    print()
    desktop = {"kwin": KWin, "gnome": Gnome, "sway": Sway}[args.desktop]()
    try:
        for section in args.sections:
            if section == "idle":
                idle(args, desktop, controls(args.build))
            elif section == "sigterm":
                sigterm(args, desktop)
            sys.stdout.flush()
    finally:
        desktop.stop()


if __name__ == "__main__":
    main()
