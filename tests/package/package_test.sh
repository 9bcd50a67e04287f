#!/usr/bin/env bash
# The release as a user gets it: dist/'s zip and its checksum file alone in
# a folder, the zip unpacked into a folder whose path has a space, an
# apostrophe and letters outside the ANSI code page, and there, under Wine
# against the virtual handset driver (through Wine's own setupapi.dll,
# hid.dll and HID class driver): voip1511-check with and without the
# handset, with each wrong file, /?, the ring-tone chooser, --version; the
# DLL driven by the build's harness (the demo's script, the settings file).
# Then the names, the texts (README.txt, RELEASE-NOTES.txt, the notices), the
# binaries' imports, resources and missing debug sections, and a crash
# address turned into file and line with the symbols archive. Needs
# ./run package first and Wine started as ./run test does (WINEPREFIX,
# DISPLAY, the driver installed).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
VERSION=$(head -n1 "$ROOT/VERSION")
RELEASE=$("$ROOT/tools/package/release-version")
NAME=voip1511-$RELEASE-win32
DIST=$ROOT/dist
WIN32_BUILD=$ROOT/build/win32
CHECK_DRIVER=$WIN32_BUILD/tests/win32/check_program/check_driver.exe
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
has() { grep -q -F -- "$2" "$1"; }
crlf_only() { [ -s "$1" ] && ! grep -q -v $'\r$' "$1"; }
lf_only() { [ -s "$1" ] && ! grep -q $'\r' "$1"; }

[ -f "$DIST/$NAME.zip" ] || { echo "no $DIST/$NAME.zip: run ./run package first" >&2; exit 1; }
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
FOLDER="$WORK/Program Files/O'Brien's Телефон 電話"
mkdir -p "$FOLDER"
(cd "$FOLDER" && cmake -E tar xf "$DIST/$NAME.zip")
APP="$FOLDER/$NAME"
APP_WIN=$(winepath -w "$APP")
transcripts=()

echo "== the names and the checksums"
pending=$(awk '/^## \[Unreleased\]/ { on = 1; next } /^## \[/ { on = 0 } on && NF' "$ROOT/CHANGELOG.md")
if [ -n "$pending" ]; then
  expect "CHANGELOG.md lists unreleased changes: the zip is not named as the release $VERSION ($NAME.zip)" \
    test "$RELEASE" = "$VERSION-unreleased.$(git -C "$ROOT" rev-parse --short=12 HEAD)"
else
  expect "no unreleased changes: the zip carries the release's own version" test "$RELEASE" = "$VERSION"
fi
expect "dist/ holds the two zips and a checksum file for each, nothing else" \
  test "$(cd "$DIST" && ls | tr '\n' ' ')" = \
  "$NAME-symbols.zip $NAME-symbols.zip.sha256 $NAME.zip $NAME.zip.sha256 "
mkdir -p "$WORK/download"
cp "$DIST/$NAME.zip" "$DIST/$NAME.zip.sha256" "$WORK/download/"
expect "with only the main zip, sha256sum -c of its checksum file passes" \
  bash -c 'cd "$1" && sha256sum --quiet -c "$2.sha256"' _ "$WORK/download" "$NAME.zip"
expect "the checksum file is one line: 64 small hex digits, two spaces, the zip's name (certutil and Get-FileHash print the same digits)" \
  grep -q -x -E "[0-9a-f]{64}  $NAME\\.zip" "$WORK/download/$NAME.zip.sha256"
printf 'damaged' >>"$WORK/download/$NAME.zip"
expect "a damaged zip fails the check" \
  bash -c '! (cd "$1" && sha256sum --quiet -c "$2.sha256" >/dev/null 2>&1)' _ "$WORK/download" "$NAME.zip"
expect "the symbols zip has its own checksum file" \
  bash -c 'cd "$1" && sha256sum --quiet -c "$2-symbols.zip.sha256"' _ "$DIST" "$NAME"

echo "== the texts"
expect "the zip holds the DLL, voip1511-check.exe, README.txt, RELEASE-NOTES.txt, the notices and the udev rule in one folder" \
  test "$(cd "$FOLDER" && find . -type f | LC_ALL=C sort | tr '\n' ' ')" = \
  "./$NAME/70-voip1511.rules ./$NAME/README.txt ./$NAME/RELEASE-NOTES.txt ./$NAME/THIRD-PARTY-NOTICES.txt ./$NAME/voip1511-check.exe ./$NAME/voip1511.dll "
for text in README.txt RELEASE-NOTES.txt THIRD-PARTY-NOTICES.txt; do
  expect "$text has CRLF line ends, every one of them" crlf_only "$APP/$text"
done
# The USB-level session grants the guest's user the node by this rule's match.
expect "70-voip1511.rules has LF line ends, as a file for Linux" lf_only "$APP/70-voip1511.rules"
expect "70-voip1511.rules is the tree's udev rule, byte for byte" \
  cmp -s "$APP/70-voip1511.rules" "$ROOT/tools/package/70-voip1511.rules"
expect "70-voip1511.rules tags the handset's hidraw node (0471:2013) uaccess" grep -q -x -F \
  'SUBSYSTEM=="hidraw", ATTRS{idVendor}=="0471", ATTRS{idProduct}=="2013", TAG+="uaccess"' "$APP/70-voip1511.rules"
# udev's own judgement of the shipped file: Debian 13's udevadm verify (udev
# is among the packages of the Wine 10 root), which refuses a broken operator
# but takes any value; and each key and value checked against what the
# rules udev ships act on, which refuses a misspelled tag. Both are shown
# to fail on such a copy. The root sees the clone at its own path only.
UDEV_ROOT=${VOIP1511_WINE_ROOT:-$ROOT/.deps/wine-trixie}
UDEV_DIR=$ROOT/build/udev-rule
mkdir -p "$UDEV_DIR"
cp "$APP/70-voip1511.rules" "$UDEV_DIR/70-voip1511.rules"
sed 's/TAG+=/TAG+==/' "$APP/70-voip1511.rules" >"$UDEV_DIR/broken-operator.rules"
sed 's/"uaccess"/"uacess"/' "$APP/70-voip1511.rules" >"$UDEV_DIR/misspelled-tag.rules"
udevadm_verify() { "$ROOT/tools/wine-root" exec "$UDEV_ROOT" udevadm verify --no-summary "$@"; }
udev_acts_on() { python3 "$ROOT/tests/package/udev_rule_check.py" "$1" "$UDEV_ROOT/usr/lib/udev/rules.d"; }
udev_version=$("$ROOT/tools/wine-root" exec "$UDEV_ROOT" udevadm --version 2>/dev/null || echo none)
expect "udevadm verify of Debian 13's udev ($udev_version) accepts 70-voip1511.rules" \
  udevadm_verify "$UDEV_DIR/70-voip1511.rules"
fails() { ! "$@" >/dev/null 2>&1; }
expect "udevadm verify refuses it with a broken operator (TAG+==)" \
  fails udevadm_verify "$UDEV_DIR/broken-operator.rules"
expect "each key and value of 70-voip1511.rules is one Debian 13's udev acts on" \
  udev_acts_on "$UDEV_DIR/70-voip1511.rules"
expect "a misspelled tag (uacess) passes udevadm verify" udevadm_verify "$UDEV_DIR/misspelled-tag.rules"
expect "and fails the check of keys and values" fails udev_acts_on "$UDEV_DIR/misspelled-tag.rules"
tr -d '\r' <"$APP/README.txt" >"$WORK/readme.txt"
expect "README.txt starts with the zip's version" \
  test "$(head -n1 "$WORK/readme.txt")" = "Philips VOIP1511 handset plug-in $RELEASE"
expect "README.txt is the user's guide: its sections, in order" in_order "$WORK/readme.txt" \
  "What it is" "Checking the download" "certutil -hashfile $NAME.zip SHA256" "Get-FileHash $NAME.zip" \
  "Installing the plug-in" "Open file location" "Checking the handset" "double-click voip1511-check.exe" \
  "type cmd" "echo %ERRORLEVEL%" "Choosing the ring tone" "voip1511-check --ring-tone" "# keeps the tone" \
  "The settings file" "What the log lines mean" "When the log says \"Device not found\"" "Removing the plug-in" \
  "Reporting a problem"
# Every line the plug-in writes to the host's log, by its fixed part.
for line in "Phone DLL for Philips VOIP 1511B/10 loaded" "Running Philips VOIP1511 comm thread" \
  "Philips VOIP1511 connected" "Error opening Philips VOIP1511: Device not found" \
  "Error opening Philips VOIP1511: Error calling I/O function" "Philips: UpdateDisplay status/error" \
  "Philips VOIP1511: error updating" "Philips VOIP1511: error reading report" "Philips 1511: UpdateRing: state" \
  "Philips 1511: REPORT_IN received" "Philips 1511: REPORT_IN unexpected length" \
  "Philips 1511: ignoring repeated code" "Philips 1511: rejecting/ignoring code" "Philips 1511: Update buttons" \
  "Unhandled raw key code"; do
  expect "README.txt explains \"$line\"" has "$WORK/readme.txt" "$line"
done
expect "README.txt tells that a held handset gives \"Device not found\"" \
  has "$WORK/readme.txt" "a handset that another program holds for itself gives this"
expect "README.txt tells a Linux user under Wine where the udev rule goes and how udev takes it" in_order "$WORK/readme.txt" \
  "70-voip1511.rules" "/etc/udev/rules.d/" "udevadm control --reload"
expect "README.txt holds no Markdown marks, no harness" \
  bash -c '! grep -q -E "\`|^#|phone-host|--sim" "$1"' _ "$WORK/readme.txt"
expect "RELEASE-NOTES.txt is the users' release notes, docs/release-notes.txt, their next version's section under the zip's version" \
  cmp -s <(tr -d '\r' <"$APP/RELEASE-NOTES.txt") \
  <(sed "s/^Next version\$/Version $RELEASE/; /^Version $RELEASE\$/{n; s/.*/$(printf 'Version %s' "$RELEASE" | tr -c '\n' -)/}" "$ROOT/docs/release-notes.txt")
tr -d '\r' <"$APP/RELEASE-NOTES.txt" >"$WORK/release-notes.txt"
expect "RELEASE-NOTES.txt names the zip's version, underlined" in_order "$WORK/release-notes.txt" \
  "Version $RELEASE" "$(printf 'Version %s' "$RELEASE" | tr -c '\n' -)"
tr -d '\r' <"$APP/THIRD-PARTY-NOTICES.txt" >"$WORK/notices.txt"
jsoncpp_license=$(find "$ROOT/.deps/jsoncpp-src" -mindepth 2 -maxdepth 2 -name LICENSE | head -n1)
expect "the notices hold jsoncpp's LICENSE of the source package built, whole" \
  bash -c 'grep -q -F -x -f "$1" "$2" && [ "$(grep -c -F -x -f "$1" "$2")" -ge "$(grep -c . "$1")" ]' _ \
  "$jsoncpp_license" "$WORK/notices.txt"
# Both carry jsoncpp: the program writes the settings file's text with the
# plug-in's own code.
expect "the notices say which binary carries what: jsoncpp, the GCC and mingw-w64 runtimes, each" \
  in_order "$WORK/notices.txt" "voip1511-check.exe carries:" "jsoncpp 1.9" "the GCC runtime" "the mingw-w64 runtime" \
  "voip1511.dll carries:" "jsoncpp 1.9" "the GCC runtime" "the mingw-w64 runtime"
expect "the notices hold the GCC Runtime Library Exception, the HP and SGI notices, mingw-w64's licence" \
  in_order "$WORK/notices.txt" "GCC RUNTIME LIBRARY EXCEPTION" "2. No Weakening of GCC Copyleft." \
  "Hewlett-Packard Company" "Silicon Graphics Computer Systems, Inc." "Upstream-Name: mingw-w64" \
  "2. Redistributions in binary form must reproduce the accompanying"

echo "== the shipped binaries"
for binary in voip1511.dll voip1511-check.exe; do
  expect "$binary holds no debug sections" bash -c '! "$1" -h "$2" | grep -q " \.debug"' _ "$OBJDUMP" "$APP/$binary"
  expect "$binary holds no symbol table" bash -c '"$1" -t "$2" | grep -q "no symbols"' _ "$OBJDUMP" "$APP/$binary"
  expect "$binary has no link time in its PE header" \
    bash -c '"$1" -p "$2" | grep -q "^Time/Date.*1970"' _ "$OBJDUMP" "$APP/$binary"
done
# Each binary's imports, against what it needs: anything else fails.
imports_within() { # binary, allowed DLL names (small letters)...
  local binary=$1 extra
  shift
  extra=$("$OBJDUMP" -p "$binary" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z' |
    grep -v -x -F "$(printf '%s\n' "$@")" || true)
  printf '  %s imports: %s\n' "$(basename "$binary")" \
    "$("$OBJDUMP" -p "$binary" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr '\n' ' ')"
  [ -z "$extra" ] || { printf '  beyond what it needs: %s\n' "$extra"; return 1; }
}
expect "voip1511.dll imports KERNEL32, USER32, SETUPAPI, HID and msvcrt, nothing else" \
  imports_within "$APP/voip1511.dll" kernel32.dll user32.dll setupapi.dll hid.dll msvcrt.dll
# hid.dll and setupapi.dll are delay-loaded, from the system folder only.
expect "voip1511-check.exe imports KERNEL32 and msvcrt, nothing else" \
  imports_within "$APP/voip1511-check.exe" kernel32.dll msvcrt.dll
printf '  voip1511-check.exe: %d bytes\n' "$(stat -c %s "$APP/voip1511-check.exe")"
# The resources as Explorer and the loader read them: the version strings
# (UTF-16) and the manifest (UTF-8), in the file's own bytes.
resources_hold() { # binary, python condition over data
  python3 -c 'import sys; data = open(sys.argv[1], "rb").read(); w = lambda t: t.encode("utf-16-le"); sys.exit(0 if eval(sys.argv[2]) else 1)' "$@"
}
expect "voip1511-check.exe's version resource carries the zip's version and says what it is" \
  resources_hold "$APP/voip1511-check.exe" \
  "w('FileVersion') + b'\\0\\0' in data and w('$RELEASE') in data and w('Philips VOIP1511 handset check and ring-tone chooser') in data and w('voip1511-check.exe') in data"
expect "voip1511-check.exe's manifest: asInvoker and long-path aware" \
  resources_hold "$APP/voip1511-check.exe" \
  "b'level=\"asInvoker\"' in data and b'<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">true</longPathAware>' in data"
# The plug-in's own check of imports (system DLLs only) and of its version
# resource, which stays the plain VERSION, on the packaged file.
if (cd "$APP" && wine "$WIN32_BUILD/tests/win32/export_table_test.exe" voip1511.dll >"$WORK/exports.txt" 2>&1); then
  ok "export_table_test: exports, imports of system DLLs only, version resource $VERSION"
else
  fail "export_table_test on the packaged DLL"
  cat "$WORK/exports.txt"
fi

echo "== the symbols"
mkdir -p "$WORK/symbols"
(cd "$WORK/symbols" && cmake -E tar xf "$DIST/$NAME-symbols.zip")
SYMBOLS=$WORK/symbols/$NAME-symbols
for binary in voip1511.dll voip1511-check.exe; do
  # .gnu_debuglink: the debug file's name, NUL padding to 4 bytes, then its
  # CRC-32, the one gzip keeps in its trailer.
  i686-w64-mingw32-objcopy --dump-section .gnu_debuglink="$WORK/link" "$APP/$binary" "$WORK/discard"
  link=$(od -An -tx1 "$WORK/link" | tr -d ' \n')
  crc=$(gzip -c <"$SYMBOLS/$binary.debug" | tail -c8 | head -c4 | od -An -tx1 | tr -d ' \n')
  name_hex=$(printf '%s' "$binary.debug" | od -An -tx1 | tr -d ' \n')
  expect "$binary's debug link names $binary.debug and its CRC" \
    bash -c '[[ "$1" == "$2"00* ]] && [ "${1: -8}" = "$3" ]' _ "$link" "$name_hex" "$crc"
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
  bash -c '[[ "$1" == Ring@4\ ./src/plugin/exports/phone.cpp:* ]] && [ -n "$2" ] && [ "$3" -ge "$2" ] && [ "$3" -le $(($2 + 12)) ]' \
  _ "$resolved" "$first" "${line:-0}"

echo "== voip1511-check from the unpacked folder under Wine, against the virtual handset driver"
# check_driver runs the packaged program in place ("-"), its input not a
# console, and takes away what each scene adds to the folder.
run_check() { # scene, [file]: the transcript in $WORK/check-SCENE.txt
  local scene=$1
  shift
  transcripts+=("check-$scene")
  timeout 120 wine "$CHECK_DRIVER" "$scene" "$APP_WIN\\voip1511-check.exe" - "$@" \
    </dev/null >"$WORK/check-$scene.txt" 2>&1
}
# The scene's row in check_driver.cpp holds its exit code; here, what the
# user reads.
check_case() { # scene, description, [file], then the parts in order after --
  local scene=$1 what=$2
  shift 2
  local file=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do file+=("$1"); shift; done
  shift
  if run_check "$scene" ${file[@]+"${file[@]}"} &&
    in_order "$WORK/check-$scene.txt" "$@" "as expected" &&
    ! grep -q -E ': NO$|Press Enter' "$WORK/check-$scene.txt"; then
    ok "$what ($(grep -o -m1 'exit code [0-9]*' "$WORK/check-$scene.txt"))"
  else
    fail "$what"
  fi
}
check_case none "no arguments, no handset: it checks the DLL beside it, says so, and does not wait" -- \
  "handset check of $APP_WIN\\voip1511.dll" "HID interfaces Windows lists" \
  "Result: FAILED: no interface with the handset's IDs (0471:2013): is the handset plugged in?"
check_case handset "no arguments, the handset plugged in: found, opened, written to, key 1" -- \
  "handset check of $APP_WIN\\voip1511.dll" "<- the handset's IDs" "The plug-in opened the handset." \
  "key 1 pressed" "Result: OK: the handset works with this plug-in" "handset display: \"CHECK\""
check_case help "/? prints the user's help with the exit codes" -- \
  "voip1511-check $RELEASE: checks a Philips VOIP1511 handset" "--ring-tone" "Exit codes:" "7  no ring tone kept"
check_case own-console "started on a console of its own, as by a double-click: it waits for Enter, and ends on it" -- \
  "waiting for Enter: yes" "it ended on it: yes"
check_case missing "a missing DLL: a sentence, before any listing" -- \
  "There is no file $APP_WIN\\handset.dll." "Result: FAILED: the DLL cannot be used"
check_case text "a text file named .dll" -- "notes.dll is not a Windows DLL at all" "Result: FAILED: the DLL cannot be used"
check_case empty "an empty file" -- "empty.dll is empty (0 bytes)" "Result: FAILED: the DLL cannot be used"
check_case file "a 64-bit DLL built in the tests" "$(winepath -w "$WIN32_BUILD/tests/win32/check_program/plugin64.dll")" -- \
  "plugin64.dll is a 64-bit DLL; the softphone and this plug-in are 32-bit." "Result: FAILED: the DLL cannot be used"
mv "$WORK/check-file.txt" "$WORK/check-64bit.txt"
transcripts+=(check-64bit)
check_case file "an unrelated 32-bit DLL" "$(winepath -w "$WIN32_BUILD/tests/win32/check_program/not_the_plugin.dll")" -- \
  "not_the_plugin.dll is a 32-bit DLL, but not this plug-in: it lacks every function a softphone calls" \
  "Result: FAILED: the DLL cannot be used"
for t in check-missing check-text check-empty check-64bit check-file; do
  expect "$t: no HID listing before or after the sentence" bash -c '! grep -q "HID interfaces" "$1"' _ "$WORK/$t.txt"
done
check_case ring-keep "the ring-tone chooser: key 4, then #: ring type 3, the file holds ringType 3 and ring 5" -- \
  "The tone kept now is tone 2." \
  "Settings file: $APP_WIN\\voip1511.cfg (there); the softphone's own ring setting (5) stays as it is." \
  "Key 4: ringing tone 4. # keeps it." "Key #: keeping tone 4." "Result: OK: ring tone 4 kept" \
  "handset display: \"1-5 TRY  # KEEP\"" "handset display: \"TONE 4  # KEEPS\"" "handset ringer: on, ring type 3" \
  "handset display: \"TONE 4 KEPT\"" "every ring-on record after key 4 carries ring type 3 (0x0A): yes" \
  "holds ringType 3 and ring 5, in the plug-in's own layout: yes"
check_case ring-leave "the chooser without #: key 4, then *: the file as it was" -- \
  "Key 4: ringing tone 4" "Key *: leaving without a change." "Result: no ring tone kept" \
  "the settings file is byte for byte as it was: yes"
check_case ring-nohandset "the chooser without a handset: says so, changes nothing" -- \
  "Result: FAILED: the plug-in found no handset it can open (Device not found)." \
  "the settings file is byte for byte as it was: yes"
check_case ring-folder "the chooser where the settings file cannot be written" -- \
  "cannot be written (a folder has its name). Nothing was changed." "still there: yes"
expect "voip1511-check --version is the zip's version" \
  test "$(wine "$APP/voip1511-check.exe" --version </dev/null | tr -d '\r')" = "voip1511-check $RELEASE"
expect "the unpacked folder holds what the zip holds, nothing more, after all of it" \
  test "$(cd "$APP" && ls | tr '\n' ' ')" = "70-voip1511.rules README.txt RELEASE-NOTES.txt THIRD-PARTY-NOTICES.txt voip1511-check.exe voip1511.dll "

echo "== the packaged DLL in that folder, driven by the build's harness"
# tools/wine-run: the harness and the script lie in the tree, whose path may
# hold letters outside the ANSI code page.
from_folder() {
  "$ROOT/tools/wine-run" "$WIN32_BUILD/testbed/phone-host/phone-host.exe" "$@" </dev/null
}
transcripts+=(demo settings)
demo_exit=0
from_folder --script "$ROOT/tools/demo/call.script" "$APP/voip1511.dll" >"$WORK/demo.txt" 2>&1 || demo_exit=$?
expect "the demo's script runs cleanly (exit $demo_exit)" \
  bash -c '[ "$1" -eq 0 ] && ! grep -q -E "CONTRACT|error: " "$2"' _ "$demo_exit" "$WORK/demo.txt"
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
expect "exactly one key press and one release reach the host" \
  test "$(grep -c '] key ' "$WORK/demo.txt")" -eq 2
printf 'settings save 3\nsettings load\n' >"$WORK/settings.script"
from_folder --script "$WORK/settings.script" "$APP/voip1511.dll" >"$WORK/settings.txt" 2>&1 || true
expect "the settings file is written and read beside the DLL in that folder" \
  bash -c 'grep -q "SavePhoneSettings(ring 3) -> 0" "$1" && grep -q "GetPhoneSettings -> 0, ring 3" "$1" && grep -q "\"ring\" : 3" "$2"' \
  _ "$WORK/settings.txt" "$APP/voip1511.cfg"

if [ "$failures" -ne 0 ]; then
  echo "package test: $failures FAILED; transcripts:"
  for t in "${transcripts[@]}"; do
    echo "--- $t"
    cat "$WORK/$t.txt" 2>/dev/null || true
  done
  exit 1
fi
echo "package test: all passed"
