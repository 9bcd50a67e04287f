#!/usr/bin/env bash
# The layers of cmake/layers.cmake, held at the includes: every quoted
# #include of a product file must name a file of its own layer or of one it
# may use. Fails with each include that runs upward or sideways.
#
#   platform    platform/*.h, the seam: no product header
#   sim, win32  platform/sim/, platform/win32/: the seam and their own folder
#   hid         hid/: platform
#   state       plugin/ but the exports: platform
#   handset     handset/: hid, state, platform
#   exports     plugin/phone.*, plugin/capabilities.h: everything above
#
# tools/, tests/, simhandset/ and bench/ sit outside the layers and are not
# checked.
set -euo pipefail
ROOT=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$ROOT"

layer_of() { # path from the root
  case $1 in
  platform/sim/*) echo sim ;;
  platform/win32/*) echo win32 ;;
  platform/*/*) echo unknown ;;
  platform/*) echo platform ;;
  hid/*) echo hid ;;
  handset/*) echo handset ;;
  plugin/phone.* | plugin/capabilities.h) echo exports ;;
  plugin/*) echo state ;;
  *) echo outside ;;
  esac
}

may_use() { # layer, layer it includes
  case "$1:$2" in
  platform:platform) return 0 ;;
  sim:platform | sim:sim | win32:platform | win32:win32) return 0 ;;
  hid:platform | hid:hid) return 0 ;;
  state:platform | state:state) return 0 ;;
  handset:platform | handset:hid | handset:state | handset:handset) return 0 ;;
  exports:platform | exports:hid | exports:state | exports:handset | exports:exports) return 0 ;;
  esac
  return 1
}

bad=0
checked=0
while IFS= read -r file; do
  from=$(layer_of "$file")
  [ "$from" = outside ] && continue
  if [ "$from" = unknown ]; then
    echo "$file: in no layer (a new platform back end belongs in tests/layering_check.sh)"
    bad=$((bad + 1))
    continue
  fi
  checked=$((checked + 1))
  while IFS=: read -r line included; do
    # Relative to the including file's folder first, as the compiler looks.
    target=$included
    [ -f "$(dirname "$file")/$included" ] && target=$(dirname "$file")/$included
    to=$(layer_of "$target")
    if [ "$to" = outside ] || [ "$to" = unknown ] || ! may_use "$from" "$to"; then
      echo "$file:$line: $from includes \"$included\" ($to)"
      bad=$((bad + 1))
    fi
  done < <(grep -n -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" |
    sed 's/^\([0-9]*\):[^"]*"\([^"]*\)".*/\1:\2/')
done < <(find platform hid handset plugin -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.c' \) | sort)

if [ "$checked" -eq 0 ]; then
  echo "no file of the layers found under $ROOT"
  exit 1
fi
if [ "$bad" -ne 0 ]; then
  echo "layering: $bad include(s) against the layers"
  exit 1
fi
echo "layering: $checked files, every include downward"
