#!/usr/bin/env bash
# Runs MEMGAUGE.EXE in DOSBox on display adapters it cannot use, headless:
# machines without a VGA (Hercules, CGA, EGA, Tandy, PCjr) and a VGA in the
# monochrome mode 7 (svga_s3 after MODE7.COM). Each run must end at once with
# the refusal that memgauge-sim prints for the same adapter, status 1, and
# CHECK.COM must find the machine as it was (vectors, video mode, 8259
# masks, timer rate). The help must still work there.
#
#   run_adapter_suite.sh --exe MEMGAUGE.EXE --sim memgauge-sim --check CHECK.COM
#                        --mode7 MODE7.COM --work DIR [--exe-target 0|1]
#
# Exit status: 0 all passed, 1 something failed, 77 skipped (no dosbox, or no
# MEMGAUGE.EXE target in this build).
#
# Environment: MEMGAUGE_DOSBOX_CYCLES (default 20000), MEMGAUGE_DOSBOX_TIMEOUT
# (seconds per DOSBox session, default 60: a refusal takes well under one).
set -u

source "$(dirname "${BASH_SOURCE[0]}")/dosbox_lib.sh"

exe="" sim="" check="" mode7="" work="" exe_target=1
dosbox_options run_adapter_suite.sh --exe=exe --sim=sim --check=check --mode7=mode7 --work=work \
  --exe-target=exe_target -- "$@"

cycles=${MEMGAUGE_DOSBOX_CYCLES:-20000}
session_timeout=${MEMGAUGE_DOSBOX_TIMEOUT:-60}

command -v dosbox >/dev/null 2>&1 || skip "dosbox is not installed (tools/install-deps.sh dos)"
[ "$exe_target" = 1 ] || skip "this build has no memgauge-exe target (needs nasm and g++ -m32)"
dosbox_need -f MEMGAUGE.EXE "$exe" "build the memgauge-exe target"
dosbox_need -x memgauge-sim "$sim" "build the memgauge-sim target"
dosbox_need -f CHECK.COM "$check"
dosbox_need -f MODE7.COM "$mode7"
dosbox_prepare "$work"
work=$DOSBOX_WORK
dosbox_clear_work "$work"

dosbox_tally

no_vga=$'\nMEMGAUGE needs a VGA display adapter\n'
mono=$'\nMEMGAUGE needs the VGA in colour mode; type MODE CO80 first\n'

# Sessions: name, DOSBox machine, the program run before the snapshot (or
# -), the simulated adapter and start mode that match, the message expected
# of every run that is not the help.
sessions=(
  "hercules|hercules|-|hercules|7|no_vga"
  "cga|cga|-|cga|3|no_vga"
  "ega|ega|-|ega|3|no_vga"
  "tandy|tandy|-|tandy|3|no_vga"
  "pcjr|pcjr|-|pcjr|3|no_vga"
  "mode7|svga_s3|MODE7.COM|vga|7|mono"
)
# Every session runs these; '-h' must print the help as on a VGA.
cases=('' '-r1 -w1' '-m -s' '-h')

batch_case() {  # id tail
  printf 'ECHO %s>> PROGRESS.TXT\r\n' "$1"
  dosbox_batch_run "$1" "MEMGAUGE.EXE$2"
}

for entry in "${sessions[@]}"; do
  IFS='|' read -r name machine before adapter start_mode message <<< "$entry"
  dir="$work/session-$name"
  mkdir -p "$dir/c"
  dosbox_config dosbox "$machine" auto "$cycles" "$dir/dosbox.conf"
  cp "$exe" "$dir/c/MEMGAUGE.EXE"
  cp "$check" "$dir/c/CHECK.COM"
  cp "$mode7" "$dir/c/MODE7.COM"
  {
    printf '@ECHO OFF\r\n'
    [ "$before" = - ] || printf '%s\r\n' "$before"
    printf 'CHECK.COM /S > CSNAP.TXT\r\n'
    dosbox_status_ladder KSNAP.TXT 2
    for i in "${!cases[@]}"; do
      tail=""
      [ -n "${cases[$i]}" ] && tail=" ${cases[$i]}"
      batch_case "$(printf '%02d' "$i")" "$tail"
    done
  } > "$dir/c/RUN.BAT"

  echo "---- DOSBox session $name: machine=$machine, before: $before, ${#cases[@]} cases"
  started=$(date +%s.%N)
  dosbox_session dosbox "$dir" "$session_timeout"
  rc=$?
  took=$(awk -v a="$started" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')
  if [ $rc -eq 124 ] || [ $rc -eq 137 ]; then
    fail "session $name: DOSBox did not finish within $session_timeout s (a hang); last case started: $(tail -n 1 "$dir/c/PROGRESS.TXT" 2>/dev/null | tr -d '\r')"
    continue
  fi
  [ $rc -eq 0 ] || fail "session $name: DOSBox ended with status $rc"
  while IFS= read -r line; do fail "session $name: DOSBox says: $line"; done < <(dosbox_exit_error "$dir")
  echo "      session $name took $took s"
  k=$(last_number "$dir/c/KSNAP.TXT")
  if [ "$k" != 0 ]; then
    fail "session $name: CHECK.COM /S failed (status ${k:-?}): $(tr -d '\r' < "$dir/c/CSNAP.TXT" 2>/dev/null | paste -sd ';' -)"
    continue
  fi

  for i in "${!cases[@]}"; do
    id=$(printf '%02d' "$i")
    args=${cases[$i]}
    label="$name/$id [$args]"
    out="$dir/c/O$id.TXT"
    if [ ! -f "$out" ]; then fail "$label: no output file (the session stopped before this case)"; continue; fi
    why=""
    status=$(last_number "$dir/c/S$id.TXT")
    ref="$work/sim/$name-$id.txt"
    # shellcheck disable=SC2086  # the case's words, as the DOS command line splits them
    MEMGAUGE_SIM_ADAPTER=$adapter MEMGAUGE_SIM_START_MODE=$start_mode "$sim" $args > "$ref" 2> "$ref.err" < /dev/null
    sim_status=$?
    [ "$status" = 1 ] || why="$why; status ${status:-?}, not 1"
    [ "$status" = "$sim_status" ] || why="$why; status ${status:-?} in DOSBox, $sim_status from memgauge-sim"
    got=$(crlf_to_lf "$out"; echo x)
    got=${got%x}
    if [ "$args" = -h ]; then
      case "$got" in *"Usage: MEMGAUGE [options]"*) ;; *) why="$why; no help text" ;; esac
    else
      want=${!message}
      [ "$got" = "$want" ] || why="$why; printed '$(printf '%s' "$got" | tr '\n' '|')', not '$(printf '%s' "$want" | tr '\n' '|')'"
    fi
    cmp -s <(crlf_to_lf "$out") "$ref" || why="$why; output differs from memgauge-sim's"
    r=$(machine_check "$dir" "$id") || why="$why; $r"
    if [ -n "$why" ]; then fail "$label${why}"; else pass "$label status $status"; fi
  done
done

echo "---- DOSBox adapters: $passes passed, $failures failed"
[ $failures -eq 0 ]
