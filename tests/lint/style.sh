#!/usr/bin/env bash
# The tree's style, checked over every tracked file: each C and C++ file as
# clang-format 14 would leave it (.clang-format), and each text file as
# .editorconfig describes it (a final newline, no trailing whitespace, no tab
# in the indentation where it asks for spaces). Fails with every offending
# file listed.
set -euo pipefail
shopt -s extglob
ROOT=${1:-$(cd "$(dirname "$0")/../.." && pwd)}
cd "$ROOT"

failures=0

format=$(command -v clang-format-14 || command -v clang-format || true)
if [ -z "$format" ]; then
  echo "style: clang-format 14 is not installed (./run setup installs it)"
  exit 1
fi
if ! "$format" --version | grep -q 'version 14\.'; then
  echo "style: $format is not clang-format 14: $("$format" --version)"
  exit 1
fi

mapfile -t sources < <(git ls-files -- '*.c' '*.cc' '*.cpp' '*.h' '*.hpp')
# One run over every file; the diagnostics name the files.
mapfile -t unformatted < <("$format" --dry-run -Werror "${sources[@]}" 2>&1 |
  sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: error: .*/\1/p' | sort -u)
if [ "${#unformatted[@]}" -ne 0 ]; then
  echo "style: not as clang-format leaves them (clang-format -i FILE):"
  printf '  %s\n' "${unformatted[@]}"
  failures=$((failures + ${#unformatted[@]}))
fi

# .editorconfig's sections as (glob, property, value), in file order, so the
# last section that matches a file decides.
mapfile -t rules < <(awk '
  /^[ \t]*[#;]/ || /^[ \t]*$/ { next }
  /^\[.*\]$/ { glob = substr($0, 2, length($0) - 2); next }
  glob != "" && index($0, "=") {
    key = $0; sub(/[ \t]*=.*/, "", key); gsub(/^[ \t]+/, "", key)
    value = $0; sub(/^[^=]*=[ \t]*/, "", value); sub(/[ \t]+$/, "", value)
    print glob "\t" tolower(key) "\t" tolower(value)
  }' .editorconfig)

# Each glob as a bash pattern: {a,b} is an alternative, and a glob without
# a slash names files in any folder.
globs=() keys=() values=() patterns=()
for rule in "${rules[@]}"; do
  IFS=$'\t' read -r glob key value <<<"$rule"
  globs+=("$glob") keys+=("$key") values+=("$value")
  pattern=$(sed -e 's/{\([^}]*\)}/@(\1)/g' -e 's/\*\*/*/g' <<<"$glob")
  patterns+=("${pattern//,/|}")
done

# Sets final_newline, trim_whitespace and indent_style for the file.
properties_of() { # path
  local path=$1 name=${1##*/} i
  final_newline= trim_whitespace= indent_style=
  for i in "${!rules[@]}"; do
    if [[ ${globs[$i]} == */* ]]; then
      # shellcheck disable=SC2053
      [[ $path == ${patterns[$i]} ]] || continue
    else
      # shellcheck disable=SC2053
      [[ $name == ${patterns[$i]} ]] || continue
    fi
    case ${keys[$i]} in
    insert_final_newline) final_newline=${values[$i]} ;;
    trim_trailing_whitespace) trim_whitespace=${values[$i]} ;;
    indent_style) indent_style=${values[$i]} ;;
    esac
  done
}

# Text files only (grep -I passes over binary ones), sorted by what their
# section asks; then one grep per check over each list.
mapfile -t tracked < <(git ls-files)
existing=()
for file in "${tracked[@]}"; do
  [ -f "$file" ] && [ -s "$file" ] && existing+=("$file")
done
final_files=() trim_files=() space_files=()
while IFS= read -r file; do
  properties_of "$file"
  [ "$final_newline" = true ] && final_files+=("$file")
  [ "$trim_whitespace" = true ] && trim_files+=("$file")
  [ "$indent_style" = space ] && space_files+=("$file")
done < <(grep -I -l '' "${existing[@]}")

off=()
for file in "${final_files[@]}"; do
  [ -z "$(tail -c1 "$file")" ] || off+=("$file: no final newline")
done
if [ "${#trim_files[@]}" -ne 0 ]; then
  while IFS=: read -r file line _; do
    off+=("$file:$line: trailing whitespace")
  done < <(grep -n -H '[[:space:]]$' "${trim_files[@]}" | awk -F: '!seen[$1]++')
fi
if [ "${#space_files[@]}" -ne 0 ]; then
  while IFS=: read -r file line _; do
    off+=("$file:$line: a tab in the indentation")
  done < <(grep -n -H -P '^ *\t' "${space_files[@]}" | awk -F: '!seen[$1]++')
fi
if [ "${#off[@]}" -ne 0 ]; then
  echo "style: not as .editorconfig says (first place in each file):"
  printf '  %s\n' "${off[@]}"
  failures=$((failures + ${#off[@]}))
fi

if [ "$failures" -ne 0 ]; then
  echo "style: $failures file(s) off the style"
  exit 1
fi
echo "style: ${#sources[@]} C/C++ files as clang-format leaves them; ${#final_files[@]} text files as .editorconfig says"
