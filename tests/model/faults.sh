#!/usr/bin/env bash
# The checks of the comm thread's model are checked themselves: each fault
# below loses a Connect (the last call is a Connect, and no loop runs once
# every call has returned), and each must fail every check named beside it.
# faults.sh MODEL WORKDIR [FAULT...]; without names, all of them.
# A fault whose line is no longer in the model fails too: the table is kept
# with the model.
set -euo pipefail
model=$1 work=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)

# name # the statement as it is # as the fault has it # the checks it must fail
faults=(
  "note-not-left#kind == StopWhileAway || kind == Closing -> again = true#kind == StopWhileAway || kind == Closing -> skip#safety lastCallWins"
  "note-ignored-at-close#:: again -> again = false; kind = Away; restart = true#:: false -> again = false; kind = Away; restart = true#safety lastCallWins"
  "stop-not-undone#kind == StopByCallback || kind == StopByHost -> kind = Running#kind == StopByCallback || kind == StopByHost -> skip#safety lastCallWins"
)

failures=0
for entry in "${faults[@]}"; do
  IFS='#' read -r name before after checks <<<"$entry"
  if [ $# -gt 0 ] && [[ " $* " != *" $name "* ]]; then
    continue
  fi
  mkdir -p "$work/$name"
  planted=$work/$name/planted.pml
  sed "s/$before/$after/" "$model" >"$planted"
  if cmp -s "$model" "$planted"; then
    echo "[ FAILED   ] $name: the model has no line '$before'"
    failures=$((failures + 1))
    continue
  fi
  for check in $checks; do
    if "$here/check.sh" "$planted" "$work/$name" "$check" >"$work/$name/$check.txt" 2>&1; then
      echo "[ FAILED   ] $name passes $check:"
      sed 's/^/    /' "$work/$name/$check.txt"
      failures=$((failures + 1))
    else
      echo "[ caught   ] $name fails $check: $(grep -m1 -E 'assertion violated|acceptance cycle|invalid end state|errors: [1-9]' "$work/$name/$check/out.txt" || echo 'an incomplete search')"
    fi
  done
done
[ "$failures" -eq 0 ]
