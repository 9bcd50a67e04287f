# The mutants of a source file: one small change each, found from the text
# alone, in a fixed order, so the same tree always gives the same list.
import re

RETURN_KEYWORDS = ("static", "inline", "virtual", "constexpr", "PHONE_CALL", "PHONE_CDECL",
                   "PHONE_EXPORT", "PLATFORM_THREAD_CALL")
# Statements that look like calls but are not: keywords followed by "(".
NOT_CALLS = {"if", "for", "while", "switch", "return", "sizeof", "catch", "alignas", "static_cast",
             "reinterpret_cast", "const_cast", "delete", "throw", "case", "do", "else"}
COMPARISONS = {"==": "!=", "!=": "==", "<": ">=", ">=": "<", ">": "<=", "<=": ">"}


class Mutant:
    def __init__(self, path, function, kind, start, end, replacement, source):
        self.path = path
        self.function = function
        self.kind = kind
        self.start = start
        self.end = end
        self.replacement = replacement
        self.line = source.count("\n", 0, start) + 1
        self.original = source[start:end]
        line_start = source.rfind("\n", 0, start) + 1
        line_end = source.find("\n", start)
        line = source[line_start:line_end if line_end >= 0 else len(source)]
        self.context = line.strip()
        self.column = start - line_start - (len(line) - len(line.lstrip()))

    def apply(self, source):
        return source[:self.start] + self.replacement + source[self.end:]

    def change(self):
        original = " ".join(self.original.split())
        replacement = " ".join(self.replacement.split())
        if self.kind == "early return":
            return "insert `%s`" % replacement
        if self.kind == "call removed":
            return "remove `%s`" % original
        # With the operands on either side, so that two changes on one line
        # read apart.
        left = re.search(r"(\S+\s+){0,2}\S*$", self.context[:self.column]).group(0)
        right = re.match(r"\S*(\s+\S+)?", self.context[self.column + len(self.original):]).group(0)
        return "`%s%s%s` -> `%s%s%s`" % (left, original, right, left, replacement, right)

    def key(self):
        # What the list of judged survivors matches on: no line number, so
        # the entry holds while code around it moves.
        return "%s | %s | %s | %s" % (self.path, self.function, self.change(), self.context)


def mask(source):
    """The source with comments, string and character literals and
    preprocessor lines blanked (offsets kept), and the character literals
    found on the way."""
    out = list(source)
    chars = []
    i, n = 0, len(source)
    at_line_start = True
    conditions = []  # per open #if: True while in a Windows-only branch
    inactive_from = None

    def blank(a, b):
        for k in range(a, b):
            if out[k] != "\n":
                out[k] = " "

    while i < n:
        c = source[i]
        if at_line_start and c == "#":
            j = i
            while True:
                e = source.find("\n", j)
                if e < 0:
                    e = n
                if e > 0 and source[e - 1] == "\\":
                    j = e + 1
                    continue
                break
            blank(i, e)
            directive = " ".join(source[i + 1:e].split())
            # Code for Windows only is never built here: no mutant can be seen.
            if directive in ("ifdef _WIN32", "if defined(_WIN32)"):
                conditions.append(True)
            elif directive.startswith("if"):
                conditions.append(False)
            elif directive.startswith(("else", "elif")) and conditions:
                conditions[-1] = False
            elif directive.startswith("endif") and conditions:
                conditions.pop()
            if any(conditions):
                inactive_from = e if inactive_from is None else inactive_from
            elif inactive_from is not None:
                blank(inactive_from, i)
                inactive_from = None
            i = e
            continue
        if c == "\n":
            at_line_start = True
            i += 1
            continue
        if not c.isspace():
            at_line_start = False
        if source.startswith("//", i):
            e = source.find("\n", i)
            e = n if e < 0 else e
            blank(i, e)
            i = e
        elif source.startswith("/*", i):
            e = source.find("*/", i + 2)
            e = n if e < 0 else e + 2
            blank(i, e)
            i = e
        elif c == '"' or c == "'":
            j = i + 1
            while j < n and source[j] != c:
                j += 2 if source[j] == "\\" else 1
            if c == "'" and inactive_from is None:
                chars.append((i, j + 1))
            # The quotes stay, so a call with a text argument still reads as one.
            blank(i + 1, j)
            i = j + 1
        else:
            i += 1
    return "".join(out), chars


def matching(masked):
    """Offsets of matching brackets, both ways."""
    pairs = {}
    stack = []
    for i, c in enumerate(masked):
        if c in "({[":
            stack.append(i)
        elif c in ")}]":
            if stack:
                j = stack.pop()
                pairs[i] = j
                pairs[j] = i
    return pairs


def statement_start(masked, pos):
    """Start of the declaration that ends at pos (a function's "{")."""
    depth = 0
    i = pos - 1
    while i >= 0:
        c = masked[i]
        if c in ")]":
            depth += 1
        elif c in "([":
            depth -= 1
        elif depth == 0 and c in ";{}":
            break
        i -= 1
    text = masked[i + 1:pos]
    access = re.match(r"\s*(public|private|protected)\s*:", text)
    return i + 1 + (access.end() if access else 0)


def functions(masked, pairs):
    """(name, return type, body "{" offset, body "}" offset) of every
    function defined in the file, classes' inline ones included."""
    found = []
    stack = []  # True for a function body
    for i, c in enumerate(masked):
        if c == "{":
            if any(stack):
                stack.append(False)
                continue
            head = masked[statement_start(masked, i):i]
            head_tail = re.sub(r"(\s*\b(const|override|noexcept|final)\b)*\s*$", "", head)
            # A constructor's initialisers end in ")" as well.
            if head_tail.endswith(")") and not re.search(r"=\s*$", head_tail):
                stripped = re.sub(r"^\s*template\s*<[^{;]*?>\s*", "", head)
                m = re.search(r"(~?[A-Za-z_]\w*(?:\s*::\s*~?[A-Za-z_]\w*)*)\s*\(", stripped)
                if m:
                    rtype = stripped[:m.start()]
                    for word in RETURN_KEYWORDS:
                        rtype = re.sub(r"\b%s\b" % word, " ", rtype)
                    found.append((re.sub(r"\s+", "", m.group(1)), " ".join(rtype.split()), i, pairs[i]))
                    stack.append(True)
                    continue
            stack.append(False)
        elif c == "}":
            if stack:
                stack.pop()
    return found


def early_return(rtype):
    rtype = rtype.replace(" *", "*").replace(" &", "&")
    if rtype in ("", "void"):
        return "return;"
    if rtype.endswith("&"):
        return None  # no plausible value to return
    if rtype == "bool":
        return "return false;"
    if rtype == "const char*":
        return 'return "";'
    if rtype.endswith("*"):
        return "return nullptr;"
    if rtype in ("std::string",):
        return "return std::string();"
    if re.fullmatch(r"(unsigned |signed )?(int|long|short|char)|unsigned|u?int(8|16|32|64)_t|size_t|"
                    r"unsigned long", rtype):
        return "return 0;"
    return None


def constants(masked):
    """(name, start, end) of the named scalar constants defined outside
    functions: their values are mutated like code."""
    found = []
    # Tables (arrays) are data, each entry a case of the tests' own tables.
    # kName in the code, NAME_IN_CAPITALS for the handset's record bytes.
    for m in re.finditer(r"\b(?:const|constexpr)\s+[\w:<>]+\s+(k[A-Z]\w*|[A-Z][A-Z0-9_]+)\s*=", masked):
        end = masked.find(";", m.end())
        found.append((m.group(1), m.end(), end))
    return found


def is_statement_start(masked, pairs, pos):
    j = pos - 1
    while j >= 0 and masked[j].isspace():
        j -= 1
    if j < 0:
        return False
    c = masked[j]
    if c in ";{}":
        return True
    if masked[max(0, j - 3):j + 1] == "else" and (j < 4 or not masked[j - 4].isalnum()):
        return True
    if c == ")" and j in pairs:
        k = pairs[j] - 1
        while k >= 0 and masked[k].isspace():
            k -= 1
        word = re.search(r"(\w+)$", masked[:k + 1])
        return bool(word) and word.group(1) in ("if", "while", "for")
    return False


def mutants_of_range(path, function, source, masked, pairs, chars, a, b, out):
    region = masked[a:b]

    for m in re.finditer(r"(?<=\s)(==|!=|<=|>=|<|>)(?=\s)", region):
        op = m.group(1)
        s = a + m.start()
        out.append(Mutant(path, function, "comparison", s, s + len(op), COMPARISONS[op], source))

    for m in re.finditer(r"(?<=\s)(&&|\|\|)(?=\s)", region):
        s = a + m.start()
        out.append(Mutant(path, function, "logical", s, s + 2, "||" if m.group(1) == "&&" else "&&", source))

    for m in re.finditer(r"!(?!=)", region):
        s = a + m.start()
        out.append(Mutant(path, function, "negation", s, s + 1, "", source))

    for m in re.finditer(r"(?<![\w.'])(0[xX][0-9a-fA-F]+|\d+)([uUlL]*)(?![\w.'])", region):
        s = a + m.start()
        digits, suffix = m.group(1), m.group(2)
        value = int(digits, 0)
        # Zero only goes up: below it most places it stands (bytes, sizes,
        # unsigned counters) do not compile or wrap round.
        for moved in (value + 1, value - 1) if value else (1,):
            if digits.lower().startswith("0x"):
                text = "0x%0*X%s" % (len(digits) - 2, moved, suffix)
            else:
                text = "%d%s" % (moved, suffix)
            out.append(Mutant(path, function, "constant", s, s + len(m.group(0)), text, source))
    for s, e in chars:
        if a <= s < b:
            for delta in ("+ 1", "- 1"):
                out.append(Mutant(path, function, "constant", s, e, "(%s %s)" % (source[s:e], delta), source))

    for m in re.finditer(r"(?<![\w.>:])([A-Za-z_]\w*(?:\s*(?:::|\.|->)\s*[A-Za-z_]\w*)*)\s*\(", region):
        first = re.match(r"\w+", m.group(1)).group(0)
        if first in NOT_CALLS:
            continue
        s = a + m.start()
        if not is_statement_start(masked, pairs, s):
            continue
        close = pairs.get(a + m.end() - 1)
        if close is None:
            continue
        e = close + 1
        while e < len(masked) and masked[e].isspace():
            e += 1
        if e < len(masked) and masked[e] == ";":
            out.append(Mutant(path, function, "call removed", s, e + 1, ";", source))


def mutants_of_file(path, source):
    masked, chars = mask(source)
    pairs = matching(masked)
    out = []
    for name, rtype, body_open, body_close in functions(masked, pairs):
        statement = early_return(rtype)
        if statement:
            out.append(Mutant(path, name, "early return", body_open + 1, body_open + 1, " " + statement, source))
        mutants_of_range(path, name, source, masked, pairs, chars, body_open + 1, body_close, out)
    for name, a, b in constants(masked):
        mutants_of_range(path, name, source, masked, pairs, chars, a, b, out)
    out.sort(key=lambda m: (m.start, m.end, m.kind, m.replacement))
    return out
