#!/usr/bin/env bash
# Sets up a fresh Debian machine for the tests, builds everything and runs the whole suite:
#  1. the Windows program for x64 and x86 (MinGW-w64, libraries cross-built once from Debian's
#     sources and cached) and its tests under Wine;
#     its release programs rebuilt in another folder and compared byte for byte, sized against
#     the budget, signed with test keys and verified (scripts/check-release.sh);
#  2. the Linux program and its tests, with the end-to-end scenarios run against the Linux
#     program and against both Windows programs under Wine;
#  3. the Linux suite again, built with AddressSanitizer and UndefinedBehaviorSanitizer: any
#     finding (also a leak of ours) fails its test.
# The storage tests of stub-server start their own throwaway PostgreSQL (scripts/test-postgresql.sh,
# a CTest fixture) beside SQLite.
# The window tests always run on a private Xvfb display (black root, no window manager), so the
# user's own desktop never takes part; the screen reader's test starts a display with a window
# manager of its own. Arguments go to the Linux ctest run.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

bash scripts/install-deps.sh --windows
jobs=$(nproc 2>/dev/null || echo 2)

status=0
bash scripts/test-windows.sh all || status=$?

wine_builds=()
[ -f build-win64/tests/e2e/download-stub-e2e.exe ] && wine_builds+=("-DSTUB_WINE_E2E_BUILD=$here/build-win64")
if dpkg-query -W -f='${Status}' wine32:i386 2>/dev/null | grep -q "install ok installed" &&
   [ -f build-win32/tests/e2e/download-stub-e2e.exe ]; then
  wine_builds+=("-DSTUB_WINE32_E2E_BUILD=$here/build-win32")
fi

echo "== linux: configure and build"
cmake --preset linux "${wine_builds[@]}" >/dev/null
cmake --build --preset linux -j "$jobs"

# A private display for each suite, on a number no other X server here holds.
suite() {
  xvfb-run -n "$(bash scripts/free-display.sh)" -s "-screen 0 1280x800x24 -br -nolisten tcp" \
    ctest --preset "$1" -j "$jobs" "${@:2}"
}

# The release programs that scripts/test-windows.sh built: rebuilt elsewhere and compared, sized,
# signed and verified (scripts/check-release.sh; it uses the Linux build's signature check).
echo "== release programs: reproduced, sized, signed"
t=$SECONDS
bash scripts/check-release.sh all || status=$?
echo "== release programs checked in $((SECONDS - t)) s"

echo "== linux: tests (end-to-end also under Wine: ${wine_builds[*]:-none})"
suite linux "$@" || status=$?

echo "== linux with AddressSanitizer and UndefinedBehaviorSanitizer: configure and build"
cmake --preset linux-asan >/dev/null
cmake --build --preset linux-asan -j "$jobs"
echo "== linux with AddressSanitizer and UndefinedBehaviorSanitizer: tests"
suite linux-asan "$@" || status=$?
exit "$status"
