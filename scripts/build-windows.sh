#!/usr/bin/env bash
# Builds the Windows program for x64 and x86 (build-win64/, build-win32/): the libraries are
# cross-built once from Debian's sources and cached, then each preset is configured and built.
set -euo pipefail
cd "$(dirname "$0")/.."
exec bash scripts/test-windows.sh all --build-only
