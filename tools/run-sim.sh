#!/usr/bin/env bash
# Builds memgauge-sim and runs it with the options given.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/tools/install-deps.sh" host >&2
build=${MEMGAUGE_BUILD_DIR:-$top/build}
# MEMGAUGE_SKIP_BUILD=1 runs what is built (the test suites set it).
[ "${MEMGAUGE_SKIP_BUILD:-}" = 1 ] || "$top/tools/build.sh" --target memgauge-sim >&2
exec "$build/platform/sim/memgauge-sim" "$@"
