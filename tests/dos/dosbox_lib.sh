# Shell helpers shared by the DOSBox test drivers (sourced, not run).
#
# A session directory DIR holds dosbox.conf, dosbox.log and c/, the drive C:
# DOSBox mounts; c/RUN.BAT is the batch file the session runs. Every case ID
# writes its status ladder to c/S<ID>.TXT, CHECK.COM's report to c/C<ID>.TXT
# and CHECK.COM's status ladder to c/K<ID>.TXT.

# The emulators: "dosbox" is Debian's DOSBox 0.74, "dosbox-x" DOSBox-X built to
# WebAssembly (npm package emulators, run under node by dosbox_x_session.js).
DOSBOX_LIB_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
DOSBOX_X_DIST=${DOSBOX_X_DIST:-$DOSBOX_LIB_DIR/../../.deps/npm/node_modules/emulators/dist}

declare -A dosbox_label=([dosbox]=DOSBox [dosbox-x]=DOSBox-X)

# Values each emulator takes for machine= and cputype= (both ignore anything
# else, with at most a warning in a log, and run on their defaults). DOSBox-X's
# were tried one by one with a probe of the display combination, VBE and CPU
# class; the S3 variants and vesa_nolfb look like svga_s3 to that probe and
# come from DOSBox-X's own list. It does not know 386_slow, 486_slow or
# pentium_slow, and traps on pc98.
declare -A dosbox_machines=(
  [dosbox]="hercules cga tandy pcjr ega vgaonly svga_s3 svga_et3000 svga_et4000 svga_paradise vesa_nolfb vesa_oldvbe"
  [dosbox-x]="mda cga cga_mono hercules hercules_plus tandy pcjr pcjr_composite amstrad ega ega200 jega mcga vgaonly svga_s3 svga_s386c928 svga_s3trio64 svga_s3virge svga_et3000 svga_et4000 svga_paradise svga_ati_vgawonder svga_ati_mach64 vesa_nolfb vesa_oldvbe vesa_oldvbe10 fm_towns"
)
declare -A dosbox_cputypes=(
  [dosbox]="auto 386 386_slow 486_slow pentium_slow 386_prefetch"
  [dosbox-x]="auto 386 386_prefetch 486old 486 pentium pentium_mmx ppro_slow pentium_ii pentium_iii"
)

# Prints why a setting is refused and returns 1; returns 0 when all are
# known. Empty values stand for the defaults.
dosbox_check_settings() {  # emulator machine cputype cycles vmemdelay
  local emu=$1 machine=$2 cpu=$3 cycles=$4 vmem=$5
  if [ -z "${dosbox_label[$emu]+x}" ]; then
    echo "unknown emulator '$emu': use dosbox (Debian's DOSBox) or dosbox-x (DOSBox-X under node)"
    return 1
  fi
  if [ -n "$machine" ] && [[ " ${dosbox_machines[$emu]} " != *" $machine "* ]]; then
    echo "unknown machine type '$machine' for ${dosbox_label[$emu]}; it takes: ${dosbox_machines[$emu]}"
    return 1
  fi
  if [ -n "$cpu" ] && [[ " ${dosbox_cputypes[$emu]} " != *" $cpu "* ]]; then
    echo "unknown cputype '$cpu' for ${dosbox_label[$emu]}; it takes: ${dosbox_cputypes[$emu]}"
    return 1
  fi
  if [ -n "$cycles" ] && ! dosbox_cycles "$cycles" > /dev/null; then
    echo "bad cycles '$cycles': use a number N (the same as 'fixed N'), 'fixed N', 'auto' or 'max'"
    return 1
  fi
  if [ -n "$vmem" ]; then
    if [ "$emu" != dosbox-x ]; then
      echo "a display-memory delay (vmemdelay '$vmem') needs DOSBox-X: Debian's DOSBox has none"
      return 1
    fi
    if ! [[ $vmem =~ ^(auto|0|[1-9][0-9]{0,5})$ ]]; then
      echo "bad vmemdelay '$vmem': use nanoseconds per access (0 to 999999) or 'auto'"
      return 1
    fi
  fi
  return 0
}

# The cycles= value for a setting: a bare number N means "fixed N"; "fixed N",
# "auto" and "max" stand as they are. Returns 1 for anything else.
dosbox_cycles() {  # setting
  local m='^(fixed[[:space:]]+)?([1-9][0-9]{0,8})$'
  case "$1" in
    auto|max) echo "$1" ;;
    *) [[ $1 =~ $m ]] || return 1; echo "fixed ${BASH_REMATCH[2]}" ;;
  esac
}

# A configuration for either emulator: the machine type and cputype, the
# normal core (deterministic emulated time with fixed cycles), the cycles
# setting (as dosbox_cycles reads it), no sound, no EMS. Each extra SETTING
# "[section] key=value" replaces the key in that section or adds it, e.g.
# "[dos] ems=true" or "[dosbox] vmemdelay=500".
dosbox_config() {  # emulator machine cputype cycles file [setting...]
  local emu=$1 machine=$2 cpu=$3 cycles file=$5 setting
  cycles=$(dosbox_cycles "$4") || { echo "dosbox_config: bad cycles '$4'" >&2; return 1; }
  shift 5
  {
    printf '[sdl]\nfullscreen=false\noutput=surface\n'
    printf '[dosbox]\nmachine=%s\nmemsize=16\ncaptures=capture\n' "$machine"
    [ "$emu" = dosbox-x ] && printf 'fastbioslogo=true\nstartbanner=false\n'
    printf '[render]\nframeskip=0\n'
    printf '[cpu]\ncore=normal\ncputype=%s\ncycles=%s\n' "$cpu" "$cycles"
    printf '[mixer]\nnosound=true\n[sblaster]\nsbtype=none\n[gus]\ngus=false\n'
    printf '[speaker]\npcspeaker=false\ntandy=off\ndisney=false\n'
    printf '[joystick]\njoysticktype=none\n[midi]\nmpu401=none\nmididevice=none\n'
    printf '[serial]\nserial1=disabled\nserial2=disabled\nserial3=disabled\nserial4=disabled\n'
    printf '[dos]\nxms=true\nems=false\numb=true\n[ipx]\nipx=false\n'
  } > "$file"
  for setting in "$@"; do
    local m='^\[([A-Za-z0-9_]+)\][[:space:]]*([A-Za-z0-9_ ]*[A-Za-z0-9_])[[:space:]]*=(.*)$'
    [[ $setting =~ $m ]] || { echo "dosbox_config: setting '$setting' is not '[section] key=value'" >&2; return 1; }
    awk -v sec="${BASH_REMATCH[1]}" -v key="${BASH_REMATCH[2]}" -v val="${BASH_REMATCH[3]}" '
      function put() { if (!done) print key "=" val; done = 1 }
      /^\[/ { if (here) put(); here = (tolower($0) == "[" tolower(sec) "]"); if (here) seen = 1; print; next }
      here && index($0, "=") && tolower(substr($0, 1, index($0, "=") - 1)) == tolower(key) { put(); next }
      { print }
      END { if (here) put(); if (!seen) { print "[" sec "]"; put() } }' "$file" > "$file.new" &&
      mv "$file.new" "$file"
  done
}

# Prints why EMULATOR cannot run here and returns 1, or returns 0.
dosbox_available() {  # emulator
  case "$1" in
    dosbox)
      command -v dosbox > /dev/null 2>&1 || { echo "dosbox is not installed (tools/install-deps.sh dos)"; return 1; } ;;
    dosbox-x)
      command -v node > /dev/null 2>&1 || { echo "node is not installed (tools/install-deps.sh dos)"; return 1; }
      [ -f "$DOSBOX_X_DIST/emulators.js" ] ||
        { echo "DOSBox-X (npm package emulators) is not installed in $DOSBOX_X_DIST (tools/install-deps.sh dos)"; return 1; } ;;
    *) echo "unknown emulator '$1'"; return 1 ;;
  esac
  command -v timeout > /dev/null 2>&1 || { echo "timeout (coreutils) is missing"; return 1; }
}

# One line naming the emulator's version, for summaries.
dosbox_version() {  # emulator
  case "$1" in
    dosbox) dosbox -version 2>&1 | grep -m 1 -i "version" ;;
    dosbox-x) echo "npm package emulators $(node -p 'require(process.argv[1]).version' "$DOSBOX_X_DIST/../package.json" 2>/dev/null), node $(node --version)" ;;
  esac
}

# Runs EMULATOR headless on the session directory DIR: DIR/dosbox.conf is the
# configuration, DIR/c is drive C:, and the LINEs (DOS commands, e.g. a
# program that sets up the machine) run before CALL RUN.BAT. Afterwards DIR/c
# holds every file the batch wrote, and the emulator's console text is in
# DIR/dosbox.log (DOSBox-X's node messages in DIR/stderr.txt). A time limit
# also kills an emulator deaf to SIGTERM. Returns 0 when the session ended,
# 124 or 137 when the limit struck, 4 when DOSBox-X trapped (see
# dosbox_x_session.js; DIR/c then holds what the batch wrote so far), another
# status when the emulator failed.
dosbox_session() {  # emulator dir seconds [line...]
  local emu=$1 dir=$2 seconds=$3 line
  shift 3
  case "$dir" in /*) ;; *) dir=$(cd "$dir" && pwd) ;; esac
  case "$emu" in
    dosbox)
      local -a cmds=(-c "mount c \"$dir/c\"" -c "c:")
      for line in "$@"; do cmds+=(-c "$line"); done
      cmds+=(-c "CALL RUN.BAT" -c "exit")
      (
        cd "$dir" || exit 1
        export HOME="$dir" SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy
        exec timeout -k 10 "$seconds" dosbox -conf "$dir/dosbox.conf" -noconsole "${cmds[@]}"
      ) > "$dir/dosbox.log" 2>&1
      ;;
    dosbox-x)
      # The script keeps its own limit (and writes the drive back when it
      # strikes); timeout is the backstop for a node that stops answering.
      (
        cd "$dir" || exit 1
        exec timeout -k 10 $((seconds + 30)) node ${DOSBOX_X_NODE_FLAGS:-} "$DOSBOX_LIB_DIR/dosbox_x_session.js" \
          "$DOSBOX_X_DIST" "$dir" "$seconds" "$@"
      ) > "$dir/stderr.txt" 2>&1
      ;;
    *) echo "dosbox_session: unknown emulator '$emu'" >&2; return 2 ;;
  esac
}

# Batch lines that record the last program's status in FILE: IF ERRORLEVEL n
# means >= n, so climbing from 0 the last rung that holds sets the status;
# the ladder sets a variable and only its end writes the file (one file
# operation, where a redirection on every rung would open the file 256 times:
# DOSBox opens a redirection even when the IF is false). ">>" keeps earlier
# lines, so FILE's last line is the status.
dosbox_status_ladder() {  # file highest
  local n
  printf 'SET MGSTATUS=\r\n'
  for n in $(seq 0 "$2"); do printf 'IF ERRORLEVEL %d SET MGSTATUS=%d\r\n' "$n" "$n"; done
  printf 'ECHO %%MGSTATUS%%>> %s\r\n' "$1"
}

# Prints the first "Exit to error" line of each of DOSBox's logs that has
# one, and returns 0 when any has: DOSBox ends that way on many protection
# errors instead of raising them.
dosbox_exit_error() {  # dir
  local f found=1
  for f in "$1/dosbox.log" "$1/stdout.txt" "$1/stderr.txt"; do
    if [ -f "$f" ] && grep -q "Exit to error" "$f"; then
      grep -m 1 "Exit to error" "$f"
      found=0
    fi
  done
  return $found
}

crlf_to_lf() { perl -0777 -pe 's/\r\n/\n/g' "$1"; }

last_number() {  # ladder file -> the status, or empty
  [ -f "$1" ] && tr -d '\r' < "$1" | awk 'NF { v = $1 } END { if (v != "") print v }'
}

# The machine check after a case; prints nothing and returns 0 when it passed.
machine_check() {  # dir id
  local c="$1/c/C$2.TXT" k
  k=$(last_number "$1/c/K$2.TXT")
  if [ ! -f "$c" ]; then echo "machine check did not run"; return 1; fi
  if [ "$(tr -d '\r' < "$c")" = "OK" ] && [ "$k" = 0 ]; then return 0; fi
  echo "machine check (status ${k:-?}): $(tr -d '\r' < "$c" | paste -sd ';' -)"
  return 1
}

skip() { echo "SKIP: $*"; exit 77; }
die() { echo "FAIL: $*"; exit 1; }

# What every driver needs before it starts: the emulator (Debian's DOSBox
# unless named) and timeout, and a work directory DOSBox can mount, whose
# absolute path goes to DOSBOX_WORK.
dosbox_prepare() {  # work-dir [emulator]
  local why
  why=$(dosbox_available "${2:-dosbox}") || skip "$why"
  [ -n "$1" ] || die "--work DIR is required"
  case "$1" in *[[:space:]]*) die "work directory '$1' contains a blank; DOSBox's mount needs a plain path" ;; esac
  mkdir -p "$1" || die "cannot create $1"
  DOSBOX_WORK=$(cd "$1" && pwd)
}

# ---- what the drivers share --------------------------------------------------
# A driver's options: each FORM "--name=variable" sets the variable to the
# option's value, "--name=variable[]" appends the value to that array. An
# unknown option, or one without its value, ends the driver with status 2.
dosbox_options() {  # driver form... -- argument...
  local _opt_driver=$1 _opt_var
  local -A _opt_into=()
  shift
  while [ $# -gt 0 ] && [ "$1" != -- ]; do _opt_into[${1%%=*}]=${1#*=}; shift; done
  [ $# -gt 0 ] && shift
  while [ $# -gt 0 ]; do
    _opt_var=${_opt_into[$1]:-}
    [ -n "$_opt_var" ] || { echo "$_opt_driver: unknown argument $1" >&2; exit 2; }
    [ $# -ge 2 ] || { echo "$_opt_driver: $1 needs a value" >&2; exit 2; }
    case "$_opt_var" in
      *'[]') eval "${_opt_var%'[]'}+=(\"\$2\")" ;;
      *) printf -v "$_opt_var" '%s' "$2" ;;
    esac
    shift 2
  done
}

# The settings of a driver that counts the instructions of measured runs:
# session_timeout (MEMGAUGE_DOSBOX_TIMEOUT seconds, default 180), cycles
# (MEMGAUGE_DOSBOX_CYCLES, default 20000, which must be fixed: the number)
# and label (the emulator's name). A bad one ends the driver with status 2.
dosbox_measured_settings() {  # driver emulator cputype
  local _ms_why
  session_timeout=${MEMGAUGE_DOSBOX_TIMEOUT:-180}
  _ms_why=$(dosbox_check_settings "$2" "" "$3" "${MEMGAUGE_DOSBOX_CYCLES:-20000}" "") ||
    { echo "$1: $_ms_why" >&2; exit 2; }
  [[ $session_timeout =~ ^[1-9][0-9]*$ ]] ||
    { echo "$1: MEMGAUGE_DOSBOX_TIMEOUT '$session_timeout' is not a number of seconds" >&2; exit 2; }
  cycles=$(dosbox_cycles "${MEMGAUGE_DOSBOX_CYCLES:-20000}")
  case "$cycles" in
    fixed\ *) cycles=${cycles#fixed } ;;
    *) echo "$1: the measured runs need fixed cycles, not '$cycles'" >&2; exit 2 ;;
  esac
  label=${dosbox_label[$2]}
}

# Ends the driver (FAIL) unless PATH names a file (TEST -f) or a program
# (TEST -x); the message names the file and, after it, HINT.
dosbox_need() {  # test name path [hint]
  [ -n "$3" ] && [ "$1" "$3" ] || die "$2 not found at '$3'${4:+: $4}"
}

# The tally: fail and pass print a result line and count it; fail's lines
# go to SUMMARY as well when one is named.
dosbox_tally() {  # [summary]
  failures=0 passes=0 DOSBOX_SUMMARY=${1:-}
}
fail() {
  if [ -n "${DOSBOX_SUMMARY:-}" ]; then echo "FAIL: $*" | tee -a "$DOSBOX_SUMMARY"; else echo "FAIL: $*"; fi
  failures=$((failures + 1))
}
pass() { echo "ok    $*"; passes=$((passes + 1)); }

# A batch file's start: the snapshot CHECK.COM /S takes, in C<NAME>.TXT, its
# status in K<NAME>.TXT.
dosbox_batch_start() {  # [name]
  local name=${1:-SNAP}
  printf '@ECHO OFF\r\n'
  printf 'CHECK.COM /S > C%s.TXT\r\n' "$name"
  dosbox_status_ladder "K$name.TXT" 2
}

# A run's batch lines: COMMAND with its output in O<ID>.TXT and its status in
# S<ID>.TXT, then CHECK.COM's report and status in C<ID>.TXT and K<ID>.TXT.
dosbox_batch_run() {  # id command
  printf '%s > O%s.TXT\r\n' "$2" "$1"
  dosbox_status_ladder "S$1.TXT" 255
  printf 'CHECK.COM > C%s.TXT\r\n' "$1"
  dosbox_status_ladder "K$1.TXT" 2
}

# The snapshot at the session's start must have been taken; its first line
# is shown. Fails (PREFIX before the reason) and returns 1 otherwise.
dosbox_snapshot_check() {  # prefix dir
  local k
  k=$(last_number "$2/c/KSNAP.TXT")
  echo "      ${1}at start: $(tr -d '\r' < "$2/c/CSNAP.TXT" 2>/dev/null | head -n 1)"
  if [ "$k" != 0 ]; then
    fail "${1}CHECK.COM /S failed (status ${k:-?}): $(tr -d '\r' < "$2/c/CSNAP.TXT" 2>/dev/null | paste -sd ';' -)"
    return 1
  fi
}

# How a session ended, as dosbox_session returned RC: fails (PREFIX before
# each reason) on the time limit (naming the last UNIT started, from
# PROGRESS.TXT), on any other status but 0, and on each of DOSBox's "Exit to
# error" lines, then shows the ends of the logs and returns 1.
dosbox_session_verdict() {  # prefix label dir rc seconds unit
  local prefix=$1 label=$2 dir=$3 rc=$4 line bad=0
  if [ "$rc" -eq 124 ] || [ "$rc" -eq 137 ]; then
    fail "$prefix$label did not finish within $5 s (hang?); last $6 started: $(tail -n 1 "$dir/c/PROGRESS.TXT" 2>/dev/null | tr -d '\r')"
    bad=1
  elif [ "$rc" -ne 0 ]; then
    fail "$prefix$label ended with status $rc"
    bad=1
  fi
  while IFS= read -r line; do
    fail "$prefix$label says: $line"
    bad=1
  done < <(dosbox_exit_error "$dir")
  [ $bad = 0 ] && return 0
  echo "  $label log (last lines):"
  tail -n 15 "$dir/dosbox.log" | sed 's/^/    /'
  [ -s "$dir/stderr.txt" ] && tail -n 15 "$dir/stderr.txt" | sed 's/^/    /'
  return 1
}

# The first case of session DIR without a line in DONE.TXT, or nothing.
# DIR/cases holds a line per case, its id first (up to a tab or a '|').
dosbox_resume_point() {  # dir
  local done_ids id
  done_ids=$([ -f "$1/c/DONE.TXT" ] && tr -d '\r' < "$1/c/DONE.TXT")
  awk -F '[\t|]' '{ print $1 }' "$1/cases" | while read -r id; do
    grep -qx "$id" <<< "$done_ids" || { echo "$id"; break; }
  done
}

# dosbox_session for a session of cases (DIR/cases, as dosbox_resume_point
# reads it; each case's batch lines end with "ECHO <id>>> DONE.TXT").
# DOSBox-X's WebAssembly build traps at random moments (status 4): the
# session resumes with a fresh emulator at the first case that did not
# finish, its partial results removed and RUN.BAT written anew by RESUME NAME
# ID; a case that traps ten times in a row fails (status 4). How often it
# resumed goes to SUMMARY too. Returns the last session's status.
dosbox_resumable_session() {  # emulator label name dir seconds resume summary [line...]
  local emu=$1 label=$2 name=$3 dir=$4 seconds=$5 resume=$6 summary=$7 rc f
  local traps=0 again=0 next last=""
  shift 7
  dosbox_session "$emu" "$dir" "$seconds" "$@"
  rc=$?
  while [ "$rc" = 4 ]; do
    traps=$((traps + 1))
    next=$(dosbox_resume_point "$dir")
    [ -n "$next" ] || { rc=0; break; }
    if [ "$next" = "$last" ]; then again=$((again + 1)); else again=1; last=$next; fi
    [ $again -le 10 ] || break
    for f in O S C K M; do rm -f "$dir/c/$f$next.TXT"; done
    "$resume" "$name" "$next"
    cp "$dir/dosbox.log" "$dir/dosbox-trap$traps.log" 2> /dev/null
    dosbox_session "$emu" "$dir" "$seconds" "$@"
    rc=$?
  done
  if [ $traps -gt 0 ]; then
    echo "      $name: $label trapped $traps times; resumed each time at the first unfinished case" |
      tee -a "$summary"
  fi
  [ "$rc" = 4 ] && fail "session $name: $label trapped ten times in a row on case $last"
  return $rc
}

# The measured runs' kernels: two instructions per access (the access and
# the address step), one decrement and one branch per inner iteration, and
# per pass the reload of the address and the inner counter plus the pass's
# decrement and branch; the main-memory kernels add the cache flush. At
# fixed CYCLES (instructions per ms) that many instructions take a number
# of the PIT's 70 Hz ticks (1193182 / 17045).
dosbox_kernel_instructions() {  # inner-iterations main(0|1)
  echo $(( 1024 * ($1 * (64 * 2 + 2) + 4 + $2) ))
}
dosbox_expected_ticks() {  # instructions cycles
  awk -v n="$1" -v c="$2" 'BEGIN { printf "%.2f", n / (c * 1000.0) * 70.0019 }'
}

# True when two frame counts lie more than one apart.
dosbox_off_by_more_than_one() {  # count count
  awk -v m="$1" -v e="$2" 'BEGIN { d = m - e; exit (d > 1 || d < -1) ? 0 : 1 }'
}

# The frame count of a report's section (the one whose heading matches
# PATTERN): the first "Timing results:" figure after the heading and before
# the other section's.
dosbox_frames_of() {  # output pattern
  crlf_to_lf "$1" | awk -v pat="$2" '$0 ~ pat { s = 1 } /were (read from|written to)/ && $0 !~ pat { s = 0 }
                                    s && /^Timing results: / { print $3; exit }'
}

# A driver's work directory made ready for a new run: the sessions, the
# memgauge-sim outputs and the summary of the last one removed, sim/ there.
dosbox_clear_work() {  # work-dir
  rm -rf "${1:?}"/session-* "$1/sim" "$1/summary.txt"
  mkdir -p "$1/sim"
}

# Runs each session NAME (RUN NAME), telling how long it took, and only then
# evaluates each in the same order (EVALUATE NAME): a later session's checks
# may use an earlier one's figures.
dosbox_run_sessions() {  # run evaluate name...
  local _rs_run=$1 _rs_evaluate=$2 _rs_name _rs_start
  shift 2
  for _rs_name in "$@"; do
    _rs_start=$(date +%s)
    "$_rs_run" "$_rs_name"
    echo "  session $_rs_name took $(( $(date +%s) - _rs_start )) s"
  done
  for _rs_name in "$@"; do "$_rs_evaluate" "$_rs_name"; done
}
