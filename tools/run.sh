#!/usr/bin/env bash
# Builds MEMGAUGE.EXE and runs it headless in DOSBox or DOSBox-X with the
# arguments given, exactly as typed: the program's output goes to the
# terminal (CR LF as LF) and its exit status is this script's.
#
#   tools/run.sh -r100 -w250
#
# The emulator and its machine, from the environment (checked before anything
# starts; a value the emulator does not know is refused with status 2):
#   MEMGAUGE_EMULATOR          dosbox (Debian's DOSBox, the default) or dosbox-x
#                              (DOSBox-X from the npm package emulators, under node)
#   MEMGAUGE_DOSBOX_MACHINE    machine type: svga_s3 (VBE 2.0, default),
#                              vesa_oldvbe (VBE 1.2), vgaonly (no VBE), ega, cga,
#                              hercules, tandy, pcjr, ...
#   MEMGAUGE_DOSBOX_CPU        cputype (auto)
#   MEMGAUGE_DOSBOX_CYCLES     N (the same as "fixed N"), "fixed N", auto or max
#                              (20000: about 120 write and 29 read frames)
#   MEMGAUGE_DOSBOX_VMEMDELAY  DOSBox-X only: nanoseconds per display-memory access
#   MEMGAUGE_DOSBOX_TIMEOUT    seconds before the emulator is stopped (300)
#
# MEMGAUGE_EMULATOR=86box runs it on the user's own 86Box instead, booted
# from a copy of the user's DOS floppy (tests/dos/box86/):
#   MEMGAUGE_86BOX             the 86Box binary (default: 86Box on the PATH)
#   MEMGAUGE_86BOX_ROMS        its ROM set (the folder holding machines/)
#   MEMGAUGE_86BOX_BOOT        a DOS boot floppy image
#   MEMGAUGE_86BOX_MACHINE     board, as 86Box names it (ami471: AMI 486, VLB)
#   MEMGAUGE_86BOX_CPU         CPU family and clock in MHz (i486dx2 66)
#   MEMGAUGE_86BOX_CARD        video card (s3_86c805_vlb)
#   MEMGAUGE_86BOX_TIMEOUT     seconds before 86Box is ended (900)
#   MEMGAUGE_86BOX_CACHE       where each board's CMOS is kept after its first
#                              boot (~/.cache/memgauge/86box-nvr)
#
# Status 2: bad settings, an argument list DOS cannot carry, or output that
# could not be written; 124: the time limit struck; 125: the emulator failed;
# 130, 143, 129: stopped by SIGINT (Ctrl-C), SIGTERM or SIGHUP, the emulator
# ended (its whole process group) and its work folder removed.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
# Stopped while checking or building: one line, nothing left behind. (Once
# the emulator runs, the launcher does the same.)
log="" building=""
stop() {  # signal status
  [ -z "$building" ] || kill -TERM -- "-$building" 2>/dev/null || true
  [ -z "$log" ] || rm -f "$log"
  echo "run.sh: stopped by $1" >&2
  exit "$2"
}
trap 'stop SIGINT 130' INT
trap 'stop SIGTERM 143' TERM
trap 'stop SIGHUP 129' HUP
launcher="$top/tests/dos/run_exe.py"
# Debian's Python where there is one (standard library only).
python=/usr/bin/python3
[ -x "$python" ] || python=python3

# Settings and arguments are checked before anything starts (status 2).
"$python" "$launcher" check "$@"
"$top/tools/install-deps.sh" run "${MEMGAUGE_EMULATOR:-dosbox}" >&2
build=${MEMGAUGE_BUILD_DIR:-$top/build}
export MEMGAUGE_BUILD_DIR=$build
# Quiet build: its output is shown only when it fails. MEMGAUGE_SKIP_BUILD=1
# runs what is built: the test suites set it, since CTest runs after the build
# and two builds in one tree at once can collide.
# Two runs at once build one at a time (the lock on fd 9), or one would read
# an object file the other is writing; the EXE itself is replaced whole (mkexe
# renames it into place), so a run starting the emulator meanwhile copies a
# complete one.
if [ "${MEMGAUGE_SKIP_BUILD:-}" != 1 ]; then
  mkdir -p "$build"
  exec 9> "$build/run.sh.lock"
  if ! flock -n 9; then
    echo "run.sh: waiting for another run's build in $build" >&2
    flock 9
  fi
  log=$(mktemp)
  configure=(cmake -S "$top" -B "$build")
  [ -f "$build/CMakeCache.txt" ] && configure=(true)   # the build re-runs it when needed
  # In a process group of its own (set -m), waited for by wait, which a
  # signal interrupts: stop() then ends the whole build.
  set -m
  { "${configure[@]}" && cmake --build "$build" -j"$(nproc)" --target memgauge-exe; } \
    < /dev/null > "$log" 2>&1 9>&- &
  building=$!
  set +m
  status=0
  wait "$building" || status=$?
  building=""
  if [ "$status" -ne 0 ]; then
    cat "$log" >&2
    rm -f "$log"
    echo "run.sh: the build failed" >&2
    exit 2
  fi
  rm -f "$log"
  log=""
  exec 9>&-
fi
exec "$python" "$launcher" run "$@"
