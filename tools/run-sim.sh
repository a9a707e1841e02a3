#!/usr/bin/env bash
# Builds memgauge-sim and runs it with the options given. As tools/run.sh
# does with the DOS program's, the program's output goes to a file first and
# is then copied to standard output: its exit status is this script's, and
# a copy that fails (a full disk, standard output closed) ends it with one
# line and status 2, as run.sh's does.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/tools/install-deps.sh" host >&2
build=${MEMGAUGE_BUILD_DIR:-$top/build}
# MEMGAUGE_SKIP_BUILD=1 runs what is built (the test suites set it).
[ "${MEMGAUGE_SKIP_BUILD:-}" = 1 ] || "$top/tools/build.sh" --target memgauge-sim >&2
out=$(mktemp)
trap 'rm -f "$out" "$out.err"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
status=0
"$build/platform/sim/memgauge-sim" "$@" > "$out" || status=$?
if ! LC_ALL=C cat "$out" 2> "$out.err"; then
  why=$(sed -n '1s/^cat: [^:]*: //p' "$out.err")
  echo "run-sim.sh: the program's output could not be written: ${why:-cat failed}" >&2
  exit 2
fi
exit "$status"
