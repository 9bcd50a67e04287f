#!/usr/bin/env bash
# tools/deb822.awk, the one reader of apt's deb822 files (./run's deb-src
# entries, tools/wine-root's mirror), on files of its own: a disabled
# stanza (no or false), a source-only one and comments are passed over; a
# file's end ends its stanza, so that the next file's is not joined to it;
# a value may follow its colon without a blank, or go on below it.
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
failures=0

cat >"$WORK/a.sources" <<'SOURCES'
# a comment before the first stanza
Types: deb
URIs: http://off.example/debian
Suites: trixie
Enabled: no

Types: deb-src
URIs: http://src.example/debian
Suites: trixie

Types: deb deb-src
URIs: http://main.example/debian
# a comment inside a stanza
Suites: trixie trixie-updates
Components: main
SOURCES
printf 'Types: deb\nURIs: http://other.example/debian\nSuites: forky\nEnabled: yes' >"$WORK/b.sources"
printf 'Types: deb\nURIs: http://third.example/debian\nSuites: trixie\n' >"$WORK/c.sources"
# As apt reads them too: "false" for "no", a value with no blank after its
# colon, values on the lines below their field's.
cat >"$WORK/d.sources" <<'SOURCES'
Types: deb
URIs: http://false.example/debian
Suites: trixie
Enabled: False

Types:deb
URIs:http://tight.example/debian
Suites:sid

Types:
 deb
URIs:
 http://below.example/debian
Suites: trixie
 experimental
SOURCES

expected_sources='Types: deb-src
URIs: http://main.example/debian
Suites: trixie trixie-updates
Components: main

Types: deb-src
URIs: http://other.example/debian
Suites: forky
Enabled: yes

Types: deb-src
URIs: http://third.example/debian
Suites: trixie
'
# want, suite, files, the output wanted
check() {
  local want=$1 suite=$2 files=$3 expected=$4 got
  # shellcheck disable=SC2086
  got=$(cd "$WORK" && awk -v want="$want" -v suite="$suite" -f "$ROOT/tools/deb822.awk" $files; echo x)
  got=${got%x}
  if [ "$got" = "$expected" ]; then
    echo "ok: $want $suite of $files"
  else
    echo "FAILED: $want $suite of $files gave:"
    printf '%s' "$got" | sed 's/^/  /'
    failures=$((failures + 1))
  fi
}
check deb-src "" "a.sources b.sources c.sources" "$expected_sources
"
check uri trixie "a.sources b.sources c.sources" 'http://main.example/debian
'
check uri trixie-updates "a.sources" 'http://main.example/debian
'
check uri forky "a.sources b.sources c.sources" 'http://other.example/debian
'
check uri bookworm "a.sources b.sources c.sources" ''
check uri trixie "b.sources c.sources" 'http://third.example/debian
'
check uri trixie "d.sources" 'http://below.example/debian
'
check uri experimental "d.sources" 'http://below.example/debian
'
check uri sid "d.sources" 'http://tight.example/debian
'
check deb-src "" "d.sources" 'Types: deb-src
URIs:http://tight.example/debian
Suites:sid

Types: deb-src
URIs:
 http://below.example/debian
Suites: trixie
 experimental

'
if [ "$failures" -ne 0 ]; then
  echo "deb822 reader test: $failures FAILED"
  exit 1
fi
echo "deb822 reader test: all passed"
