#!/usr/bin/env bash
# Configures and builds everything into build/ (or $MEMGAUGE_BUILD_DIR).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${MEMGAUGE_BUILD_DIR:-$top/build}
cmake -S "$top" -B "$build" >/dev/null
cmake --build "$build" -j"$(nproc)" "$@"
