#!/usr/bin/env bash
# The release as a user gets it: dist/'s zip unpacked into a folder whose
# path has a space and letters outside the ANSI code page, its DLL and
# harness run from there under Wine against the virtual handset driver,
# through Wine's own setupapi.dll, hid.dll and HID class driver (the demo's
# script, --check, the settings file), the DLL's imports, version resource
# and missing debug sections, and a crash address turned into file and line
# with the symbols archive. Needs ./run package first and Wine started as
# ./run test does (WINEPREFIX, DISPLAY, the driver installed).
#
# The harness's plug and unplug create and remove the driver's device node
# with the driver's .inf, which they look for in a driver folder beside or
# above the program: the build's is copied beside the release folder, inside
# the one whose name the ANSI code page cannot hold, and not into the
# release folder.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
VERSION=$(head -n1 "$ROOT/VERSION")
NAME=voip1511-$VERSION-win32
DIST=$ROOT/dist
WIN32_BUILD=$ROOT/build/win32
OBJDUMP=i686-w64-mingw32-objdump
ADDR2LINE=i686-w64-mingw32-addr2line

failures=0
ok() { printf 'ok: %s\n' "$*"; }
fail() { printf 'FAILED: %s\n' "$*"; failures=$((failures + 1)); }
expect() { # description, command...
  local what=$1
  shift
  if "$@"; then ok "$what"; else fail "$what"; fi
}

# Each part in the file, each on a line after the one before (fixed strings).
in_order() { # file, parts...
  local file=$1 from=1 part line
  shift
  for part in "$@"; do
    line=$(tail -n "+$from" "$file" | grep -n -F -m1 -- "$part" | cut -d: -f1) || true
    if [ -z "$line" ]; then
      printf '  missing, or out of order: %s\n' "$part"
      return 1
    fi
    from=$((from + line))
  done
}

export -f in_order
[ -f "$DIST/$NAME.zip" ] || { echo "no $DIST/$NAME.zip: run ./run package first" >&2; exit 1; }
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
FOLDER="$WORK/Program Files/Телефон Ω"
mkdir -p "$FOLDER"
(cd "$FOLDER" && cmake -E tar xf "$DIST/$NAME.zip")
APP="$FOLDER/$NAME"

echo "== the archives"
expect "SHA256SUMS holds both archives and both match" \
  bash -c "cd '$DIST' && [ \$(wc -l <SHA256SUMS) -eq 2 ] && sha256sum --quiet -c SHA256SUMS"
expect "the zip holds voip1511.dll, phone-host.exe and README.txt in one folder" \
  test "$(cd "$FOLDER" && find . -type f | LC_ALL=C sort | tr '\n' ' ')" = \
  "./$NAME/README.txt ./$NAME/phone-host.exe ./$NAME/voip1511.dll "
expect "README.txt has CRLF line ends, every one of them" \
  bash -c "[ -s '$APP/README.txt' ] && ! grep -q -v \$'\r\$' '$APP/README.txt'"
expect "README.txt names the version and the check" \
  bash -c "grep -q 'plug-in $VERSION' '$APP/README.txt' && grep -q 'phone-host.exe --check voip1511.dll' '$APP/README.txt'"

echo "== the shipped binaries"
for binary in voip1511.dll phone-host.exe; do
  expect "$binary holds no debug sections" bash -c "! $OBJDUMP -h '$APP/$binary' | grep -q ' \.debug'"
  expect "$binary holds no symbol table" bash -c "$OBJDUMP -t '$APP/$binary' | grep -q 'no symbols'"
  expect "$binary has no link time in its PE header" \
    bash -c "$OBJDUMP -p '$APP/$binary' | grep -q '^Time/Date.*1970'"
done
expect "phone-host.exe imports system DLLs only, no compiler runtime" bash -c "
  $OBJDUMP -p '$APP/phone-host.exe' | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z' |
    grep -v -x -E 'kernel32.dll|user32.dll|advapi32.dll|shell32.dll|msvcrt.dll|setupapi.dll|hid.dll|newdev.dll' |
    { ! grep -q .; }"
# The plug-in's own check of imports (system DLLs only) and of the version
# resource against the source's VERSION, on the packaged file.
if (cd "$APP" && wine "$WIN32_BUILD/tests/win32/export_table_check.exe" voip1511.dll >"$WORK/exports.txt" 2>&1); then
  ok "export_table_check: exports, imports of system DLLs only, version resource $VERSION"
else
  fail "export_table_check on the packaged DLL"
  cat "$WORK/exports.txt"
fi

echo "== the symbols"
mkdir -p "$WORK/symbols"
(cd "$WORK/symbols" && cmake -E tar xf "$DIST/$NAME-symbols.zip")
SYMBOLS=$WORK/symbols/$NAME-symbols
for binary in voip1511.dll phone-host.exe; do
  # .gnu_debuglink: the debug file's name, NUL padding to 4 bytes, then its
  # CRC-32, the one gzip keeps in its trailer.
  i686-w64-mingw32-objcopy --dump-section .gnu_debuglink="$WORK/link" "$APP/$binary" "$WORK/discard"
  link=$(od -An -tx1 "$WORK/link" | tr -d ' \n')
  crc=$(gzip -c <"$SYMBOLS/$binary.debug" | tail -c8 | head -c4 | od -An -tx1 | tr -d ' \n')
  name_hex=$(printf '%s' "$binary.debug" | od -An -tx1 | tr -d ' \n')
  expect "$binary's debug link names $binary.debug and its CRC" \
    bash -c "[[ '$link' == ${name_hex}00* ]] && [ '${link: -8}' = '$crc' ]"
done
# A crash report gives the module and the offset into it (Windows: "fault
# offset"); the address is the image base plus that offset. Here the offset
# of Ring, as the export table gives it, must resolve to Ring in its file.
base=$($OBJDUMP -p "$APP/voip1511.dll" | awk '/^ImageBase/{print $2}')
exports=$($OBJDUMP -p "$APP/voip1511.dll")
ring_index=$(printf '%s\n' "$exports" | sed -n 's/^[[:space:]]*\[ *\([0-9]*\)\] Ring$/\1/p')
offset=$(printf '%s\n' "$exports" |
  sed -n "s/^[[:space:]]*\[ *$ring_index\] +base\[ *[0-9]*\] \([0-9a-f]*\) Export RVA/\1/p")
address=$(printf '0x%x' $((0x$base + 0x$offset)))
resolved=$($ADDR2LINE -f -e "$SYMBOLS/voip1511.dll.debug" "$address" | tr '\n' ' ')
first=$(grep -n -E '^int PHONE_CALL Ring\(' "$ROOT/src/plugin/exports/phone.cpp" | cut -d: -f1)
line=$(printf '%s' "$resolved" | sed -n 's/.*plugin\/exports\/phone\.cpp:\([0-9]*\).*/\1/p')
echo "  offset 0x$offset in voip1511.dll (address $address): $resolved"
expect "a crash offset resolves to its function, file and line" \
  bash -c "[[ '$resolved' == Ring@4\ ./src/plugin/exports/phone.cpp:* ]] && [ -n '$first' ] && [ '$line' -ge '$first' ] && [ '$line' -le $((first + 12)) ]"

echo "== from the unpacked folder under Wine, against the virtual handset driver"
cp -a "$WIN32_BUILD/driver" "$FOLDER/driver"
from_folder() {
  wine "$APP/phone-host.exe" "$@"
}
demo_exit=0
from_folder --script "$ROOT/tools/demo/call.script" "$APP/voip1511.dll" >"$WORK/demo.txt" 2>&1 || demo_exit=$?
expect "the demo's script runs cleanly (exit $demo_exit)" \
  bash -c "[ $demo_exit -eq 0 ] && ! grep -q -E 'CONTRACT|error: ' '$WORK/demo.txt'"
expect "the demo's transcript holds what the demo's does" in_order "$WORK/demo.txt" \
  "log: Phone DLL for Philips VOIP 1511B/10 loaded" "> connect" \
  "log: Error opening Philips VOIP1511: Device not found" "> plug" "handset plugged in" \
  "log: Philips VOIP1511 connected" "handset display: clock " "> call 1 \"Alice\"" "handset display: \"ALICE\"" \
  "> display" "display \"ALICE\", ringing indicator on, ringer on, ring type 0" "> press 1" \
  "log: Philips 1511: REPORT_IN received: 00 01 00 00, code 0x0100" "key 1 pressed" "key 1 released" \
  "> call 2 \"Alice 0:01\"" "> call 0 \"\"" "> ring 0" "log: Philips 1511: UpdateRing: state = 0, type = 0" \
  "> display" "ringing indicator off, ringer off, ring type 0" "> unplug" \
  "log: Philips VOIP1511: error " "log: Error opening Philips VOIP1511: Device not found" "> plug" \
  "log: Philips VOIP1511 connected" "> disconnect" "Disconnect -> 0"
expect "the ringer rings with ring type 0 after the call, once" \
  bash -c "in_order '$WORK/demo.txt' '> call 1 \"Alice\"' 'log: Philips 1511: UpdateRing: state = 1, type = 0' '> press 1' && [ \$(grep -c 'handset ringer: on, ring type 0' '$WORK/demo.txt') -eq 1 ]"
expect "after the hang-up the display shows the clock" \
  grep -q -E 'display clock [0-9]{2}:[0-9]{2}:[0-9]{2}, ringing indicator off, ringer off' "$WORK/demo.txt"
expect "exactly one key press and one release reach the host" \
  test "$(grep -c '] key ' "$WORK/demo.txt")" -eq 2

printf 'plug\n' >"$WORK/plug.script"
check_exit=0
from_folder --script "$WORK/plug.script" --check "$APP/voip1511.dll" >"$WORK/check.txt" 2>&1 || check_exit=$?
expect "--check finds the handset, the plug-in opens it and writes to it (exit $check_exit)" \
  bash -c "[ $check_exit -eq 0 ] && tail -n1 '$WORK/check.txt' | grep -q '^verdict: OK: the handset works with this plug-in: found, opened and written to; no key was pressed in the 5 s'"
expect "--check shows CHECK on the handset and rings it" in_order "$WORK/check.txt" \
  "handset plugged in" "<- the handset's IDs" "The plug-in opened the handset." "handset display: \"CHECK\"" \
  "handset ringer: on, ring type 0" "handset ringer: off" "verdict: OK"
expect "--check names the packaged DLL by its whole path" \
  grep -q -F "handset check of $APP/voip1511.dll" "$WORK/check.txt"
nohandset_exit=0
from_folder --check "$APP/voip1511.dll" >"$WORK/nohandset.txt" 2>&1 || nohandset_exit=$?
expect "--check without the handset says so (exit $nohandset_exit)" \
  bash -c "[ $nohandset_exit -eq 4 ] && tail -n1 '$WORK/nohandset.txt' | grep -q '^verdict: FAILED: no interface with the handset.s IDs'"
printf 'settings save 3\nsettings load\n' >"$WORK/settings.script"
from_folder --script "$WORK/settings.script" "$APP/voip1511.dll" >"$WORK/settings.txt" 2>&1 || true
expect "the settings file is written and read beside the DLL in that folder" \
  bash -c "grep -q 'SavePhoneSettings(ring 3) -> 0' '$WORK/settings.txt' && grep -q 'GetPhoneSettings -> 0, ring 3' '$WORK/settings.txt' && grep -q '\"ring\" : 3' '$APP/voip1511.cfg'"
expect "phone-host.exe --version is the source's" test "$(wine "$APP/phone-host.exe" --version | tr -d '\r')" = "phone-host $VERSION"

if [ "$failures" -ne 0 ]; then
  echo "package test: $failures FAILED; transcripts:"
  for t in demo check nohandset settings; do echo "--- $t"; cat "$WORK/$t.txt" 2>/dev/null || true; done
  exit 1
fi
echo "package test: all passed"
