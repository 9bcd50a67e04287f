#!/usr/bin/env python3
# A mutation run over the product code (src/plugin/, src/handset/, src/hid/) against the
# native suite, or a part of it (several parts in stages, each for the
# survivors of the last): each mutant is built and tested in one of several
# copies of the tree, side by side. Prints the score per file and every survivor, and
# writes the same to build/mutate/report.txt. Exit status 0 unless the run
# itself could not be made (a copy that does not build or whose suite fails
# unmutated).
import argparse
import os
import json
import queue
import re
import shutil
import signal
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mutants  # noqa: E402

PRODUCT_FOLDERS = ("src/plugin", "src/plugin/exports", "src/handset", "src/hid")
SOURCE_SUFFIXES = (".cpp", ".h")
# Not copied into a worker tree: build output, toolchains, the release.
SKIPPED_AT_TOP = {"build", ".deps", ".git", "dist"}

KILLED, SURVIVED, NOT_BUILT = "killed", "survived", "did not compile"


def log(text):
    print("== " + text, file=sys.stderr, flush=True)


def product_files(root):
    files = []
    for folder in PRODUCT_FOLDERS:
        for name in sorted(os.listdir(os.path.join(root, folder))):
            if name.endswith(SOURCE_SUFFIXES):
                files.append(folder + "/" + name)
    return files


def sync_tree(root, tree):
    """Makes tree a copy of root's sources, writing only files that differ so
    that the worker's build stays incremental."""
    wanted = set()
    for folder, dirs, names in os.walk(root):
        relative = os.path.relpath(folder, root)
        if relative == ".":
            dirs[:] = [d for d in dirs if d not in SKIPPED_AT_TOP]
        else:
            dirs[:] = [d for d in dirs if d != "__pycache__"]
        for name in names:
            path = os.path.normpath(os.path.join(relative, name))
            wanted.add(path)
            source, target = os.path.join(root, path), os.path.join(tree, path)
            with open(source, "rb") as f:
                content = f.read()
            if os.path.exists(target):
                with open(target, "rb") as f:
                    if f.read() == content:
                        continue
            os.makedirs(os.path.dirname(target), exist_ok=True)
            with open(target, "wb") as f:
                f.write(content)
            shutil.copymode(source, target)
    for folder, dirs, names in os.walk(tree):
        relative = os.path.relpath(folder, tree)
        if relative == ".":
            dirs[:] = [d for d in dirs if d not in SKIPPED_AT_TOP]
        for name in names:
            path = os.path.normpath(os.path.join(relative, name))
            if path not in wanted:
                os.remove(os.path.join(tree, path))


def run(command, cwd, timeout=None):
    """(exit status or None on time-out, output). A time-out ends the whole
    process group the command started."""
    process = subprocess.Popen(command, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               start_new_session=True)
    try:
        output, _ = process.communicate(timeout=timeout)
        return process.returncode, output.decode(errors="replace")
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        output, _ = process.communicate()
        return None, output.decode(errors="replace")


class Worker:
    def __init__(self, number, base, build_jobs, test_jobs, selection):
        self.tree = os.path.join(base, "w%d" % number)
        self.build = os.path.join(self.tree, "build", "native")
        self.build_jobs = build_jobs
        self.test_jobs = test_jobs
        # ctest's -R / -E arguments: the part of the native suite each mutant faces.
        self.selection = selection
        self.suite_timeout = None

    def configure(self, root):
        os.makedirs(self.tree, exist_ok=True)
        sync_tree(root, self.tree)
        if not os.path.exists(os.path.join(self.build, "CMakeCache.txt")):
            command = ["cmake", "--preset", "native"]
            if shutil.which("ninja"):
                command += ["-G", "Ninja"]
            status, output = run(command, self.tree)
            if status != 0:
                raise RuntimeError("configuring %s failed:\n%s" % (self.tree, output))

    def build_all(self):
        return run(["cmake", "--build", self.build, "-j%d" % self.build_jobs], self.tree)

    def test(self, timeout):
        return run(["ctest", "--test-dir", self.build, "-j%d" % self.test_jobs, "--stop-on-failure",
                    "--output-on-failure", "--no-tests=error"] + self.selection, self.tree, timeout)

    def try_mutant(self, mutant, sources):
        path = os.path.join(self.tree, mutant.path)
        original = sources[mutant.path]
        with open(path, "w") as f:
            f.write(mutant.apply(original))
        try:
            status, _ = self.build_all()
            if status != 0:
                return NOT_BUILT, ""
            status, output = self.test(self.suite_timeout)
            if status is None:
                return KILLED, "time-out (hang)"
            if status != 0:
                return KILLED, failed_tests(output)
            return SURVIVED, ""
        finally:
            with open(path, "w") as f:
                f.write(original)


def failed_tests(output):
    lines = output.splitlines()
    names = []
    if "The following tests FAILED:" in lines:
        for line in lines[lines.index("The following tests FAILED:") + 1:]:
            parts = line.split(" - ")
            if len(parts) < 2:
                break
            names.append(parts[1].split(" (")[0].strip())
    return ", ".join(names[:3]) or "suite failed"


# The unmutated run of the selected tests; the explorer's rows take minutes.
UNMUTATED_LIMIT = 3600


def prepare(workers, root):
    """Every worker tree built and its suite passing unmutated, in parallel;
    sets each one's time-out from its own unmutated run."""
    errors = []

    def one(worker):
        try:
            worker.configure(root)
            status, output = worker.build_all()
            if status != 0:
                raise RuntimeError("building %s failed:\n%s" % (worker.tree, output[-4000:]))
            started = time.monotonic()
            status, output = worker.test(UNMUTATED_LIMIT)
            took = time.monotonic() - started
            if status != 0:
                raise RuntimeError("the unmutated suite fails in %s:\n%s" % (worker.tree, output[-4000:]))
            # Generous: a hang, not a slow machine, is what it must catch.
            worker.suite_timeout = max(60.0, 5 * took)
        except Exception as error:  # reported once all have finished
            errors.append(str(error))

    threads = [threading.Thread(target=one, args=(w,)) for w in workers]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    if errors:
        raise RuntimeError("\n".join(errors))


def run_mutants(workers, all_mutants, sources):
    jobs = queue.Queue()
    for index, mutant in enumerate(all_mutants):
        jobs.put(index)
    results = [None] * len(all_mutants)
    done = [0]
    lock = threading.Lock()
    started = time.monotonic()

    def work(worker):
        while True:
            try:
                index = jobs.get_nowait()
            except queue.Empty:
                return
            results[index] = worker.try_mutant(all_mutants[index], sources)
            with lock:
                done[0] += 1
                if done[0] % 25 == 0 or done[0] == len(all_mutants):
                    log("%d/%d mutants, %.0f s" % (done[0], len(all_mutants), time.monotonic() - started))

    threads = [threading.Thread(target=work, args=(w,)) for w in workers]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return results


# Survivors judged unable to change what a host or the handset sees, and
# those only the sanitizer builds catch, are kept beside this tool, one a
# line: "- file, function: change — reason".
JUDGED_LIST = os.path.join("tools", "mutate", "survivors.md")
JUDGED_LINE = re.compile(r"^- (\S+), (\S+): (.+?) \u2014 (.+)$")


def judged_survivors(root):
    judged = {}
    try:
        with open(os.path.join(root, JUDGED_LIST)) as f:
            for line in f:
                m = JUDGED_LINE.match(line.rstrip("\n"))
                if m:
                    judged[(m.group(1), m.group(2), m.group(3))] = m.group(4)
    except OSError:
        pass
    return judged


def report(files, all_mutants, results, seconds, worker_count, judged, suites):
    lines = ["Mutation run over %s: %d mutants, %d workers, %.0f s" %
             (", ".join(f + "/" for f in PRODUCT_FOLDERS), len(all_mutants), worker_count, seconds),
             "Each mutant faced the %s%s" % (suites[0], "".join(
                 ", then, if it survived, the %s" % s for s in suites[1:])), ""]
    lines.append("%-26s %7s %9s %16s %6s %7s" % ("file", "killed", "survived", "did not compile", "total", "score"))
    totals = {KILLED: 0, SURVIVED: 0, NOT_BUILT: 0}
    for path in files:
        counts = {KILLED: 0, SURVIVED: 0, NOT_BUILT: 0}
        for mutant, (outcome, _) in zip(all_mutants, results):
            if mutant.path == path:
                counts[outcome] += 1
        total = sum(counts.values())
        if not total:
            continue
        for k in totals:
            totals[k] += counts[k]
        lines.append(score_line(path, counts))
    lines.append(score_line("all", totals))
    lines.append("")
    survivors = [m for m, (outcome, _) in zip(all_mutants, results) if outcome == SURVIVED]
    known = [m for m in survivors if (m.path, m.function, m.change()) in judged]
    others = [m for m in survivors if m not in known]
    lines.append("Surviving changes (%d), %d of them not in %s (a test to write, or a judgement to make):" %
                 (len(survivors), len(others), JUDGED_LIST))
    for m in others:
        lines.append("  %s:%d  %s  in %s  [%s]  | %s" % (m.path, m.line, m.change(), m.function, m.kind, m.context))
    lines.append("")
    lines.append("Surviving changes judged in %s (unable to change behaviour, or left to the sanitizer builds): %d" %
                 (JUDGED_LIST, len(known)))
    for m in known:
        lines.append("  %s:%d  %s  in %s" % (m.path, m.line, m.change(), m.function))
    return "\n".join(lines) + "\n"


def score_line(name, counts):
    built = counts[KILLED] + counts[SURVIVED]
    score = "%5.1f%%" % (100.0 * counts[KILLED] / built) if built else "-"
    return "%-26s %7d %9d %16d %6d %7s" % (name, counts[KILLED], counts[SURVIVED], counts[NOT_BUILT],
                                            sum(counts.values()), score)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--root", default=os.getcwd(), help="the source tree (default: here)")
    parser.add_argument("--workers", type=int, default=max(1, (os.cpu_count() or 2) // 2))
    parser.add_argument("--test-jobs", type=int, default=4, help="tests in parallel inside one worker")
    parser.add_argument("--list", action="store_true", help="only list the mutants")
    parser.add_argument("--report-only", action="store_true",
                        help="the last run's report again, against the current list of judged survivors")
    parser.add_argument("--only", default="",
                        help="only the mutants of files whose path contains one of these (comma-separated)")
    parser.add_argument("--tests", default="", help="only the tests whose name matches this (ctest -R)")
    parser.add_argument("--exclude", default="", help="not the tests whose name matches this (ctest -E)")
    parser.add_argument("--survivors", action="store_true",
                        help="only the mutants the last run left alive, the others' outcomes kept")
    args = parser.parse_args()
    root = os.path.abspath(args.root)
    base = os.path.join(root, "build", "mutate")

    files = product_files(root)
    sources = {}
    all_mutants = []
    for path in files:
        with open(os.path.join(root, path)) as f:
            sources[path] = f.read()
        if any(part in path for part in args.only.split(",")):
            all_mutants += mutants.mutants_of_file(path, sources[path])
    if args.list:
        for m in all_mutants:
            print("%s:%d  %s  in %s  [%s]" % (m.path, m.line, m.change(), m.function, m.kind))
        print("%d mutants" % len(all_mutants))
        return 0
    keys = outcome_keys(all_mutants)
    saved_path = os.path.join(base, "results.json")
    if args.report_only or args.survivors:
        # The last run's outcomes, by mutant, for the same tree.
        with open(saved_path) as f:
            saved = json.load(f)
        if any(k not in saved["outcomes"] for k in keys):
            raise RuntimeError("the tree or the choice of mutants has changed since the last run: run again")
        results = [tuple(saved["outcomes"][k]) for k in keys]
        if args.report_only:
            return write_report(root, base, files, all_mutants, results, saved["seconds"], saved["workers"],
                                saved["suites"])

    selection = (["-R", args.tests] if args.tests else []) + (["-E", args.exclude] if args.exclude else [])
    suite = "native suite" + "".join(" %s %s" % (selection[i], selection[i + 1]) for i in range(0, len(selection), 2))
    if args.only:
        suite += " (the mutants of %s)" % args.only
    if args.survivors:
        # Each survivor faces the further tests; the mutants already killed stay so.
        chosen = [i for i, (outcome, _) in enumerate(results) if outcome == SURVIVED]
        outcomes, seconds, worker_count = saved["outcomes"], saved["seconds"], saved["workers"]
        suites = saved["suites"] + [suite]
    else:
        chosen = list(range(len(all_mutants)))
        results = [None] * len(all_mutants)
        outcomes, seconds, worker_count, suites = {}, 0.0, args.workers, [suite]

    started = time.monotonic()
    cpus = os.cpu_count() or 2
    workers = [Worker(n, base, max(1, cpus // args.workers), args.test_jobs, selection)
               for n in range(1, args.workers + 1)]
    log("%d mutants against the %s; preparing %d worker trees in %s" % (len(chosen), suite, len(workers), base))
    prepare(workers, root)
    log("unmutated suite passes in every tree; time-out per mutant %.0f s" % workers[0].suite_timeout)
    for index, outcome in zip(chosen, run_mutants(workers, [all_mutants[i] for i in chosen], sources)):
        results[index] = outcome
    seconds += time.monotonic() - started
    worker_count = max(worker_count, len(workers))

    for k, outcome in zip(keys, results):
        outcomes[k] = list(outcome)
    with open(saved_path, "w") as f:
        json.dump({"seconds": seconds, "workers": worker_count, "suites": suites, "outcomes": outcomes}, f)
    return write_report(root, base, files, all_mutants, results, seconds, worker_count, suites)


def outcome_keys(all_mutants):
    """Each mutant's key in the saved outcomes: the same change twice in one
    function (a call made twice) is told apart by its order."""
    seen = {}
    keys = []
    for m in all_mutants:
        k = m.key()
        seen[k] = seen.get(k, 0) + 1
        keys.append(k if seen[k] == 1 else "%s | %d" % (k, seen[k]))
    return keys


def write_report(root, base, files, all_mutants, results, seconds, worker_count, suites):
    text = report(files, all_mutants, results, seconds, worker_count, judged_survivors(root), suites)
    print(text, end="")
    with open(os.path.join(base, "report.txt"), "w") as f:
        f.write(text)
    with open(os.path.join(base, "killed.txt"), "w") as f:
        for m, (outcome, detail) in zip(all_mutants, results):
            f.write("%s  %s:%d  %s  in %s  %s\n" % (outcome, m.path, m.line, m.change(), m.function, detail))
    log("report: %s" % os.path.join(base, "report.txt"))
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except RuntimeError as error:
        print(error, file=sys.stderr)
        sys.exit(1)
