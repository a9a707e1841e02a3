#!/usr/bin/env bash
# A small survey in Debian's DOSBox through the real tools/run.sh: two
# machines (svga_s3 with VBE, vgaonly without), modes 13 and 101, video and
# main memory, at fixed 50000 cycles. vgaonly must refuse -v101 and the five
# other runs must give reports, a table whose rows are those reports and a
# chart. Then a DOSBox-X survey of svga_s3 in mode 13 at fixed 20000
# cycles, without and with vmemdelay=500: video memory must take 176 read
# and 532 write frames with the delay, and main memory the usual 29 and 120,
# as without it. The tables are printed for the CI log.
#
#   run_survey_dosbox.sh --survey tools/survey --work DIR
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../dos/dosbox_lib.sh"
survey= work=
while [ $# -gt 0 ]; do
  case "$1" in
    --survey) survey=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    *) die "unknown argument $1" ;;
  esac
done
dosbox_prepare "$work"
out=$DOSBOX_WORK/out
rm -rf "$out"
"$survey" "$out" --emulator dosbox --machine svga_s3,vgaonly --mode 13,101 --memory video,main \
  --cycles 50000 > "$DOSBOX_WORK/stdout.txt" 2> "$DOSBOX_WORK/progress.txt"
rc=$?
cat "$DOSBOX_WORK/progress.txt"
[ $rc -eq 0 ] || { cat "$out/survey.log" 2>/dev/null; die "survey ended with status $rc"; }

want="dosbox-svga_s3-v101-video-c50000
dosbox-svga_s3-v13-main-c50000
dosbox-svga_s3-v13-video-c50000
dosbox-vgaonly-v13-main-c50000
dosbox-vgaonly-v13-video-c50000"
got=$(cd "$out" && ls dosbox-*.txt | sed 's/\.txt$//')
[ "$got" = "$want" ] || die "reports saved: $(echo $got), expected: $(echo $want)"
grep -q $'^dosbox-vgaonly-v101-video-c50000\t-v101\tnot offered: VESA Bios Extensions not found' \
  "$out/survey.log" || die "vgaonly's refusal of -v101 is not in survey.log"
[ "$(head -c 4 "$out/chart.png" | od -An -c | tr -d ' ')" = '211PNG' ] || die "no PNG chart"
cmp -s "$out/table.txt" "$DOSBOX_WORK/stdout.txt" || die "the table printed is not table.txt"

# Each table row is its report's frames; every report measured something.
for label in $want; do
  row=$(awk -v l="$label" '$1 == l' "$out/table.txt")
  [ -n "$row" ] || die "no table row for $label"
  read -r _ memory rf _ wf _ <<<"$row"
  report=$(grep -o 'Timing results: [0-9-]* frames' "$out/$label.txt" | awk '{print $3}' | paste -sd ' ')
  [ "$report" = "$rf $wf" ] || die "$label: table frames $rf $wf, report's $report"
  case "$label" in *-main-*) [ "$memory" = main ] ;; *) [ "$memory" = video ] ;; esac \
    || die "$label: memory $memory"
  [ "$rf" -gt 0 ] && [ "$wf" -gt 0 ] || die "$label: no frames measured"
done
echo
cat "$out/table.txt"

# DOSBox-X, where a display-memory delay slows video memory alone.
why=$(dosbox_available dosbox-x) || die "$why"
outx=$DOSBOX_WORK/out-x
rm -rf "$outx"
"$survey" "$outx" --emulator dosbox-x --machine svga_s3 --mode 13 --memory video,main --cycles 20000 \
  --vmemdelay 500 > "$DOSBOX_WORK/stdout-x.txt" 2> "$DOSBOX_WORK/progress-x.txt"
rc=$?
cat "$DOSBOX_WORK/progress-x.txt"
[ $rc -eq 0 ] || { cat "$outx/survey.log" 2>/dev/null; die "the DOSBox-X survey ended with status $rc"; }
for want in "dosbox-x-svga_s3-v13-video-c20000 video 29 120" "dosbox-x-svga_s3-v13-main-c20000 main 29 120" \
            "dosbox-x-svga_s3-v13-video-c20000-d500 video 176 532" \
            "dosbox-x-svga_s3-v13-main-c20000-d500 main 29 120"; do
  read -r label memory rf wf <<<"$want"
  [ -f "$outx/$label.txt" ] || die "no report $label"
  got=$(awk -v l="$label" '$1 == l { print $1, $2, $3, $5 }' "$outx/table.txt")
  [ "$got" = "$want" ] || die "table row '$got', expected '$want'"
  report=$(grep -o 'Timing results: [0-9-]* frames' "$outx/$label.txt" | awk '{print $3}' | paste -sd ' ')
  [ "$report" = "$rf $wf" ] || die "$label: the report's frames are $report, expected $rf $wf"
done
[ "$(head -c 4 "$outx/chart.png" | od -An -c | tr -d ' ')" = '211PNG' ] || die "no PNG chart from DOSBox-X"
echo
cat "$outx/table.txt"
