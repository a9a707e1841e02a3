#!/usr/bin/env bash
# MEMGAUGE.EXE run from the release floppy image, mounted as drive A: in
# DOSBox: "A:\MEMGAUGE.EXE -r100 -w250" must print exactly the report that
# memgauge-sim prints for the same arguments, and end with the same status.
# The directory listing of A: shows the two files under their 8.3 names.
# With --compare, tools/compare must read the DOS output (CR LF) as saved.
# Every screen the guide on the image shows (a line "  A:\>MEMGAUGE ARGS",
# the output indented by two blanks, a line "  A:\>") must be what
# A:\MEMGAUGE.EXE ARGS prints, line for line.
#
#   run_floppy_dosbox.sh --img MEMGAUGE.IMG --sim MEMGAUGE-SIM --work DIR [--compare TOOL]
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../dos/dosbox_lib.sh"

img= sim= work= compare=
dosbox_options run_floppy_dosbox.sh --img=img --sim=sim --work=work --compare=compare -- "$@"
[ -f "$img" ] || die "no floppy image at '$img' (cmake --build BUILD --target dist)"
[ -x "$sim" ] || die "no memgauge-sim at '$sim'"
dosbox_prepare "$work"
dir=$DOSBOX_WORK
rm -rf "$dir/c" && mkdir -p "$dir/c"
# A copy: DOSBox opens a floppy image for writing, and the build's own file
# must stay as built.
cp "$img" "$dir/c/FLOPPY.IMG"

# The guide's screens: screen<n>.txt the output shown, screen<n>.arg the
# arguments typed.
mtype -i "$img" ::MEMGAUGE.TXT > "$dir/guide.txt" || die "the image holds no MEMGAUGE.TXT"
rm -f "$dir"/screen*
awk -v dir="$dir" '
  { sub(/\r$/, "") }
  !open && /^  A:\\>MEMGAUGE( |$)/ {
    n++; open = 1; args = substr($0, 15); sub(/^ /, "", args)
    print args > (dir "/screen" n ".arg"); next }
  open && $0 == "  A:\\>" { open = 0; next }
  open { line = $0; sub(/^  /, "", line); print line > (dir "/screen" n ".txt") }
  END { if (open) { print "an unfinished screen in the guide" > "/dev/stderr"; exit 1 } }
' "$dir/guide.txt" || die "cannot read the guide's screens"
screens=$(ls "$dir"/screen*.arg 2>/dev/null | wc -l)
[ "$screens" -ge 2 ] || die "the guide shows $screens screens; expected at least the help and the -r100 -w250 report"

cat > "$dir/dosbox.conf" <<'CONF'
[sdl]
output=surface
[dosbox]
machine=svga_s3
memsize=16
[cpu]
core=normal
cputype=auto
cycles=fixed 20000
[dos]
ems=false
[mixer]
nosound=true
[speaker]
pcspeaker=false
CONF
{
  printf 'IMGMOUNT A C:\\FLOPPY.IMG -t floppy\r\n'
  printf 'DIR A:\\ > C:\\DIR.TXT\r\n'
  printf 'A:\r\n'
  printf 'A:\\MEMGAUGE.EXE -r100 -w250 > C:\\OUT.TXT\r\n'
  dosbox_status_ladder 'C:\STATUS.TXT' 255
  for n in $(seq 1 "$screens"); do
    printf 'MEMGAUGE %s > C:\\G%d.TXT\r\n' "$(cat "$dir/screen$n.arg")" "$n"
  done
  printf 'C:\r\n'
} > "$dir/c/RUN.BAT"

dosbox_session dosbox "$dir" 120
rc=$?
[ $rc -eq 0 ] || { cat "$dir/dosbox.log"; die "DOSBox did not finish (status $rc)"; }
dosbox_exit_error "$dir" && die "DOSBox stopped with an error"

grep -q "MEMGAUGE *EXE" "$dir/c/DIR.TXT" 2>/dev/null && grep -q "MEMGAUGE *TXT" "$dir/c/DIR.TXT" \
  || { cat "$dir/c/DIR.TXT" 2>/dev/null; die "A: does not list MEMGAUGE.EXE and MEMGAUGE.TXT"; }
[ -f "$dir/c/OUT.TXT" ] || die "the program wrote no output (was A: mounted?)"

"$sim" -r100 -w250 > "$dir/expected.txt"
want_status=$?
crlf_to_lf "$dir/c/OUT.TXT" > "$dir/got.txt"
if ! cmp -s "$dir/got.txt" "$dir/expected.txt"; then
  diff "$dir/expected.txt" "$dir/got.txt"
  die "the report from A: differs from memgauge-sim's"
fi
# Every line of the DOS output ends in CR LF.
[ "$(tr -cd '\n' < "$dir/c/OUT.TXT" | wc -c)" = "$(tr -cd '\r' < "$dir/c/OUT.TXT" | wc -c)" ] \
  || die "the DOS output's lines do not all end in CR LF"
got_status=$(last_number "$dir/c/STATUS.TXT")
[ "$got_status" = "$want_status" ] || die "status ${got_status:-none} from A:, $want_status from memgauge-sim"
if [ -n "$compare" ]; then
  row=$("$compare" "$dir/c/OUT.TXT" | awk '$1 == "OUT"') || die "compare refused the DOS output"
  [ "$(echo $row)" = "OUT video 100 11.20 250 17.92" ] || die "compare's row for the DOS output: $row"
fi
for n in $(seq 1 "$screens"); do
  [ -f "$dir/c/G$n.TXT" ] || die "no output for the guide's screen $n"
  crlf_to_lf "$dir/c/G$n.TXT" > "$dir/got$n.txt"
  if ! cmp -s "$dir/screen$n.txt" "$dir/got$n.txt"; then
    diff "$dir/screen$n.txt" "$dir/got$n.txt"
    die "the guide's screen for MEMGAUGE $(cat "$dir/screen$n.arg") is not what the program prints"
  fi
done
echo "ok: the guide's $screens screens are what the program prints"
cmp -s "$img" "$dir/c/FLOPPY.IMG" || echo "note: DOSBox changed its copy of the image"
echo "ok: A:\\MEMGAUGE.EXE -r100 -w250 printed memgauge-sim's report (status $got_status)"
