# Which Wine a script runs (sourced by tools/wine-session, tools/wine-run,
# testbed/usb/usb-session and ./run's start_wine, after they set ROOT): the
# machine's own, or, when VOIP1511_WINE_ROOT names a root made by
# tools/wine-root, the one in that root. Each Wine has its own prefixes and session files, so both can run at
# once. Either runs in a UTF-8 locale (below).
#   WINE_TAG       "" for the machine's Wine, "-NAME" for the root NAME
#   in_wine CMD..  runs CMD (wine, wineserver, wineboot) with that Wine
#   WINE_RUNNER    the words in_wine puts before CMD (for an exec)
VOIP1511_WINE_ROOT=${VOIP1511_WINE_ROOT:-}
if [ -n "$VOIP1511_WINE_ROOT" ]; then
  VOIP1511_WINE_ROOT=$(cd "$VOIP1511_WINE_ROOT" && pwd)
  WINE_TAG=-$(basename "$VOIP1511_WINE_ROOT")
  WINE_RUNNER=("$ROOT/tools/wine-root" exec "$VOIP1511_WINE_ROOT")
else
  WINE_TAG=
  WINE_RUNNER=()
fi
in_wine() { ${WINE_RUNNER[@]+"${WINE_RUNNER[@]}"} "$@"; }
# The machine's Wine makes its server's folder in TMPDIR (the root's runs
# without one, tools/wine-root): a TMPDIR that names no folder would fail
# each program with "unable to create wineserver tmpdir", and a relative one
# would name another folder in each program's working folder.
if [ -n "${TMPDIR:-}" ]; then
  if [ ! -d "$TMPDIR" ]; then
    echo "$(basename "$0"): the temporary folder TMPDIR names ($TMPDIR) is not a folder, and Wine makes its server's folder there: make it, or unset TMPDIR" >&2
    exit 1
  fi
  TMPDIR=$(CDPATH='' cd -- "$TMPDIR" && pwd)
  export TMPDIR
  # One Wine cannot write would fail each program the same way, and the
  # session's start, which ignores Wine's failures, would not say so.
  if ! temp_probe=$(mktemp -d -p "$TMPDIR" 2>/dev/null); then
    echo "$(basename "$0"): the temporary folder TMPDIR names ($TMPDIR) cannot be written, and Wine makes its server's folder there: make it writable, or unset TMPDIR" >&2
    exit 1
  fi
  rmdir "$temp_probe"
  unset temp_probe
fi
export VOIP1511_WINE_ROOT
# Wine maps Unix paths through the locale's character set: under the C
# locale a tree whose path holds other letters than ASCII is out of its
# reach (no working folder, no file there).
case $(LC_ALL=${LC_ALL:-${LC_CTYPE:-${LANG:-}}} locale charmap 2>/dev/null) in
UTF-8) ;;
*) export LC_ALL=C.UTF-8 ;;
esac
