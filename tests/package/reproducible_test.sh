#!/usr/bin/env bash
# The same commit, cloned twice into folders of different names and depths
# and packaged in each with ./run package, gives byte-identical archives,
# checksum files, and binaries before and after stripping; no binary holds
# the path it was built in. The second folder's path has a space, an
# apostrophe and letters outside ASCII, as a user's may. Each clone gets a
# copy of .deps (the cross build of jsoncpp, which holds no build path), so
# nothing is fetched.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
NAME=voip1511-$("$ROOT/tools/package/release-version")-win32
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
ONE=$WORK/one/voip1511
TWO="$WORK/second tree/O'Neil's Телефон/voip1511-again"

failures=0
ok() { printf 'ok: %s\n' "$*"; }
fail() { printf 'FAILED: %s\n' "$*"; failures=$((failures + 1)); }

commit=$(git -C "$ROOT" rev-parse HEAD)
for tree in "$ONE" "$TWO"; do
  git clone -q --no-hardlinks "$ROOT" "$tree"
  git -C "$tree" checkout -q "$commit"
  [ -d "$ROOT/.deps" ] && cp -a "$ROOT/.deps" "$tree/.deps"
  start=$(date +%s%N)
  if ! (cd "$tree" && ./run package >"$tree.log" 2>&1); then
    cat "$tree.log"
    fail "./run package in $tree"
    exit 1
  fi
  ms=$((($(date +%s%N) - start) / 1000000))
  printf '  %s: ./run package took %d.%01d s\n' "$tree" $((ms / 1000)) $((ms % 1000 / 100))
done

echo "== commit ${commit:0:12}, built in $ONE and in $TWO"
for file in "$NAME.zip" "$NAME.zip.sha256" "$NAME-symbols.zip" "$NAME-symbols.zip.sha256"; do
  if cmp -s "$ONE/dist/$file" "$TWO/dist/$file"; then
    ok "dist/$file is byte-identical ($(stat -c %s "$ONE/dist/$file") bytes, sha256 $(sha256sum <"$ONE/dist/$file" | cut -c1-16)...)"
  else
    fail "dist/$file differs: $(cmp "$ONE/dist/$file" "$TWO/dist/$file" || true)"
  fi
done
for file in voip1511.dll voip1511-check.exe; do
  if cmp -s "$ONE/build/package/$file" "$TWO/build/package/$file"; then
    ok "build/package/$file, before stripping, is byte-identical"
  else
    fail "build/package/$file differs before stripping: $(cmp "$ONE/build/package/$file" "$TWO/build/package/$file" || true)"
  fi
done
for tree in "$ONE" "$TWO"; do
  stage=$tree/build/package/stage
  found=$(grep -r -l -a -F -e "$tree" -e "$WORK" "$stage/$NAME" "$stage/$NAME-symbols" "$tree/build/package/voip1511.dll" || true)
  if [ -z "$found" ]; then
    ok "no binary built in $tree names that folder"
  else
    fail "build paths in: $found"
  fi
done

if [ "$failures" -ne 0 ]; then
  echo "reproducibility test: $failures FAILED"
  exit 1
fi
echo "reproducibility test: all passed"
