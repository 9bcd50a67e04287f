#!/usr/bin/env python3
"""udev_rule_check.py RULES_FILE RULES_DIR: each key and value of each rule in
RULES_FILE is one udev acts on, judged by the rules udev itself ships
(RULES_DIR, Debian 13's /usr/lib/udev/rules.d): a SUBSYSTEM those rules
match, an ATTRS{name} they match on, a TAG some rule of theirs acts on
(TAG=="name"), nothing else. udevadm verify checks the syntax; a misspelled
value ("uacess") passes it and does nothing, and fails here. Prints each
pair with its verdict; exits 1 when one fails.
"""
import os
import re
import sys

PAIR = re.compile(r'\s*([A-Z]+)(?:\{([^}]*)\})?\s*(==|!=|\+=|-=|:=|=)\s*"([^"]*)"\s*(?:,|$)')


def pairs(line):
    at, found = 0, []
    while at < len(line):
        m = PAIR.match(line, at)
        if not m:
            return None
        found.append(m.groups())
        at = m.end()
    return found


def shipped(rules_dir):
    text = ""
    for name in sorted(os.listdir(rules_dir)):
        if name.endswith(".rules"):
            with open(os.path.join(rules_dir, name), encoding="utf-8", errors="replace") as f:
                text += f.read() + "\n"
    return text


def alternatives(key, attribute, operator, text):
    """The values udev's own rules test for key (and attribute) with operator."""
    name = re.escape(key) + (r"\{" + re.escape(attribute) + r"\}" if attribute else "")
    values = set()
    for value in re.findall(name + re.escape(operator) + r'"([^"]*)"', text):
        values.update(value.split("|"))
    return values


def judge(key, attribute, operator, value, text):
    if key == "SUBSYSTEM" and operator == "==":
        return value in alternatives("SUBSYSTEM", None, "==", text), "a subsystem udev's own rules match"
    if key == "ATTRS" and operator == "==":
        known = bool(alternatives("ATTRS", attribute, "==", text))
        hex4 = re.fullmatch(r"[0-9a-f]{4}", value) is not None
        return known and hex4, "an attribute udev's own rules match on, four small hex digits as sysfs shows them"
    if key == "TAG" and operator == "+=":
        return value in alternatives("TAG", None, "==", text), "a tag a rule of udev's own acts on (TAG==)"
    return False, "a key this check does not know"


def main():
    if len(sys.argv) != 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    text = shipped(sys.argv[2])
    failed = 0
    with open(sys.argv[1], encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            found = pairs(line)
            if found is None:
                print("line %d: not a list of KEY op \"value\" pairs: %s" % (number, line))
                failed += 1
                continue
            for key, attribute, operator, value in found:
                ok, what = judge(key, attribute, operator, value, text)
                shown = key + ("{%s}" % attribute if attribute else "") + operator + '"' + value + '"'
                print("line %d: %s: %s: %s" % (number, shown, what, "yes" if ok else "NO"))
                failed += 0 if ok else 1
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
