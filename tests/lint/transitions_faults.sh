#!/usr/bin/env bash
# tests/lint/transitions.py checked itself: on a copy of the code, the model
# and the table it passes, and each mismatch planted below, alone, makes it
# fail naming the step. transitions_faults.sh ROOT
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/../.." && pwd)}
lint=$root/tests/lint/transitions.py
code=src/handset/comm_thread.cpp model=tests/model/comm_thread.pml table=docs/architecture.md
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

copy() {
  rm -rf "$work/tree"
  for one in "$code" "$model" "$table"; do
    mkdir -p "$work/tree/$(dirname "$one")"
    cp "$root/$one" "$work/tree/$one"
  done
}

copy
python3 "$lint" "$work/tree" >/dev/null || {
  echo "[ FAILED   ] the lint fails on the unchanged copy"
  python3 "$lint" "$work/tree"
  exit 1
}

# file # sed script # what the lint must then say
faults=(
  "$code#s|// step: leave-stopped\$|// step: leave-stopping|#step leave-stopped .* is not in the code"
  "$code#s| // step: close-starts-again\$||#comm_thread.cpp:[0-9]*: a change of the state word without a step name"
  "$code#s|// step: close-ends\$|// step: close-ends\\n    ; // step: close-ends|#names close-ends 2 times"
  "$model#s|/\\* step: stop-seen \\*/||#step stop-seen .* is not in the model"
  "$table#s|\`start-fails\`|start fails|#step start-fails .* is not in the table"
  "$table#s|\`out-of-memory-ends\`|out of memory|#step out-of-memory-ends .* is not in the table"
)
failures=0
for entry in "${faults[@]}"; do
  IFS='#' read -r file script expected <<<"$entry"
  copy
  sed -i "$script" "$work/tree/$file"
  if cmp -s "$root/$file" "$work/tree/$file"; then
    echo "[ FAILED   ] '$script' changes nothing in $file"
    failures=$((failures + 1))
  elif output=$(python3 "$lint" "$work/tree"); then
    echo "[ FAILED   ] the lint passes with '$script' in $file"
    failures=$((failures + 1))
  elif ! grep -q -- "$expected" <<<"$output"; then
    echo "[ FAILED   ] with '$script' in $file the lint does not say '$expected':"
    sed 's/^/    /' <<<"$output"
    failures=$((failures + 1))
  else
    echo "[ caught   ] $file, '$script': $(grep -m1 -- "$expected" <<<"$output" | sed 's/^ *//')"
  fi
done
[ "$failures" -eq 0 ]
