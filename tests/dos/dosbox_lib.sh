# Shell helpers shared by the DOSBox test drivers (sourced, not run).
#
# A session directory DIR holds dosbox.conf, dosbox.log and c/, the drive C:
# DOSBox mounts; c/RUN.BAT is the batch file the session runs. Every case ID
# writes its status ladder to c/S<ID>.TXT, CHECK.COM's report to c/C<ID>.TXT
# and CHECK.COM's status ladder to c/K<ID>.TXT.

# A DOSBox configuration: the given machine type, the normal core and fixed
# cycles (deterministic emulated time), no sound, no EMS.
dosbox_write_config() {  # machine-type cycles file
  cat > "$3" <<EOF
[sdl]
fullscreen=false
output=surface
[dosbox]
machine=$1
memsize=16
captures=capture
[render]
frameskip=0
[cpu]
core=normal
cputype=auto
cycles=fixed $2
[mixer]
nosound=true
[sblaster]
sbtype=none
[gus]
gus=false
[speaker]
pcspeaker=false
tandy=off
disney=false
[joystick]
joysticktype=none
[midi]
mpu401=none
mididevice=none
[serial]
serial1=disabled
serial2=disabled
serial3=disabled
serial4=disabled
[dos]
xms=true
ems=false
umb=true
[ipx]
ipx=false
EOF
}

# Batch lines that record the last program's status in FILE: IF ERRORLEVEL n
# means >= n, so every rung from 0 up to the status appends its number.
# ">>" because DOSBox opens a redirection even when the IF is false, and ">"
# would truncate the file.
dosbox_status_ladder() {  # file highest
  local n
  for n in $(seq 0 "$2"); do printf 'IF ERRORLEVEL %d ECHO %d>> %s\r\n' "$n" "$n" "$1"; done
}

# Runs DOSBox headless on DIR's RUN.BAT, under a time limit that also kills a
# DOSBox deaf to SIGTERM; output in DIR/dosbox.log. Returns timeout's status:
# 124 or 137 when the limit struck.
dosbox_launch() {  # dir seconds
  local dir=$1 seconds=$2
  (
    cd "$dir" || exit 1
    export HOME="$dir" SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy
    exec timeout -k 10 "$seconds" dosbox -conf "$dir/dosbox.conf" -noconsole \
      -c "mount c $dir/c" -c "c:" -c "CALL RUN.BAT" -c "exit"
  ) > "$dir/dosbox.log" 2>&1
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

# What every driver needs before it starts: DOSBox and timeout on the PATH,
# and a work directory DOSBox can mount, whose absolute path goes to
# DOSBOX_WORK.
dosbox_prepare() {  # work-dir
  command -v dosbox >/dev/null 2>&1 || skip "dosbox is not installed (tools/install-deps.sh dos)"
  command -v timeout >/dev/null 2>&1 || die "timeout (coreutils) is missing"
  [ -n "$1" ] || die "--work DIR is required"
  case "$1" in *[[:space:]]*) die "work directory '$1' contains a blank; DOSBox's mount needs a plain path" ;; esac
  mkdir -p "$1" || die "cannot create $1"
  DOSBOX_WORK=$(cd "$1" && pwd)
}
