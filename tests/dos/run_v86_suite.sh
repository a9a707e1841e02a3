#!/usr/bin/env bash
# Runs MEMGAUGE.EXE in virtual 8086 mode under a VCPI server, in DOSBox or
# DOSBox-X, and checks the choice of the way into protected mode.
#
#   run_v86_suite.sh --exe MEMGAUGE.EXE --sim memgauge-sim --check CHECK.COM
#                    --v86on V86ON.COM --work DIR [--fault-exe FILE]
#                    [--probe PROBE.EXE] [--exe-target 0|1] [--fault-target 0|1]
#                    [--emulator dosbox|dosbox-x]
#
# The way into V86 mode depends on the emulator:
# - Debian's DOSBox (dosbox, the default) with EMS has a VCPI server that
#   shows itself only after one VCPI round trip; V86ON.COM makes it, and from
#   then on every program of the session starts in V86 mode with VCPI, as
#   under a memory manager. A session starts in real mode and goes into V86
#   mode before its first V86 case.
# - DOSBox-X (dosbox-x) with [dos] ems=emm386, vcpi=true and emm386 startup
#   active=true starts every program in V86 mode under its EMM386, with VCPI.
#   Its real-mode cases run in a session of their own without EMM386.
# Cases:
# - in real mode: MEMGAUGE_HOST=vcpi and dpmi refused, a bad value refused,
#   measured runs (MEMGAUGE_HOST=raw and auto) for the raw-mode figures;
# - in V86 mode: measured runs (the same frame counts as raw mode on the same
#   emulator, and the expectation from the kernels' instruction count, which
#   fixed cycles make exact), front-end cases (exactly memgauge-sim's bytes
#   and status), MEMGAUGE_HOST=vcpi runs, raw refused, dpmi refused (no DPMI
#   host), a bad value refused; the fault build's runs end with status 255 and
#   the message; PROBE.EXE's probes of the built-in host (IRQs up from V86
#   mode through the server, reflection down, INT 31h, faults) report as in
#   raw mode.
# After every case CHECK.COM compares the machine with the snapshot taken in
# the same mode, and V86ON /Q tells that the session is still in that mode.
# DOSBox-X traps now and then (see dosbox_x_session.js): a session is then
# resumed with a fresh emulator at the first case that did not finish.
#
# Exit status: 0 all passed, 1 something failed, 2 bad settings, 77 skipped.
# Environment: MEMGAUGE_DOSBOX_CYCLES (20000), MEMGAUGE_DOSBOX_TIMEOUT
# (seconds per session, 180). Figures go to DIR/summary.txt.
set -u

source "$(dirname "${BASH_SOURCE[0]}")/dosbox_lib.sh"

exe="" sim="" check="" v86on="" work="" fault_exe="" probe_exe=""
exe_target=1 fault_target=0 emulator=dosbox
dosbox_options run_v86_suite.sh --exe=exe --sim=sim --check=check --v86on=v86on --work=work \
  --fault-exe=fault_exe --probe=probe_exe --exe-target=exe_target --fault-target=fault_target \
  --emulator=emulator -- "$@"

dosbox_measured_settings run_v86_suite.sh "$emulator" ""

# Per emulator: the configuration lines of a V86 session, what the summary
# calls the way into V86 mode, the larger VESA mode of the measured runs
# (DOSBox-X's S3 BIOS lists 0x105 and 0x107 but refuses to set them, so
# there 0x103), the VBE modes memgauge-sim must offer to match the BIOS, and
# the byte the keyboard controller answers the echo command (0xEE) with:
# DOSBox-X echoes it as a keyboard does, Debian's DOSBox acknowledges (0xFA).
case "$emulator" in
  dosbox)
    v86_settings=("[dos] ems=true")
    v86_way="DOSBox with EMS, its VCPI server (V86ON.COM)"
    big_vesa=105 sim_vbe_modes="" echo_byte=fa ;;
  dosbox-x)
    v86_settings=("[dos] ems=emm386" "[dos] vcpi=true" "[dos] emm386 startup active=true")
    v86_way="DOSBox-X's EMM386 (ems=emm386, vcpi=true, emm386 startup active=true)"
    big_vesa=103 sim_vbe_modes=100,101,103 echo_byte=ee ;;
esac

why=$(dosbox_available "$emulator") || skip "$why"
[ "$exe_target" = 1 ] || skip "this build has no memgauge-exe target (needs nasm and g++ -m32)"
dosbox_need -f MEMGAUGE.EXE "$exe"
dosbox_need -x memgauge-sim "$sim"
dosbox_need -f CHECK.COM "$check"
dosbox_need -f V86ON.COM "$v86on"
dosbox_prepare "$work" "$emulator"
work=$DOSBOX_WORK
dosbox_clear_work "$work"

dosbox_tally "$work/summary.txt"

echo "$label V86 suite: MEMGAUGE.EXE $(wc -c < "$exe") bytes; $v86_way;" \
     "$(dosbox_version "$emulator"); core=normal, cycles=fixed $cycles" | tee "$work/summary.txt"

# The messages of the refusals, exactly (CR LF line ends).
msg_no_vcpi=$'\r\nMEMGAUGE_HOST=vcpi: there is no VCPI server\r\n'
msg_no_raw=$'\r\nMEMGAUGE_HOST=raw: the processor is in virtual 8086 mode\r\n'
msg_no_dpmi=$'\r\nMEMGAUGE_HOST=dpmi: there is no 32-bit DPMI host\r\n'
msg_bad_host=$'\r\nMEMGAUGE_HOST must be auto, raw, vcpi or dpmi\r\n'

# Cases: mode|kind|MEMGAUGE_HOST|arguments|expectation. mode: real (no V86
# mode) or v86. kind: measured, front (against memgauge-sim), refused
# (status 1 and the message named by the expectation), fault (fault build).
# The real-mode measured runs give the raw-mode figures the V86 ones must
# match.
cases=(
  'real|refused|vcpi||msg_no_vcpi'
  'real|refused|dpmi|-m|msg_no_dpmi'
  'real|refused|Turbo|-r100 -w250|msg_bad_host'
  'real|measured|raw||'
  'real|measured||-m|'
  'real|measured||-v101|'
  "real|measured|raw|-v$big_vesa|"
  'real|front|Raw|-r100 -w250|'
  'v86|measured|||'
  'v86|measured||-m|'
  'v86|measured||-v101|'
  "v86|measured||-v$big_vesa|"
  'v86|measured|vcpi||'
  'v86|measured|VCPI|-m|'
  'v86|measured|Auto|-v101|'
  'v86|front||-h|'
  'v86|front||-x|'
  'v86|front||-r100 -w250|'
  'v86|front||-r100 -w250 -s|'
  'v86|front||-v14 -c0|'
  'v86|front|vcpi|-r1 -w1 -m|'
  'v86|refused|raw||msg_no_raw'
  'v86|refused|RaW|-h|msg_no_raw'
  'v86|refused|dpmi||msg_no_dpmi'
  'v86|refused|vcpi2||msg_bad_host'
)
# DOSBox-X's BIOS lists 0x105 but refuses to set it: the program must say
# so from V86 mode too, as memgauge-sim does without that mode.
[ "$emulator" = dosbox-x ] && cases+=('v86|front||-v105|')
# Fault runs, in a session of their own: arguments.
fault_cases=('' '-v101' '-m')
# PROBE.EXE in V86 mode: probe|the line its report must hold (an extended
# regular expression). badstack faults with ESP far outside the memory the
# server maps: the fault must still be delivered and end the program.
probe_cases=(
  'hello|^hello from protected mode, cs 0008 ds 0010$'
  'way|^way in: vcpi \(1\)$'
  'dpmi|^vector 8 restored: yes$'
  'dpmi|^4F00: ax 004f sig VESA version 0200$'
  'dpmi|^too large block refused: yes$'
  'upcall|^timer in real mode: [1-9][0-9]* ticks to the handler, BIOS count \+[0-9]+; BIOS count runs again: yes$'
  "keyboard|^keyboard: [1-9][0-9]* interrupts, byte $echo_byte\$"
  'rtc|^RTC event wait \(IRQ 8 reflected\): done after [0-9]+ BIOS ticks$'
  'ctrlc|^INT 23h returned; INT 24h answers AL=3 \(3: fail\)$'
  'int24|^INT 24h answers: 00:2 08:3 10:1,1,1,2,1 18:3 20:0 28:3 30:0 38:3 then 10:1$'
  'abort|^ending through DOS in real mode$'
  'spurious|^spurious IRQ 7 ignored$'
  'wbinvd|^wbinvd passed$'
  'ud|^MEMGAUGE stopped: invalid opcode \(exception 6\) at CS:EIP 0008:[0-9A-F]{8}$'
  'gp|^MEMGAUGE stopped: general protection fault \(exception 13\) at CS:EIP 0008:[0-9A-F]{8}$'
  'div0|^MEMGAUGE stopped: divide error \(exception 0\) at CS:EIP 0008:[0-9A-F]{8}$'
  'badstack|^MEMGAUGE stopped: invalid opcode \(exception 6\) at CS:EIP [0-9A-F]{4}:[0-9A-F]{8}$'
)

# ---- sessions ----------------------------------------------------------------
# Session layout: $work/session-NAME/{dosbox.conf,dosbox.log,c/...}; cases
# lists id|mode|kind|host|args|expectation; blocks/ holds the batch lines of
# the start (start.bat), of the way into V86 mode (v86on.bat, Debian's DOSBox
# only) and of each case (ID.bat), from which RUN.BAT is made, again when a
# trapped session resumes.
declare -A session_mode session_start

# start: the mode the session's programs start in (real or v86). Debian's
# DOSBox always starts in real mode, with EMS for V86ON.COM.
new_session() {  # name start
  local dir="$work/session-$1" start=$2 snap
  local -a conf=()
  mkdir -p "$dir/c" "$dir/blocks"
  [ "$emulator" = dosbox ] && start=real
  if [ "$emulator" = dosbox ] || [ "$start" = v86 ]; then conf=("${v86_settings[@]}"); fi
  dosbox_config "$emulator" svga_s3 auto "$cycles" "$dir/dosbox.conf" "${conf[@]}" ||
    die "cannot write the $label configuration"
  cp "$check" "$dir/c/CHECK.COM"
  cp "$v86on" "$dir/c/V86ON.COM"
  cp "$exe" "$dir/c/MEMGAUGE.EXE"
  : > "$dir/cases"
  snap=REAL
  [ "$start" = v86 ] && snap=V86
  dosbox_batch_start "S$snap" > "$dir/blocks/start.bat"
  {
    printf 'V86ON.COM > V86ON.TXT\r\n'
    dosbox_status_ladder KV86ON.TXT 2
    printf 'CHECK.COM /S > CSV86.TXT\r\n'
    dosbox_status_ladder KSV86.TXT 2
  } > "$dir/blocks/v86on.bat"
  cp "$dir/blocks/start.bat" "$dir/c/RUN.BAT"
  session_mode[$1]=$start
  session_start[$1]=$start
}

# The session a case of a mode goes to: on Debian's DOSBox one session
# holds both modes; DOSBox-X's EMM386 is there from the start or not at all.
session_of() {  # base-name mode
  if [ "$emulator" = dosbox-x ] && [ "$2" = real ]; then echo "$1-real"; else echo "$1"; fi
}

add_case() {  # name mode kind host program args expectation
  local dir="$work/session-$1" id
  if [ "$2" != "${session_mode[$1]}" ]; then
    [ "$2" = v86 ] && [ "$emulator" = dosbox ] || die "internal: a $2 case in session $1, which runs in ${session_mode[$1]} mode"
    cat "$dir/blocks/v86on.bat" >> "$dir/c/RUN.BAT"
    session_mode[$1]=v86
  fi
  id=$(printf '%03d' $(( $(wc -l < "$dir/cases") + 1 )))
  printf '%s|%s|%s|%s|%s|%s\n' "$id" "$2" "$3" "$4" "$6" "$7" >> "$dir/cases"
  {
    printf 'ECHO %s>> PROGRESS.TXT\r\n' "$id"
    [ -n "$4" ] && printf 'SET MEMGAUGE_HOST=%s\r\n' "$4"
    printf '%s %s > O%s.TXT\r\n' "$5" "$6" "$id"
    dosbox_status_ladder "S$id.TXT" 255
    [ -n "$4" ] && printf 'SET MEMGAUGE_HOST=\r\n'
    printf 'CHECK.COM > C%s.TXT\r\n' "$id"
    dosbox_status_ladder "K$id.TXT" 2
    printf 'V86ON.COM /Q\r\n'
    dosbox_status_ladder "M$id.TXT" 2
    printf 'ECHO %s>> DONE.TXT\r\n' "$id"
  } > "$dir/blocks/$id.bat"
  cat "$dir/blocks/$id.bat" >> "$dir/c/RUN.BAT"
}

# RUN.BAT from case NEXT on: the start (a fresh snapshot), then the cases,
# with the way into V86 mode before the first V86 case of a session that
# starts in real mode.
resume_batch() {  # name next
  local dir="$work/session-$1" mode=${session_start[$1]} id case_mode
  {
    cat "$dir/blocks/start.bat"
    awk -F '|' -v n="$2" '$1 >= n { print $1, $2 }' "$dir/cases" |
      while read -r id case_mode; do
        if [ "$case_mode" != "$mode" ]; then cat "$dir/blocks/v86on.bat"; mode=$case_mode; fi
        cat "$dir/blocks/$id.bat"
      done
  } > "$dir/c/RUN.BAT"
}

declare -A session_ok
run_session() {  # name
  local name=$1 dir="$work/session-$1" rc
  echo "---- $label session $name: $(wc -l < "$dir/cases") cases, starting in ${session_start[$name]} mode"
  dosbox_resumable_session "$emulator" "$label" "$name" "$dir" "$session_timeout" resume_batch \
    "$work/summary.txt"
  rc=$?
  session_ok[$name]=1
  # A case that trapped ten times in a row has failed already; DOSBox's own
  # errors are still told.
  if [ "$rc" = 4 ]; then session_ok[$name]=0; rc=0; fi
  dosbox_session_verdict "session $name: " "$label" "$dir" $rc "$session_timeout" case || session_ok[$name]=0
}

# ---- checks ------------------------------------------------------------------
# The mode the case ended in (V86ON /Q: 0 V86, 2 real) and the machine check.
after_case() {  # dir id mode
  local m want=0 r
  [ "$3" = real ] && want=2
  m=$(last_number "$1/c/M$2.TXT")
  [ "$m" = "$want" ] || echo "; the session is in the wrong mode afterwards (V86ON /Q status ${m:-?}, $want expected)"
  r=$(machine_check "$1" "$2") || echo "; $r"
}

# memgauge-sim with the emulator's video BIOS; output in $1, status returned.
run_sim() {  # output words...
  local out=$1
  shift
  if [ -n "$sim_vbe_modes" ]; then
    MEMGAUGE_SIM_VBE=2.0 MEMGAUGE_SIM_VBE_MODES=$sim_vbe_modes "$sim" "$@" > "$out" 2>/dev/null < /dev/null
  else
    MEMGAUGE_SIM_VBE=2.0 "$sim" "$@" > "$out" 2>/dev/null < /dev/null
  fi
}

# Frame counts of the raw-mode measured runs, by arguments: the V86 runs
# with the same arguments must come within one frame of them.
declare -A raw_writes raw_reads

check_case() {  # session id mode kind host args expectation
  local name=$1 id=$2 mode=$3 kind=$4 host=$5 args=$6 expect=$7
  local dir="$work/session-$1" out status why="" label r
  local -a words
  eval "words=($args)"
  local way=raw
  [ "$mode" = v86 ] && way="VCPI (V86 mode)"
  [ "$mode" = real ] && [ "$kind" != measured ] && way="real mode"
  label="$name/$id $way, ${host:+MEMGAUGE_HOST=$host, }$kind [$args]"
  out="$dir/c/O$id.TXT"
  if [ ! -f "$out" ]; then fail "$label: no output (the session stopped before this case)"; return; fi
  status=$(last_number "$dir/c/S$id.TXT")
  case "$kind" in
    measured)
      local main=0 reads writes we re key="[$args]"  # a key never empty
      case " $args " in *" -m "*) main=1 ;; esac
      reads=$(dosbox_frames_of "$out" 'were read from')
      writes=$(dosbox_frames_of "$out" 'were written to')
      we=$(dosbox_expected_ticks "$(dosbox_kernel_instructions 256 $main)" "$cycles")
      re=$(dosbox_expected_ticks "$(dosbox_kernel_instructions 64 $main)" "$cycles")
      local against=""
      [ "$mode" = v86 ] && against=", raw mode ${raw_writes[$key]:-none} / ${raw_reads[$key]:-none}"
      echo "      $label: write ${writes:-none} frames, read ${reads:-none} (expected $we / $re$against)" |
        tee -a "$work/summary.txt"
      if [ -z "$reads" ] || [ -z "$writes" ]; then
        why="; no complete report (status ${status:-?}): $(crlf_to_lf "$out" | head -c 200 | tr '\n' '|')"
      else
        dosbox_off_by_more_than_one "$writes" "$we" && why="$why; write count $writes is more than one from $we"
        dosbox_off_by_more_than_one "$reads" "$re" && why="$why; read count $reads is more than one from $re"
        if [ "$mode" = real ]; then
          raw_writes[$key]=$writes raw_reads[$key]=$reads
        elif [ -z "${raw_writes[$key]:-}" ]; then
          why="$why; no raw-mode run with these arguments to compare with"
        else
          dosbox_off_by_more_than_one "$writes" "${raw_writes[$key]}" &&
            why="$why; write count $writes is more than one from raw mode's ${raw_writes[$key]}"
          dosbox_off_by_more_than_one "$reads" "${raw_reads[$key]}" &&
            why="$why; read count $reads is more than one from raw mode's ${raw_reads[$key]}"
        fi
        local -a repro=("-r$reads" "-w$writes")
        [ $main = 1 ] && repro+=("-m")
        run_sim "$work/sim/$name-$id.txt" "${repro[@]}"
        [ "$status" = "$?" ] || why="$why; status ${status:-?}"
        cmp -s <(crlf_to_lf "$out") "$work/sim/$name-$id.txt" ||
          why="$why; the report differs from memgauge-sim ${repro[*]}"
      fi ;;
    front)
      local sim_status
      run_sim "$work/sim/$name-$id.txt" "${words[@]}"
      sim_status=$?
      [ "$status" = "$sim_status" ] || why="$why; status ${status:-?}, memgauge-sim $sim_status"
      cmp -s <(crlf_to_lf "$out") "$work/sim/$name-$id.txt" || why="$why; output differs from memgauge-sim's"
      perl -0777 -ne 'exit((/(?<!\r)\n/ || /\r(?!\n)/) ? 0 : 1)' "$out" && why="$why; line ends not CR LF" ;;
    refused)
      [ "$status" = 1 ] || why="$why; status ${status:-?}, not 1"
      cmp -s "$out" <(printf '%s' "${!expect}") ||
        why="$why; message '$(tr '\r\n' '||' < "$out")', expected '$(printf '%s' "${!expect}" | tr '\r\n' '||')'" ;;
    probe)
      crlf_to_lf "$out" | grep -qE "$expect" ||
        why="$why; no line matching '$expect' in: $(crlf_to_lf "$out" | head -c 300 | tr '\n' '|')" ;;
    fault)
      echo "      $label: status ${status:-?}, message: $(crlf_to_lf "$out" | tr -s '\n' '|')" |
        tee -a "$work/summary.txt"
      [ "$status" = 255 ] || why="$why; status ${status:-?}, not 255"
      crlf_to_lf "$out" | grep -qE '^MEMGAUGE stopped: invalid opcode \(exception 6\) at CS:EIP [0-9A-F]{4}:[0-9A-F]{8}$' ||
        why="$why; no 'MEMGAUGE stopped: invalid opcode ...' line" ;;
  esac
  r=$(after_case "$dir" "$id" "$mode")
  why="$why$r"
  if [ -n "$why" ]; then fail "$label$why"; else pass "$label status $status"; fi
}

evaluate_session() {  # name
  local name=$1 dir="$work/session-$1" id mode kind host args expect k
  echo "---- results of session $name"
  for snap in REAL V86; do
    [ -f "$dir/c/KS$snap.TXT" ] || continue
    k=$(last_number "$dir/c/KS$snap.TXT")
    [ "$k" = 0 ] || fail "$name: CHECK.COM /S in $snap mode failed (status ${k:-?})"
  done
  if [ -f "$dir/c/KV86ON.TXT" ]; then
    k=$(last_number "$dir/c/KV86ON.TXT")
    [ "$k" = 0 ] || fail "$name: V86ON.COM found no VCPI server (status ${k:-?}): $(tr -d '\r' < "$dir/c/V86ON.TXT" 2>/dev/null)"
  fi
  while IFS='|' read -r id mode kind host args expect; do
    check_case "$name" "$id" "$mode" "$kind" "$host" "$args" "$expect"
  done < "$dir/cases"
}

# ---- the suite ---------------------------------------------------------------
# Sessions in the order they are evaluated: real-mode cases first, for the
# raw-mode figures.
sessions=()
[ "$emulator" = dosbox-x ] && { new_session main-real real; sessions+=(main-real); }
new_session main v86
sessions+=(main)
for c in "${cases[@]}"; do
  IFS='|' read -r mode kind host args expect <<< "$c"
  add_case "$(session_of main "$mode")" "$mode" "$kind" "$host" MEMGAUGE.EXE "$args" "$expect"
done
if [ -n "$fault_exe" ] && [ -f "$fault_exe" ]; then
  new_session fault v86
  cp "$fault_exe" "$work/session-fault/c/FAULT.EXE"
  for args in "${fault_cases[@]}"; do add_case fault v86 fault "" FAULT.EXE "$args" ""; done
  add_case fault v86 fault vcpi FAULT.EXE "" ""
  sessions+=(fault)
elif [ "$fault_target" = 1 ]; then
  fail "the memgauge-exe-fault target exists but '$fault_exe' was not built"
fi
if [ -n "$probe_exe" ]; then
  [ -f "$probe_exe" ] || die "PROBE.EXE not found at '$probe_exe'"
  new_session probe v86
  cp "$probe_exe" "$work/session-probe/c/PROBE.EXE"
  for c in "${probe_cases[@]}"; do add_case probe v86 probe "" PROBE.EXE "${c%%|*}" "${c#*|}"; done
  sessions+=(probe)
fi

dosbox_run_sessions run_session evaluate_session "${sessions[@]}"

echo "---- $label V86 suite: $passes passed, $failures failed" | tee -a "$work/summary.txt"
[ $failures -eq 0 ]
