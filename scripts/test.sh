#!/usr/bin/env bash
# Sets up a fresh Debian machine for the tests, builds everything and runs the whole suite.
# The window tests always run on a private Xvfb display (black root, no window manager), so
# the user's own desktop never takes part.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

bash scripts/install-deps.sh

jobs=$(nproc 2>/dev/null || echo 2)
cmake --preset linux >/dev/null
cmake --build --preset linux -j "$jobs"

xvfb-run -a -s "-screen 0 1280x800x24 -br -nolisten tcp" \
  ctest --preset linux -j "$jobs" "$@"
