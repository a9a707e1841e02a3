#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test suite.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/tools/install-deps.sh" all
build=${MEMGAUGE_BUILD_DIR:-$top/build}
"$top/tools/build.sh"
cd "$build"
ctest --output-on-failure -j"$(nproc)"
