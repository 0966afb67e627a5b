#!/usr/bin/env python3
"""The monkey: seeded random input into the tablet program's window, as a restless person gives it.

The tablet program (vellumix) runs in a window on an X server of its own (Xvfb), the simulated
desktop streams to it and, with --chaos, sends random preference changes and requests. The monkey
taps, drags, double-taps, long-presses, scrolls, presses keys and resizes the window through the X
server (xdotool), in an order drawn from the seed. It fails when either program crashes or ends on
its own, when a sanitizer reports, when the tablet does not answer SIGUSR1 with a snapshot within
5 s (a hang), or when its memory keeps growing; it then plays the input again in fresh runs,
leaving out what the failure does not need, and prints the seed and the shortest input that still
fails. Every file lives in the scratch folder it is given.

    monkey.py --tablet BIN --desktop BIN --scratch DIR [--seconds N] [--seed S] [--replay FILE]
"""
import argparse
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import time

HANG_SECONDS = 5.0
CHECK_EVERY = 2.0  # seconds of input between liveness checks
SANITIZER = re.compile(r"ERROR: (Address|Leak|Memory|Thread)Sanitizer|runtime error:|SUMMARY: \w+Sanitizer")
KEYS = ["Escape", "Return", "Tab", "space", "BackSpace", "Delete", "a", "z", "1", "Left", "Right", "Up", "Down",
        "F1", "F11", "ctrl+z", "ctrl+c", "ctrl+v", "ctrl+w", "ctrl+q", "alt+F4", "shift", "super", "alt+Tab",
        "Page_Down", "Home"]


def say(line):
    print("monkey: " + line, flush=True)


class Failure(Exception):
    def __init__(self, kind, detail):
        super().__init__(kind + ": " + detail)
        self.kind = kind
        self.detail = detail


# ---- the input -------------------------------------------------------------------------------

def make_action(rng, w, h):
    """One action for a window of w x h points, as a tuple of words and numbers."""
    def point():
        # Half of the points near an edge, where the sidebar, the ring and the bars are.
        if rng.random() < 0.5:
            x = rng.choice([rng.randrange(0, 90), w - 1 - rng.randrange(0, 90), rng.randrange(w)])
            y = rng.choice([rng.randrange(0, 70), h - 1 - rng.randrange(0, 70), rng.randrange(h)])
        else:
            x, y = rng.randrange(w), rng.randrange(h)
        return max(0, min(w - 1, x)), max(0, min(h - 1, y))

    r = rng.random()
    if r < 0.34:
        return ("tap",) + point()
    if r < 0.52:
        return ("drag",) + point() + point() + (rng.randrange(2, 12),)
    if r < 0.60:
        return ("double",) + point()
    if r < 0.66:
        return ("long",) + point() + (rng.randrange(500, 1500),)
    if r < 0.72:
        return ("scroll",) + point() + (rng.choice([4, 5, 6, 7]), rng.randrange(1, 6))
    if r < 0.76:
        return ("press",) + point() + (rng.choice([2, 3]),)
    if r < 0.86:
        return ("key", rng.choice(KEYS))
    if r < 0.92:
        # No smaller than the smallest window, which a window manager keeps and the program's
        # --screen (on a restart) takes.
        return ("resize", rng.randrange(640, 1900), rng.randrange(540, 1150))
    return ("pause", rng.randrange(50, 1000))


def format_action(a):
    return " ".join(str(x) for x in a)


def parse_action(line):
    words = line.split()
    return tuple([words[0]] + [int(x) if re.fullmatch(r"-?\d+", x) else x for x in words[1:]])


# ---- one run: Xvfb, the desktop, the tablet --------------------------------------------------

class Run:
    def __init__(self, args, folder, chaos_seed):
        self.args = args
        self.folder = folder
        self.procs = {}
        self.xvfb = None
        self.window = None
        self.size = (1024, 768)
        self.answers = 0
        self.rss_base = None
        self.rss_peak = 0
        self.started = time.monotonic()
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        self._start(chaos_seed)

    def path(self, name):
        return os.path.join(self.folder, name)

    def _env(self):
        env = dict(os.environ)
        home = self.path("home")
        for sub in ("home", "cache", "data", "config", "runtime", "bin"):
            os.makedirs(self.path(sub), exist_ok=True)
        os.chmod(self.path("runtime"), 0o700)
        # The desktop's opener and mail program, faked: they note what they were asked.
        for name in ("xdg-open", "xdg-email"):
            fake = self.path("bin/" + name)
            with open(fake, "w") as f:
                f.write('#!/bin/sh\necho "$0 $*" >> "%s"\nexit 0\n' % self.path("opened.txt"))
            os.chmod(fake, 0o755)
        env.update(HOME=home, XDG_CACHE_HOME=self.path("cache"), XDG_DATA_HOME=self.path("data"),
                   XDG_CONFIG_HOME=self.path("config"), XDG_STATE_HOME=self.path("state"),
                   XDG_RUNTIME_DIR=self.path("runtime"),
                   DBUS_SESSION_BUS_ADDRESS="unix:path=" + self.path("no-session-bus"),
                   MESA_SHADER_CACHE_DISABLE="true", PATH=self.path("bin") + ":" + env.get("PATH", ""))
        env.pop("WAYLAND_DISPLAY", None)
        env.setdefault("ASAN_OPTIONS", "detect_leaks=1:abort_on_error=1")
        env.setdefault("UBSAN_OPTIONS", "print_stacktrace=1:halt_on_error=1")
        return env

    def _spawn(self, name, argv, env):
        out = open(self.path(name + ".out"), "w")
        err = open(self.path(name + ".err"), "w")
        self.procs[name] = subprocess.Popen(argv, stdout=out, stderr=err, stdin=subprocess.DEVNULL, env=env,
                                            cwd=self.folder)

    def _start(self, chaos_seed):
        env = self._env()
        # The X server picks its own display number.
        r, w = os.pipe()
        self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1920x1200x24", "-nolisten",
                                      "tcp", "-noreset"], pass_fds=(w,), stdout=subprocess.DEVNULL,
                                     stderr=open(self.path("xvfb.err"), "w"))
        os.close(w)
        number = b""
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and not number.endswith(b"\n"):
            chunk = os.read(r, 16)
            if not chunk:
                break
            number += chunk
        os.close(r)
        if not number.strip():
            raise Failure("setup", "Xvfb did not start (see %s)" % self.path("xvfb.err"))
        self.display = ":" + number.decode().strip()
        env["DISPLAY"] = self.display
        self.env = env

        self._spawn("tablet", [self.args.tablet, "--window", "--cable-port", "0", "--no-wifi", "--screen",
                               "%dx%d" % self.size, "--scale", "1", "--data-dir", self.path("tablet"),
                               "--snapshot-dir", self.path("snapshots"), "--stats-file",
                               self.path("tablet-stats.txt")], env)
        line = self._wait_line("tablet", r"listening for the desktop on the cable port (\d+)", 120)
        port = re.search(r"port (\d+)", line).group(1)
        desktop = [self.args.desktop, "--cable-port=" + port, "--fps=10",
                   "--picture-file=" + self.path("desktop.png"), "--stats-file=" + self.path("desktop-stats.txt")]
        if chaos_seed is not None:
            desktop.append("--chaos=%d" % chaos_seed)
        self._spawn("desktop", desktop, env)
        self._wait_line("tablet", r"mirroring the desktop's screen", 120)
        ids = self.x(["search", "--name", "^Vellumix$"]).split()
        if not ids:
            raise Failure("setup", "no window named Vellumix on " + self.display)
        self.window = ids[0]

    def read(self, name, which="out"):
        try:
            with open(self.path(name + "." + which), errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def _wait_line(self, name, pattern, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            m = re.search(".*" + pattern + ".*", self.read(name))
            if m:
                return m.group(0)
            self.check()
            time.sleep(0.1)
        raise Failure("setup", "%s did not say /%s/ within %d s" % (name, pattern, seconds))

    def x(self, words, timeout=30):
        try:
            done = subprocess.run(["xdotool"] + words, env=self.env, capture_output=True, text=True, timeout=timeout)
        except subprocess.TimeoutExpired:
            raise Failure("hang", "the X server did not take 'xdotool %s' within %d s" % (" ".join(words), timeout))
        return done.stdout

    # Crashes, early ends and sanitizer reports.
    def check(self):
        for name, proc in self.procs.items():
            report = SANITIZER.search(self.read(name, "err"))
            if report:
                raise Failure("sanitizer", "%s: %s (see %s)" % (name, self._excerpt(name), self.path(name + ".err")))
            code = proc.poll()
            if code is not None:
                how = "signal %d" % -code if code < 0 else "status %d" % code
                raise Failure("crash", "%s ended with %s: %s" % (name, how, self._excerpt(name)))

    def _excerpt(self, name):
        err = self.read(name, "err")
        m = SANITIZER.search(err)
        lines = err[m.start():].splitlines()[:12] if m else err.splitlines()[-8:]
        return "\n    " + "\n    ".join(lines)

    # Whether the tablet answers SIGUSR1 with a snapshot (or its word that there is none yet).
    def liveness(self):
        self.check()
        before = self._answered()
        self.procs["tablet"].send_signal(signal.SIGUSR1)
        deadline = time.monotonic() + HANG_SECONDS
        while time.monotonic() < deadline:
            if self._answered() > before:
                break
            time.sleep(0.05)
        else:
            self.check()
            raise Failure("hang", "the tablet did not answer SIGUSR1 with a snapshot within %g s" % HANG_SECONDS)
        shutil.rmtree(self.path("snapshots"), ignore_errors=True)
        self._memory()

    def _answered(self):
        return len(re.findall(r"snapshot written to|no picture of the desktop|could not write the snapshot",
                              self.read("tablet")))

    # Memory that keeps growing: the resident size against the one after the first minute's
    # warm-up (the sanitizers' quarantine and the caches fill in that time).
    def _memory(self):
        try:
            with open("/proc/%d/status" % self.procs["tablet"].pid) as f:
                rss = int(re.search(r"VmRSS:\s+(\d+)", f.read()).group(1)) // 1024
        except (OSError, AttributeError):
            return
        self.rss_peak = max(self.rss_peak, rss)
        if self.rss_base is None:
            if time.monotonic() - self.started > 30:
                self.rss_base = rss
            return
        limit = 2 * self.rss_base + 1024
        if rss > limit:
            raise Failure("memory", "the tablet holds %d MiB, more than %d MiB (twice the %d MiB after warm-up, "
                          "plus 1 GiB)" % (rss, limit, self.rss_base))

    def act(self, a):
        kind, wid = a[0], self.window
        if kind == "tap":
            self.x(["mousemove", "--window", wid, str(a[1]), str(a[2]), "click", "1"])
        elif kind == "double":
            self.x(["mousemove", "--window", wid, str(a[1]), str(a[2]), "click", "--repeat", "2", "--delay", "80", "1"])
        elif kind == "long":
            self.x(["mousemove", "--window", wid, str(a[1]), str(a[2]), "mousedown", "1", "sleep",
                    "%.3f" % (a[3] / 1000), "mouseup", "1"])
        elif kind == "drag":
            x0, y0, x1, y1, steps = a[1:6]
            words = ["mousemove", "--window", wid, str(x0), str(y0), "mousedown", "1"]
            for i in range(1, steps + 1):
                words += ["mousemove", "--window", wid, str(x0 + (x1 - x0) * i // steps),
                          str(y0 + (y1 - y0) * i // steps), "sleep", "0.02"]
            self.x(words + ["mouseup", "1"])
        elif kind == "scroll":
            self.x(["mousemove", "--window", wid, str(a[1]), str(a[2]), "click", "--repeat", str(a[4]), str(a[3])])
        elif kind == "press":
            self.x(["mousemove", "--window", wid, str(a[1]), str(a[2]), "click", str(a[3])])
        elif kind == "key":
            self.x(["key", "--clearmodifiers", a[1]])
        elif kind == "resize":
            self.x(["windowsize", wid, str(a[1]), str(a[2])])
            self.size = (a[1], a[2])
        elif kind == "pause":
            time.sleep(a[1] / 1000)
        self.check()

    # Ends both programs as a person would (SIGINT) and checks how they ended: the leak check runs
    # then.
    def finish(self):
        try:
            self.check()
            for name in ("tablet", "desktop"):
                proc = self.procs[name]
                proc.send_signal(signal.SIGINT)
                try:
                    code = proc.wait(timeout=60)
                except subprocess.TimeoutExpired:
                    raise Failure("hang", "%s did not end within 60 s of SIGINT" % name)
                report = SANITIZER.search(self.read(name, "err"))
                if report:
                    raise Failure("sanitizer", "%s: %s" % (name, self._excerpt(name)))
                if code != 0:
                    raise Failure("crash", "%s ended with status %d on SIGINT: %s" % (name, code, self._excerpt(name)))
        finally:
            self.stop()

    def stop(self):
        for proc in list(self.procs.values()) + ([self.xvfb] if self.xvfb else []):
            if proc.poll() is None:
                proc.kill()
            proc.wait()
        self.procs = {}
        self.xvfb = None


# ---- playing, generating and shrinking -------------------------------------------------------

def play(args, actions, chaos_seed, folder, seconds=None, rng=None, log=None):
    """Plays the actions (or, with rng, new ones for `seconds`); answers (failure or None, played)."""
    played = []
    run = None
    try:
        run = Run(args, folder, chaos_seed)
        last_check = time.monotonic()
        end = time.monotonic() + seconds if seconds is not None else None
        i = 0
        while True:
            if rng is not None:
                if time.monotonic() >= end:
                    break
                a = make_action(rng, *run.size)
            else:
                if i >= len(actions):
                    break
                a = actions[i]
                i += 1
            played.append(a)
            if log:
                log.write(format_action(a) + "\n")
                log.flush()
            run.act(a)
            if time.monotonic() - last_check >= CHECK_EVERY:
                run.liveness()
                last_check = time.monotonic()
        run.liveness()
        memory = (run.rss_base, run.rss_peak)
        run.finish()
        run = None
        return None, played, memory
    except Failure as f:
        return f, played, None
    finally:
        if run:
            run.stop()


def shrink(args, actions, failure, chaos_seed, folder, budget):
    """Leaves out what the failure does not need (delta debugging), within `budget` seconds."""
    deadline = time.monotonic() + budget
    tries = 0

    def fails(candidate):
        nonlocal tries
        tries += 1
        f, _, _ = play(args, candidate, chaos_seed, folder)
        return f is not None and f.kind == failure.kind

    n = 2
    while len(actions) >= 2 and time.monotonic() < deadline:
        chunk = max(1, len(actions) // n)
        reduced = False
        for start in range(0, len(actions), chunk):
            if time.monotonic() >= deadline:
                break
            candidate = actions[:start] + actions[start + chunk:]
            if candidate and fails(candidate):
                actions = candidate
                n = max(n - 1, 2)
                reduced = True
                say("  still fails with %d action%s" % (len(actions), "" if len(actions) == 1 else "s"))
                break
        if not reduced:
            if chunk == 1:
                break
            n = min(len(actions), n * 2)
    complete = time.monotonic() < deadline
    return actions, tries, complete


def main():
    # Ended from outside: the runs' programs and X server end with the monkey.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--tablet", required=True)
    p.add_argument("--desktop", required=True)
    p.add_argument("--scratch", required=True)
    p.add_argument("--seconds", type=float, default=60)
    p.add_argument("--seed", type=int)
    p.add_argument("--replay", help="a file of actions, one a line (as the monkey prints them)")
    p.add_argument("--shrink-seconds", type=float, default=900)
    args = p.parse_args()
    args.tablet, args.desktop = os.path.abspath(args.tablet), os.path.abspath(args.desktop)

    seed = args.seed if args.seed is not None else random.SystemRandom().randrange(1, 2**31)
    chaos = seed if "--chaos" in subprocess.run([args.desktop, "--help"], capture_output=True, text=True).stdout \
        else None
    os.makedirs(args.scratch, exist_ok=True)
    folder = os.path.join(args.scratch, "run")
    if args.replay:
        with open(args.replay) as f:
            actions = [parse_action(l) for l in f if l.strip() and not l.startswith("#")]
        say("seed %d: replaying %d actions from %s" % (seed, len(actions), args.replay))
        failure, played, memory = play(args, actions, chaos, folder)
    else:
        say("seed %d: %g s of random input into the window%s" % (seed, args.seconds,
                                                                   "" if chaos is not None else " (a calm desktop)"))
        with open(os.path.join(args.scratch, "input.txt"), "w") as log:
            failure, played, memory = play(args, [], chaos, folder, args.seconds, random.Random(seed), log)
    if failure is None:
        counts = {}
        for a in played:
            counts[a[0]] = counts.get(a[0], 0) + 1
        say("seed %d: no fault in %d actions (%s); tablet memory %s MiB after warm-up, %s MiB at most" % (
            seed, len(played), ", ".join("%d %s" % (v, k) for k, v in sorted(counts.items())),
            memory[0] if memory and memory[0] else "?", memory[1] if memory else "?"))
        return 0

    say("seed %d: FAILED after %d actions: %s: %s" % (seed, len(played), failure.kind, failure.detail))
    kept = os.path.join(args.scratch, "failed-run")
    shutil.rmtree(kept, ignore_errors=True)
    if os.path.isdir(folder):
        shutil.move(folder, kept)
        say("the failed run's files: " + kept)
    shortest = played
    if failure.kind != "setup" and played:
        say("shrinking the input (at most %g s)..." % args.shrink_seconds)
        shortest, tries, complete = shrink(args, played, failure, chaos,
                                           os.path.join(args.scratch, "shrink"), args.shrink_seconds)
        say("%d replays; %s" % (tries, "the shortest input that fails" if complete else
                                "the shortest found in the time given"))
        if shortest is played and tries:
            say("(the full input did not fail again every time: the fault may depend on timing)")
    out = os.path.join(args.scratch, "failing-input.txt")
    with open(out, "w") as f:
        f.write("# seed %d: %s\n" % (seed, failure.kind))
        for a in shortest:
            f.write(format_action(a) + "\n")
    say("seed %d: failing input (%d actions, also in %s):" % (seed, len(shortest), out))
    for a in shortest:
        print("  " + format_action(a))
    return 1


if __name__ == "__main__":
    sys.exit(main())
