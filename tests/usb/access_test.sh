#!/usr/bin/env bash
# The handset's node as a Linux desktop gives it, in the USB guest of a
# running session (testbed/usb/usb-session, Wine as an ordinary user there):
# plugged in, the node is root's alone and the user's Wine lists no handset
# (voip1511-check: exit code 4), only the other HID devices the guest gives
# the user (QEMU's keyboard and mouse). Then, as the user guide tells a user:
# unplugged, the release's udev rule put in (in its group form: usb-session
# grant) and plugged in again, the node is the user's group's and the same
# check, in the same Wine session, finds the handset. The handset is
# unplugged again at the end, as the USB-level programs expect to find it.
#   tests/usb/access_test.sh VOIP1511-CHECK.EXE
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
SESSION=$ROOT/testbed/usb/usb-session
CHECK=${1:?usage: access_test.sh VOIP1511-CHECK.EXE}
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

failures=0
ok() { printf 'ok: %s\n' "$*"; }
fail() { printf 'FAILED: %s\n' "$*"; failures=$((failures + 1)); }
# The last line a session command printed to its output.
last() { grep -v '^== ' "$1" | tail -n1; }

"$SESSION" emulator "plug control" >"$WORK/plug.txt" 2>&1 || fail "the emulator plugs the handset in: $(cat "$WORK/plug.txt")"
"$SESSION" node >"$WORK/node-before.txt" 2>&1
echo "  handset node without the rule: $(last "$WORK/node-before.txt")"
[[ "$(last "$WORK/node-before.txt")" =~ ^/dev/hidraw[0-9]+\ crw-------\ root\ root$ ]] &&
  ok "plugged in, the node is there, root's alone" || fail "plugged in, the node is there, root's alone"
# Unseen twice, 5 s apart: longer than the user's Wine takes to list it
# once it may (see below).
"$SESSION" run "$CHECK" >"$WORK/check-before.txt" 2>&1
sleep 5
"$SESSION" run "$CHECK" >>"$WORK/check-before.txt" 2>&1
rc=$?
if [ "$rc" -eq 4 ] && [ "$(grep -c -F "no interface with the handset's IDs (0471:2013)" "$WORK/check-before.txt")" -eq 2 ] && grep -q -F "no interface with the handset's IDs (0471:2013)" "$WORK/check-before.txt" &&
  grep -q -F "vendor 0627 product 0001" "$WORK/check-before.txt"; then
  ok "without the rule the user's Wine lists QEMU's keyboard and mouse but no handset (voip1511-check: exit 4)"
else
  fail "without the rule the user's Wine lists QEMU's keyboard and mouse but no handset (voip1511-check: exit $rc)"
  cat "$WORK/check-before.txt"
fi

unplug() { # what
  "$SESSION" emulator unplug >"$WORK/unplug.txt" 2>&1 || fail "the emulator unplugs the handset: $(cat "$WORK/unplug.txt")"
  "$SESSION" node gone >"$WORK/node-gone.txt" 2>&1
  [ "$(last "$WORK/node-gone.txt")" = none ] || fail "unplugged $1, the node goes: $(last "$WORK/node-gone.txt")"
}
unplug "without the rule"
"$SESSION" grant >"$WORK/grant.txt" 2>&1 || fail "the rule goes in: $(cat "$WORK/grant.txt")"
"$SESSION" emulator "plug control" >"$WORK/plug.txt" 2>&1 || fail "the emulator plugs the handset in again: $(cat "$WORK/plug.txt")"
"$SESSION" node >"$WORK/node-after.txt" 2>&1
echo "  handset node with the rule: $(last "$WORK/node-after.txt")"
[[ "$(last "$WORK/node-after.txt")" =~ ^/dev/hidraw[0-9]+\ crw-rw----\ root\ voip1511$ ]] &&
  ok "with the rule the node is the user's group's" || fail "with the rule the node is the user's group's"
# Wine lists a handset plugged in a moment after the node comes.
for try in 1 2 3; do
  "$SESSION" run "$CHECK" >"$WORK/check-after.txt" 2>&1
  rc=$?
  [ "$rc" -ne 4 ] && break
  sleep 2
done
echo "  found at try $try"
if [ "$rc" -ne 4 ] && grep -q -F "<- the handset's IDs" "$WORK/check-after.txt" &&
  grep -q -F "The plug-in opened the handset." "$WORK/check-after.txt"; then
  ok "with the rule the user's Wine finds the handset and the plug-in opens it (voip1511-check: exit $rc)"
else
  fail "with the rule the user's Wine finds the handset and the plug-in opens it (voip1511-check: exit $rc)"
  cat "$WORK/check-after.txt"
fi

unplug "with the rule"

if [ "$failures" -ne 0 ]; then
  echo "access test: $failures FAILED"
  exit 1
fi
echo "access test: all passed"
