#!/usr/bin/env bash
# Builds MEMGAUGE.EXE and runs it in DOSBox headless with the options given:
# the program's output goes to the terminal (CR LF as LF) and its exit status
# is this script's.
#
#   tools/run.sh -r100 -w250
#
# The emulated machine, from the environment:
#   MEMGAUGE_DOSBOX_MACHINE  svga_s3 (VBE 2.0), vesa_oldvbe (VBE 1.2), vgaonly (no VBE)
#   MEMGAUGE_DOSBOX_CPU      DOSBox cputype (auto, 386, 486_slow, pentium_slow)
#   MEMGAUGE_DOSBOX_CYCLES   DOSBox cycles (fixed 20000: about 119 write and 29 read frames)
#   MEMGAUGE_DOSBOX_TIMEOUT  seconds before DOSBox is stopped (300)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/tools/install-deps.sh" all >&2
build=${MEMGAUGE_BUILD_DIR:-$top/build}
"$top/tools/build.sh" --target memgauge-exe >&2
exe="$build/platform/dos/MEMGAUGE.EXE"
[ -f "$exe" ] || { echo "run.sh: $exe was not built (nasm or g++ -m32 missing?)" >&2; exit 2; }

machine=${MEMGAUGE_DOSBOX_MACHINE:-svga_s3}
cpu=${MEMGAUGE_DOSBOX_CPU:-auto}
cycles=${MEMGAUGE_DOSBOX_CYCLES:-fixed 20000}
limit=${MEMGAUGE_DOSBOX_TIMEOUT:-300}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$exe" "$work/MEMGAUGE.EXE"

# The DOS command line: arguments with blanks in double quotes.
tail=""
for a in "$@"; do
  case "$a" in
    *[[:space:]]*|"") tail="$tail \"$a\"" ;;
    *) tail="$tail $a" ;;
  esac
done
if [ ${#tail} -gt 120 ]; then
  echo "run.sh: the DOS command line is limited to 126 characters" >&2
  exit 2
fi

cat > "$work/dosbox.conf" <<EOF
[sdl]
output=surface
[dosbox]
machine=$machine
memsize=16
[cpu]
core=normal
cputype=$cpu
cycles=$cycles
[dos]
ems=false
[mixer]
nosound=true
[speaker]
pcspeaker=false
EOF

# The batch file runs the program with its output in OUT.TXT and writes the
# exit status to STATUS.TXT (IF ERRORLEVEL n means "status >= n").
{
  printf 'MEMGAUGE.EXE%s > OUT.TXT\r\n' "$tail"
  for n in $(seq 255 -1 0); do printf 'IF ERRORLEVEL %d GOTO S%d\r\n' "$n" "$n"; done
  for n in $(seq 255 -1 0); do printf ':S%d\r\nECHO %d> STATUS.TXT\r\nGOTO END\r\n' "$n" "$n"; done
  printf ':END\r\n'
} > "$work/RUN.BAT"

set +e
SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout -k 5 "$limit" \
  dosbox -conf "$work/dosbox.conf" -noconsole \
  -c "mount c \"$work\"" -c "c:" -c "CALL RUN.BAT" -c "exit" > "$work/dosbox.log" 2>&1
rc=$?
set -e
if [ $rc -ne 0 ]; then
  echo "run.sh: DOSBox did not finish (status $rc); its log:" >&2
  cat "$work/dosbox.log" >&2
  exit 124
fi
if grep -qi "exit to error" "$work/dosbox.log"; then
  echo "run.sh: DOSBox stopped with an error:" >&2
  grep -i "exit to error" "$work/dosbox.log" >&2
  exit 125
fi
[ -f "$work/OUT.TXT" ] && tr -d '\r' < "$work/OUT.TXT"
if [ ! -f "$work/STATUS.TXT" ]; then
  echo "run.sh: the program's status was not recorded" >&2
  exit 125
fi
exit "$(tr -dc '0-9' < "$work/STATUS.TXT")"
