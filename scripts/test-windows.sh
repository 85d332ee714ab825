#!/usr/bin/env bash
# Builds the Windows program's libraries (cached), cross-builds the windows-x64 preset and runs
# its tests under Wine; the same for windows-x86 when Wine can run 32-bit programs here.
# Each preset's release program is built too, its size reported and its imports checked.
# Without a display the tests run under Xvfb.
#   scripts/test-windows.sh [x64|x86|all] [--build-only]      (default: all)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

# Inside the display: the build's own Wine session starts here (before the tests, so listing them
# is not held up by making the prefix) and ends with the tests, as it would outlive the display.
if [ "${1:-}" = --run-tests ]; then
  scripts/wine-run.sh --prefix "$STUB_PREFIX" cmd /c exit >/dev/null 2>&1 || true
  rc=0
  # Wine's own loader is seen to die of a Unix SIGSEGV at a test program's exit, now and then,
  # under load, after the test passed; a test that fails twice in a row is a failure.
  ctest --preset "$STUB_PRESET" -j "$STUB_JOBS" --repeat until-pass:2 || rc=$?
  WINEPREFIX="$STUB_PREFIX" wineserver -k >/dev/null 2>&1 || true
  exit "$rc"
fi

want=${1:-all}
case "$want" in x64|x86|all) ;; *) echo "usage: $0 [x64|x86|all] [--build-only]" >&2; exit 2 ;; esac
build_only=no
[ "${2:-}" = --build-only ] && build_only=yes

jobs=$(nproc 2>/dev/null || echo 2)

bash scripts/install-deps.sh --windows

# 32-bit programs need Wine's 32-bit half (wine32:i386, which the set-up installs when it can).
have_wine32() { dpkg-query -W -f='${Status}' wine32:i386 2>/dev/null | grep "install ok installed" >/dev/null; }
run_x86=no
if [ "$want" != x64 ]; then
  if have_wine32; then
    run_x86=yes
  else
    echo "== wine32 is not available: windows-x86 is built but its tests are not run"
  fi
fi

presets=()
[ "$want" != x86 ] && presets+=(windows-x64)
[ "$want" != x64 ] && presets+=(windows-x86)

status=0
summary=()
for preset in "${presets[@]}"; do
  case "$preset" in
    windows-x64) arch=x86_64; build=build-win64 ;;
    windows-x86) arch=i686; build=build-win32 ;;
  esac
  echo "== $preset: libraries"
  bash scripts/build-windows-deps.sh "$arch"
  echo "== $preset: configure and build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"

  # The release program of the same libraries, with settings of the right form (a release
  # refuses placeholders; these hosts are never contacted): its size against the budget and its
  # imports, which must be Windows XP's (scripts/check-release.sh checks the rest).
  echo "== $preset-release: configure, build, size and imports"
  cmake --preset "$preset-release" \
    "-DSTUB_ENDPOINTS=https://config.release-check.net/client.php;http://config2.release-check.net/client.php;http://198.18.0.7/client.php" \
    "-DSTUB_HELP_URL=https://www.release-check.net/faq/115.html/" -DSTUB_INSTALLER_SIGNERS=none \
    -DSTUB_VERSION=1.6.2.0 "-DSTUB_PUBLISHER=Release Check Co." "-DSTUB_PRODUCT_NAME=Release Check" >/dev/null
  cmake --build --preset "$preset-release" -j "$jobs"
  if ! python3 scripts/size_report.py "$build-release/src/app/download-stub.exe"; then
    summary+=("$preset-release: over the size budget"); status=1
  fi
  if python3 tests/app/xp_imports.py "$build-release/src/app/download-stub.exe"; then
    summary+=("$preset-release: built, imports are Windows XP's")
  else
    summary+=("$preset-release: imports Windows XP lacks"); status=1
  fi

  if [ "$build_only" = yes ]; then
    summary+=("$preset: built ($build/src/app/download-stub.exe)")
    continue
  fi
  if [ "$preset" = windows-x86 ] && [ "$run_x86" != yes ]; then
    summary+=("$preset: built, tests not run (no wine32)")
    continue
  fi

  echo "== $preset: tests under Wine"
  rc=0
  export STUB_PRESET=$preset STUB_PREFIX="$here/$build/wine" STUB_JOBS=$jobs
  if [ -n "${DISPLAY:-}" ]; then
    bash scripts/test-windows.sh --run-tests || rc=$?
  else
    xvfb-run -n "$(bash scripts/free-display.sh)" -s "-screen 0 1280x800x24" \
      bash scripts/test-windows.sh --run-tests || rc=$?
  fi
  if [ "$rc" -eq 0 ]; then summary+=("$preset: tests passed"); else summary+=("$preset: tests FAILED"); status=1; fi
done

echo "== summary"
printf '   %s\n' "${summary[@]}"
exit "$status"
