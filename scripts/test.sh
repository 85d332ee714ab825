#!/usr/bin/env bash
# Sets up a fresh Debian machine for the tests, builds everything and runs the whole suite.
# Window tests need a display: without one the suite runs under Xvfb.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

bash scripts/install-deps.sh

jobs=$(nproc 2>/dev/null || echo 2)
cmake --preset linux >/dev/null
cmake --build --preset linux -j "$jobs"

run_ctest() { ctest --preset linux -j "$jobs" "$@"; }
if [ -n "${DISPLAY:-}" ]; then
  run_ctest "$@"
else
  xvfb-run -a -s "-screen 0 1280x800x24" bash -c "$(declare -f run_ctest); jobs=$jobs; run_ctest $*"
fi
