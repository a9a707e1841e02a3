#!/usr/bin/env bash
# Runs PROBE.EXE, the DOS runtime and its DPMI host without the benchmark, in
# DOSBox, headless, once per probe, and checks what each probe reports.
#
#   run_probe_suite.sh --probe PROBE.EXE --check CHECK.COM --work DIR
#                      [--probe-target 0|1] [--emulator dosbox|dosbox-x]
#
# One DOSBox session (svga_s3, for the VBE call through a DOS block) runs
# every probe from one batch file, each followed by CHECK.COM, which compares
# the machine with the snapshot taken at the start of the session. The fault
# probes must end with a message naming the exception and CS:EIP, status 255,
# and leave the machine as they found it.
#
# Exit status: 0 all passed, 1 something failed, 77 skipped (no dosbox, or no
# dos-probe target in this build).
#
# Environment: MEMGAUGE_DOSBOX_CYCLES (default 20000), MEMGAUGE_DOSBOX_TIMEOUT
# (seconds for the session, default 180). The work directory's session is
# cleared first; afterwards it holds the batch file, the DOS outputs and
# DOSBox's log.
set -u

source "$(dirname "${BASH_SOURCE[0]}")/dosbox_lib.sh"

probe="" check="" work="" probe_target=1 emulator=dosbox
dosbox_options run_probe_suite.sh --probe=probe --check=check --work=work \
  --probe-target=probe_target --emulator=emulator -- "$@"

cycles=${MEMGAUGE_DOSBOX_CYCLES:-20000}
session_timeout=${MEMGAUGE_DOSBOX_TIMEOUT:-180}
why=$(dosbox_check_settings "$emulator" "" "" "$cycles" "") || { echo "run_probe_suite.sh: $why" >&2; exit 2; }
emu_label=${dosbox_label[$emulator]}
# The byte the keyboard answers the echo command (0xEE) with: DOSBox-X echoes
# it back as a keyboard does; Debian's DOSBox acknowledges it (0xFA).
declare -A echo_answer=([dosbox]=fa [dosbox-x]=ee)
echo_byte=${echo_answer[$emulator]}

why=$(dosbox_available "$emulator") || skip "$why"
[ "$probe_target" = 1 ] || skip "this build has no dos-probe target (needs nasm and g++ -m32)"
dosbox_need -f PROBE.EXE "$probe" "build the dos-probe target"
dosbox_need -f CHECK.COM "$check"
dosbox_prepare "$work" "$emulator"
work=$DOSBOX_WORK
dir="$work/session-probe"
rm -rf "$dir"
mkdir -p "$dir/c"

dosbox_tally

# ---- probes ------------------------------------------------------------------
# One run per probe: name and the command tail as the batch file writes it
# (per-cent signs would need doubling; none are used). The args probe gets
# runs of blanks, a quoted part with blanks and an empty "" to split.
probe_names=(hello way args cpu dpmi upcall keyboard rtc ctrlc int24 abort spurious wbinvd
             ud gp div0 fault13h badstack exit unknown)
declare -A probe_tail=(
  [hello]='hello'
  [way]='way'
  [args]='args  "b  c"   ""  d'
  [cpu]='cpu'
  [dpmi]='dpmi'
  [upcall]='upcall'
  [keyboard]='keyboard'
  [rtc]='rtc'
  [ctrlc]='ctrlc'
  [int24]='int24'
  [abort]='abort'
  [spurious]='spurious'
  [wbinvd]='wbinvd'
  [ud]='ud'
  [gp]='gp'
  [div0]='div0'
  [fault13h]='fault13h'
  [badstack]='badstack'
  [exit]='exit 7'
  [unknown]='bogus'
)
# The fault probes: the exception the message must name.
declare -A fault_name=(
  [ud]='invalid opcode (exception 6)'
  [gp]='general protection fault (exception 13)'
  [div0]='divide error (exception 0)'
  [fault13h]='invalid opcode (exception 6)'
  [badstack]='invalid opcode (exception 6)'
)

dosbox_config "$emulator" svga_s3 auto "$cycles" "$dir/dosbox.conf"
cp "$probe" "$dir/c/PROBE.EXE"
cp "$check" "$dir/c/CHECK.COM"
{
  dosbox_batch_start
  id=0
  for name in "${probe_names[@]}"; do
    id=$((id + 1))
    printf 'ECHO %s>> PROGRESS.TXT\r\n' "$name"
    dosbox_batch_run "$(printf '%03d' "$id")" "PROBE.EXE ${probe_tail[$name]}"
  done
} > "$dir/c/RUN.BAT"

# ---- the session -------------------------------------------------------------
echo "---- $emu_label session: machine=svga_s3, core=normal, cycles=$(dosbox_cycles "$cycles"), ${#probe_names[@]} probes"
start=$(date +%s)
dosbox_session "$emulator" "$dir" "$session_timeout"
rc=$?
# DOSBox-X traps now and then (status 4): run the whole session again, with
# what the trapped one wrote removed.
for retry in 1 2; do
  [ "$rc" = 4 ] || break
  echo "  $emu_label trapped; running the session again"
  (cd "$dir/c" && rm -f O*.TXT S*.TXT C*.TXT K*.TXT PROGRESS.TXT CHECK.DAT)
  dosbox_session "$emulator" "$dir" "$session_timeout"
  rc=$?
done
echo "  session took $(( $(date +%s) - start )) s"
session_ok=1
dosbox_session_verdict "" "$emu_label" "$dir" $rc "$session_timeout" probe || session_ok=0
dosbox_snapshot_check "" "$dir"

# ---- result checks -----------------------------------------------------------
# Each check reads the probe's output (LF line ends) in $out and adds reasons
# to $why; $key is the line printed with the result.
out="" why="" key="" code_sel=""

# The first line matching an extended regular expression, or nothing.
line_of() { printf '%s\n' "$out" | grep -m 1 -E "$1"; }

# Requires a line matching the regular expression; a reason otherwise.
want() {  # regex description
  line_of "$1" > /dev/null || why="$why; $2"
}

check_probe() {  # name
  local name=$1 l m
  case "$name" in
    hello)
      key=$(line_of '^hello from protected mode')
      l=$(line_of '^hello from protected mode, cs [0-9a-f]{4} ds [0-9a-f]{4}$') ||
        why="$why; no 'hello from protected mode, cs XXXX ds XXXX' line"
      code_sel=$(printf '%s\n' "$l" | awk '{ print $6 }')
      ;;
    way)
      # this session starts in real mode: the built-in host's raw switch
      key=$(line_of '^way in: ')
      [ "$key" = 'way in: raw (0)' ] || why="$why; the program received the way '${key:-nothing}', not 'way in: raw (0)'"
      ;;
    args)
      key=$(line_of '^argc ')
      [ "$key" = 'argc 5: [MEMGAUGE] [args] [b  c] [] [d]' ] ||
        why="$why; the arguments were split as '${key:-nothing}', not 'argc 5: [MEMGAUGE] [args] [b  c] [] [d]'"
      ;;
    cpu)
      key=$(line_of '^alignment-check flag settable')
      [ "$key" = 'alignment-check flag settable: yes' ] || why="$why; a 486 (cputype=auto) has the AC flag"
      ;;
    dpmi)
      key=$(printf '%s\n' "$out" | grep -E '^(vector 8 restored|alias|dos block|4F00|too large|same block|freed)' | paste -sd ';' -)
      want '^dos block freed: 1, again 0, code selector 0, alias 0$' "0x0101 did not free exactly the DOS block"
      want '^same block again: yes$' "0x0101 did not give the block back to DOS"
      want '^freed again: 1$' "0x0101 failed on a second block"
      l=$(line_of '^vector 8: ')
      [ -n "$code_sel" ] && ! printf '%s\n' "$l" | grep -qE ", set $code_sel:[0-9a-f]{8}\$" &&
        why="$why; 0x0205 then 0x0204 did not give back the handler's cs $code_sel: '${l:-nothing}'"
      want '^vector 8 restored: yes$' "the vector round trip did not restore vector 8 exactly"
      l=$(line_of '^alias of cs ')
      m='^alias of cs ([0-9a-f]{4}): 1 ([0-9a-f]{4})$'
      if [[ ! $l =~ $m ]] || [ "${BASH_REMATCH[2]}" = 0000 ]; then
        why="$why; 0x000A failed or gave no selector: '${l:-nothing}'"
      fi
      l=$(line_of '^dos block: ')
      m='^dos block: 1 segment ([0-9a-f]{4}) selector ([0-9a-f]{4})$'
      if [[ ! $l =~ $m ]] || [ "${BASH_REMATCH[1]}" = 0000 ] || [ "${BASH_REMATCH[2]}" = 0000 ]; then
        why="$why; 0x0100 gave no segment and selector: '${l:-nothing}'"
      fi
      want '^4F00: ax 004f sig VESA version 0200$' \
        "0x0300 INT 10h 4F00h did not read back VESA 0200 through the block's selector: '$(line_of '^4F00')'"
      want '^video mode 03 columns 80$' "INT 10h AH=0Fh from protected mode: '$(line_of '^video mode')'"
      want '^too large block refused: yes$' "0x0100 for 0xFFFF paragraphs was not refused"
      ;;
    upcall)
      key=$(line_of '^timer in real mode: ')
      m='^timer in real mode: ([0-9]+) ticks to the handler, BIOS count \+[0-9]+; BIOS count runs again: (yes|NO)$'
      if [[ ! $key =~ $m ]]; then
        why="$why; no timer line"
      else
        [ "${BASH_REMATCH[1]}" -gt 0 ] ||
          why="$why; no timer IRQ of the real-mode wait reached the protected-mode handler"
        [ "${BASH_REMATCH[2]}" = yes ] || why="$why; the BIOS tick count stands still after the handler is gone"
      fi
      ;;
    keyboard)
      key=$(line_of '^keyboard: ')
      m="^keyboard: ([0-9]+) interrupts, byte $echo_byte\$"
      if [[ ! $key =~ $m ]] || [ "${BASH_REMATCH[1]}" -lt 1 ]; then
        why="$why; the echo's IRQ 1 (byte $echo_byte) did not reach the handler"
      fi
      ;;
    rtc)
      key=$(line_of '^RTC event wait')
      [[ $key =~ ^'RTC event wait (IRQ 8 reflected): done after '[0-9]+' BIOS ticks'$ ]] ||
        why="$why; IRQ 8 did not reach the real-mode BIOS"
      ;;
    ctrlc)
      key=$(line_of '^INT 23h')
      [ "$key" = 'INT 23h returned; INT 24h answers AL=3 (3: fail)' ] || why="$why; INT 23h/24h answers"
      ;;
    int24)
      # Fail where allowed, else Ignore, else Retry three times in a row,
      # then Abort; any other answer starts the count again
      key=$(line_of '^INT 24h answers:')
      [ "$key" = 'INT 24h answers: 00:2 08:3 10:1,1,1,2,1 18:3 20:0 28:3 30:0 38:3 then 10:1' ] ||
        why="$why; the critical-error answers are '${key:-nothing}'"
      ;;
    abort)
      # DOS ends the process mid-run (status 5): the machine check after it
      key=$(line_of '^ending through DOS')
      want '^ending through DOS in real mode$' "the probe did not start"
      line_of '^DOS returned' > /dev/null && why="$why; DOS returned from AH=4Ch"
      ;;
    spurious)
      key=$(line_of '^spurious')
      [ "$key" = 'spurious IRQ 7 ignored' ] || why="$why; vector 15 with no IRQ 7 in service was not ignored"
      ;;
    wbinvd)
      key=$(line_of '^wbinvd')
      [ "$key" = 'wbinvd passed' ] || why="$why; wbinvd did not pass"
      ;;
    exit)
      key="status $status"
      ;;
    unknown)
      key=$(line_of '^unknown probe')
      [ "$key" = 'unknown probe bogus' ] || why="$why; no 'unknown probe bogus' line"
      ;;
    *)
      # A fault probe: the host's message, with the output printed before the
      # fault kept.
      key=$(line_of '^MEMGAUGE stopped: ')
      m='^MEMGAUGE stopped: (.*) at CS:EIP ([0-9A-F]{4}):([0-9A-F]{8})$'
      if [[ ! $key =~ $m ]]; then
        why="$why; no 'MEMGAUGE stopped: ... at CS:EIP XXXX:XXXXXXXX' line"
      else
        [ "${BASH_REMATCH[1]}" = "${fault_name[$name]}" ] ||
          why="$why; the message names '${BASH_REMATCH[1]}', not '${fault_name[$name]}'"
        # Where the frame was pushed onto a sound stack, CS is the program's.
        if [ "$name" != badstack ] && [ -n "$code_sel" ]; then
          l=$(printf '%s' "${BASH_REMATCH[2]}" | tr 'A-F' 'a-f')
          [ "$l" = "$code_sel" ] || why="$why; CS ${BASH_REMATCH[2]} is not the program's $code_sel"
        fi
      fi
      case "$name" in
        ud) want '^executing ud2$' "the line printed before the fault is lost" ;;
        gp) want '^loading a bad selector$' "the line printed before the fault is lost" ;;
      esac
      ;;
  esac
}

id=0
lost=""
for name in "${probe_names[@]}"; do
  id=$((id + 1))
  f=$(printf '%s/c/O%03d.TXT' "$dir" "$id")
  label="probe $name [${probe_tail[$name]}]"
  if [ ! -f "$f" ]; then
    if [ $session_ok != 1 ]; then lost="$lost $name"; else fail "$label: no output file"; fi
    continue
  fi
  out=$(crlf_to_lf "$f")
  why="" key=""
  status=$(last_number "$(printf '%s/c/S%03d.TXT' "$dir" "$id")")
  expected=0
  case "$name" in
    exit) expected=7 ;;
    abort) expected=5 ;;
    ud|gp|div0|fault13h|badstack) expected=255 ;;
  esac
  [ "$status" = "$expected" ] || why="$why; status ${status:-?}, not $expected"
  check_probe "$name"
  r=$(machine_check "$dir" "$(printf '%03d' "$id")") || why="$why; $r"
  if [ -n "$why" ]; then
    fail "$label${why}; output: $(printf '%s' "$out" | head -c 400 | tr '\n' '|')"
  else
    pass "$label status $status: $key"
  fi
done
[ -z "$lost" ] || fail "probes not reached after $emu_label stopped:$lost"

echo "---- $emu_label runtime probes: $passes passed, $failures failed; PROBE.EXE $(wc -c < "$probe") bytes"
[ $failures -eq 0 ]
