#!/usr/bin/env python3
"""tools/stages.py, the stage runner of ./run test, on tables of its own: a
table with a fault is refused before any stage runs; a stage killed by a
signal, one past its time limit and one that fails each end the run with a
verdict within seconds, name their log's first trouble, and leave no
process of theirs behind; so does a stage that ends leaving processes
running (in its group or out of it), one whose log cannot be written, and
the run ended by a signal; what needs a failed stage is not run, what only
waits for it (NAME?) is."""
import os
import shlex
import signal
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
RUNNER = os.path.join(ROOT, "tools", "stages.py")
WITHIN = 20  # seconds a run of these tables may take, a hang far beyond

failures = 0


def fail(text):
    global failures
    failures += 1
    print("FAILED: " + text)


def gone(pid):
    try:
        with open("/proc/%d/stat" % pid) as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] == "Z"
    except FileNotFoundError:
        return True


def wait_for(path):
    for _ in range(100):
        if os.path.exists(path) and open(path).read().strip():
            return int(open(path).read())
        time.sleep(0.1)
    return None


def kill_stage(work, _run):
    """kill -9 of the stage's own process, once it has said its pid."""
    pid = wait_for(os.path.join(work, "pid"))
    if pid is None:
        fail("the stage to kill never started")
    else:
        os.kill(pid, signal.SIGKILL)


def signal_run(number):
    """The signal to the runner, once the stage has said its pid."""
    def send(work, run):
        if wait_for(os.path.join(work, "pid")) is None:
            fail("the stage never started")
        run.send_signal(number)
    return send


def signal_run_twice(work, run):
    """SIGINT, and a second one a second later: the run ends at once."""
    signal_run(signal.SIGINT)(work, run)
    time.sleep(1)
    run.send_signal(signal.SIGINT)
    try:
        run.wait(timeout=5)
    except subprocess.TimeoutExpired:
        fail("a second SIGINT: the run had not ended 5 s on")


# A stage that says where trouble began, leaves a child that outlives its
# shell (one that ignores SIGTERM, as its shell does, when stubborn), then
# sleeps: its pid and the child's in the work folder.
def sleeper(work, first_line, stubborn=False):
    script = '%secho %s; sleep 300 & echo $! >%s; echo $$ >%s; wait' % (
        'trap "" TERM; ' if stubborn else "", shlex.quote(first_line), shlex.quote(os.path.join(work, "child")),
        shlex.quote(os.path.join(work, "pid")))
    return "bash -c " + shlex.quote(script)


# A stage that starts a child in its group and one out of it (setsid; one
# that ignores SIGTERM, when stubborn), each saying its pid, then ends with
# the exit code.
def leaver(work, name, rc, stubborn=False):
    child, away = (shlex.quote(os.path.join(work, "child-%s-%s" % (name, where))) for where in ("in", "away"))
    script = '%ssleep 300 & echo $! >%s; setsid sleep 300 & echo $! >%s; exit %d' % (
        'trap "" TERM; ' if stubborn else "", child, away, rc)
    return "bash -c " + shlex.quote(script)


def taken(work, path, folder=True):
    """No rows: makes a folder (or a file) where the run would write."""
    if folder:
        os.makedirs(os.path.join(work, path))
    else:
        open(os.path.join(work, path), "w").close()
    return []


def none_alive(pattern):
    """A command that fails when a process of the pid files is running."""
    script = ('for f in %s; do s=$(cut -d")" -f2 /proc/$(cat "$f")/stat 2>/dev/null | cut -d" " -f2); '
              'case $s in ""|Z) ;; *) echo "FAILED: $(cat "$f") still running"; exit 1 ;; esac; done' % pattern)
    return "bash -c " + shlex.quote(script)


def touch(work, name):
    return "touch " + shlex.quote(os.path.join(work, name))


# what; the table (work folder -> rows); done while it runs; exit code;
# lines said (each a part of one line); files the stages made, and not.
CASES = [
    ("a mistyped need", lambda w: [
        "build-native  -            -  60  " + touch(w, "ran-build"),
        "native-tests  buildnative  -  60  " + touch(w, "ran-tests")],
     None, 2,
     ["stages: line 3: stage native-tests needs buildnative, which no stage above it is",
      "stages: the table is refused; no stage ran"],
     [], ["ran-build", "ran-tests"]),
    ("a need on a stage below", lambda w: [
        "one  two  -  60  true",
        "two  -    -  60  " + touch(w, "ran-two")],
     None, 2, ["stage one needs two, which no stage above it is"], [], ["ran-two"]),
    ("a stage named twice, a kind and a limit unknown, a row too short", lambda w: [
        "one  -  -       60  true",
        "one  -  -       60  true",
        "two  -  slow    60  true",
        "six  -  timing  1m  true",
        "ten  -  timing  60",
        "two² -  -       ²   true"],
     None, 2,
     ["line 3: stage one named twice", "line 4: stage two's kind is slow, not one of -, timing, processor",
      "line 5: stage six's limit is \"1m\", not a number of seconds", "line 6: NAME NEEDS KIND LIMIT COMMAND",
      "line 7: \"two²\" is no stage name", "line 7: stage two²'s limit is \"²\", not a number of seconds"],
     [], []),
    ("a log folder that cannot be made", lambda w: taken(w, "logs", folder=False) + [
        "one  -  -  60  " + touch(w, "ran-one")],
     None, 2, ["stages: the log folder ", " cannot be made (File exists); no stage ran"], [], ["ran-one"]),
    ("stages that end leaving processes running, in their group and out of it", lambda w: [
        "passes  -       -  60  " + leaver(w, "passes", 0),
        "fails   -       -  60  " + leaver(w, "fails", 3, stubborn=True),
        "after   passes  -  60  " + none_alive(shlex.quote(w) + "/child-passes-*")],
     None, 1,
     ["== passes: passed in", "; 2 process(es) it left running ended",
      "== fails: FAILED (exit code 3) after", "== after: passed in",
      "stages: 2 process(es) of this stage still running when its command ended: ended"],
     [], []),
    ("a stage whose log cannot be written", lambda w: taken(w, "logs/lost.log") + [
        "lost   -      -  60  " + touch(w, "ran-lost"),
        "after  lost   -  60  " + touch(w, "ran-after"),
        "beside lost?  -  60  " + touch(w, "ran-beside")],
     None, 1,
     ["== lost: FAILED (not started: its log: Is a directory)", "== after: not run (lost failed)",
      "== beside: passed in", "== lost: first sign of trouble: none in its log"],
     ["ran-beside"], ["ran-lost", "ran-after"]),
    ("the run ended by SIGINT, a stage and its child ignoring SIGTERM", lambda w: [
        "stubborn  -         -  60  " + sleeper(w, "error: before the end", stubborn=True),
        "later     stubborn  -  60  " + touch(w, "ran-later")],
     signal_run(signal.SIGINT), 130,
     ["== SIGINT: the running stages are ended (SIGKILL 10 s on), the others not run",
      "== later: not run (the run was ended by SIGINT)", "== stubborn: FAILED (ended by SIGINT to the run)",
      "  stubborn               FAILED (ended by SIGINT to the run)", "  later                  skipped",
      "== stubborn: first sign of trouble: 1:error: before the end"],
     [], ["ran-later"]),
    ("the run ended by two SIGINTs", lambda w: [
        "stubborn  -  -  60  " + sleeper(w, "sleeping", stubborn=True)],
     signal_run_twice, 130,
     ["== SIGINT again: the running stages are killed now", "== stubborn: FAILED (ended by SIGINT to the run)"],
     [], []),
    ("the run ended by SIGHUP", lambda w: [
        "asleep  -  -  60  " + sleeper(w, "sleeping")],
     signal_run(signal.SIGHUP), 129, ["== asleep: FAILED (ended by SIGHUP to the run) after"], [], []),
    ("a stage killed by a signal", lambda w: [
        "victim  -        -  60  " + sleeper(w, "error: planted before the kill"),
        "after   victim   -  60  " + touch(w, "ran-after"),
        "anyway  victim?  -  60  " + touch(w, "ran-anyway")],
     kill_stage, 1,
     ["== victim: FAILED (killed by SIGKILL) after", "== after: not run (victim failed)", "== anyway: passed in",
      "  victim                 FAILED (killed by SIGKILL)", "  after                  skipped",
      "== victim: first sign of trouble: 1:error: planted before the kill"],
     ["ran-anyway"], ["ran-after"]),
    ("a stage past its limit", lambda w: [
        "asleep  -       timing  2   " + sleeper(w, "FAILED: still asleep"),
        "next    asleep  timing  60  " + touch(w, "ran-next")],
     None, 1,
     ["== asleep: FAILED (past its limit of 2 s: its processes ended) after",
      "== asleep: first sign of trouble: 1:FAILED: still asleep", "== next: not run (asleep failed)"],
     [], ["ran-next"]),
    ("a stage that fails, filling the disk", lambda w: [
        "full   -     processor  60  sh -c 'echo \"cp: x: No space left on device\"; exit 3'",
        "other  -     processor  60  " + touch(w, "ran-other"),
        "last   full  -          60  true"],
     None, 1,
     ["== full: FAILED (exit code 3) after", "== other: passed in", "== last: not run (full failed)",
      "== the disk filled during the run", "== full: first sign of trouble: 1:cp: x: No space left on device"],
     ["ran-other"], []),
    ("a command that cannot start", lambda w: [
        "lost   -      -  60  " + os.path.join(w, "no-such-program"),
        "after  lost?  -  60  " + touch(w, "ran-after")],
     None, 1, ["== lost: FAILED (not started: ", "== lost: first sign of trouble: 1:error: "], ["ran-after"], []),
    ("stages that pass, one after the other", lambda w: [
        "one  -    timing     60  " + touch(w, "ran-one"),
        "two  one  processor  60  " + touch(w, "ran-two")],
     None, 0, ["== one: passed in", "== two: passed in", "  one                    passed"],
     ["ran-one", "ran-two"], []),
]

for what, table, during, want_rc, want_lines, made, not_made in CASES:
    with tempfile.TemporaryDirectory() as work:
        logs = os.path.join(work, "logs")
        rows = "\n".join(["# name needs kind limit command"] + table(work)) + "\n"
        with open(os.path.join(work, "table"), "w") as out:
            out.write(rows)
        started = time.monotonic()
        bad = failures
        with open(os.path.join(work, "table")) as rows_in:
            # SIGINT and SIGHUP as a terminal leaves them, whatever this test's caller ignores.
            run = subprocess.Popen([sys.executable, RUNNER, logs], stdin=rows_in, stdout=subprocess.PIPE,
                                   stderr=subprocess.STDOUT, text=True, start_new_session=True,
                                   preexec_fn=lambda: [signal.signal(n, signal.SIG_DFL)
                                                       for n in (signal.SIGINT, signal.SIGHUP)])
        if during:
            during(work, run)
        try:
            said = run.communicate(timeout=WITHIN)[0]
        except subprocess.TimeoutExpired:
            os.killpg(run.pid, signal.SIGKILL)
            run.wait()
            fail("%s: no verdict within %d s" % (what, WITHIN))
            pid = wait_for(os.path.join(work, "pid"))
            if pid:
                os.killpg(pid, signal.SIGKILL)
            continue
        took = time.monotonic() - started
        if took > WITHIN:
            fail("%s: the verdict came after %.1f s" % (what, took))
        if run.returncode != want_rc:
            fail("%s: exit code %d, not %d" % (what, run.returncode, want_rc))
        for line in want_lines:
            if not any(line in said_line for said_line in said.splitlines()):
                fail("%s: no line with \"%s\"" % (what, line))
        for name in made:
            if not os.path.exists(os.path.join(work, name)):
                fail("%s: the stage making %s did not run" % (what, name))
        for name in not_made:
            if os.path.exists(os.path.join(work, name)):
                fail("%s: the stage making %s ran" % (what, name))
        if want_rc == 2 and os.path.isdir(logs):
            fail("%s: the refused table's run made its log folder" % what)
        for child in sorted(os.listdir(work)):
            if not child.startswith("child"):
                continue
            pid = int(open(os.path.join(work, child)).read())
            if not gone(pid):
                os.kill(pid, signal.SIGKILL)
                fail("%s: the stage's child (pid %d, %s) outlived the run" % (what, pid, child))
        if failures == bad:
            print("ok: %s: exit code %d after %.1f s" % (what, want_rc, took))
        else:
            print("  what the runner said:")
            print("".join("    " + line + "\n" for line in said.splitlines()), end="")

if failures:
    print("stage runner test: %d FAILED" % failures)
    sys.exit(1)
print("stage runner test: all passed")
