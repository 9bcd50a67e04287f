#!/usr/bin/env python3
"""What the docs tell a reader to act on holds in the tree and the build.
Six checks over README.md, docs/*.md and src/platform/README.md, each
failing with the file, the line and what is wrong:

names     every repository path and code identifier put in backticks in
          running text is in the tree (below).
builds    every path under build/<tree>/ (in code blocks and in backticks)
          of a configured CMake tree is something that tree's build makes:
          an output in its own list (ninja -t targets all) or a folder
          holding one. The trees are the configure presets'
          (CMakePresets.json); a tree not configured here is skipped, with a
          note. What ./run writes into a tree beside the build ("$FUZZ_BUILD/
          work") is taken as made; other folders of build/ are made by
          scripts, not checked. A test a command names, by
          "build/<tree>/... --gtest_filter='PATTERN'" or "ctest --preset
          <tree> ... -R REGEX", is one the tree's CTest lists (ctest -N).
commands  `./run`'s commands, as its `case` in main() lists them, are the
          ones its usage line and its header comment list; every
          "./run WORD" in the docs names one of them; and a table whose
          rows start with "./run WORD" lists every command, each once.
callers   each "Caller:" of a contract in src/platform/*.h (the one at the
          top of a header stands for every declaration without its own; an
          enumerator's own, indented, is about the code that names it)
          names the places in src/ that reach the function: the comm
          thread (what the function given to PlatformThreadStart calls), a
          host thread (an export of src/plugin/exports/phone.cpp,
          "in Connect" for one export), the user's program (src/check/),
          the test equipment only (nothing in src/), any thread. The call
          graph is read from the code by name: a call counts for a
          definition in the same file or in a file whose header it
          includes. Every place that reaches the function must be named,
          and every place named must reach it. A claim known to be false
          and mended elsewhere stands in KNOWN_FALSE, by its exact words.
services  the table of services in src/platform/README.md has a row for
          each header of src/platform/, and one only.

The names check, span by span (`...` in running text; in fenced and
indented code blocks, which are examples, only the words that start with a
folder of the tree, src/ tests/ testbed/ tools/ docs/ bench/ cmake/, each a
path that must be there):

  path        a span without spaces that holds a "/" or ends in a source or
              text extension (.cpp .h .c .md .py .sh .txt .cmake .json .def
              .rc .inf .script .supp). It must be a file or folder, from the
              root or from the doc's own folder; a bare file name ("hid.h")
              may be anywhere in the tree. A leading "./" is dropped. "*" and
              "?" are globs.
  identifier  names joined by "::" or ".", optionally with a call's
              parentheses ("PollKeys(device, keys)" is PollKeys), that look
              like code: a "_", a lower case letter before a capital
              (lpKey, HidDevice), two capitals before a lower case one
              (CLog), or "::" or "()". Each name must be a word of a file of
              the tree that is not Markdown.

Not checked by it: plain words (Connect, plug, tick: English as much as
code), anything with a space other than a call's arguments (shell commands,
log lines), key=value texts, numbers, absolute paths, and what the build
makes: file names of built artifacts (.dll .so .exe .sys .zip .pdb .debug
.a) and paths under build/, dist/ and .deps/ (the builds check takes
build/).

Marking, for a name that is meant not to exist in the tree:
  placeholder  angle brackets: `tests/<code file>_test.cpp`,
               `Platform<Service><Verb>`. Each <...> stands for any text.
  generated    write the place the build puts it: `build/...`, `dist/...`.
"""
import fnmatch
import json
import os
import re
import subprocess
import sys

DOCS_GLOBS = ["README.md", "docs/*.md", "src/platform/README.md"]
SKIPPED_DIRS = {".git", "build", "dist", ".deps"}
GENERATED_PREFIXES = ("build/", "dist/", ".deps/")
PATH_EXTENSIONS = (".cpp", ".h", ".c", ".md", ".py", ".sh", ".txt", ".cmake", ".json", ".def", ".rc", ".inf",
                   ".script", ".supp")
ARTIFACT_EXTENSIONS = (".dll", ".so", ".exe", ".sys", ".zip", ".pdb", ".debug", ".a")

NAME = r"[A-Za-z_~][A-Za-z0-9_]*"
IDENTIFIER = re.compile(r"^(%s(?:(?:::|\.)(?:%s|\*))*)(\(.*\))?$" % (NAME, NAME))
CODE_SHAPED = re.compile(r"_|[a-z0-9][A-Z]|[A-Z]{2}[a-z]")
SPAN = re.compile(r"`([^`]+)`")
CODE_PATH = re.compile(r"(?<![\w/.$-])((?:src|tests|testbed|tools|docs|bench|cmake)/[\w./<>*?+-]*)")


def tree_files(root):
    for folder, dirs, files in os.walk(root):
        dirs[:] = [d for d in dirs if d not in SKIPPED_DIRS]
        for name in files:
            yield os.path.relpath(os.path.join(folder, name), root)


def source_words(root, files):
    words = set()
    for rel in files:
        if rel.endswith(".md") or "/corpus/" in rel:
            continue
        try:
            with open(os.path.join(root, rel), encoding="utf-8", errors="replace") as f:
                words.update(re.findall(r"[A-Za-z_~][A-Za-z0-9_]*", f.read()))
        except OSError:
            continue
    return words


def running_text(lines):
    """(line number, line) outside fenced and indented code blocks."""
    fenced = False
    previous_blank = True
    in_indented = False
    for number, line in enumerate(lines, 1):
        if line.lstrip().startswith("```"):
            fenced = not fenced
            continue
        blank = not line.strip()
        if line.startswith("    ") and (previous_blank or in_indented) and not fenced:
            in_indented = True
        elif not blank:
            in_indented = False
        previous_blank = blank
        if fenced or in_indented or blank:
            continue
        yield number, line


def glob_pattern(text):
    return re.sub(r"<[^>]*>", "*", text)


def path_exists(root, doc_dir, path, all_paths, all_names):
    path = path.rstrip("/")
    candidates = [path, os.path.normpath(os.path.join(doc_dir, path))]
    if any(c in ("*", "?") for c in path):
        return any(fnmatch.fnmatchcase(p, c) for c in candidates for p in all_paths)
    if "/" not in path:
        return path in all_names or any(os.path.exists(os.path.join(root, c)) for c in candidates)
    return any(os.path.exists(os.path.join(root, c)) for c in candidates)


def classify(span):
    """('path', text), ('identifier', [names]) or None."""
    text = span.strip()
    if text.startswith("./"):
        text = text[2:]
    if re.search(r"<[^>]*>", text):
        text = glob_pattern(text)
    if not text or text.startswith("/") or "=" in text or "://" in text:
        return None
    call = re.match(r"^(%s(?:::%s)*)\(.*\)$" % (NAME, NAME), text)
    if call:
        return ("identifier", call.group(1).split("::"))
    if " " in text:
        return None
    if text.endswith(ARTIFACT_EXTENSIONS) or text.startswith(GENERATED_PREFIXES):
        return None
    if re.fullmatch(r"\.\w+", text):
        return None  # an extension, not a file
    if re.fullmatch(r"[\w.*?+-]+(/[\w.*?+-]*)*", text) and ("/" in text or text.endswith(PATH_EXTENSIONS)):
        return ("path", text)
    match = IDENTIFIER.match(text)
    if not match:
        return None
    body = match.group(1)
    if not (CODE_SHAPED.search(body) or "::" in body or match.group(2)):
        return None
    return ("identifier", [n for n in re.split(r"::|\.", body) if n != "*"])


def check_names(root, docs, all_paths, all_names, words):
    bad = checked = 0
    for doc in docs:
        lines = read_lines(root, doc)
        # Spans may wrap onto the next line: search the running text whole.
        text_lines = list(running_text(lines))
        text = "\n".join(line for _, line in text_lines)
        for found in SPAN.finditer(text):
            number = text_lines[text.count("\n", 0, found.start())][0]
            span = found.group(1).replace("\n", " ")
            kind = classify(span)
            if kind is None:
                continue
            checked += 1
            if kind[0] == "path":
                if not path_exists(root, os.path.dirname(doc), kind[1], all_paths, all_names):
                    print("%s:%d: `%s`: no such file or folder" % (doc, number, span))
                    bad += 1
            else:
                missing = [n for n in kind[1] if "*" not in n and n not in words]
                if missing:
                    print("%s:%d: `%s`: %s in no source file" % (doc, number, span, ", ".join(missing)))
                    bad += 1
        # In code blocks, a word that starts with a folder of the tree is a
        # path a reader runs or opens: it must be there too.
        running = {number for number, _ in text_lines}
        for number, line in enumerate(lines, 1):
            if number in running or line.lstrip().startswith("```"):
                continue
            for found in CODE_PATH.finditer(line):
                path = found.group(1).rstrip(".,:;)")
                checked += 1
                if not path_exists(root, os.path.dirname(doc), glob_pattern(path), all_paths, all_names):
                    print("%s:%d: %s: no such file or folder" % (doc, number, path))
                    bad += 1
    if bad:
        print("names: %d of %d names in %d docs are not in the tree" % (bad, checked, len(docs)))
    else:
        print("names: %d names in %d docs, each in the tree" % (checked, len(docs)))
    return bad


def read_lines(root, rel):
    with open(os.path.join(root, rel), encoding="utf-8") as f:
        return f.read().splitlines()


# --- builds -----------------------------------------------------------------

BUILD_PATH = re.compile(r"(?<![\w/.$-])build/([\w.+-]+)((?:/[\w.+-]*)*)")


def preset_trees(root):
    """build/<name> of every configure preset, by its binaryDir."""
    with open(os.path.join(root, "CMakePresets.json")) as f:
        presets = json.load(f)["configurePresets"]
    by_name = {p["name"]: p for p in presets}
    trees = set()
    for preset in presets:
        current, binary = preset, None
        while current and binary is None:
            binary = current.get("binaryDir")
            parent = current.get("inherits")
            current = by_name.get(parent[0] if isinstance(parent, list) else parent) if parent else None
        if binary:
            binary = binary.replace("${sourceDir}/", "").replace("${presetName}", preset["name"])
            if binary.startswith("build/") and binary.count("/") == 1:
                trees.add(binary[len("build/"):])
    return trees


def build_outputs(tree_dir):
    """What the configured tree's build makes, and the folders holding it;
    None when the tree is not configured."""
    if not os.path.exists(os.path.join(tree_dir, "build.ninja")):
        return None
    try:
        out = subprocess.run(["ninja", "-C", tree_dir, "-t", "targets", "all"], capture_output=True, text=True)
    except OSError:
        return None
    if out.returncode != 0:
        return None
    made = set()
    for line in out.stdout.splitlines():
        target = line.rsplit(":", 1)[0].strip()
        if target.startswith("/") or target.startswith("CMakeFiles/") or "/CMakeFiles/" in target:
            continue
        made.add(target)
        parent = os.path.dirname(target)
        while parent:
            made.add(parent)
            parent = os.path.dirname(parent)
    return made


def made_by_run(root):
    """(tree, first folder or file) that ./run itself writes into a build
    tree: "$FUZZ_BUILD/work/..." with FUZZ_BUILD=$ROOT/build/fuzz."""
    text = open(os.path.join(root, "run"), encoding="utf-8").read()
    trees = dict(re.findall(r"^(\w+_BUILD)=\$ROOT/build/([\w.+-]+)$", text, re.M))
    made = set()
    for variable, first in re.findall(r"\$\{?(\w+_BUILD)\}?/([\w.+-]+)", text):
        if variable in trees:
            made.add((trees[variable], first))
    return made


GTEST_FILTER = re.compile(r"build/([\w.+-]+)/\S+ --gtest_filter='?([\w.*?]+)'?(?:\s|$)")
CTEST_REGEX = re.compile(r"ctest --preset ([\w.+-]+)\b[^#`]*? -R '?([^'\s`]+)'?")


def ctest_names(tree_dir):
    out = subprocess.run(["ctest", "--test-dir", tree_dir, "-N"], capture_output=True, text=True)
    return re.findall(r"^\s*Test\s+#\d+: (\S+)", out.stdout, re.M) if out.returncode == 0 else []


def check_test_names(root, docs, trees, outputs):
    """(faults, names checked): the tests that commands in the docs pick."""
    names = {}
    bad = checked = 0
    for doc in docs:
        for number, line in enumerate(read_lines(root, doc), 1):
            picks = [(t, p, "glob") for t, p in GTEST_FILTER.findall(line)]
            picks += [(t, p, "regex") for t, p in CTEST_REGEX.findall(line)]
            for tree, pattern, kind in picks:
                if tree not in trees or outputs[tree] is None or pattern.isupper():
                    continue  # not configured here, or a placeholder (NAME)
                if tree not in names:
                    names[tree] = ctest_names(os.path.join(root, "build", tree))
                checked += 1
                if kind == "glob":
                    found = any(fnmatch.fnmatchcase(n, pattern) for n in names[tree])
                else:
                    found = any(re.search(pattern, n) for n in names[tree])
                if not found:
                    print("%s:%d: %s: no test of build/%s's CTest is picked by it" % (doc, number, pattern, tree))
                    bad += 1
    return bad, checked


def check_builds(root, docs):
    trees = preset_trees(root)
    outputs = {t: build_outputs(os.path.join(root, "build", t)) for t in trees}
    by_run = made_by_run(root)
    bad = checked = 0
    skipped = set()
    for doc in docs:
        for number, line in enumerate(read_lines(root, doc), 1):
            for found in BUILD_PATH.finditer(line):
                tree, rest = found.group(1), found.group(2).strip("/").rstrip(".")
                if tree not in trees:
                    continue  # made by a script, not by a CMake build
                if outputs[tree] is None:
                    skipped.add(tree)
                    continue
                checked += 1
                first = rest.split("/")[0]
                if first not in outputs[tree] and (tree, first) in by_run:
                    continue  # a run's output, beside the build's
                if rest and rest not in outputs[tree]:
                    print("%s:%d: build/%s/%s: the build of build/%s makes no such file or folder" %
                          (doc, number, tree, rest, tree))
                    bad += 1
    named_bad, named = check_test_names(root, docs, trees, outputs)
    bad += named_bad
    note = " (not configured here, so not checked: %s)" % ", ".join(
        "build/" + t for t in sorted(skipped)) if skipped else ""
    if bad:
        print("builds: %d faults among %d build paths and %d tests named%s" % (bad, checked, named, note))
    else:
        print("builds: %d build paths, each made by its build, and %d tests named, each in its CTest%s" %
              (checked, named, note))
    return bad


# --- commands ---------------------------------------------------------------

RUN_WORD = re.compile(r"(?<![\w/.-])\./run +([a-z][\w-]*)")


def run_commands(root):
    """The commands of ./run: its case list, its usage line, its header."""
    text = open(os.path.join(root, "run"), encoding="utf-8").read()
    body = text[text.index("\nmain() {"):]
    body = body[:body.index("esac")]
    cases = set(re.findall(r"^\s+([a-z][\w-]*)\)", body, re.M))
    usage_line = re.search(r'usage: (\./run [^"]*)"', body).group(1)
    usage = {alt.split()[0] for alt in usage_line[len("./run "):].split(" | ")}
    header = set()
    for line in text.splitlines()[1:]:
        if not line.startswith("#"):
            break
        found = re.match(r"#\s+\./run ([a-z][\w-]*)", line)
        if found:
            header.add(found.group(1))
    return cases, usage, header


def check_commands(root, docs):
    cases, usage, header = run_commands(root)
    bad = 0
    for what, listed in (("its usage line", usage), ("its header comment", header)):
        if listed != cases:
            print("run: %s lists %s, its case list %s" % (what, " ".join(sorted(listed)), " ".join(sorted(cases))))
            bad += 1
    named = 0
    lists = 0
    for doc in docs:
        table = {}
        for number, line in enumerate(read_lines(root, doc), 1):
            for found in RUN_WORD.finditer(line):
                named += 1
                if found.group(1) not in cases:
                    print("%s:%d: ./run %s: ./run has no such command" % (doc, number, found.group(1)))
                    bad += 1
            row = re.match(r"\|\s*`\./run ([a-z][\w-]*)", line)
            if row:
                table.setdefault(row.group(1), []).append(number)
        if table:
            lists += 1
            for command in sorted(cases - set(table)):
                print("%s: its table of ./run's commands lacks %s" % (doc, command))
                bad += 1
            for command, numbers in sorted(table.items()):
                if len(numbers) > 1:
                    print("%s:%d: ./run %s listed again" % (doc, numbers[1], command))
                    bad += 1
    if bad:
        print("commands: %d faults among ./run's %d commands and %d mentions" % (bad, len(cases), named))
    else:
        print("commands: ./run's %d commands agree with its usage, its header, %d mentions and %d list(s)" %
              (len(cases), named, lists))
    return bad


# --- callers ----------------------------------------------------------------

COMM, HOST, PROGRAM = "the comm thread", "a host thread", "the user's program"
EXPORTS_FILE = "src/plugin/exports/phone.cpp"
SETTINGS_EXPORTS = ("GetPhoneSettings", "SavePhoneSettings")
KEYWORDS = {"if", "while", "for", "switch", "return", "sizeof", "catch", "alignof", "decltype", "defined",
            "static_cast", "reinterpret_cast", "const_cast", "alignas", "noexcept"}
# Claims known not to hold, each mended on its own branch; keyed on the exact
# words, so a mended sentence is checked again at once, and an entry whose
# claim has come true fails until it is taken out.
KNOWN_FALSE = {}


def caller_sentence(comment):
    found = re.search(r"\bCaller:\s+(.*?)(?:\.(?:\s|$)|$)", comment, re.S)
    return " ".join(found.group(1).split()) if found else None


def platform_contracts(root):
    """(header, function, caller words, line) of every declared function,
    and of every enumerator whose own comment names its caller."""
    contracts = []
    folder = os.path.join(root, "src", "platform")
    for name in sorted(os.listdir(folder)):
        if not name.endswith(".h"):
            continue
        rel = "src/platform/" + name
        lines = read_lines(root, rel)
        top = []
        for line in lines:
            if not line.startswith("//"):
                break
            top.append(line[2:])
        file_caller = caller_sentence("\n".join(top))
        comment, comment_line, current, current_line = [], 0, file_caller, 1
        member, member_line = [], 0
        for number, line in enumerate(lines, 1):
            # An enumerator with a contract of its own (HID_ACCESS_QUERY):
            # its Caller: is a claim about the code that names it.
            if re.match(r"^\s+//", line):
                if not member:
                    member_line = number
                member.append(line.strip()[2:])
                continue
            if member:
                own = caller_sentence("\n".join(member))
                enumerator = re.match(r"^\s+([A-Z][A-Z0-9_]*)\s*[,=]", line)
                if own and enumerator:
                    contracts.append((rel, enumerator.group(1), own, member_line))
                member = []
            if line.startswith("//"):
                if not comment:
                    comment_line = number
                comment.append(line[2:])
                continue
            if comment:
                own = caller_sentence("\n".join(comment))
                current, current_line = (own, comment_line) if own else (file_caller, 1)
                comment = []
            decl = re.match(r"^[A-Za-z].*?\b(Platform\w+)\s*\(", line)
            if decl and not line.startswith(("class ", "struct ", "typedef ")) and current is not None:
                contracts.append((rel, decl.group(1), current, current_line))
    return contracts


def parse_callers(words):
    """The places the words name: a set of COMM, PROGRAM, (HOST, export or
    None for any), "any" or "none"; or an error text."""
    text = re.sub(r"\([^)]*\)", "", words)
    # "...; never the plug-in, whose ...": what is ruled out names no caller.
    text = ",".join(p for p in text.split(";") if not re.match(r"\s*(never|not|no)\b", p))
    places = set()
    host = False
    for part in re.split(r",|\band\b|\bor\b", text):
        part = part.strip()
        part = re.sub(r"^(the|a|an)\s+", "", part)
        part = re.sub(r"\s+only$", "", part).strip()
        if not part or re.match(r"(possibly|one call|under|right after|for|with|at)\b", part):
            continue
        if re.fullmatch(r"any thread|both kinds of thread|every thread", part):
            places.add("any")
        elif "test equipment" in part:
            places.add("none")
        elif "user's program" in part or "voip1511-check" in part:
            places.add(PROGRAM)
        elif "comm thread" in part:
            places.add(COMM)
            host = False
        elif re.match(r"host threads?\b", part):
            host = True
            where = re.match(r"host threads?(?: in (.*))?$", part)
            if not where:
                return "not understood: %r" % part
            target = (where.group(1) or "").strip()
            if not target:
                places.add((HOST, None))
            elif target == "the settings exports":
                places.update((HOST, e) for e in SETTINGS_EXPORTS)
            elif re.fullmatch(r"[A-Z]\w*", target):
                places.add((HOST, target))
            else:
                return "not understood: %r" % part
        elif host and re.fullmatch(r"(in )?[A-Z]\w*", part):
            places.add((HOST, part.split()[-1]))
        else:
            return "not understood: %r" % part
    return places or "names no caller"


def strip_code(line):
    line = re.sub(r'"(?:\\.|[^"\\])*"', '""', line)
    line = re.sub(r"'(?:\\.|[^'\\])*'", "''", line)
    return line.split("//")[0]


def product_functions(root):
    """Every function defined at the top level of a file of src/ outside
    src/platform/: {(file, name): (header line text, [callee names])}, and
    each file's included files."""
    functions, includes = {}, {}
    for folder, dirs, names in os.walk(os.path.join(root, "src")):
        rel_folder = os.path.relpath(folder, root)
        if rel_folder.startswith("src/platform"):
            dirs[:] = []
            continue
        for name in names:
            if not name.endswith((".cpp", ".h")):
                continue
            rel = os.path.join(rel_folder, name)
            lines = read_lines(root, rel)
            includes[rel] = {"src/" + m for m in re.findall(r'^#include "([^"]+)"', "\n".join(lines), re.M)}
            number = 0
            while number < len(lines):
                line = lines[number]
                head = re.match(r"^(?=[A-Za-z_])[^;{}(]*?(?<![\w:~])((?:\w+::)*~?[A-Za-z_]\w*)\s*\(", line)
                if head and not re.match(r"(namespace|struct|class|enum|typedef|using|extern|return)\b", line):
                    # The header may go on over indented lines until its "{".
                    opening = number
                    while opening < len(lines) and lines[opening] != "{" and not lines[opening].rstrip().endswith(";"):
                        if opening > number and not lines[opening].startswith(" "):
                            break
                        opening += 1
                    if opening < len(lines) and lines[opening] == "{":
                        closing = opening + 1
                        while closing < len(lines) and lines[closing] != "}":
                            closing += 1
                        # From the line after the name: a constructor's
                        # initialisers are its code too.
                        body = [strip_code(l) for l in [line[head.end():]] + lines[number + 1:closing]]
                        callees = set(re.findall(r"\b([A-Za-z_]\w*)\s*\(", "\n".join(body))) - KEYWORDS
                        # What it starts as a thread: the comm thread's body.
                        starts = set(re.findall(r"\bPlatformThreadStart\(\s*(\w+)", "\n".join(body)))
                        words = set(re.findall(r"\b([A-Za-z_]\w*)\b", "\n".join(body)))
                        functions[(rel, head.group(1))] = (line, callees, starts, words)
                        number = closing
                number += 1
    return functions, includes


def stem(path):
    return os.path.splitext(path)[0]


def reached_places(functions, includes, platform_function):
    """The places in src/ from which platform_function is reached."""
    def sees(caller_file, definition_file):
        return caller_file == definition_file or any(
            stem(inc) == stem(definition_file) for inc in includes.get(caller_file, ()))

    thread_bodies = set()
    for _, _, starts, _ in functions.values():
        thread_bodies.update(starts)
    # A platform function may be passed by name as well as called.
    todo = [key for key, (_, _, _, words) in functions.items() if platform_function in words]
    seen = set(todo)
    places = set()
    while todo:
        key = todo.pop()
        rel, qualified = key
        name = qualified.split("::")[-1]
        if rel.startswith("src/check/"):
            places.add(PROGRAM)
            continue
        if name in thread_bodies and key[0] != EXPORTS_FILE:
            places.add(COMM)
            continue
        if rel == EXPORTS_FILE and re.search(r"\bPHONE_(CALL|CDECL)\b", functions[key][0]):
            places.add((HOST, name))
            continue
        parts = qualified.split("::")
        if len(parts) > 1 and parts[-1].lstrip("~") == parts[-2]:
            # A constructor or destructor: used wherever its class is named.
            used = lambda callees, words: parts[-2] in words
        else:
            used = lambda callees, words: name in callees
        for other, (_, callees, _, words) in functions.items():
            if other not in seen and used(callees, words) and sees(other[0], rel):
                seen.add(other)
                todo.append(other)
    return places


def check_callers(root):
    """A claim covers the declarations it stands above (the one at the top
    of a header, all of the header's without their own): each place that
    reaches one of them must be named, each place named must reach one."""
    functions, includes = product_functions(root)
    claims = {}
    for header, function, words, line in platform_contracts(root):
        claims.setdefault((header, line, words), []).append(function)
    bad = 0
    used = set()
    for (header, line, words), covered in sorted(claims.items()):
        what = covered[0] if len(covered) == 1 else "%d functions" % len(covered)
        named = parse_callers(words)
        if isinstance(named, str):
            print("%s:%d: %s: Caller: %s: %s" % (header, line, what, words, named))
            bad += 1
            continue
        reached = {f: reached_places(functions, includes, f) for f in covered}
        every = set().union(*reached.values())
        wrong = []
        if "any" not in named:
            for function in covered:
                for place in sorted(reached[function], key=str):
                    host_any = isinstance(place, tuple) and (HOST, None) in named
                    if place not in named and not host_any:
                        wrong.append("%s reaches %s" % (describe(place), function))
            for place in sorted(named - {"none"}, key=str):
                if place == (HOST, None):
                    ok = any(isinstance(p, tuple) for p in every)
                else:
                    ok = place in every
                if not ok:
                    wrong.append("%s calls none of them" % describe(place) if len(covered) > 1 else
                                 "%s does not call it" % describe(place))
        if (header, words) in KNOWN_FALSE:
            used.add((header, words))
            if wrong:
                continue
            print("%s:%d: %s: Caller: %s: holds now; take it out of KNOWN_FALSE" % (header, line, what, words))
            bad += 1
        elif wrong:
            print("%s:%d: %s: Caller: %s: but %s" % (header, line, what, words, "; ".join(wrong)))
            bad += 1
    notes = ""
    if used:
        notes = " (known false, mended elsewhere: %s)" % "; ".join(
            "%s \"%s\": %s" % (h, w, KNOWN_FALSE[(h, w)]) for h, w in sorted(used))
    if bad:
        print("callers: %d of %d claims name callers that the code does not have%s" % (bad, len(claims), notes))
    else:
        print("callers: %d claims over %d functions, each naming the places that reach them%s" %
              (len(claims), sum(len(c) for c in claims.values()), notes))
    return bad


# --- services ---------------------------------------------------------------

PLATFORM_README = "src/platform/README.md"


def check_services(root):
    """Each header of src/platform/ has one row, "| `name.h` | ...", in the
    README's table of services."""
    headers = {n for n in os.listdir(os.path.join(root, "src", "platform")) if n.endswith(".h")}
    rows = {}
    for number, line in enumerate(read_lines(root, PLATFORM_README), 1):
        row = re.match(r"\|\s*`(\w+\.h)`\s*\|", line)
        if row:
            rows.setdefault(row.group(1), []).append(number)
    bad = 0
    for header in sorted(headers - set(rows)):
        print("%s: its table of services lacks src/platform/%s" % (PLATFORM_README, header))
        bad += 1
    for header, numbers in sorted(rows.items()):
        if header not in headers:
            print("%s:%d: %s: no such header in src/platform/" % (PLATFORM_README, numbers[0], header))
            bad += 1
        elif len(numbers) > 1:
            print("%s:%d: %s listed again" % (PLATFORM_README, numbers[1], header))
            bad += 1
    if bad:
        print("services: %d faults in the table of %d platform headers" % (bad, len(headers)))
    else:
        print("services: each of the %d platform headers has its row" % len(headers))
    return bad


def check_exits(root):
    text = "\n".join(read_lines(root, EXIT_CODES))
    constants = dict(re.findall(r"^const int (kExit\w+) = (\d+);", text, re.M))
    rows = re.findall(r"^\s*\{(kExit\w+), \"", text, re.M)
    bad = 0
    for name in sorted(set(constants) - set(rows)):
        print("%s: %s has no row in the table of exit codes" % (EXIT_CODES, name))
        bad += 1
    for name in sorted({r for r in rows if rows.count(r) > 1 or r not in constants}):
        print("%s: %s: a row that is no constant, or a second one" % (EXIT_CODES, name))
        bad += 1
    codes = {int(constants[r]) for r in rows if r in constants}
    given = {}
    lines = read_lines(root, USER_GUIDE)
    in_list = False
    for number, line in enumerate(lines, 1):
        if line.strip() == "The exit codes:":
            in_list = True
            continue
        if in_list:
            bullet = re.match(r"- (\d+): ", line)
            if bullet:
                given.setdefault(int(bullet.group(1)), number)
            elif line and not line.startswith(" "):
                in_list = False
    paragraphs = "\n".join(lines).split("\n\n")
    for paragraph in paragraphs:
        found = re.search(r"Exit codes: (.*)", paragraph, re.S)
        if not found:
            continue
        number = "\n".join(lines).count("\n", 0, "\n".join(lines).index(paragraph)) + 1
        for part in " ".join(found.group(1).split()).split(";"):
            code = re.match(r"\s*(\d+) ", part)
            if code:
                given.setdefault(int(code.group(1)), number)
    for code, number in sorted(given.items()):
        if code not in codes:
            print("%s:%d: exit code %d is not in %s" % (USER_GUIDE, number, code, EXIT_CODES))
            bad += 1
    for code in sorted(codes - set(given)):
        print("%s: exit code %d of %s is not given" % (USER_GUIDE, code, EXIT_CODES))
        bad += 1
    if bad:
        print("exits: %d faults among the %d exit codes" % (bad, len(codes)))
    else:
        print("exits: the %d exit codes of the table, each in the help and the user guide" % len(codes))
    return bad


def describe(place):
    if isinstance(place, tuple):
        return "a host thread in %s" % place[1] if place[1] else "a host thread"
    return place


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", ".."))
    files = sorted(tree_files(root))
    all_paths = set(files)
    for rel in files:
        parent = os.path.dirname(rel)
        while parent:
            all_paths.add(parent)
            parent = os.path.dirname(parent)
    all_names = {os.path.basename(p) for p in all_paths}
    words = source_words(root, files)

    docs = sorted({d for g in DOCS_GLOBS for d in all_paths if fnmatch.fnmatchcase(d, g)})
    if not docs:
        print("lint_docs: no docs found under %s" % root)
        return 1
    bad = check_names(root, docs, all_paths, all_names, words)
    bad += check_builds(root, docs)
    bad += check_commands(root, docs)
    bad += check_callers(root)
    bad += check_services(root)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
