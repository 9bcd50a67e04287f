#!/usr/bin/env bash
# Checks the comm thread's model with SPIN: check.sh MODEL WORKDIR KIND
#   safety        deadlocks (invalid end states) and the assertions
#   killed        the same with a thread ended from outside (-DKILL)
#   <ltl name>    that LTL property, with weak fairness
# Prints SPIN's state count; fails on any error SPIN reports.
set -euo pipefail
model=$1 work=$2 kind=$3
mkdir -p "$work/$kind"
cd "$work/$kind"
cp "$model" model.pml
case "$kind" in
  safety) spin -a model.pml >/dev/null; cc -O2 -DSAFETY -DNOCLAIM -DCOLLAPSE -o pan pan.c; run=(./pan -m1000000) ;;
  killed) spin -a -DKILL model.pml >/dev/null; cc -O2 -DSAFETY -DNOCLAIM -DCOLLAPSE -o pan pan.c; run=(./pan -m1000000) ;;
  *) spin -a model.pml >/dev/null; cc -O2 -DCOLLAPSE -DNFAIR=4 -o pan pan.c; run=(./pan -a -f -m1000000 -N "$kind") ;;
esac
"${run[@]}" >out.txt 2>&1 || true
grep -E 'errors:|states, stored|error:|violated|cycle \(' out.txt | grep -v '^Depth' || true
stored=$(sed -n 's/^ *\([0-9.e+]*\) states, stored.*/\1/p' out.txt)
echo "[ spin     ] $kind: $stored states"
if ! grep -q 'errors: 0' out.txt || grep -q 'Search not completed' out.txt; then
  echo "SPIN found an error or did not finish; the trail: spin -t -p $([ "$kind" = killed ] && echo -DKILL) model.pml in $PWD" >&2
  exit 1
fi
