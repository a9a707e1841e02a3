#!/usr/bin/env bash
# Runs MEMGAUGE.EXE in DOSBox in virtual 8086 mode, through DOSBox's own VCPI
# server, and checks the choice of the way into protected mode.
#
#   run_v86_suite.sh --exe MEMGAUGE.EXE --sim memgauge-sim --check CHECK.COM
#                    --v86on V86ON.COM --work DIR [--fault-exe FILE]
#                    [--probe PROBE.EXE] [--exe-target 0|1] [--fault-target 0|1]
#
# DOSBox with EMS has a VCPI server that shows itself only after one VCPI
# round trip; V86ON.COM makes it, and from then on every program of the
# session starts in V86 mode with VCPI, as under a memory manager. Cases:
# - before V86ON, in real mode: MEMGAUGE_HOST=vcpi and dpmi refused, a bad
#   value refused, MEMGAUGE_HOST=raw runs;
# - in V86 mode: measured runs (the same frame counts as raw mode: DOSBox's
#   fixed cycles make them a function of the kernels' instruction count),
#   front-end cases (exactly memgauge-sim's bytes and status),
#   MEMGAUGE_HOST=vcpi runs, raw refused, dpmi refused (no DPMI host), a bad
#   value refused; the fault build's runs end with status 255 and the message;
#   PROBE.EXE's probes of the built-in host (IRQs up from V86 mode through
#   the server, reflection down, INT 31h, faults) report as in raw mode.
# After every case CHECK.COM compares the machine with the snapshot taken in
# the same mode, and V86ON /Q tells that the session is still in V86 mode.
#
# Exit status: 0 all passed, 1 something failed, 77 skipped. Environment:
# MEMGAUGE_DOSBOX_CYCLES (20000), MEMGAUGE_DOSBOX_TIMEOUT (seconds per
# session, 180). Figures go to DIR/summary.txt.
set -u

source "$(dirname "${BASH_SOURCE[0]}")/dosbox_lib.sh"

exe="" sim="" check="" v86on="" work="" fault_exe="" probe_exe=""
exe_target=1 fault_target=0
while [ $# -gt 0 ]; do
  case "$1" in
    --exe) exe=$2; shift 2 ;;
    --sim) sim=$2; shift 2 ;;
    --check) check=$2; shift 2 ;;
    --v86on) v86on=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --fault-exe) fault_exe=$2; shift 2 ;;
    --probe) probe_exe=$2; shift 2 ;;
    --exe-target) exe_target=$2; shift 2 ;;
    --fault-target) fault_target=$2; shift 2 ;;
    *) echo "run_v86_suite.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done

cycles=${MEMGAUGE_DOSBOX_CYCLES:-20000}
session_timeout=${MEMGAUGE_DOSBOX_TIMEOUT:-180}

command -v dosbox >/dev/null 2>&1 || skip "dosbox is not installed (tools/install-deps.sh dos)"
[ "$exe_target" = 1 ] || skip "this build has no memgauge-exe target (needs nasm and g++ -m32)"
[ -n "$exe" ] && [ -f "$exe" ] || die "MEMGAUGE.EXE not found at '$exe'"
[ -n "$sim" ] && [ -x "$sim" ] || die "memgauge-sim not found at '$sim'"
[ -n "$check" ] && [ -f "$check" ] || die "CHECK.COM not found at '$check'"
[ -n "$v86on" ] && [ -f "$v86on" ] || die "V86ON.COM not found at '$v86on'"
dosbox_prepare "$work"
work=$DOSBOX_WORK
rm -rf "${work:?}"/session-* "$work/sim" "$work/summary.txt"
mkdir -p "$work/sim"

failures=0 passes=0
fail() { echo "FAIL: $*" | tee -a "$work/summary.txt"; failures=$((failures + 1)); }
pass() { echo "ok    $*"; passes=$((passes + 1)); }

echo "V86 suite: MEMGAUGE.EXE $(wc -c < "$exe") bytes; DOSBox with EMS, its VCPI server;" \
     "core=normal, cycles=fixed $cycles" | tee "$work/summary.txt"

# The messages of the refusals, exactly (CR LF line ends).
msg_no_vcpi=$'\r\nMEMGAUGE_HOST=vcpi: there is no VCPI server\r\n'
msg_no_raw=$'\r\nMEMGAUGE_HOST=raw: the processor is in virtual 8086 mode\r\n'
msg_no_dpmi=$'\r\nMEMGAUGE_HOST=dpmi: there is no 32-bit DPMI host\r\n'
msg_bad_host=$'\r\nMEMGAUGE_HOST must be auto, raw, vcpi or dpmi\r\n'

# Cases: mode|kind|MEMGAUGE_HOST|arguments|expectation. mode: real (before
# V86ON) or v86. kind: measured, front (against memgauge-sim), refused
# (status 1 and the message named by the expectation), fault (fault build).
cases=(
  'real|refused|vcpi||msg_no_vcpi'
  'real|refused|dpmi|-m|msg_no_dpmi'
  'real|refused|Turbo|-r100 -w250|msg_bad_host'
  'real|measured|raw||'
  'real|front|Raw|-r100 -w250|'
  'v86|measured|||'
  'v86|measured||-m|'
  'v86|measured||-v101|'
  'v86|measured||-v105|'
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
# Fault runs, in a session of their own: arguments.
fault_cases=('' '-v101' '-m')
# PROBE.EXE in V86 mode: probe|the line its report must hold (an extended
# regular expression). badstack faults with ESP far outside the memory the
# server maps: the fault must still be delivered and end the program.
probe_cases=(
  'hello|^hello from protected mode, cs 0008 ds 0010$'
  'dpmi|^vector 8 restored: yes$'
  'dpmi|^4F00: ax 004f sig VESA version 0200$'
  'dpmi|^too large block refused: yes$'
  'upcall|^timer in real mode: [1-9][0-9]* ticks to the handler, BIOS count \+[0-9]+; BIOS count runs again: yes$'
  'keyboard|^keyboard: [1-9][0-9]* interrupts, byte fa$'
  'rtc|^RTC event wait \(IRQ 8 reflected\): done after [0-9]+ BIOS ticks$'
  'ctrlc|^INT 23h returned; INT 24h answers AL=3 \(3: fail\)$'
  'spurious|^spurious IRQ 7 ignored$'
  'wbinvd|^wbinvd passed$'
  'ud|^MEMGAUGE stopped: invalid opcode \(exception 6\) at CS:EIP 0008:[0-9A-F]{8}$'
  'gp|^MEMGAUGE stopped: general protection fault \(exception 13\) at CS:EIP 0008:[0-9A-F]{8}$'
  'div0|^MEMGAUGE stopped: divide error \(exception 0\) at CS:EIP 0008:[0-9A-F]{8}$'
  'badstack|^MEMGAUGE stopped: invalid opcode \(exception 6\) at CS:EIP [0-9A-F]{4}:[0-9A-F]{8}$'
)

# Kernel shape, as in the raw-mode suite: the frame counts follow from it.
kernel_instructions() {  # inner-iterations main(0|1)
  echo $(( 1024 * ($1 * (64 * 2 + 2) + 4 + $2) ))
}
expected_ticks() {  # instructions
  awk -v n="$1" -v c="$cycles" 'BEGIN { printf "%.2f", n / (c * 1000.0) * 70.0019 }'
}

# ---- sessions ----------------------------------------------------------------
new_session() {  # name
  local dir="$work/session-$1"
  mkdir -p "$dir/c"
  dosbox_write_config svga_s3 "$cycles" "$dir/dosbox.conf"
  sed -i 's/^ems=false$/ems=true/' "$dir/dosbox.conf"
  grep -q '^ems=true$' "$dir/dosbox.conf" || die "the DOSBox configuration has no ems line to turn on"
  cp "$check" "$dir/c/CHECK.COM"
  cp "$v86on" "$dir/c/V86ON.COM"
  cp "$exe" "$dir/c/MEMGAUGE.EXE"
  : > "$dir/cases"
  {
    printf '@ECHO OFF\r\n'
    printf 'CHECK.COM /S > CSREAL.TXT\r\n'
    dosbox_status_ladder KSREAL.TXT 2
  } > "$dir/c/RUN.BAT"
  current_mode=real
}

# Into V86 mode (once per session) and a new snapshot there.
enter_v86() {  # name
  local dir="$work/session-$1"
  {
    printf 'V86ON.COM > V86ON.TXT\r\n'
    dosbox_status_ladder KV86ON.TXT 2
    printf 'CHECK.COM /S > CSV86.TXT\r\n'
    dosbox_status_ladder KSV86.TXT 2
  } >> "$dir/c/RUN.BAT"
  current_mode=v86
}

add_case() {  # name mode kind host program args expectation
  local dir="$work/session-$1" id
  [ "$2" = v86 ] && [ "$current_mode" = real ] && enter_v86 "$1"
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
  } >> "$dir/c/RUN.BAT"
}

declare -A session_ok
run_session() {  # name
  local name=$1 dir="$work/session-$1" rc line
  echo "---- DOSBox session $name: $(wc -l < "$dir/cases") cases"
  dosbox_launch "$dir" "$session_timeout"
  rc=$?
  session_ok[$name]=1
  if [ $rc -eq 124 ] || [ $rc -eq 137 ]; then
    fail "session $name: DOSBox did not finish within $session_timeout s; last case started: $(tail -n 1 "$dir/c/PROGRESS.TXT" 2>/dev/null | tr -d '\r')"
    session_ok[$name]=0
  elif [ $rc -ne 0 ]; then
    fail "session $name: DOSBox ended with status $rc"
    session_ok[$name]=0
  fi
  while IFS= read -r line; do
    fail "session $name: DOSBox says: $line"
    session_ok[$name]=0
  done < <(dosbox_exit_error "$dir")
  [ "${session_ok[$name]}" = 1 ] || tail -n 15 "$dir/dosbox.log" | sed 's/^/    /'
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

frames_of() {  # output section-pattern
  crlf_to_lf "$1" | awk -v pat="$2" '$0 ~ pat { s = 1 } /were (read from|written to)/ && $0 !~ pat { s = 0 }
                                    s && /^Timing results: / { print $3; exit }'
}

check_case() {  # session id mode kind host args expectation
  local name=$1 id=$2 mode=$3 kind=$4 host=$5 args=$6 expect=$7
  local dir="$work/session-$1" out status why="" label r
  local -a words
  eval "words=($args)"
  local way=raw
  [ "$mode" = v86 ] && way="VCPI (V86 mode)"
  label="$name/$id $way, ${host:+MEMGAUGE_HOST=$host, }$kind [$args]"
  out="$dir/c/O$id.TXT"
  if [ ! -f "$out" ]; then fail "$label: no output (the session stopped before this case)"; return; fi
  status=$(last_number "$dir/c/S$id.TXT")
  case "$kind" in
    measured)
      local main=0 reads writes we re
      case " $args " in *" -m "*) main=1 ;; esac
      reads=$(frames_of "$out" 'were read from')
      writes=$(frames_of "$out" 'were written to')
      we=$(expected_ticks "$(kernel_instructions 256 $main)")
      re=$(expected_ticks "$(kernel_instructions 64 $main)")
      echo "      $label: write ${writes:-none} frames (expected $we), read ${reads:-none} (expected $re)" |
        tee -a "$work/summary.txt"
      if [ -z "$reads" ] || [ -z "$writes" ]; then
        why="; no complete report (status ${status:-?}): $(crlf_to_lf "$out" | head -c 200 | tr '\n' '|')"
      else
        awk -v m="$writes" -v e="$we" 'BEGIN { d = m - e; exit (d > 1 || d < -1) ? 0 : 1 }' &&
          why="$why; write count $writes is more than one from $we"
        awk -v m="$reads" -v e="$re" 'BEGIN { d = m - e; exit (d > 1 || d < -1) ? 0 : 1 }' &&
          why="$why; read count $reads is more than one from $re"
        local -a repro=("-r$reads" "-w$writes")
        [ $main = 1 ] && repro+=("-m")
        MEMGAUGE_SIM_VBE=2.0 "$sim" "${repro[@]}" > "$work/sim/$name-$id.txt" 2>/dev/null < /dev/null
        [ "$status" = "$?" ] || why="$why; status ${status:-?}"
        cmp -s <(crlf_to_lf "$out") "$work/sim/$name-$id.txt" ||
          why="$why; the report differs from memgauge-sim ${repro[*]}"
      fi ;;
    front)
      local sim_status
      MEMGAUGE_SIM_VBE=2.0 "$sim" "${words[@]}" > "$work/sim/$name-$id.txt" 2>/dev/null < /dev/null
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
sessions=(main)
new_session main
for c in "${cases[@]}"; do
  IFS='|' read -r mode kind host args expect <<< "$c"
  add_case main "$mode" "$kind" "$host" MEMGAUGE.EXE "$args" "$expect"
done
if [ -n "$fault_exe" ] && [ -f "$fault_exe" ]; then
  new_session fault
  cp "$fault_exe" "$work/session-fault/c/FAULT.EXE"
  for args in "${fault_cases[@]}"; do add_case fault v86 fault "" FAULT.EXE "$args" ""; done
  add_case fault v86 fault vcpi FAULT.EXE "" ""
  sessions+=(fault)
elif [ "$fault_target" = 1 ]; then
  fail "the memgauge-exe-fault target exists but '$fault_exe' was not built"
fi
if [ -n "$probe_exe" ]; then
  [ -f "$probe_exe" ] || die "PROBE.EXE not found at '$probe_exe'"
  new_session probe
  cp "$probe_exe" "$work/session-probe/c/PROBE.EXE"
  for c in "${probe_cases[@]}"; do add_case probe v86 probe "" PROBE.EXE "${c%%|*}" "${c#*|}"; done
  sessions+=(probe)
fi

for s in "${sessions[@]}"; do
  start=$(date +%s)
  run_session "$s"
  echo "  session $s took $(( $(date +%s) - start )) s"
done
for s in "${sessions[@]}"; do evaluate_session "$s"; done

echo "---- V86 suite: $passes passed, $failures failed" | tee -a "$work/summary.txt"
[ $failures -eq 0 ]
