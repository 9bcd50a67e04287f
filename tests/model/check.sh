#!/usr/bin/env bash
# Checks the comm thread's model with SPIN: check.sh MODEL WORKDIR KIND
#   safety            deadlocks (invalid end states) and the assertions, among
#                     them the one at every state where nothing can move: every
#                     call has returned and the last call has won
#   killed            the same with a thread ended from outside (-DKILL)
#   lastCallWins      that LTL property, without fairness: no run, fair or not,
#                     leaves it
#   everyCallReturns  that LTL property, with weak fairness: without it a thread
#                     that loops for ever starves a waiting host
# Every search checks the assertions too, so a run that ends is judged by the
# end-state assertion even where weak fairness sees no cycle in it.
# Prints SPIN's state count and depth; fails on any error SPIN reports and on
# any search that is not complete (depth or memory bound reached).
set -euo pipefail
model=$1 work=$2 kind=$3
mkdir -p "$work/$kind"
cd "$work/$kind"
cp "$model" model.pml
rm -f out.txt model.pml.trail
# Depth and memory bounds far above the searches', so that reaching one is
# a model grown past them, reported as a failure.
depth=1000000
build=(cc -O2 -DCOLLAPSE -DMEMLIM=6144 -o pan pan.c)
case "$kind" in
  safety) spin -a model.pml >/dev/null; "${build[@]}" -DSAFETY -DNOCLAIM; run=(./pan -m$depth) ;;
  killed) spin -a -DKILL model.pml >/dev/null; "${build[@]}" -DSAFETY -DNOCLAIM; run=(./pan -m$depth) ;;
  lastCallWins) spin -a model.pml >/dev/null; "${build[@]}"; run=(./pan -a -m$depth -N "$kind") ;;
  *) spin -a model.pml >/dev/null; "${build[@]}" -DNFAIR=4; run=(./pan -a -f -m$depth -N "$kind") ;;
esac
status=0
"${run[@]}" >out.txt 2>&1 || status=$?
grep -E 'errors:|states, stored|error|violated|cycle \(|too small|not completed|out of memory|MEMLIM' out.txt | grep -v '^Depth' || true
stored=$(sed -n 's/^ *\([0-9.e+]*\) states, stored.*/\1/p' out.txt)
depthReached=$(sed -n 's/.*depth reached \([0-9]*\),.*/\1/p' out.txt)
echo "[ spin     ] $kind: ${stored:-no} states, depth ${depthReached:-unknown}"
incomplete='max search depth too small|Search not completed|out of memory|MEMLIM|aborted'
if [ "$status" -ne 0 ] || ! grep -q 'errors: 0$' out.txt || grep -qE "$incomplete" out.txt || [ -z "$stored" ]; then
  echo "SPIN found an error or did not complete its search (pan's status $status);" \
    "a trail, if any: spin -t -p $([ "$kind" = killed ] && echo -DKILL) model.pml in $PWD" >&2
  exit 1
fi
