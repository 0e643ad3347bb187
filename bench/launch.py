#!/usr/bin/env python3
"""Figures taken from outside a running program: time to the first frame,
resident memory and idle CPU time. Each prints one table row per figure:
    ROW<TAB>figure<TAB>measured<TAB>floor<TAB>ratio<TAB>target<TAB>verdict

Every program is started with the probe (libbench_probe.so) preloaded: it
reports each frame the window swapped and each screen the window shows."""

import argparse
import os
import queue
import shlex
import signal
import statistics
import subprocess
import sys
import threading
import time

FRAME = b"bench-probe frame "
SCREEN = b"bench-probe screen "
PAGE = os.sysconf("SC_PAGE_SIZE")
TICKS = os.sysconf("SC_CLK_TCK")


LABEL = ""


def row(figure, measured, floor, ratio, target, verdict):
    figure += LABEL
    print("\t".join(["ROW", figure, measured, floor, ratio, target, verdict]), flush=True)


def environment(args, library=False):
    env = dict(os.environ)
    env["LD_PRELOAD"] = " ".join(filter(None, [args.probe, env.get("LD_PRELOAD")]))
    env["TELLVANE_LOG_STYLE"] = "never"
    if library:
        env["BENCH_PROBE_LIBRARY"] = args.library
    if args.pair:
        env["BENCH_PROBE_PAIR"] = args.pair
    for item in args.env:
        key, _, value = item.partition("=")
        env[key] = value
    return env


class Run:
    """One start of a program, its standard error read line by line."""

    def __init__(self, command, env):
        self.lines = queue.Queue()
        self.tail = []
        self.screen = None
        self.framed = False
        self.ended = False
        self.started = time.monotonic_ns()
        self.process = subprocess.Popen(command, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                        env=env, start_new_session=True)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in iter(self.process.stderr.readline, b""):
            self.lines.put(line)
        self.lines.put(None)

    def _next(self, deadline):
        """The next line before the deadline (None after it, or at the end),
        noting the screen shown and whether a frame followed it."""
        left = deadline - time.monotonic()
        if left <= 0 or self.ended:
            return None
        try:
            line = self.lines.get(timeout=left)
        except queue.Empty:
            return None
        if line is None:
            self.ended = True
            return None
        self.tail = (self.tail + [line.decode(errors="replace").rstrip()])[-20:]
        if line.startswith(SCREEN):
            self.screen = line[len(SCREEN):].decode().strip()
            self.framed = False
        elif line.startswith(FRAME):
            self.framed = True
        return line

    def wait_for(self, pattern, timeout):
        """The next line that starts with pattern, or None."""
        deadline = time.monotonic() + timeout
        while (line := self._next(deadline)) is not None:
            if line.startswith(pattern):
                return line
        return None

    def wait_shown(self, screens, timeout):
        """Whether the screens came to show one after the other (the first
        may already show), and a frame was swapped after the last."""
        deadline = time.monotonic() + timeout
        for screen in screens[:-1]:
            while self.screen != screen:
                if self._next(deadline) is None:
                    return False
        while not (self.screen == screens[-1] and self.framed):
            if self._next(deadline) is None:
                return False
        return True

    def lines_within(self, seconds):
        """The lines that arrive within the next seconds, as they come; the
        time runs out also when none comes."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            line = self._next(deadline)
            if line is None:
                time.sleep(max(0, deadline - time.monotonic()))
            else:
                yield line

    def count(self, pattern, seconds):
        """Lines starting with pattern that arrive within the next seconds."""
        return sum(1 for line in self.lines_within(seconds) if line.startswith(pattern))

    def stays(self, seconds):
        """Whether the screen shown now is still the one shown, with no other
        in between, after seconds of reading."""
        screen = self.screen
        changes = sum(1 for line in self.lines_within(seconds) if line.startswith(SCREEN))
        return changes == 0 and self.screen == screen and not self.ended

    def stop(self):
        if self.process.poll() is None:
            try:
                os.killpg(self.process.pid, signal.SIGTERM)
                self.process.wait(timeout=5)
            except (ProcessLookupError, subprocess.TimeoutExpired):
                try:
                    os.killpg(self.process.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                self.process.wait()
        self.reader.join(timeout=5)

    def why(self):
        code = self.process.poll()
        last = self.tail[-1] if self.tail else "no output"
        return f"exit {code}: {last}" if code is not None else f"no sign in time; last line: {last}"


def proc_status(pid, key):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def wakeups(pid):
    """Context switches per thread name, summed over threads of one name."""
    out = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/comm") as f:
                name = f.read().strip()
            n = proc_status(f"{pid}/task/{tid}", "voluntary_ctxt_switches") + proc_status(
                f"{pid}/task/{tid}", "nonvoluntary_ctxt_switches")
        except (FileNotFoundError, ProcessLookupError):
            continue
        out[name] = out.get(name, 0) + n
    return out


def frame_time(line):
    return int(line[len(FRAME):].split()[0])


def start_until(command, env, ready, timeout):
    """Starts command and waits for its first frame; with ready screens
    named ("pairing,idle"), also for those in turn and a frame after the
    last. Gives the run and the first frame's time from the start in ms."""
    run = Run(command, env)
    frame = run.wait_for(FRAME, timeout)
    if frame is None:
        return run, None
    if ready and not run.wait_shown(ready.split(","), timeout):
        return run, None
    return run, (frame_time(frame) - run.started) / 1e6


def first_frame(args):
    programs = [("floor", shlex.split(args.floor)), ("subject", shlex.split(args.subject))]
    for part in args.part:
        name, _, command = part.partition("=")
        programs.append((name, shlex.split(command)))
    env = environment(args)
    times = {name: [] for name, _ in programs}
    # One start of each first, unmeasured: caches, and the first start's
    # one-off desktop set-up.
    for index in range(args.runs + 1):
        for name, command in programs:
            run, ms = start_until(command, env, None, args.timeout)
            run.stop()
            if ms is None:
                row("first frame", "-", "-", "-", "<= 1.25x floor",
                    f"not measured: {name} showed no frame ({run.why()})")
                return
            if index > 0:
                times[name].append(ms)
    floor = statistics.median(times["floor"])
    for name, _ in programs:
        median = statistics.median(times[name])
        print(f"# first frame{LABEL}, {name}: median {median:.0f} ms ({median / floor:.2f}x floor); "
              "all, ms: " + " ".join(f"{t:.0f}" for t in sorted(times[name])), file=sys.stderr)
    subject = statistics.median(times["subject"])
    ratio = subject / floor
    row(f"first frame (median of {args.runs})", f"{subject:.0f} ms", f"{floor:.0f} ms",
        f"{ratio:.2f}x", "<= 1.25x floor", "ok" if ratio <= 1.25 else "over")


# The software OpenGL of a virtual display: Mesa's rasteriser and the
# compiler it generates shaders with. A display with a graphics card maps its
# own driver instead.
SOFTWARE_GL = ("libLLVM", "swrast_dri", "kms_swrast_dri", "libgallium")


def software_gl_kb(pid):
    """Resident kB of the mappings of the software OpenGL driver."""
    total, name = 0, ""
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            fields = line.split()
            if "-" in fields[0] and len(fields) >= 5:
                name = fields[5] if len(fields) > 5 else ""
            elif fields[0] == "Rss:" and any(part in name for part in SOFTWARE_GL):
                total += int(fields[1])
    return total


def resident(command, env, ready, hold, timeout):
    """VmRSS and the software OpenGL's share of it, in MB, once the ready
    screens have shown in turn and the last has stayed for hold seconds; or
    None and why not."""
    run, ms = start_until(command, env, ready, timeout)
    if ms is None:
        run.stop()
        return None, run.why()
    stayed = run.stays(hold)  # keeps reading standard error meanwhile
    if run.process.poll() is not None:
        return None, run.why()
    if not stayed:
        run.stop()
        return None, f"the screen changed to {run.screen} within {hold:g} s"
    kb = proc_status(run.process.pid, "VmRSS")
    gl = software_gl_kb(run.process.pid)
    run.stop()
    return (kb / 1024, gl / 1024), None


# The scenes the memory figures measure, each the screens shown in turn
# before it: the desk as it first shows, and the desk again after one call
# that rang, was answered and was hung up (the probe takes the call through).
SCENES = {
    "the desk alone": ("pairing,idle", {}),
    "the desk after one call": ("pairing,idle,ringing,in-call,idle", {"BENCH_PROBE_CALL": "1"}),
}
FLOOR_TARGET = "<= 1.25x floor"
CALL_TARGET_MB = 8


def memory(args):
    env = environment(args, library=True)
    # One start of each first, unmeasured: a scene's first drawing in a fresh
    # home compiles its shaders, and the software OpenGL keeps several MB of
    # that compiling; later starts take them from the driver's disk cache, as
    # the program does on any day but its first.
    resident(shlex.split(args.floor), env, None, 0, args.timeout)
    for ready, extra in SCENES.values():
        resident(shlex.split(args.subject), {**env, **extra}, ready, 0, args.timeout)
    floor, why = resident(shlex.split(args.floor), env, None, args.hold, args.timeout)
    if floor is None:
        row("memory", "-", "-", "-", FLOOR_TARGET, f"not measured: floor {why}")
        return
    floor_rss, floor_gl = floor
    desk = None  # the desk alone's figure, which the call's is held to
    for index, (scene, (ready, extra)) in enumerate(SCENES.items()):
        figure = f"memory (VmRSS), {scene}"
        target = FLOOR_TARGET if index == 0 else f"<= desk alone + {CALL_TARGET_MB} MB"
        subject, why = resident(shlex.split(args.subject), {**env, **extra}, ready, args.hold,
                                args.timeout)
        if subject is None:
            row(figure, "-", f"{floor_rss:.1f} MB", "-", target, f"not measured: {why}")
            continue
        rss, gl = subject
        ratio = rss / floor_rss
        if index == 0:
            desk = rss
            verdict = "ok" if ratio <= 1.25 else "over"
        elif desk is None:
            verdict = "not judged: the desk alone was not measured"
        else:
            verdict = "ok" if rss - desk <= CALL_TARGET_MB else "over"
            print(f"# memory{LABEL}: one call left {rss - desk:.1f} MB resident "
                  f"({rss:.1f} MB after it, {desk:.1f} MB before)", file=sys.stderr)
        row(figure, f"{rss:.1f} MB", f"{floor_rss:.1f} MB", f"{ratio:.2f}x", target, verdict)
        if gl > 0:
            print(f"# memory{LABEL}, {scene}: software OpenGL (Mesa llvmpipe) mappings "
                  f"resident: {gl:.1f} MB of the program's {rss:.1f} MB, {floor_gl:.1f} MB of "
                  f"the floor's {floor_rss:.1f} MB", file=sys.stderr)


def idle(args):
    env = environment(args)
    run, ms = start_until(shlex.split(args.subject), env, args.ready, args.timeout)
    if ms is None:
        run.stop()
        row("idle CPU", "-", "-", "-", "<= 0.5 % of a core", f"not measured: {run.why()}")
        return
    # Let start-up settle before the minute is taken.
    run.count(FRAME, args.settle)
    pid = run.process.pid
    before, wake_before, t0 = cpu_seconds(pid), wakeups(pid), time.monotonic()
    frames = run.count(FRAME, args.seconds)
    after, wake_after, t1 = cpu_seconds(pid), wakeups(pid), time.monotonic()
    run.stop()
    share = 100 * (after - before) / (t1 - t0)
    busy = sorted(((wake_after.get(k, 0) - wake_before.get(k, 0), k) for k in wake_after),
                  reverse=True)
    print(f"# idle: {frames} frames in {t1 - t0:.0f} s; thread wake-ups: " +
          ", ".join(f"{k} {n}" for n, k in busy if n > 0), file=sys.stderr)
    row(f"idle CPU ({args.seconds:g} s on the desk)", f"{share:.2f} %", "-", "-",
        "<= 0.5 % of a core", "ok" if share <= 0.5 else "over")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--env", action="append", default=[], help="KEY=VALUE for every start")
    parser.add_argument("--timeout", type=float, default=60)
    parser.add_argument("--probe", required=True, help="the probe library")
    parser.add_argument("--library", help="the media library, loaded for the memory figure")
    parser.add_argument("--pair", help="the code the probe pairs with on the pairing screen")
    parser.add_argument("--label", default="", help="words added to the figure's name")
    sub = parser.add_subparsers(dest="what", required=True)
    p = sub.add_parser("first-frame")
    p.add_argument("--runs", type=int, default=10)
    p.add_argument("--floor", required=True)
    p.add_argument("--subject", required=True)
    p.add_argument("--part", action="append", default=[],
                   help="NAME=COMMAND, another program timed alongside, for the notes")
    p = sub.add_parser("memory", help="resident memory of the subject in each scene of SCENES")
    p.add_argument("--hold", type=float, default=2,
                   help="seconds the scene's last screen stays before it is measured")
    p.add_argument("--floor", required=True)
    p.add_argument("--subject", required=True)
    p = sub.add_parser("idle")
    p.add_argument("--seconds", type=float, default=60)
    p.add_argument("--settle", type=float, default=5)
    p.add_argument("--subject", required=True)
    p.add_argument("--ready", help="the screens to wait for in turn before measuring, "
                   "comma-separated")
    args = parser.parse_args()
    global LABEL
    LABEL = args.label and f" ({args.label})"
    {"first-frame": first_frame, "memory": memory, "idle": idle}[args.what](args)


if __name__ == "__main__":
    main()
