#!/usr/bin/env bash
# The layers of cmake/layers.cmake, held at the includes: every quoted
# #include of a shipped file must name a file of its own layer or of one it
# may use. A layer is a folder under src/; a file's layer is the deepest one
# that holds it. Fails with each include that runs upward or sideways, or
# out of src/ (test equipment is never included by what ships).
#
#   src/platform          the seam: nothing but itself
#   src/platform/win32    its Win32 back end: the seam
#   src/hid               the seam
#   src/plugin            the state: the seam
#   src/handset           hid, state, the seam
#   src/plugin/exports    everything above
#   src/check             the user's handset check: hid, handset, state (the
#                         settings file's name and text, the in-use name), the
#                         seam, and the Win32 back end's UTF-8 pair (it is a
#                         Windows program)
#
# The system's own headers (<windows.h>, <dlfcn.h> and the like) are for the
# Win32 back end and the user's program, a Windows program, alone: the logic
# and the seam's headers reach the system only through the seam.
#
# tests/, testbed/, bench/ and tools/ ship nothing and are not checked here
# (tests/lint/ship.py holds the line between them and src/).
set -euo pipefail
ROOT=${1:-$(cd "$(dirname "$0")/../.." && pwd)}
cd "$ROOT"

LAYERS=(src/platform/win32 src/platform src/hid src/handset src/plugin/exports src/plugin src/check)

layer_of() { # path from the root; the deepest layer folder that holds it
  local layer
  for layer in "${LAYERS[@]}"; do
    case $1 in "$layer"/*/*) ;; "$layer"/*)
      echo "$layer"
      return
      ;;
    esac
  done
  case $1 in src/*) echo unknown ;; *) echo outside ;; esac
}

may_use() { # layer, layer it includes
  [ "$1" = "$2" ] && return 0
  case "$1:$2" in
  src/platform/win32:src/platform) return 0 ;;
  src/hid:src/platform | src/plugin:src/platform) return 0 ;;
  src/handset:src/platform | src/handset:src/hid | src/handset:src/plugin) return 0 ;;
  src/plugin/exports:src/platform | src/plugin/exports:src/hid | src/plugin/exports:src/plugin | src/plugin/exports:src/handset) return 0 ;;
  src/check:src/platform | src/check:src/platform/win32 | src/check:src/hid | src/check:src/handset | src/check:src/plugin) return 0 ;;
  esac
  return 1
}

bad=0
checked=0
while IFS= read -r file; do
  from=$(layer_of "$file")
  if [ "$from" = unknown ]; then
    echo "$file: in no layer (a new folder under src/ belongs in tests/lint/layering.sh)"
    bad=$((bad + 1))
    continue
  fi
  checked=$((checked + 1))
  while IFS=: read -r line included; do
    # Relative to the including file's folder first, as the compiler looks;
    # then from src/, the one include folder of the layers.
    if [ -f "$(dirname "$file")/$included" ]; then
      target=$(realpath -m --relative-to=. "$(dirname "$file")/$included")
    elif [ -f "src/$included" ]; then
      target=src/$included
    else
      target=$included
    fi
    to=$(layer_of "$target")
    if [ "$to" = outside ]; then
      echo "$file:$line: $from includes \"$included\" ($target: outside src/, test equipment or no file)"
      bad=$((bad + 1))
    elif [ "$to" = unknown ] || ! may_use "$from" "$to"; then
      echo "$file:$line: $from includes \"$included\" ($to)"
      bad=$((bad + 1))
    fi
  done < <(grep -n -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" |
    sed 's/^\([0-9]*\):[^"]*"\([^"]*\)".*/\1:\2/')
  case $from in src/platform/win32 | src/check) continue ;; esac
  while IFS=: read -r line included; do
    echo "$file:$line: $from includes the system's <$included> (only src/platform/win32 and src/check may)"
    bad=$((bad + 1))
  done < <(grep -n -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*<' "$file" |
    sed 's/^\([0-9]*\):[^<]*<\([^>]*\)>.*/\1:\2/' |
    grep -E ':(windows|winbase|winver|setupapi|hidsdi|hidpi|hidusage|dlfcn|unistd|pthread)\.h$|:sys/' || true)
done < <(find src -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.c' \) | sort)

if [ "$checked" -eq 0 ]; then
  echo "no file of the layers found under $ROOT"
  exit 1
fi
if [ "$bad" -ne 0 ]; then
  echo "layering: $bad include(s) against the layers"
  exit 1
fi
echo "layering: $checked files, every include downward"
