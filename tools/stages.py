#!/usr/bin/env python3
"""Runs the stages of a table side by side, each as soon as the stages it
needs have passed, and says how each ended.

    stages.py LOGS [--space PATH]... [--] [PREFIX...] < TABLE

TABLE has a row per stage (# starts a comment):

    NAME  NEEDS  KIND  LIMIT  COMMAND...

NEEDS: names of stages above it joined by commas, or -; NAME? only waits
for that stage to end, whatever its result. KIND: timing (times something
on the real clock), processor (only takes the processor: at a lower
priority) or -; of each of the first two no more run at once than a
quarter of the cores (one on two). LIMIT: the seconds the stage may take
from its start. COMMAND: shell words, run after PREFIX (./run passes its
own stage callback), in a process group of its own, with its output in
LOGS/NAME.log.

A table with a fault is refused before anything runs (exit code 2). A stage
fails when its command exits with another code than 0, dies by a signal,
outlives its limit, or its log cannot be written. A stage's processes are
its process group and whatever has its mark (VOIP1511_STAGE_<run>=NAME)
in its environment, which a process that leaves its group (setsid) keeps;
none outlives the stage: when its command ends, or past its limit, they are
ended (SIGTERM, SIGKILL 10 s on), and what needs the stage starts only
after they are gone (or 10 s more, when some will not die). SIGINT, SIGTERM or SIGHUP to the runner ends the
running stages the same way (a second one: SIGKILL at once), skips the
rest and prints the end table (exit code 128 and the signal's number). Exit code 0 when every stage passed, 1
otherwise.
"""
import collections
import os
import re
import shlex
import signal
import subprocess
import sys
import time

KINDS = ("-", "timing", "processor")
NAME = re.compile(r"[a-z0-9][a-z0-9-]*")
LIMIT = re.compile(r"[0-9]+")
GRACE = 10  # seconds from SIGTERM to SIGKILL
TAIL = 150  # lines of a failed stage's log printed
HERE = os.path.dirname(os.path.abspath(__file__))


def log(text):
    print("== " + text, file=sys.stderr, flush=True)


class Stage:
    def __init__(self, name, needs, kind, limit, command):
        self.name, self.needs, self.kind, self.limit, self.command = name, needs, kind, limit, command
        self.state = "waiting"  # running, passed, failed, skipped
        self.verdict = ""  # how it failed, or why it did not run
        self.process = None
        self.start = self.end = None
        self.term_at = None  # when its processes were sent SIGTERM
        self.rc = None  # its command's, once it has ended
        self.mark = ""  # in the environment of each of its processes
        self.left = 0  # its processes still running when its command ended
        self.looks = 0  # looks since its command ended that found none


def read_table(lines):
    """The stages of the table's rows, and the faults found in it."""
    stages, faults = [], []
    names = set()
    for number, line in enumerate(lines, 1):
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        words = line.split(None, 4)
        if len(words) < 5:
            faults.append("line %d: NAME NEEDS KIND LIMIT COMMAND, not \"%s\"" % (number, line))
            continue
        name, needs_word, kind, limit, command = words
        if not NAME.fullmatch(name):
            faults.append("line %d: \"%s\" is no stage name (lower-case letters, digits, hyphens)" % (number, name))
        if name in names:
            faults.append("line %d: stage %s named twice" % (number, name))
        needs = []
        for need in ([] if needs_word == "-" else needs_word.split(",")):
            wait_only = need.endswith("?")
            need = need.rstrip("?")
            if need not in names:
                faults.append("line %d: stage %s needs %s, which no stage above it is" % (number, name, need or "\"\""))
            needs.append((need, wait_only))
        if kind not in KINDS:
            faults.append("line %d: stage %s's kind is %s, not one of %s" % (number, name, kind, ", ".join(KINDS)))
        if not LIMIT.fullmatch(limit) or int(limit) == 0:
            faults.append("line %d: stage %s's limit is \"%s\", not a number of seconds" % (number, name, limit))
        try:
            words = shlex.split(command)
        except ValueError as error:
            faults.append("line %d: stage %s's command: %s" % (number, name, error))
            words = []
        names.add(name)
        stages.append(Stage(name, needs, kind, int(limit) if LIMIT.fullmatch(limit) else 0, words))
    if not stages and not faults:
        faults.append("no stage in the table")
    return stages, faults


def processes(group, mark):
    """The living processes of a process group, and those whose environment
    holds the mark (zombies are not)."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == os.getpid():
            continue
        try:
            with open("/proc/%s/stat" % entry) as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
            if fields[0] in ("Z", "X"):
                continue
            if int(fields[2]) == group:
                found.append(int(entry))
                continue
            with open("/proc/%s/environ" % entry, "rb") as environ:
                if mark in environ.read().split(b"\0"):
                    found.append(int(entry))
        except (OSError, IndexError, ValueError):
            continue  # gone meanwhile, or not ours to read
    return found


def signal_all(stage, sig):
    if stage.process is None:
        return
    try:
        os.killpg(stage.process.pid, sig)
    except (ProcessLookupError, PermissionError):
        pass
    for pid in processes(stage.process.pid, stage.mark):
        try:
            os.kill(pid, sig)
        except (ProcessLookupError, PermissionError):
            pass


def signal_name(number):
    try:
        return signal.Signals(number).name
    except ValueError:
        return "signal %d" % number


class Run:
    def __init__(self, stages, logs, prefix):
        self.stages, self.logs, self.prefix = stages, logs, prefix
        self.by_name = {s.name: s for s in stages}
        self.turns = max(1, len(os.sched_getaffinity(0)) // 4)
        self.started = time.monotonic()
        self.token = "%d_%d" % (os.getpid(), time.time_ns())
        self.interrupted = 0  # the signal that ends the run early
        self.hurry = False  # a second one: SIGKILL at once

    def log_of(self, stage):
        return os.path.join(self.logs, stage.name + ".log")

    def tell(self, stage, text):
        """Adds a line to the stage's log, when it can be written."""
        try:
            with open(self.log_of(stage), "a") as out:
                out.write(text + "\n")
        except OSError:
            pass

    def log_lines(self, stage):
        """The lines of the stage's log, none when it cannot be read."""
        try:
            with open(self.log_of(stage), errors="replace") as text:
                yield from text
        except OSError:
            return

    def ready(self, stage):
        """True to start it now, False to wait; skips it when a need failed."""
        for need, wait_only in stage.needs:
            other = self.by_name[need]
            if other.state in ("waiting", "running"):
                return False
            if not wait_only and other.state != "passed":
                self.skip(stage, "%s %s" % (need, "not run" if other.state == "skipped" else "failed"))
                return False
        if stage.kind != "-":
            running = sum(1 for s in self.stages if s.state == "running" and s.kind == stage.kind)
            return running < self.turns
        return True

    def skip(self, stage, why):
        stage.state, stage.verdict = "skipped", why
        try:
            with open(self.log_of(stage), "w") as out:
                out.write("not run: %s\n" % why)
        except OSError:
            pass
        log("%s: not run (%s)" % (stage.name, why))

    def launch(self, stage):
        nice = stage.kind == "processor"
        stage.state, stage.start = "running", time.monotonic()
        # A variable of this run's own: the marks of a run that runs this one stay.
        env = dict(os.environ, **{"VOIP1511_STAGE_" + self.token: stage.name})
        stage.mark = ("VOIP1511_STAGE_%s=%s" % (self.token, stage.name)).encode()
        try:
            out = open(self.log_of(stage), "wb")
        except OSError as error:
            stage.state, stage.end, stage.verdict = "failed", stage.start, "not started: its log: %s" % error.strerror
            log("%s: FAILED (%s)" % (stage.name, stage.verdict))
            return
        with out:
            try:
                stage.process = subprocess.Popen(self.prefix + stage.command, stdin=subprocess.DEVNULL, stdout=out,
                                                 stderr=subprocess.STDOUT, start_new_session=True, env=env,
                                                 preexec_fn=(lambda: os.nice(10)) if nice else None)
            except OSError as error:
                out.write(("error: %s\n" % error).encode())
                stage.state, stage.end, stage.verdict = "failed", stage.start, "not started"
                log("%s: FAILED (not started: %s)" % (stage.name, error))

    def end(self, stage, now, why):
        """Sends its processes SIGTERM, unless they have had it."""
        if stage.term_at is None:
            stage.verdict = stage.verdict or why
            stage.term_at = now
            signal_all(stage, signal.SIGTERM)

    def watch(self, stage, now):
        if stage.rc is None:
            stage.rc = stage.process.poll()
            if stage.rc is None:
                if now - stage.start > stage.limit:
                    self.end(stage, now, "past its limit of %d s: its processes ended" % stage.limit)
                elif self.interrupted:
                    self.end(stage, now, "ended by %s to the run" % signal_name(self.interrupted))
                if stage.term_at is not None and (now - stage.term_at > GRACE or self.hurry):
                    signal_all(stage, signal.SIGKILL)
                return
        # What it leaves running (a child of a killed shell, a server it
        # started) ends with it, before what needs it starts.
        left = processes(stage.process.pid, stage.mark)
        if left and not stage.left:
            stage.left = len(left)
            self.tell(stage, "stages: %d process(es) of this stage still running when its command ended: "
                      "ended" % stage.left)
            stage.term_at = stage.term_at or now
            signal_all(stage, signal.SIGTERM)
        if left and now - stage.term_at <= 2 * GRACE:
            stage.looks = 0
            if now - stage.term_at > GRACE or self.hurry:
                signal_all(stage, signal.SIGKILL)
            return
        if left:
            self.tell(stage, "stages: processes %s would not die" % " ".join(map(str, left)))
            log("%s: processes %s would not die; the run goes on" % (stage.name, " ".join(map(str, left))))
        elif stage.looks < 1:
            # One look more: a process amid an exec shows no environment.
            stage.looks += 1
            return
        self.judge(stage, now)

    def judge(self, stage, now):
        rc = stage.rc
        stage.end = now
        left = "; %d process(es) it left running ended" % stage.left if stage.left else ""
        if rc == 0 and not stage.verdict:
            stage.state = "passed"
            log("%s: passed in %.1f s%s" % (stage.name, now - stage.start, left))
            return
        stage.state = "failed"
        if not stage.verdict:
            stage.verdict = "killed by %s" % signal_name(-rc) if rc < 0 else "exit code %d" % rc
        log("%s: FAILED (%s) after %.1f s%s; the end of its log, %s:" % (stage.name, stage.verdict,
                                                                      now - stage.start, left, self.log_of(stage)))
        sys.stderr.writelines(collections.deque(self.log_lines(stage), TAIL))
        log("end of the log of %s" % stage.name)

    def interrupt(self, number, _frame):
        if self.interrupted:
            if not self.hurry:
                log("%s again: the running stages are killed now" % signal_name(number))
            self.hurry = True
            return
        self.interrupted = number

    def go(self):
        told = False
        try:
            while any(s.state in ("waiting", "running") for s in self.stages):
                if self.interrupted and not told:
                    told = True
                    log("%s: the running stages are ended (SIGKILL %d s on), the others not run" %
                        (signal_name(self.interrupted), GRACE))
                    for stage in self.stages:
                        if stage.state == "waiting":
                            self.skip(stage, "the run was ended by %s" % signal_name(self.interrupted))
                now = time.monotonic()
                for stage in self.stages:
                    if stage.state == "running":
                        self.watch(stage, now)
                for stage in self.stages:
                    if stage.state == "waiting" and self.ready(stage):
                        self.launch(stage)
                time.sleep(0.2)
        finally:
            # A fault of the runner's own: still no stage outlives it.
            for stage in self.stages:
                if stage.state == "running":
                    signal_all(stage, signal.SIGKILL)

    def report(self, spaces):
        log("the stages (start and length in seconds from the first):")
        for s in self.stages:
            took = "     -      -" if s.start is None else "%6.1f %6.1f" % (s.start - self.started, s.end - s.start)
            said = {"passed": "passed", "skipped": "skipped", "failed": "FAILED (%s)" % s.verdict}[s.state]
            print("   %s  %-22s %s" % (took, s.name, said), file=sys.stderr)
        failed = [s for s in self.stages if s.state == "failed"]
        if not failed and all(s.state == "passed" for s in self.stages):
            return 0
        # Where each failed stage's trouble began, however long its log: the
        # tails above may be cut off by whoever reads this.
        for s in failed:
            first = subprocess.run([os.path.join(HERE, "first-trouble"), self.log_of(s)], capture_output=True,
                                   text=True, errors="replace").stdout.strip()
            log("%s: first sign of trouble: %s" % (s.name, first or "none in its log"))
        full = False
        for s in self.stages:
            full = full or any("No space left on device" in line for line in self.log_lines(s))
        if full:
            log("the disk filled during the run")
        if spaces:
            free = []
            for path in spaces:
                df = subprocess.run(["df", "-h", "--output=avail", "--", path], capture_output=True, text=True)
                lines = df.stdout.splitlines()
                free.append("%s in %s" % (lines[1].strip() if len(lines) > 1 else "?", path))
            log("free now: " + ", ".join(free))
        return 1


def main(argv):
    args = argv[1:]
    if not args or args[0].startswith("-"):
        print("usage: stages.py LOGS [--space PATH]... [--] [PREFIX...] < TABLE", file=sys.stderr)
        return 2
    logs, args = args[0], args[1:]
    spaces = []
    while args[:1] == ["--space"] and len(args) > 1:
        spaces.append(args[1])
        args = args[2:]
    if args[:1] == ["--"]:
        args = args[1:]
    stages, faults = read_table(sys.stdin.read().splitlines())
    if faults:
        for fault in faults:
            print("stages: " + fault, file=sys.stderr)
        print("stages: the table is refused; no stage ran", file=sys.stderr)
        return 2
    try:
        os.makedirs(logs, exist_ok=True)
    except OSError as error:
        print("stages: the log folder %s cannot be made (%s); no stage ran" % (logs, error.strerror), file=sys.stderr)
        return 2
    run = Run(stages, logs, args)
    for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        # One that the caller has the runner ignore (nohup, a shell's &) it still ignores.
        if number == signal.SIGTERM or signal.getsignal(number) != signal.SIG_IGN:
            signal.signal(number, run.interrupt)
    run.go()
    rc = run.report(spaces)
    return 128 + run.interrupted if run.interrupted else rc


if __name__ == "__main__":
    sys.exit(main(sys.argv))
