#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test suite: the host tests
# on the simulated PC, the C library comparisons and the DOSBox suites. Each
# emulator's suite figures (frame counts against the instruction-count
# expectation, the EXE's size), named "DOSBox" or "DOSBox-X", are printed at
# the end.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/tools/install-deps.sh" all
build=${MEMGAUGE_BUILD_DIR:-$top/build}
"$top/tools/build.sh"
cd "$build"
status=0
stamp=$(mktemp)
ctest --output-on-failure -j"$(nproc)" || status=$?
# Each emulator's suite leaves its figures in its work directory; only those
# of this run are shown.
for suite in "dosbox_suite|DOSBox" "dosbox_x_suite|DOSBox-X" "dosbox_v86|DOSBox V86 (VCPI)" \
             "dosbox_x_v86|DOSBox-X V86 (EMM386)" "dosbox_x_nofpu_suite|DOSBox-X without a coprocessor" \
             "dosbox_x_nofpu_386_suite|DOSBox-X 386 without a coprocessor"; do
  summary="$build/tests/dos/${suite%|*}/summary.txt"
  if [ -f "$summary" ] && [ "$summary" -nt "$stamp" ]; then
    echo
    echo "==== ${suite#*|} suite summary ===="
    cat "$summary"
  fi
done
rm -f "$stamp"
exit $status
