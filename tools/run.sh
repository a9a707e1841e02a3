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
# Status 2: bad settings, or an argument list DOS cannot carry; 124: the time
# limit struck; 125: the emulator failed.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
source "$top/tests/dos/dosbox_lib.sh"

refuse() { echo "run.sh: $*" >&2; exit 2; }

emulator=${MEMGAUGE_EMULATOR:-dosbox}
machine=${MEMGAUGE_DOSBOX_MACHINE:-svga_s3}
cpu=${MEMGAUGE_DOSBOX_CPU:-auto}
cycles=${MEMGAUGE_DOSBOX_CYCLES:-20000}
vmemdelay=${MEMGAUGE_DOSBOX_VMEMDELAY:-}
limit=${MEMGAUGE_DOSBOX_TIMEOUT:-300}
why=$(dosbox_check_settings "$emulator" "$machine" "$cpu" "$cycles" "$vmemdelay") || refuse "$why"
[[ $limit =~ ^[1-9][0-9]{0,5}$ ]] || refuse "MEMGAUGE_DOSBOX_TIMEOUT '$limit' is not a number of seconds"

# The DOS command tail: arguments joined by blanks, each that holds a blank,
# a tab, < > or |, or is empty in double quotes (the program's splitter drops
# them; DOSBox's shell leaves what is quoted alone). What no tail can carry is
# refused: a double quote (the splitter has no escape for one) and control
# characters. DOS holds at most 126 characters, counted with the leading
# blank. Per-cent signs are doubled in the batch file only.
tail=""
for a in "$@"; do
  case "$a" in
    *'"'*) refuse "argument '$a' holds a double quote, which a DOS command line cannot pass to the program" ;;
  esac
  if [[ ${a//$'\t'/} =~ [[:cntrl:]] ]]; then
    refuse "argument '$a' holds a control character, which a DOS command line cannot carry"
  fi
  case "$a" in
    ''|*[[:space:]]*|*'<'*|*'>'*|*'|'*) a="\"$a\"" ;;
  esac
  tail="$tail $a"
done
bytes=$(printf '%s' "$tail" | LC_ALL=C wc -c)
if [ "$bytes" -gt 126 ]; then
  refuse "the DOS command tail holds at most 126 characters; these arguments make $bytes (with the leading blank and any quotes)"
fi

"$top/tools/install-deps.sh" run "$emulator" >&2
why=$(dosbox_available "$emulator") || refuse "$why"
build=${MEMGAUGE_BUILD_DIR:-$top/build}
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
exe="$build/platform/dos/MEMGAUGE.EXE"
[ -f "$exe" ] || refuse "$exe was not built (nasm or g++ -m32 missing?)"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
extra=()
[ -n "$vmemdelay" ] && extra+=("[dosbox] vmemdelay=$vmemdelay")
dosbox_config "$emulator" "$machine" "$cpu" "$cycles" "$work/dosbox.conf" "${extra[@]}"

# The batch file runs the program with its output in OUT.TXT and records its
# exit status (IF ERRORLEVEL n means "status >= n").
prepare_drive() {
  rm -rf "$work/c"
  mkdir -p "$work/c"
  cp "$exe" "$work/c/MEMGAUGE.EXE"
  {
    printf '@ECHO OFF\r\n'
    printf 'MEMGAUGE.EXE%s > OUT.TXT\r\n' "${tail//%/%%}"
    for n in $(seq 255 -1 0); do printf 'IF ERRORLEVEL %d GOTO S%d\r\n' "$n" "$n"; done
    for n in $(seq 255 -1 0); do printf ':S%d\r\nECHO %d> STATUS.TXT\r\nGOTO END\r\n' "$n" "$n"; done
    printf ':END\r\n'
  } > "$work/c/RUN.BAT"
}

# DOSBox-X's WebAssembly build traps now and then (status 4, more often on a
# busy host): run again then, up to six times.
for attempt in 1 2 3 4 5 6; do
  prepare_drive
  set +e
  dosbox_session "$emulator" "$work" "$limit"
  rc=$?
  set -e
  [ "$rc" = 4 ] && [ "$emulator" = dosbox-x ] && [ $attempt -lt 6 ] || break
done
name=${dosbox_label[$emulator]}
if [ "$rc" = 124 ] || [ "$rc" = 137 ]; then
  echo "run.sh: $name did not finish within $limit s" >&2
  exit 124
fi
if [ "$rc" != 0 ]; then
  echo "run.sh: $name failed (status $rc); its log:" >&2
  cat "$work/dosbox.log" "$work/stderr.txt" 2>/dev/null | tail -n 20 >&2
  exit 125
fi
if dosbox_exit_error "$work" > "$work/exit-error.txt"; then
  echo "run.sh: $name stopped with an error:" >&2
  cat "$work/exit-error.txt" >&2
  exit 125
fi
[ -f "$work/c/OUT.TXT" ] && crlf_to_lf "$work/c/OUT.TXT"
if [ ! -f "$work/c/STATUS.TXT" ]; then
  echo "run.sh: the program's status was not recorded" >&2
  exit 125
fi
exit "$(tr -dc '0-9' < "$work/c/STATUS.TXT")"
