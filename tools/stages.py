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
fails when its command exits with another code than 0, dies by a signal or
outlives its limit (then its whole process group is ended: SIGTERM, SIGKILL
10 s on). Exit code 0 when every stage passed, 1 otherwise.
"""
import os
import re
import shlex
import signal
import subprocess
import sys
import time

KINDS = ("-", "timing", "processor")
NAME = re.compile(r"[a-z0-9][a-z0-9-]*$")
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
        self.term_at = None  # when its group was sent SIGTERM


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
        if not NAME.match(name):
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
        if not limit.isdigit() or int(limit) == 0:
            faults.append("line %d: stage %s's limit is \"%s\", not a number of seconds" % (number, name, limit))
        try:
            words = shlex.split(command)
        except ValueError as error:
            faults.append("line %d: stage %s's command: %s" % (number, name, error))
            words = []
        names.add(name)
        stages.append(Stage(name, needs, kind, int(limit) if limit.isdigit() else 0, words))
    if not stages and not faults:
        faults.append("no stage in the table")
    return stages, faults


def kill_group(stage, sig):
    try:
        os.killpg(stage.process.pid, sig)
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

    def log_of(self, stage):
        return os.path.join(self.logs, stage.name + ".log")

    def ready(self, stage):
        """True to start it now, False to wait; skips it when a need failed."""
        for need, wait_only in stage.needs:
            other = self.by_name[need]
            if other.state in ("waiting", "running"):
                return False
            if not wait_only and other.state != "passed":
                stage.state, stage.verdict = "skipped", "%s %s" % (need, "not run" if other.state == "skipped" else "failed")
                with open(self.log_of(stage), "w") as out:
                    out.write("not run: %s\n" % stage.verdict)
                log("%s: not run (%s)" % (stage.name, stage.verdict))
                return False
        if stage.kind != "-":
            running = sum(1 for s in self.stages if s.state == "running" and s.kind == stage.kind)
            return running < self.turns
        return True

    def launch(self, stage):
        nice = stage.kind == "processor"
        stage.state, stage.start = "running", time.monotonic()
        with open(self.log_of(stage), "wb") as out:
            try:
                stage.process = subprocess.Popen(self.prefix + stage.command, stdin=subprocess.DEVNULL, stdout=out,
                                                 stderr=subprocess.STDOUT, start_new_session=True,
                                                 preexec_fn=(lambda: os.nice(10)) if nice else None)
            except OSError as error:
                out.write(("error: %s\n" % error).encode())
                stage.state, stage.end, stage.verdict = "failed", stage.start, "not started"
                log("%s: FAILED (not started: %s)" % (stage.name, error))

    def watch(self, stage, now):
        rc = stage.process.poll()
        if rc is None:
            if stage.term_at is None and now - stage.start > stage.limit:
                stage.verdict = "past its limit of %d s: its processes ended" % stage.limit
                stage.term_at = now
                kill_group(stage, signal.SIGTERM)
            elif stage.term_at is not None and now - stage.term_at > GRACE:
                kill_group(stage, signal.SIGKILL)
            return
        stage.end = now
        if stage.term_at is not None or rc < 0:
            # What is left of its group (a child of a killed shell) goes too.
            kill_group(stage, signal.SIGKILL)
        if rc == 0 and stage.term_at is None:
            stage.state = "passed"
            log("%s: passed in %.1f s" % (stage.name, now - stage.start))
            return
        stage.state = "failed"
        if not stage.verdict:
            stage.verdict = "killed by %s" % signal_name(-rc) if rc < 0 else "exit code %d" % rc
        log("%s: FAILED (%s) after %.1f s; the end of its log, %s:" % (stage.name, stage.verdict, now - stage.start,
                                                                    self.log_of(stage)))
        with open(self.log_of(stage), errors="replace") as text:
            sys.stderr.writelines(text.readlines()[-TAIL:])
        log("end of the log of %s" % stage.name)

    def go(self):
        try:
            while any(s.state in ("waiting", "running") for s in self.stages):
                now = time.monotonic()
                for stage in self.stages:
                    if stage.state == "running":
                        self.watch(stage, now)
                for stage in self.stages:
                    if stage.state == "waiting" and self.ready(stage):
                        self.launch(stage)
                time.sleep(0.2)
        finally:
            # Interrupted: no stage outlives the run.
            for stage in self.stages:
                if stage.state == "running":
                    kill_group(stage, signal.SIGTERM)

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
            with open(self.log_of(s), errors="replace") as text:
                full = full or "No space left on device" in text.read()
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
    os.makedirs(logs, exist_ok=True)
    run = Run(stages, logs, args)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    run.go()
    return run.report(spaces)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
