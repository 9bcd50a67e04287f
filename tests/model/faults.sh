#!/usr/bin/env bash
# The checks of the comm thread's model are checked themselves: the first
# faults below lose a Connect (the last call is a Connect, and no loop runs
# once every call has returned); the last, a control, keeps a Disconnect
# waiting for ever. Each must fail every check named beside it.
# faults.sh MODEL WORKDIR [FAULT...]; without names, all of them.
# A fault whose line is no longer in the model fails too: the table is kept
# with the model.
set -euo pipefail
model=$1 work=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)

# name # a sed script that plants it, on the line of a step # the checks it must fail
faults=(
  "note-not-left#/step: connect-notes-again/s/again = true/skip/#safety lastCallWins"
  "note-ignored-at-close#/step: close-starts-again/s/:: again ->/:: false ->/#safety lastCallWins"
  "stop-not-undone#/step: connect-undoes-stop/s/kind = Running/skip/#safety lastCallWins"
  "close-never-ends#/step: close-ends/s/kind = Idle;/kind = Closing;/#safety killed lastCallWins everyCallReturns"
)

failures=0
for entry in "${faults[@]}"; do
  IFS='#' read -r name script checks <<<"$entry"
  if [ $# -gt 0 ] && [[ " $* " != *" $name "* ]]; then
    continue
  fi
  mkdir -p "$work/$name"
  planted=$work/$name/planted.pml
  sed "$script" "$model" >"$planted"
  if cmp -s "$model" "$planted"; then
    echo "[ FAILED   ] $name: '$script' changes nothing in the model"
    failures=$((failures + 1))
    continue
  fi
  for check in $checks; do
    # Caught only by an error SPIN found: a search cut short proves nothing.
    "$here/check.sh" "$planted" "$work/$name" "$check" >"$work/$name/$check.txt" 2>&1 || true
    if grep -qE 'errors: [1-9]' "$work/$name/$check/out.txt"; then
      echo "[ caught   ] $name fails $check: $(grep -m1 -E 'assertion violated|acceptance cycle|invalid end state|errors: [1-9]' "$work/$name/$check/out.txt")"
    else
      echo "[ FAILED   ] $name is not found by $check:"
      sed 's/^/    /' "$work/$name/$check.txt"
      failures=$((failures + 1))
    fi
  done
done
[ "$failures" -eq 0 ]
