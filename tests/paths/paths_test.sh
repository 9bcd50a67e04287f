#!/usr/bin/env bash
# The tree builds and runs wherever it lies: a copy of it (the files git
# knows, as they are now) in a folder whose path has a space, an apostrophe
# and Cyrillic letters, reached through a symbolic link, configures and
# builds the native and the win32 presets whole, plays the demo there, runs
# the native tests (those that start programs by their paths among them),
# one Win32 test under both Wines in the C locale and a USB session on both,
# with a temporary folder elsewhere that the guest's user may not enter;
# ./run refuses the folders no
# build can take, and only those. Nothing may appear outside the copy's own
# build folder: not beside the copy, not in the folder above it, not in the
# home folder (an empty one of its own here).
# The USB guest and the package tests take such paths in ./run test itself
# when the clone lies in one.
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
WORK=$(mktemp -d)
LOGS=$(mktemp -d)
trap 'rm -rf "$WORK" "$LOGS"' EXIT
PARENT="$WORK/it's a тест"
REAL=$PARENT/src
LINK="$WORK/O'Neil's ссылка"
mkdir -p "$REAL" "$WORK/home"
ln -s "$PARENT" "$LINK"
TREE=$LINK/src

failures=0
ok() { printf 'ok: %s\n' "$*"; }
fail() { printf 'FAILED: %s\n' "$*"; failures=$((failures + 1)); }
# A command's output in $LOGS/NAME.log, shown when it fails.
step() { # name, command...
  local name=$1
  shift
  if (cd "$TREE" && HOME=$WORK/home "$@") >"$LOGS/$name.log" 2>&1; then
    ok "$name"
  else
    fail "$name; its output:"
    tail -n 40 "$LOGS/$name.log"
  fi
}

# A copy of the files git knows, as they are now, with the .deps that
# ./run setup made (the cross build of jsoncpp, the Wines), read only.
copy_tree() { # into folder
  (cd "$ROOT" && git ls-files -z --cached --others --exclude-standard | xargs -0 tar --no-recursion --ignore-failed-read -cf - 2>/dev/null) |
    tar -xf - -C "$1"
  ln -s "$ROOT/.deps" "$1/.deps"
}
copy_tree "$REAL"
find "$WORK" -path "$REAL/.deps" -prune -o -print | LC_ALL=C sort >"$LOGS/before.txt"
echo "== a copy of the tree in $REAL, built through $TREE"

# The builds' temporary files in a folder of their own, which they must
# leave empty.
BUILD_TEMP=$WORK/build-temp
mkdir "$BUILD_TEMP"
step "configuring the native preset" env TMPDIR="$BUILD_TEMP" cmake --preset native
step "building the native preset" env TMPDIR="$BUILD_TEMP" cmake --build --preset native
step "playing the demo from there" build/native/testbed/phone-host/phone-host --virtual-clock \
  --script tools/demo/call.script build/native/voip1511.so
for line in "log: Philips VOIP1511 connected" "key 1 pressed" "Disconnect -> 0"; do
  grep -q -F -- "$line" "$LOGS/playing the demo from there.log" || fail "the demo's transcript lacks \"$line\""
done
# Not the explorer's rows, nor all but one SPIN search: they open no file by
# the tree's path, and take minutes of every core (model_safety still runs
# SPIN on the model's path here).
step "the native tests" ctest --preset native -j"$(nproc)" \
  -E '^(Table/HostOrders[.].*|model_(killed|everyCallReturns|lastCallWins|faults))$'
step "configuring the win32 preset" env TMPDIR="$BUILD_TEMP" cmake --preset win32
step "building the win32 preset" env TMPDIR="$BUILD_TEMP" cmake --build --preset win32
left=$(ls -A "$BUILD_TEMP" | tr '\n' ' ')
[ -z "$left" ] || fail "the builds left in the temporary folder: $left"
rm -rf "$BUILD_TEMP"
for file in build/win32/driver/voip1511sim.sys build/win32/driver/voip1511sim.inf build/win32/voip1511.dll; do
  [ -s "$REAL/$file" ] || fail "no $file in the copy"
done
# One program under Wine from there, its working folder in the copy, under
# the C locale (whose character set has none of the path's letters), on
# both Wines, with a temporary folder outside the tree and the Wine root,
# with a space, a comma (which ends a QEMU option's value) and other
# letters in its path, which only root may enter.
# Wine makes its server's folder in TMPDIR and leaves it there: in a folder
# of its own, not among those watched here.
WINE_TEMP=$(mktemp -d)
trap 'rm -rf "$WORK" "$LOGS" "$WINE_TEMP"' EXIT
mkdir "$WINE_TEMP/temp ü, ж"
step "a Win32 test under the C locale, TMPDIR elsewhere" env -u LANG -u LC_CTYPE LC_ALL=C TMPDIR="$WINE_TEMP/temp ü, ж" \
  ctest --preset win32 -R '^win32_check_help$' --output-on-failure
step "the same under Debian 13's Wine" env -u LANG -u LC_CTYPE LC_ALL=C TMPDIR="$WINE_TEMP/temp ü, ж" \
  VOIP1511_WINE_ROOT="$ROOT/.deps/wine-trixie" ctest --preset win32 -R '^win32_check_help$' --output-on-failure
# The USB guest's session comes up with it on both Wines: the guest's user
# makes its prefix here, and may not enter that folder.
for wine_root in "" "$ROOT/.deps/wine-trixie"; do
  which="the machine's Wine"
  [ -n "$wine_root" ] && which="Debian 13's Wine"
  step "a USB session of $which, TMPDIR elsewhere" env TMPDIR="$WINE_TEMP/temp ü, ж" \
    VOIP1511_WINE_ROOT="$wine_root" testbed/usb/usb-session start build/native/testbed/usb/usb-handset-emulator
  (cd "$TREE" && VOIP1511_WINE_ROOT="$wine_root" testbed/usb/usb-session stop)
done
# A temporary folder that is not there, or cannot be written (a read-only
# mount, which binds root too), is refused at once, with the reason.
said=$(cd "$TREE" && TMPDIR="$WINE_TEMP/not made" tools/wine-session stop 2>&1)
grep -q -F -x "wine-session: the temporary folder TMPDIR names ($WINE_TEMP/not made) is not a folder, and Wine makes its server's folder there: make it, or unset TMPDIR" <<<"$said" ||
  fail "tools/wine-session with TMPDIR not made yet said: $said"
mkdir "$WINE_TEMP/read only"
said=$(cd "$TREE" && TMPDIR="$WINE_TEMP/read only" unshare --mount --propagation private -- \
  sh -c 'mount --bind -o ro "$TMPDIR" "$TMPDIR" && exec tools/wine-session start /no-driver' 2>&1)
grep -q -F -x "wine-session: the temporary folder TMPDIR names ($WINE_TEMP/read only) cannot be written, and Wine makes its server's folder there: make it writable, or unset TMPDIR" <<<"$said" ||
  { fail "tools/wine-session with a read-only TMPDIR said: $said"; (cd "$TREE" && tools/wine-session stop); }

# Folders that cannot work are refused at once, with the reason; those that
# can are not.
said_in() { # folder name: what ./run says there of a command it has not
  mkdir -p "$LOGS/refused/$1"
  cp "$ROOT/run" "$LOGS/refused/$1/run"
  "$LOGS/refused/$1/run" no-such-command 2>&1 || true
}
for name in 'a$b' 'a`b' 'a%b' 'a;b' 'a"b' 'a\b' 'a#b'; do
  grep -q -F "cannot take" <<<"$(said_in "$name")" || fail "./run in \"$name\" did not refuse the folder"
done
for name in "it's a тест" 'x&y*z' '-lead  two'; do
  grep -q -F "usage:" <<<"$(said_in "$name")" || fail "./run in \"$name\" refused the folder"
done

# A flag ./run demo does not know is refused before its set-up, with the
# usage.
said=$("$ROOT/run" demo -i --interactive 2>&1)
said_rc=$?
[ "$said_rc" = 2 ] && [ "$said" = "./run demo: no such flag: --interactive; usage: ./run demo [--win32] [-i]" ] ||
  fail "./run demo -i --interactive (exit code $said_rc) said: $said"

# A disk too small for the run is refused at its start, with the figures,
# not found full by the stages: a copy of the tree on a small filesystem of
# its own (with the set-up's .deps, so that its set-up has nothing to make).
SMALL=$WORK/small
mkdir -p "$SMALL"
if mount -t tmpfs -o size=64m tmpfs "$SMALL" 2>"$LOGS/mount.log"; then
  trap 'umount "$WORK/bound here" "$WORK/exact" "$SMALL" 2>/dev/null; rm -rf "$WORK" "$LOGS" "$WINE_TEMP"' EXIT
  copy_tree "$SMALL"
  said=$(cd "$SMALL" && TMPDIR=$SMALL timeout 600 ./run test 2>&1)
  said_rc=$?
  if [ "$said_rc" = 1 ] && [ ! -e "$SMALL/build/stages" ] &&
    grep -q -E "^\./run test: not enough free space: about [0-9]+ MB are needed on the filesystem of .*/small/build, .*/small, which has [0-9]+ MB free" <<<"$said"; then
    ok "./run test refused a filesystem too small for it, before its stages"
  else
    fail "./run test on a 64 MB filesystem (exit code $said_rc) said:"
    tail -n 20 <<<"$said" | sed 's/^/  /'
  fi
  # A temporary folder not made yet is refused; a relative one is taken from
  # the tree's folder, where the check measures it, and made absolute for the
  # stages, which run elsewhere.
  said=$(cd "$SMALL" && TMPDIR="$SMALL/not made" timeout 600 ./run test 2>&1)
  grep -q -F -x "./run test: the temporary folder TMPDIR names ($SMALL/not made) is not a folder: make it, or unset TMPDIR" <<<"$said" ||
    fail "./run test with TMPDIR not made yet said: $(tail -n 5 <<<"$said")"
  mkdir "$SMALL/t m p"
  said=$(cd "$SMALL" && TMPDIR="t m p" timeout 600 ./run test 2>&1)
  grep -q -F "MB are needed on the filesystem of $SMALL/build, $SMALL/t m p, which" <<<"$said" ||
    fail "./run test with a relative TMPDIR said: $(tail -n 5 <<<"$said")"
  rmdir "$SMALL/t m p"
  # Needs on one filesystem add up; on two they do not. A folder not made
  # yet is judged by the one above it.
  space_case() { # exit code wanted, arguments
    local want=$1 got
    shift
    "$ROOT/tools/check-space" "$@" >/dev/null 2>&1
    got=$?
    [ "$got" = "$want" ] || fail "check-space $*: exit code $got, not $want"
  }
  space_case 1 40 "$SMALL/build" 40 "$SMALL/t"
  space_case 0 40 "$SMALL/build" 40 "$WORK"
  space_case 0 1 "$SMALL/not/made/yet"
  space_case 2 1x "$SMALL"
  space_case 2 1
  # Figures as a user writes them: leading zeros are not octal, and one past
  # what bash can count is refused, not wrapped round to below zero.
  space_case 1 080 "$SMALL"
  space_case 1 065 "$SMALL"
  space_case 2 9223372036854775808 "$SMALL"
  space_case 1 999999999999999 "$SMALL"
  # An empty filesystem of 8 MB takes 8 MB and not 9, also through a bind
  # mount of a folder of it, which shares its room.
  EXACT=$WORK/exact BOUND="$WORK/bound here"
  mkdir -p "$EXACT" "$BOUND"
  mount -t tmpfs -o size=8m tmpfs "$EXACT"
  mkdir "$EXACT/part"
  mount --bind "$EXACT/part" "$BOUND"
  space_case 0 8 "$EXACT"
  space_case 1 9 "$EXACT/not made"
  space_case 1 4 "$EXACT" 5 "$BOUND"
  umount "$BOUND"
  # What build/ holds is made anew in place, also when build/ is a link to
  # another disk; and a part of it that du cannot read (another user's) does
  # not end ./run with du's word alone.
  mkdir -p "$EXACT/build" "$WORK/du"
  head -c 6M /dev/zero >"$EXACT/build/held"
  ln -s "$EXACT/build" "$SMALL/build"
  printf '#!/bin/sh\necho "du: cannot read directory: Permission denied" >&2\n/usr/bin/du "$@"\nexit 1\n' >"$WORK/du/du"
  chmod +x "$WORK/du/du"
  said=$(cd "$SMALL" && PATH=$WORK/du:$PATH TMPDIR=$WORK timeout 600 ./run test 2>&1)
  if grep -q -F "not enough free space: about 3494 MB are needed on the filesystem of $SMALL/build, which has 2 MB free" <<<"$said"; then
    ok "./run test counted what a linked build/ holds, though du failed"
  else
    fail "./run test with build/ a link to a disk holding 6 MB of it said:"
    tail -n 20 <<<"$said" | sed 's/^/  /'
  fi
  rm "$SMALL/build"
  umount "$EXACT"
  rmdir "$EXACT" "$BOUND"
  rm -r "$WORK/du"
  umount "$SMALL"
else
  fail "could not mount a small filesystem for the space check: $(cat "$LOGS/mount.log")"
fi
rmdir "$SMALL"

# The line a failed run names as where a stage's trouble began: the first
# failure's own mark, not a passing test whose name holds "Failed".
trouble_case() { # line wanted (empty: none), the log's lines...
  local want=$1 got
  shift
  printf '%s\n' "$@" >"$LOGS/stage.log"
  got=$("$ROOT/tools/first-trouble" "$LOGS/stage.log")
  [ "$got" = "$want" ] || fail "first-trouble of a log of \"$*\": \"$got\", not \"$want\""
}
passed_test='  1/3 Test  #2: SettingsTest.FailedSaveLeavesTheOldFileWhole ...   Passed    0.01 sec'
trouble_case "2:  2/3 Test  #1: RingTest.Open ...***Timeout 120.01 sec" "$passed_test" \
  "  2/3 Test  #1: RingTest.Open ...***Timeout 120.01 sec" "  3/3 Test  #3: B.C ...***Failed    0.01 sec"
trouble_case "3:FAILED: src/CMakeFiles/x.o" "$passed_test" "[1/9] Building CXX object x.o" "FAILED: src/CMakeFiles/x.o" \
  "x.cpp:1:1: error: expected ';'"
trouble_case "2:  FAIL  the handset's display" "  ok    opened" "  FAIL  the handset's display" "        (x at y.cpp:3)"
trouble_case "2:cp: cannot create 'x': No space left on device" "$passed_test" "cp: cannot create 'x': No space left on device"
trouble_case "" "$passed_test" "100% tests passed, 0 tests failed out of 3"

# Everything new lies in the copy's build folder.
find "$WORK" -path "$REAL/.deps" -prune -o -print | LC_ALL=C sort >"$LOGS/after.txt"
stray=$(comm -13 "$LOGS/before.txt" "$LOGS/after.txt" | grep -v -F -x "$REAL/build" | grep -v -F "$REAL/build/" || true)
if [ -z "$stray" ]; then
  ok "nothing was written outside the copy's build folder"
else
  fail "written outside the copy's build folder:"
  printf '%s\n' "$stray" | head -20 | sed 's/^/  /'
fi

if [ "$failures" -ne 0 ]; then
  echo "path test: $failures FAILED"
  exit 1
fi
echo "path test: all passed"
