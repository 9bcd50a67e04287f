#!/usr/bin/env python3
"""The docs name only what exists: every repository path and every code
identifier that README.md, docs/*.md and src/platform/README.md put in
backticks must be in the tree. Fails with the file, the line and the name.

What is checked, span by span (`...` in running text; fenced and indented
code blocks are examples and are left alone):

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

Not checked: plain words (Connect, plug, tick: English as much as code),
anything with a space other than a call's arguments (shell commands, log
lines), key=value texts, numbers, absolute paths, and what the build makes:
file names of built artifacts (.dll .so .exe .sys .zip .pdb .debug .a) and
paths under build/, dist/ and .deps/.

Marking, for a name that is meant not to exist in the tree:
  placeholder  angle brackets: `tests/<code file>_test.cpp`,
               `Platform<Service><Verb>`. Each <...> stands for any text.
  generated    write the place the build puts it: `build/...`, `dist/...`.
"""
import fnmatch
import os
import re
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
        print("docs check: no docs found under %s" % root)
        return 1
    bad = 0
    checked = 0
    for doc in docs:
        with open(os.path.join(root, doc), encoding="utf-8") as f:
            lines = f.read().splitlines()
        # Spans may wrap onto the next line: search the running text whole.
        text_lines = list(running_text(lines))
        text = "\n".join(line for _, line in text_lines)
        for found in SPAN.finditer(text):
            number = text_lines[text.count("\n", 0, found.start())][0]
            span = found.group(1).replace("\n", " ")
            if True:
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
    if bad:
        print("docs check: %d of %d names in %d docs are not in the tree" % (bad, checked, len(docs)))
        return 1
    print("docs check: %d names in %d docs, each in the tree" % (checked, len(docs)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
