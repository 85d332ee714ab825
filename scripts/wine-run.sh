#!/usr/bin/env bash
# The one way this project runs a Windows program under Wine: the test programs (CMake's emulator
# of the cross builds), the programs of the end-to-end and window tests, and by hand. It gives
# back the program's exit code. Without a display it starts a virtual one (Xvfb, 1280 x 800 x 24)
# for the time of the run.
#   wine-run.sh [--prefix DIR] program.exe [arguments...]
# The prefix (default ${XDG_CACHE_HOME:-$HOME/.cache}/download-stub/wineprefix, or $WINEPREFIX)
# is made once and reused: Wine's own fonts and the CJK font in C:\windows\Fonts, the window
# face "微软雅黑" mapped to that font, a direct connection, and profile folders of its own
# instead of Wine's links into the host's home.
set -euo pipefail

if [ -z "${DISPLAY:-}" ]; then
  export DOWNLOAD_STUB_OWN_DISPLAY=1
  exec xvfb-run -n "$(bash "$(dirname "$0")/free-display.sh")" -s "-screen 0 1280x800x24" "$0" "$@"
fi

if [ "${1:-}" = "--prefix" ]; then
  export WINEPREFIX=$2
  shift 2
fi
if [ $# -lt 1 ]; then
  echo "usage: $0 [--prefix DIR] program.exe [arguments...]" >&2
  exit 2
fi
export WINEPREFIX=${WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/download-stub/wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}
# Wine spells Unix file names in the locale's character set: names outside ASCII need UTF-8.
if [ "$(locale charmap 2>/dev/null)" != UTF-8 ]; then export LC_ALL=C.UTF-8; fi
# No Mono or Gecko installer prompts: the programs need neither.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}

cjk_font=/usr/share/fonts/truetype/wqy/wqy-microhei.ttc
cjk_face="WenQuanYi Micro Hei"
wine_fonts=/usr/share/wine/fonts
ready="$WINEPREFIX/.download-stub-ready"

prepare_prefix() {
  wineboot -u >/dev/null 2>&1 || true
  wineserver -w || true

  local fonts="$WINEPREFIX/drive_c/windows/Fonts"
  mkdir -p "$fonts"
  if [ -d "$wine_fonts" ]; then
    cp -f "$wine_fonts"/* "$fonts"/
  fi
  if [ ! -f "$cjk_font" ]; then
    echo "$cjk_font is missing (apt-get install fonts-wqy-microhei)" >&2
    return 1
  fi
  cp -f "$cjk_font" "$fonts"/

  # regedit reads UTF-16 files whatever the host's locale, so the Chinese face name survives.
  local reg
  reg=$(mktemp --suffix=.reg)
  {
    printf 'Windows Registry Editor Version 5.00\r\n\r\n'
    printf '[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows NT\\CurrentVersion\\Fonts]\r\n'
    printf '"%s (TrueType)"="wqy-microhei.ttc"\r\n\r\n' "$cjk_face"
    printf '[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows NT\\CurrentVersion\\FontSubstitutes]\r\n'
    printf '"微软雅黑"="%s"\r\n' "$cjk_face"
    printf '"Microsoft YaHei"="%s"\r\n\r\n' "$cjk_face"
    # Characters the shell font lacks (the question box's Chinese) come from the CJK font.
    printf '[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows NT\\CurrentVersion\\FontLink\\SystemLink]\r\n'
    printf '"Tahoma"=hex(7):%s\r\n' "$(printf 'wqy-microhei.ttc,%s\0\0' "$cjk_face" | iconv -f UTF-8 -t UTF-16LE | od -An -tx1 -v | tr -s ' \n' ',' | sed 's/^,//; s/,$//')"
    printf '\r\n'
    # Wine reports automatic proxy detection when the user has no connection settings; the
    # prefix says "direct", so no run looks for a detection host on the network.
    printf '[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections]\r\n'
    printf '"DefaultConnectionSettings"=hex:46,00,00,00,01,00,00,00,01,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00\r\n'
  } | iconv -f UTF-8 -t UTF-16LE | { printf '\xff\xfe'; cat; } >"$reg"
  wine regedit /S "$(winepath -w "$reg")" >/dev/null 2>&1
  wineserver -w || true
  rm -f "$reg"

  # Wine links Downloads, Desktop, ... to the host's home; programs run here keep to the prefix.
  local link
  for link in "$WINEPREFIX"/drive_c/users/*/*; do
    if [ -L "$link" ]; then
      rm -f "$link"
      mkdir -p "$link"
    fi
  done
}

mkdir -p "$(dirname "$WINEPREFIX")"
# Several runs may start at once; one of them prepares the prefix and the session.
exec 9>"$WINEPREFIX.lock"
flock 9
if [ ! -f "$ready" ]; then
  prepare_prefix </dev/null 9>&-
  touch "$ready"
fi
# One Wine session for a run of tests, kept for a minute after its last program: a fresh session
# per program costs seconds. Its long-lived processes (services, desktop) are started here with
# no inherited output, or a test runner would wait for them to let go of the test's output.
if wineserver -p60 </dev/null >/dev/null 2>&1 9>&-; then
  wine wineboot </dev/null >/dev/null 2>&1 9>&- || true
fi
flock -u 9
exec 9>&-

status=0
wine "$@" || status=$?
# A display of our own goes with this script: Wine's helpers leave it first.
if [ -n "${DOWNLOAD_STUB_OWN_DISPLAY:-}" ]; then
  wineserver -w || true
fi
exit "$status"
