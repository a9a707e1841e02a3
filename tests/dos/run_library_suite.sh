#!/usr/bin/env bash
# Runs LIBTEST.EXE, the VORN library's operations that the benchmark never
# calls, in DOSBox, headless, and checks what it reads back from the
# hardware: the unchained modes and CRTC operations (VGA registers, the four
# planes, the DAC, the refresh), the frame timer against the retrace and the
# PIT, the keyboard handler and key queue fed by the keyboard controller,
# the interrupt flag, and the library's exits.
#
#   run_library_suite.sh --libtest LIBTEST.EXE --check CHECK.COM --work DIR
#                        [--libtest-target 0|1]
#
# One DOSBox session (svga_s3, core=normal, fixed cycles) runs every group
# and every exit as its own run from one batch file, each followed by
# CHECK.COM, which compares the machine with the snapshot taken at the start
# (vectors, video mode, 8259 masks, timer rate). A group passes when every
# check the driver expects for it printed PASS, none printed FAIL, it printed
# "END <group>", nothing else, and ended with status 0. An exit passes when
# its whole output and status are the expected ones.
#
# Exit status: 0 all passed, 1 something failed, 77 skipped (no dosbox, or no
# dos-libtest target in this build).
#
# Environment: MEMGAUGE_DOSBOX_CYCLES (default 20000; "fixed N" also taken),
# MEMGAUGE_DOSBOX_TIMEOUT (seconds for the session, default 120). The work
# directory's session is cleared first; afterwards it holds the batch file,
# the DOS outputs and DOSBox's log.
set -u

source "$(dirname "${BASH_SOURCE[0]}")/dosbox_lib.sh"

libtest="" check="" work="" libtest_target=1
dosbox_options run_library_suite.sh --libtest=libtest --check=check --work=work \
  --libtest-target=libtest_target -- "$@"

cycles=${MEMGAUGE_DOSBOX_CYCLES:-20000}
cycles=${cycles#fixed }
session_timeout=${MEMGAUGE_DOSBOX_TIMEOUT:-120}

command -v dosbox >/dev/null 2>&1 || skip "dosbox is not installed (tools/install-deps.sh dos)"
[ "$libtest_target" = 1 ] || skip "this build has no dos-libtest target (needs nasm and g++ -m32)"
dosbox_need -f LIBTEST.EXE "$libtest" "build the dos-libtest target"
dosbox_need -f CHECK.COM "$check"
dosbox_prepare "$work"
work=$DOSBOX_WORK
dir="$work/session-library"
rm -rf "$dir"
mkdir -p "$dir/c"

dosbox_tally

# ---- the checks each group must print -------------------------------------------
names_vga=()
for mode in 320x200 320x240; do
  for p in 0 1 2 3; do names_vga+=("$mode dirty plane $p" "$mode clear plane $p"); done
  names_vga+=("$mode misc" "$mode attribute index" "$mode bios mode" "$mode screen info"
              "$mode text flag" "$mode palette" "$mode refresh")
done
for r in s02 s04 c17 c14 c13 a10; do names_vga+=("320x200 $r"); done
for r in s00 s02 s04 c06 c07 c09 c10 c11 c12 c15 c16 c17 c14 c13 a10; do names_vga+=("320x240 $r"); done
names_vga+=("bios keeps memory" "pixel 5,2" "pixel 4,2" "pixel 6,2" "pixel 7,2" "pixel 319,199" "pixel 9,150 wide"
            "pixel 638,3 wide" "pixel 318,239"
            "logical width 320" "logical width 640" "logical width 2048" "logical width 328"
            "display start 1234 pan 3" "display start abcd pan 0" "display start 0050 pan 1"
            "display start 0000 pan 4" "text mode"
            "320x200 display start waits for the display" "320x200 split screen waits for the display"
            "320x240 display start waits for the display" "320x240 split screen waits for the display")
for line in 0 199 300 511 512 239; do names_vga+=("split screen $line" "split screen $line unprotected"); done

names_timer=("clock" "text refresh" "services start" "frame ticks" "320x240 refresh with the timer"
             "frame ticks across a restart" "services stop" "PIT after stop" "BIOS tick after stop"
             "BIOS tick while the timer runs"
             "320x240 wait 1 after 0" "320x240 wait 10 after 0")
for w in "1 after 0" "2 after 0" "3 after 0" "3 after 1" "3 after 2" "3 after 4" "10 after 0" "70 after 0"; do
  names_timer+=("text wait $w")
done

names_keys=("escape clear" "echo to ring" "release not pending" "output port byte to ring"
            "press pending" "key wait" "output port byte with A20 on" "flush keeps key state"
            "ring limit" "key wait for 02" "key wait for any" "stop translates" "handler removed"
            "BIOS keyboard buffer untouched")

names_irq=("irq flag" "irq saved flags" "irq held off")

# ---- the runs ---------------------------------------------------------------------
# A group, or an exit with the exact output (LF line ends) and status it must give.
runs=(vga timer keys irq fatal loaderr writeerr libexit)
declare -A run_tail=(
  [vga]='vga' [timer]='timer' [keys]='keys' [irq]='irq'
  [fatal]='exit fatal' [loaderr]='exit loaderr' [writeerr]='exit writeerr' [libexit]='exit libexit'
)
setup_line='PASS exit setup: services active 1'
declare -A exit_output=(
  [fatal]=$'\n'"Fatal Error - TERMINATING"
  [loaderr]=$'\n'"Error loading file 'SCORES.DAT'"
  [writeerr]="Error writing file 'A_LONGER_NAME_THAN_17.DAT'"
  [libexit]=""
)
declare -A exit_status=([fatal]=1 [loaderr]=1 [writeerr]=1 [libexit]=0)

dosbox_config dosbox svga_s3 auto "$cycles" "$dir/dosbox.conf"
cp "$libtest" "$dir/c/LIBTEST.EXE"
cp "$check" "$dir/c/CHECK.COM"
{
  dosbox_batch_start
  id=0
  for name in "${runs[@]}"; do
    id=$((id + 1))
    printf 'ECHO %s>> PROGRESS.TXT\r\n' "$name"
    dosbox_batch_run "$(printf '%03d' "$id")" "LIBTEST.EXE ${run_tail[$name]}"
  done
} > "$dir/c/RUN.BAT"

# ---- the session -------------------------------------------------------------
echo "---- DOSBox session: machine=svga_s3, core=normal, cycles=fixed $cycles, ${#runs[@]} runs"
start=$(date +%s)
dosbox_session dosbox "$dir" "$session_timeout"
rc=$?
echo "  session took $(( $(date +%s) - start )) s"
session_ok=1
dosbox_session_verdict "" DOSBox "$dir" $rc "$session_timeout" run || session_ok=0
dosbox_snapshot_check "" "$dir"

# ---- result checks -----------------------------------------------------------
# A group's output in $out against the names it must pass; reasons to $why.
check_group() {  # group names...
  local group=$1 name line n_pass=0
  shift
  local -A seen=()
  while IFS= read -r line; do
    case "$line" in
      "PASS "*": "*)
        name=${line#PASS }; name=${name%%: *}
        seen[$name]=PASS; n_pass=$((n_pass + 1)) ;;
      "FAIL "*)
        name=${line#FAIL }; name=${name%%: *}
        seen[$name]=FAIL; why="$why; $line" ;;
      "END $group") ;;
      *) why="$why; unexpected line '$line'" ;;
    esac
  done <<< "$out"
  for name in "$@"; do
    [ -n "${seen[$name]:-}" ] || why="$why; no line for '$name'"
  done
  printf '%s\n' "$out" | grep -qx "END $group" || why="$why; no 'END $group' (the group did not run to its end)"
  key="$n_pass checks passed"
}

id=0
lost=""
for name in "${runs[@]}"; do
  id=$((id + 1))
  f=$(printf '%s/c/O%03d.TXT' "$dir" "$id")
  label="LIBTEST ${run_tail[$name]}"
  if [ ! -f "$f" ]; then
    if [ $session_ok != 1 ]; then lost="$lost $name"; else fail "$label: no output file"; fi
    continue
  fi
  out=$(crlf_to_lf "$f")
  why="" key=""
  status=$(last_number "$(printf '%s/c/S%03d.TXT' "$dir" "$id")")
  case "$name" in
    vga|timer|keys|irq)
      [ "$status" = 0 ] || why="$why; status ${status:-?}, not 0"
      names_var="names_$name[@]"
      check_group "$name" "${!names_var}"
      ;;
    *)
      [ "$status" = "${exit_status[$name]}" ] || why="$why; status ${status:-?}, not ${exit_status[$name]}"
      want="$setup_line"
      [ -n "${exit_output[$name]}" ] && want="$want"$'\n'"${exit_output[$name]}"
      [ "$out" = "$want" ] ||
        why="$why; output '$(printf '%s' "$out" | tr '\n' '|')', not '$(printf '%s' "$want" | tr '\n' '|')'"
      # $(...) drops trailing newlines: the message's own must be there.
      [ -z "${exit_output[$name]}" ] || [ "$(tail -c 2 "$f" | od -An -tx1 | tr -d ' ')" = 0d0a ] ||
        why="$why; the message does not end with a line end"
      key="status $status: $(printf '%s' "${exit_output[$name]:-no message}" | tr '\n' ' ' | sed 's/^ //')"
      ;;
  esac
  r=$(machine_check "$dir" "$(printf '%03d' "$id")") || why="$why; $r"
  if [ -n "$why" ]; then
    fail "$label${why}"
  else
    pass "$label: $key"
  fi
done
[ -z "$lost" ] || fail "runs not reached after DOSBox stopped:$lost"

echo "---- DOSBox library checks: $passes runs passed, $failures failed; LIBTEST.EXE $(wc -c < "$libtest") bytes"
[ $failures -eq 0 ]
