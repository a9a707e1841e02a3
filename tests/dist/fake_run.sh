#!/usr/bin/env bash
# A stand-in for tools/run.sh in the survey's tests: it reads the same
# environment (MEMGAUGE_EMULATOR, MEMGAUGE_DOSBOX_MACHINE,
# MEMGAUGE_DOSBOX_CYCLES, MEMGAUGE_DOSBOX_VMEMDELAY), logs each call to
# $FAKE_RUN_LOG and answers as an emulated machine of that kind would,
# with memgauge-sim ($FAKE_RUN_SIM) printing the report for frames that
# follow from the settings.
#   machine novga: not a VGA; noknow: unknown to the emulator (status 2);
#   novbe: no VESA BIOS; faulty: a processor fault; mode 107: refused (with
#   -m too: the program sets the mode either way); oddstatus: a report with
#   status 1; interrupt: the user presses Ctrl-C (SIGINT to the survey).
set -uo pipefail
emu=${MEMGAUGE_EMULATOR:-dosbox} machine=${MEMGAUGE_DOSBOX_MACHINE:-svga_s3}
cycles=${MEMGAUGE_DOSBOX_CYCLES:-20000} delay=${MEMGAUGE_DOSBOX_VMEMDELAY-unset}
case "$emu" in dosbox|dosbox-x) ;; *) echo "run.sh: unknown emulator $emu" >&2; exit 2 ;; esac
echo "$emu|$machine|$cycles|$delay|$*" >> "$FAKE_RUN_LOG"
mode=13 main=
for a in "$@"; do
  case "$a" in -v*) mode=${a#-v} ;; -m) main=-m ;; esac
done
case "$machine" in
  noknow) echo "run.sh: $emu has no machine type $machine" >&2; exit 2 ;;
  novga) printf '\nMEMGAUGE needs a VGA display adapter\n'; exit 1 ;;
  interrupt) kill -INT "$PPID"; sleep 5; exit 130 ;;
  faulty) printf '\nMEMGAUGE stopped: invalid opcode (exception 6) at CS:EIP 0008:00001234\n'; exit 255 ;;
esac
if [ "$mode" != 13 ]; then
  [ "$machine" = novbe ] && { printf '\nVESA Bios Extensions not found\n'; exit 1; }
  [ "$mode" = 107 ] && { printf '\nVESA mode not supported\n'; exit 1; }
fi
n=${cycles#fixed }
write=$(( 2400000 / n )) read=$(( 600000 / n ))
if [ "$delay" != unset ] && [ -z "$main" ]; then write=$(( write + delay )); read=$(( read + delay / 3 )); fi
"$FAKE_RUN_SIM" $main "-r$read" "-w$write"
[ "$machine" = oddstatus ] && exit 1
exit 0
