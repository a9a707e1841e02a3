#!/usr/bin/env bash
# tools/run.sh must hand MEMGAUGE.EXE its arguments exactly as typed: for each
# argument list below it must print the same bytes and end with the same
# status as tools/run-sim.sh, and what DOS cannot carry it must refuse with
# status 2 and a message, before starting anything.
#
#   run_faithful_test.sh [--exe-target 0|1]
#
# Runs on the emulator MEMGAUGE_EMULATOR names (Debian's DOSBox by default);
# the build directory is MEMGAUGE_BUILD_DIR. Exit status 0 passed, 1 failed,
# 77 skipped (no emulator, or no MEMGAUGE.EXE target in this build).
set -u
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
top=$(cd "$here/../.." && pwd)
source "$here/dosbox_lib.sh"

exe_target=1
[ "${1:-}" = --exe-target ] && exe_target=$2
[ "$exe_target" = 1 ] || skip "this build has no memgauge-exe target (needs nasm and g++ -m32)"
why=$(dosbox_available "${MEMGAUGE_EMULATOR:-dosbox}") || skip "$why"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dosbox_tally

x123=$(printf 'x%.0s' $(seq 1 123))
# Argument lists in shell word syntax: what a batch file would change (%),
# what DOSBox's shell would take as redirections (< > |), quoted blanks and
# empty arguments, a completed run, and a tail of exactly 126 characters.
same_cases=(
  '-q50%'
  '-r50 -z%s%d%%'
  '-r%1x%0'
  '"-r1>X.TXT" -w1'
  '"-r1 >X.TXT" -w1'
  '"-r1<NUL" -w1'
  '"-w1|MORE"'
  '">" "<" "|" ">>"'
  '"-r 100" "/W 250"'
  '-r100 ""'
  '-r1 -w1'
  '-r1 -w1 -s'
  "-L$x123"
  "-r1 -w1 -s \"\" -L${x123:0:109}"
)
# Argument lists run.sh must refuse, and a word its message must contain.
refuse_cases=(
  "-L${x123}x|126"
  "\"-L${x123:0:120} y\"|126"
  "-r1 'a\"b'|double quote"
  "-r1 \$'a\\x01b'|control character"
)

for args in "${same_cases[@]}"; do
  eval "words=($args)"
  MEMGAUGE_DOSBOX_TIMEOUT=120 "$top/tools/run.sh" "${words[@]}" > "$work/dos.txt" 2> "$work/dos.err" < /dev/null
  dos_status=$?
  "$top/tools/run-sim.sh" "${words[@]}" > "$work/sim.txt" 2> "$work/sim.err" < /dev/null
  sim_status=$?
  why=""
  [ "$dos_status" = "$sim_status" ] || why="$why; status $dos_status from run.sh, $sim_status from run-sim.sh"
  if ! cmp -s "$work/dos.txt" "$work/sim.txt"; then
    why="$why; output differs (< run.sh, > run-sim.sh):
$(diff "$work/dos.txt" "$work/sim.txt" | head -n 10)"
  fi
  [ -s "$work/dos.err" ] && why="$why; run.sh wrote to stderr: $(head -c 300 "$work/dos.err")"
  if [ -n "$why" ]; then fail "[$args]$why"; else echo "ok    [$args] status $dos_status"; fi
done

for c in "${refuse_cases[@]}"; do
  args=${c%|*} word=${c##*|}
  eval "words=($args)"
  start=$(date +%s%N)
  "$top/tools/run.sh" "${words[@]}" > "$work/dos.txt" 2> "$work/dos.err" < /dev/null
  status=$?
  why=""
  [ "$status" = 2 ] || why="$why; status $status, not 2"
  [ -s "$work/dos.txt" ] && why="$why; it printed on stdout: $(head -c 200 "$work/dos.txt")"
  grep -q -- "$word" "$work/dos.err" || why="$why; the message does not say '$word': $(cat "$work/dos.err")"
  if [ -n "$why" ]; then fail "refusal [${args//$'\n'/\\n}]$why"; else echo "ok    refused [${args//$'\n'/\\n}]: $(cat "$work/dos.err")"; fi
done

# Settings are checked before anything runs, each with its own message.
# (A delay is refused outright by Debian's DOSBox, DOSBox-X refuses a bad one.)
vmem=500
[ "${MEMGAUGE_EMULATOR:-dosbox}" = dosbox-x ] && vmem=500ns
for s in MEMGAUGE_EMULATOR=dosbox-y MEMGAUGE_DOSBOX_MACHINE=svga_s4 MEMGAUGE_DOSBOX_CPU=486_fast \
         MEMGAUGE_DOSBOX_CYCLES=fixd MEMGAUGE_DOSBOX_CYCLES=0 MEMGAUGE_DOSBOX_VMEMDELAY=$vmem \
         MEMGAUGE_DOSBOX_TIMEOUT=soon; do
  env "$s" "$top/tools/run.sh" -h > "$work/dos.txt" 2> "$work/dos.err" < /dev/null
  status=$?
  value=${s#*=}
  if [ "$status" = 2 ] && [ ! -s "$work/dos.txt" ] && grep -q -- "'$value'" "$work/dos.err"; then
    echo "ok    refused $s: $(cat "$work/dos.err")"
  else
    fail "$s: status $status, stdout '$(head -c 100 "$work/dos.txt")', stderr '$(cat "$work/dos.err")'"
  fi
done

echo "---- tools/run.sh against tools/run-sim.sh: $failures failed"
[ $failures -eq 0 ]
