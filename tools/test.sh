#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test suite: the host tests
# on the simulated PC, the C library comparisons and the DOSBox suite. The
# DOSBox suite's figures (frame counts against the instruction-count
# expectation, the EXE's size) are printed at the end.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/tools/install-deps.sh" all
build=${MEMGAUGE_BUILD_DIR:-$top/build}
"$top/tools/build.sh"
cd "$build"
status=0
ctest --output-on-failure -j"$(nproc)" || status=$?
for summary in "$build/tests/dos/dosbox_suite/summary.txt" "$build/tests/dos/dosbox_v86/summary.txt"; do
  if [ -f "$summary" ]; then
    echo
    echo "==== $(basename "$(dirname "$summary")") summary ===="
    cat "$summary"
  fi
done
exit $status
