#!/usr/bin/env bash
# Runs MEMGAUGE.EXE in DOSBox or DOSBox-X, headless, and checks it against
# memgauge-sim.
#
#   run_dosbox_suite.sh --exe MEMGAUGE.EXE --sim memgauge-sim --check CHECK.COM
#                       --wait WAIT.COM --work DIR [--fault-exe FILE]
#                       [--exe-target 0|1] [--fault-target 0|1]
#                       [--emulator dosbox|dosbox-x] [--setting "[SECTION] KEY=VALUE"]...
#                       [--file FILE]... [--before LINE]... [--no-coprocessor NOFPU.COM]
#
# --setting adds or replaces a configuration line of every session (e.g.
# "[dos] ems=true"), --file puts a file on every session's drive C:, and
# --before runs a DOS command line in every session before its batch file
# (e.g. a program that sets up V86 mode). --no-coprocessor runs every session
# with "[cpu] fpu=false" and first runs NOFPU.COM there, which must find no
# coprocessor (a case of its own in each session).
# The emulator is Debian's DOSBox (dosbox, the default) or DOSBox-X
# (dosbox-x). One session per machine type runs many cases from one batch file.
# Every case is followed by CHECK.COM, which compares the machine with the
# snapshot taken at the start of the session (vectors, video mode, 8259 masks,
# timer rate). Front-end cases must print, line ends aside, exactly what
# memgauge-sim prints for the same arguments, and end with the same status.
# Measured runs must report frame counts within one tick of what DOSBox's
# fixed cycles make of the kernels' instruction count.
#
# Exit status: 0 all passed, 1 something failed, 2 bad settings, 77 skipped
# (the emulator is not installed, or no MEMGAUGE.EXE target in this build).
#
# Environment, as tools/run.sh reads it: MEMGAUGE_DOSBOX_CYCLES (a number N or
# "fixed N"; default 20000; the measured runs need fixed cycles),
# MEMGAUGE_DOSBOX_CPU (cputype, default auto), MEMGAUGE_DOSBOX_TIMEOUT
# (seconds per session, default 180). The work directory is cleared
# first; afterwards it holds every session's batch file, DOS outputs and DOSBox
# log, memgauge-sim's outputs, and summary.txt.
set -u

# DOSBox configuration, launch, status ladders and the machine check.
source "$(dirname "${BASH_SOURCE[0]}")/dosbox_lib.sh"

exe="" sim="" check="" wait_com="" work="" fault_exe=""
exe_target=1 fault_target=0 emulator=dosbox
settings=() drive_files=() before=() nofpu_com=""
dosbox_options run_dosbox_suite.sh --exe=exe --sim=sim --check=check --wait=wait_com --work=work \
  --fault-exe=fault_exe --exe-target=exe_target --fault-target=fault_target --emulator=emulator \
  --setting='settings[]' --file='drive_files[]' --before='before[]' \
  --no-coprocessor=nofpu_com -- "$@"
[ -n "$nofpu_com" ] && settings+=("[cpu] fpu=false")

cpu=${MEMGAUGE_DOSBOX_CPU:-auto}
dosbox_measured_settings run_dosbox_suite.sh "$emulator" "$cpu"

why=$(dosbox_available "$emulator") || skip "$why"
[ "$exe_target" = 1 ] || skip "this build has no memgauge-exe target (needs nasm and g++ -m32)"
dosbox_need -f MEMGAUGE.EXE "$exe" "build the memgauge-exe target"
dosbox_need -x memgauge-sim "$sim" "build the memgauge-sim target"
dosbox_need -f CHECK.COM "$check"
dosbox_need -f WAIT.COM "$wait_com"
[ -n "$nofpu_com" ] && dosbox_need -f NOFPU.COM "$nofpu_com"
dosbox_prepare "$work" "$emulator"
work=$DOSBOX_WORK
dosbox_clear_work "$work"

dosbox_tally "$work/summary.txt"

# summary.txt collects the figures (EXE size, measured against expected
# frame counts, totals) for a CI log that shows no passing test's output.
exe_size=$(wc -c < "$exe")
{
  echo "MEMGAUGE.EXE: $exe_size bytes ($exe)"
  echo "$label: $(dosbox_version "$emulator"), core=normal, cputype=$cpu, cycles=fixed $cycles"
  [ -n "$nofpu_com" ] && echo "no coprocessor: [cpu] fpu=false, checked by NOFPU.COM in every session"
} | tee "$work/summary.txt"

# ---- machines ----------------------------------------------------------------
# DOSBox machine type and the matching video BIOS of the simulated PC: its
# VBE version and, where the emulator's BIOS differs from the simulated PC's
# default, the modes it sets (key emulator/machine).
declare -A machine_type=([s3]=svga_s3 [oldvbe]=vesa_oldvbe [vga]=vgaonly)
declare -A machine_vbe=([s3]=2.0 [oldvbe]=1.2 [vga]=none)
declare -A machine_vbe_modes=([dosbox-x/s3]=100,101,103 [dosbox-x/oldvbe]=100,101,103)

# ---- cases -------------------------------------------------------------------
# Front-end cases, one argument list per line in shell word syntax. Each runs
# on every machine type. No argument holds < > | or a double quote, which a
# DOS command line cannot carry as text; dos_tail refuses them.
long_arg="-L$(printf 'x%.0s' $(seq 1 123))"   # 125 characters: a full 126-byte command tail
front_cases=(
  '-h'
  '/H'
  '/h'
  '-H'
  '-help'
  '-hx'
  '-x'
  'x'
  '/?'
  '-'
  '/'
  '-r100 -w250'
  '-r100 -w250 -s'
  '-r1'
  '-w1 -m'
  '-r-5'
  '-c-5 -r100'
  '-c66.67MHz -w250'
  '-r12345'
  '-r0005'
  '-r100 -r0'
  '-s -sfoo -r7'
  '-v14 -c0'
  '-r0 -w0'
  '-v013 -r100'
  '-v13x -w3'
  '-x -h'
  '-r5 -h -x'
  '-q50%'
  '-r50 -z%s%d%%'
  "$long_arg"
  '-v101 -r500'
  '-v105 -w99'
  '-V107 -r9999 -w9999 -c1'
  '-c1e300 -r1 -w-1'
  '-c0.000001 -r9999 -w7'
  '-c-0 -r1'
  '-cfast -r1'
  '"-r 100" "/W 250"'
  '-r100 ""'
)

# DOSBox-X's VESA BIOS lists 0x105 and 0x107 but refuses to set them: there
# the program must say so, as memgauge-sim does without those modes.
[ "$emulator" = dosbox-x ] && front_cases+=('-v105' '-v107 -s' '-V105 -r5')

# Measured runs, on svga_s3 only. The larger VESA mode: DOSBox-X's S3 BIOS
# lists 0x105 and 0x107 but refuses to set them, so there 0x103.
big_vesa=105
[ "$emulator" = dosbox-x ] && big_vesa=103
measured_cases=('' '-m' '-v101' "-v$big_vesa")

# Fault runs: the fault build faults in the middle of the write phase. The
# exit must hold whatever the timer and the retrace are doing at that moment,
# so it runs several times, each after a different WAIT.COM delay (thousands
# of LOOP turns; 1 is 0.05 ms at 20000 cycles), on mode 13h and on a VESA mode.
fault_runs=('0|' '37|' '111|' '333|' '1000|' '2000|' '0|-v101' "333|-v$big_vesa" '1000|-m')

# Inner iterations of the write and the read kernels (dosbox_kernel_instructions).
write_inner=256 read_inner=64

# ---- batch file generation ---------------------------------------------------
# DOS command tail for an argument list given in shell word syntax: arguments
# joined by one blank, quoted when they hold a blank or are empty, per-cent
# signs doubled for the batch file.
dos_tail() {  # words...
  local out="" a
  for a in "$@"; do
    case "$a" in
      *'"'*|*'<'*|*'>'*|*'|'*) echo "case argument '$a' cannot be carried by a DOS command line" >&2; return 1 ;;
    esac
    case "$a" in
      ''|*[[:space:]]*) a="\"$a\"" ;;
    esac
    out="$out $a"
  done
  if [ ${#out} -gt 126 ]; then
    echo "command tail of ${#out} characters: DOS carries at most 126" >&2
    return 1
  fi
  printf '%s' "${out//%/%%}"
}

# A case's batch lines: the program with its output redirected, its status
# through an ERRORLEVEL ladder (IF ERRORLEVEL n means >= n, so every rung from
# 0 up to the status appends its number; ">>" because DOSBox opens a
# redirection even when the IF is false, and ">" would truncate the file),
# then CHECK.COM and its status the same way.
batch_case() {  # id program tail [wait]
  local id=$1 program=$2 tail=$3 wait=${4:-}
  printf 'ECHO %s>> PROGRESS.TXT\r\n' "$id"
  [ -n "$wait" ] && printf 'WAIT.COM %s\r\n' "$wait"
  dosbox_batch_run "$id" "$program$tail"
  printf 'ECHO %s>> DONE.TXT\r\n' "$id"
}

# ---- sessions ----------------------------------------------------------------
# Session layout: $work/session-NAME/{dosbox.conf,dosbox.log,c/...}; every
# case has an entry in the session's case list: id kind args.
declare -A session_ok

# RUN.BAT from case NEXT on, after a fresh snapshot.
resume_batch() {  # name next
  local dir="$work/session-$1" id
  {
    dosbox_batch_start
    awk -F '\t' -v n="$2" '$1 >= n { print $1 }' "$dir/cases" |
      while read -r id; do cat "$dir/blocks/$id.bat"; done
  } > "$dir/c/RUN.BAT"
}

run_session() {  # name
  local name=$1 dir="$work/session-$1" rc
  echo "---- $label session $name: machine=$(cat "$dir/machine"), $(wc -l < "$dir/cases") cases"
  dosbox_resumable_session "$emulator" "$label" "$name" "$dir" "$session_timeout" resume_batch \
    "$work/summary.txt" "${before[@]}"
  rc=$?
  session_ok[$name]=0
  [ "$rc" = 4 ] && return
  dosbox_session_verdict "session $name: " "$label" "$dir" $rc "$session_timeout" case && session_ok[$name]=1
}

new_session() {  # name machine-key
  local dir="$work/session-$1"
  mkdir -p "$dir/c" "$dir/blocks"
  dosbox_config "$emulator" "${machine_type[$2]}" "$cpu" "$cycles" "$dir/dosbox.conf" "${settings[@]}" ||
    die "bad --setting"
  local f
  for f in "${drive_files[@]}"; do cp "$f" "$dir/c/" || die "cannot copy $f"; done
  echo "${machine_type[$2]}" > "$dir/machine"
  echo "$2" > "$dir/machine-key"
  : > "$dir/cases"
  cp "$check" "$dir/c/CHECK.COM"
  cp "$wait_com" "$dir/c/WAIT.COM"
  dosbox_batch_start > "$dir/c/RUN.BAT"
  if [ -n "$nofpu_com" ]; then
    cp "$nofpu_com" "$dir/c/NOFPU.COM"
    add_case "$1" nofpu NOFPU.COM ''
  fi
}

add_case() {  # session kind program args-in-word-syntax [wait]
  local dir="$work/session-$1" kind=$2 program=$3 args=$4 wait=${5:-} tail id
  local -a words
  eval "words=($args)"
  tail=$(dos_tail "${words[@]}") || die "bad case '$args'"
  id=$(printf '%03d' $(( $(wc -l < "$dir/cases") + 1 )))
  printf '%s\t%s\t%s\n' "$id" "$kind" "$args" >> "$dir/cases"
  batch_case "$id" "$program" "$tail" "$wait" > "$dir/blocks/$id.bat"
  cat "$dir/blocks/$id.bat" >> "$dir/c/RUN.BAT"
}

# ---- result checks -----------------------------------------------------------
# Runs memgauge-sim with the video BIOS of a machine key; output in $2,
# status echoed.
run_sim() {  # machine-key output-file words...
  local key=$1 out=$2 modes
  shift 2
  modes=${machine_vbe_modes[$emulator/$key]:-}
  if [ -n "$modes" ]; then
    MEMGAUGE_SIM_VBE=${machine_vbe[$key]} MEMGAUGE_SIM_VBE_MODES=$modes "$sim" "$@" > "$out" 2> "$out.err" < /dev/null
  else
    MEMGAUGE_SIM_VBE=${machine_vbe[$key]} "$sim" "$@" > "$out" 2> "$out.err" < /dev/null
  fi
  echo $?
}

# Compares a DOS output file with memgauge-sim's; prints a reason on mismatch.
compare_output() {  # dos-file sim-file
  local dos=$1 ref=$2
  if ! cmp -s <(crlf_to_lf "$dos") "$ref"; then
    echo "output differs from memgauge-sim's (< DOS, > sim, CR LF shown as LF):"
    diff <(crlf_to_lf "$dos") "$ref" | head -n 20 | sed 's/^/      /'
    return 1
  fi
  # Text-mode output: every LF must come as CR LF, and no CR stands alone.
  if perl -0777 -ne 'exit((/(?<!\r)\n/ || /\r(?!\n)/) ? 0 : 1)' "$dos"; then
    echo "line ends are not CR LF throughout"
    return 1
  fi
  return 0
}

check_front_case() {  # session dir id args
  local name=$1 dir=$2 id=$3 args=$4 key status sim_status why="" label
  local -a words
  eval "words=($args)"
  key=$(cat "$dir/machine-key")
  label="$name/$id [$args]"
  if [ ! -f "$dir/c/O$id.TXT" ]; then fail "$label: no output file (the session stopped before this case)"; return; fi
  status=$(last_number "$dir/c/S$id.TXT")
  sim_status=$(run_sim "$key" "$work/sim/$name-$id.txt" "${words[@]}")
  [ "$status" = "$sim_status" ] || why="$why; status ${status:-?} in ${dosbox_label[$emulator]}, $sim_status from memgauge-sim"
  local r
  r=$(compare_output "$dir/c/O$id.TXT" "$work/sim/$name-$id.txt") || why="$why; $r"
  r=$(machine_check "$dir" "$id") || why="$why; $r"
  if [ -n "$why" ]; then fail "$label${why}"; else pass "$label status $status"; fi
}

check_measured_case() {  # session dir id args
  local name=$1 dir=$2 id=$3 args=$4 out why="" label main=0 reads writes status
  local -a words
  eval "words=($args)"
  label="$name/$id measured [$args]"
  case " $args " in *" -m "*) main=1 ;; esac
  out="$dir/c/O$id.TXT"
  if [ ! -f "$out" ]; then fail "$label: no output file (the session stopped before this case)"; return; fi
  status=$(last_number "$dir/c/S$id.TXT")
  # The report prints the read section first; each has one timing line.
  reads=$(dosbox_frames_of "$out" 'were read from')
  writes=$(dosbox_frames_of "$out" 'were written to')
  local wi ri we re
  wi=$(dosbox_kernel_instructions $write_inner $main)
  ri=$(dosbox_kernel_instructions $read_inner $main)
  we=$(dosbox_expected_ticks "$wi" "$cycles")
  re=$(dosbox_expected_ticks "$ri" "$cycles")
  echo "      $label: write ${writes:-none} ticks, expected $we ($wi instructions at $cycles per ms);" \
       "read ${reads:-none} ticks, expected $re ($ri instructions)" | tee -a "$work/summary.txt"
  if [ -z "$reads" ] || [ -z "$writes" ]; then
    why="$why; the report lacks a section (status ${status:-?}): $(crlf_to_lf "$out" | head -c 300 | tr '\n' '|')"
  else
    dosbox_off_by_more_than_one "$writes" "$we" && why="$why; write count $writes is more than one tick from $we"
    dosbox_off_by_more_than_one "$reads" "$re" && why="$why; read count $reads is more than one tick from $re"
    # The rest of the report must be exactly what these counts give.
    local -a repro=("-r$reads" "-w$writes")
    [ $main = 1 ] && repro+=("-m")
    local sim_status r
    sim_status=$(run_sim s3 "$work/sim/$name-$id.txt" "${repro[@]}")
    [ "$status" = "$sim_status" ] || why="$why; status ${status:-?} in ${dosbox_label[$emulator]}, $sim_status from memgauge-sim ${repro[*]}"
    r=$(compare_output "$out" "$work/sim/$name-$id.txt") || why="$why; against memgauge-sim ${repro[*]}: $r"
  fi
  r=$(machine_check "$dir" "$id") || why="$why; $r"
  if [ -n "$why" ]; then fail "$label${why}"; else pass "$label write $writes read $reads"; fi
}

check_fault_case() {  # session dir id args
  local name=$1 dir=$2 id=$3 args=$4 out why="" status r
  local label="$name/$id fault exit [$args]"
  out="$dir/c/O$id.TXT"
  if [ ! -f "$out" ]; then fail "$label: no output file (the session stopped before this case)"; return; fi
  status=$(last_number "$dir/c/S$id.TXT")
  echo "      $label: status ${status:-?}, message: $(crlf_to_lf "$out" | tr -s '\n' '|')" |
    tee -a "$work/summary.txt"
  [ "$status" = 255 ] || why="$why; status ${status:-?}, not 255"
  crlf_to_lf "$out" | grep -qiE 'invalid opcode|#UD|exception 0?6' ||
    why="$why; the message does not name the invalid-opcode exception"
  crlf_to_lf "$out" | grep -qE '[0-9A-Fa-f]{4}:[0-9A-Fa-f]{8}|CS[=: ]+[0-9A-Fa-f]{4}.*EIP[=: ]+[0-9A-Fa-f]{8}' ||
    why="$why; the message gives no CS:EIP (XXXX:XXXXXXXX)"
  r=$(machine_check "$dir" "$id") || why="$why; $r"
  if [ -n "$why" ]; then fail "$label${why}"; else pass "$label status $status"; fi
}

# NOFPU.COM must have found no coprocessor (status 0).
check_nofpu_case() {  # session dir id
  local name=$1 dir=$2 id=$3 why="" status r
  local label="$name/$id no coprocessor"
  if [ ! -f "$dir/c/O$id.TXT" ]; then fail "$label: no output file (the session stopped before this case)"; return; fi
  status=$(last_number "$dir/c/S$id.TXT")
  [ "$status" = 0 ] || why="$why; NOFPU.COM: status ${status:-?}, $(crlf_to_lf "$dir/c/O$id.TXT" | head -n 1)"
  r=$(machine_check "$dir" "$id") || why="$why; $r"
  if [ -n "$why" ]; then fail "$label${why}"; else pass "$label"; fi
}

evaluate_session() {  # name
  local name=$1 dir="$work/session-$1" id kind args lost=""
  echo "---- results of session $name ($(cat "$dir/machine"))"
  dosbox_snapshot_check "$name: " "$dir" || true
  while IFS=$'\t' read -r id kind args; do
    # Cases that a failed session never reached make one line, not one each.
    if [ "${session_ok[$name]}" != 1 ] && [ ! -f "$dir/c/O$id.TXT" ]; then
      lost="$lost $id"
      continue
    fi
    case "$kind" in
      front) check_front_case "$name" "$dir" "$id" "$args" ;;
      measured) check_measured_case "$name" "$dir" "$id" "$args" ;;
      fault) check_fault_case "$name" "$dir" "$id" "$args" ;;
      nofpu) check_nofpu_case "$name" "$dir" "$id" ;;
    esac
  done < "$dir/cases"
  if [ -n "$lost" ]; then
    fail "session $name: cases not reached after $label stopped:$lost"
  fi
}

# ---- the suite ---------------------------------------------------------------
sessions=()
for key in s3 oldvbe vga; do
  new_session "$key" "$key"
  cp "$exe" "$work/session-$key/c/MEMGAUGE.EXE"
  for args in "${front_cases[@]}"; do add_case "$key" front MEMGAUGE.EXE "$args"; done
  sessions+=("$key")
done
for args in "${measured_cases[@]}"; do add_case s3 measured MEMGAUGE.EXE "$args"; done

# The fault run gets a session of its own, so that a hang there costs no
# other case its result.
if [ -n "$fault_exe" ] && [ -f "$fault_exe" ]; then
  new_session fault s3
  cp "$fault_exe" "$work/session-fault/c/FAULT.EXE"
  for run in "${fault_runs[@]}"; do
    add_case fault fault FAULT.EXE "${run#*|}" "${run%%|*}"
  done
  sessions+=(fault)
elif [ "$fault_target" = 1 ]; then
  fail "the memgauge-exe-fault target exists but '$fault_exe' was not built"
else
  echo "SKIP: fault exit: no fault build (CMake target memgauge-exe-fault) in this tree" |
    tee -a "$work/summary.txt"
fi

dosbox_run_sessions run_session evaluate_session "${sessions[@]}"

echo "---- $label suite: $passes passed, $failures failed; MEMGAUGE.EXE $exe_size bytes" |
  tee -a "$work/summary.txt"
[ $failures -eq 0 ]
