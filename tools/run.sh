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
# Status 2: bad settings, or an argument list DOS cannot carry; 124: the time
# limit struck; 125: the emulator failed.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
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
if [ "${MEMGAUGE_SKIP_BUILD:-}" != 1 ]; then
  log=$(mktemp)
  configure=(cmake -S "$top" -B "$build")
  [ -f "$build/CMakeCache.txt" ] && configure=(true)   # the build re-runs it when needed
  if ! { "${configure[@]}" && cmake --build "$build" -j"$(nproc)" --target memgauge-exe; } > "$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    echo "run.sh: the build failed" >&2
    exit 2
  fi
  rm -f "$log"
fi
exec "$python" "$launcher" run "$@"
