#!/usr/bin/env bash
# Runs a Windows program under Wine and returns its exit code; CMake uses it as the emulator of
# the cross builds. The Wine prefix is made on first use.
#   wine-run.sh [--prefix DIR] program.exe [arguments...]
# Without --prefix: $WINEPREFIX, else ${XDG_CACHE_HOME:-$HOME/.cache}/download-stub/wine.
set -euo pipefail

if [ "${1:-}" = "--prefix" ]; then
  export WINEPREFIX=$2
  shift 2
fi
export WINEPREFIX=${WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/download-stub/wine}
export WINEDEBUG=${WINEDEBUG:--all}
# Wine spells Unix file names in the locale's character set: names outside ASCII need UTF-8.
if [ "$(locale charmap 2>/dev/null)" != UTF-8 ]; then export LC_ALL=C.UTF-8; fi
# No Mono or Gecko installer prompts: the programs need neither.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}

mkdir -p "$(dirname "$WINEPREFIX")"
# Several tests may start at once; one of them prepares the prefix and the session.
exec 9>"$WINEPREFIX.lock"
flock 9
if [ ! -f "$WINEPREFIX/.stub-ready" ]; then
  wineboot -u </dev/null >/dev/null 2>&1 9>&- || true
  wineserver -w 9>&- || true
  # Wine links the profile's Downloads, Desktop, ... to the host's home folder; the programs
  # under test write there, so they get folders of their own inside the prefix.
  for link in "$WINEPREFIX"/drive_c/users/*/*; do
    if [ -L "$link" ]; then
      rm -f "$link"
      mkdir -p "$link"
    fi
  done
  touch "$WINEPREFIX/.stub-ready"
fi
# One Wine session for a run of tests, kept for a minute after its last program: a fresh session
# per program costs seconds. Its long-lived processes (services, desktop) are started here with
# no inherited output, or a test runner would wait for them to let go of the test's output.
if wineserver -p60 </dev/null >/dev/null 2>&1 9>&-; then
  wine wineboot </dev/null >/dev/null 2>&1 9>&- || true
fi
flock -u 9
exec 9>&-

exec wine "$@"
