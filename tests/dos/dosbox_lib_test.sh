#!/usr/bin/env bash
# The launcher's settings without an emulator: which values each emulator's
# checks accept, what a cycles setting becomes, and how extra settings merge
# into a configuration. Exit status 0 passed, 1 failed.
set -u
source "$(dirname "${BASH_SOURCE[0]}")/dosbox_lib.sh"
dosbox_tally

# emulator machine cputype cycles vmemdelay -> 0 accepted, 1 refused
checks=(
  "dosbox|svga_s3|auto|20000||0"
  "dosbox|||||0"
  "dosbox|hercules|386_slow|fixed 3000||0"
  "dosbox-x|mda|pentium|max|500|0"
  "dosbox-x|vesa_oldvbe10|486old|auto|auto|0"
  "dosbox-y|||||1"
  "dosbox|mda||||1"
  "dosbox|svga_s4||||1"
  "dosbox||486|||1"
  "dosbox-x||486_slow|||1"
  "dosbox|||fixed||1"
  "dosbox|||0||1"
  "dosbox|||fixed 20000x||1"
  "dosbox|||-5||1"
  "dosbox||||500|1"
  "dosbox-x||||fast|1"
  "dosbox-x||||-1|1"
)
for c in "${checks[@]}"; do
  IFS='|' read -r emu machine cpu cycles vmem want <<< "$c"
  msg=$(dosbox_check_settings "$emu" "$machine" "$cpu" "$cycles" "$vmem")
  got=$?
  if [ "$got" != "$want" ]; then fail "check [$c]: returned $got: $msg"
  elif [ "$want" = 1 ] && [ -z "$msg" ]; then fail "check [$c]: refused without a message"
  else echo "ok    check [$c]${msg:+: $msg}"; fi
done

# setting -> cycles= value (empty: refused)
cycles_cases=("20000|fixed 20000" "fixed 20000|fixed 20000" "fixed   7|fixed 7" "auto|auto" "max|max"
              "Fixed 5|" "20000 fixed|" "max 50%|" "|")
for c in "${cycles_cases[@]}"; do
  got=$(dosbox_cycles "${c%|*}") || got=""
  [ "$got" = "${c#*|}" ] || fail "dosbox_cycles '${c%|*}' gave '$got', not '${c#*|}'"
done

# Extra settings: a key replaced in its section, a key added to a section, a
# new section, and the same key in another section left alone.
conf=$(mktemp)
trap 'rm -f "$conf"' EXIT
dosbox_config dosbox-x svga_s3 386 12345 "$conf" "[dos] ems=true" "[DOSBOX] vmemdelay=500" \
  "[dos] vcpi=true" "[autoexec_extra] a = b c" || fail "dosbox_config refused good settings"
section_of() {  # key=value -> the section holding that line
  awk -v l="$1" '/^\[/ { s = $0 } $0 == l { print s }' "$conf"
}
for want in "machine=svga_s3|[dosbox]" "cputype=386|[cpu]" "cycles=fixed 12345|[cpu]" "core=normal|[cpu]" \
            "ems=true|[dos]" "vmemdelay=500|[dosbox]" "vcpi=true|[dos]" "a= b c|[autoexec_extra]" \
            "xms=true|[dos]" "fastbioslogo=true|[dosbox]"; do
  got=$(section_of "${want%|*}")
  [ "$got" = "${want#*|}" ] || fail "config line '${want%|*}' is in '${got:-nowhere}', not ${want#*|}"
done
grep -qx "ems=false" "$conf" && fail "ems=false is still in the configuration"
[ "$(grep -c '^\[dos\]$' "$conf")" = 1 ] || fail "the [dos] section appears more than once"
dosbox_config dosbox svga_s3 auto 20000 "$conf" && grep -q fastbioslogo "$conf" &&
  fail "Debian's DOSBox got DOSBox-X's settings"
dosbox_config dosbox svga_s3 auto 20000 "$conf" "ems=true" 2> /dev/null && fail "a setting without a section was taken"
dosbox_config dosbox svga_s3 auto bogus "$conf" 2> /dev/null && fail "bad cycles were written"

# The drivers' option reader: values set and appended, values with blanks
# and empty ones kept; an unknown option or a missing value ends with 2.
options() {  # arguments... -> the variables, or the status
  ( one="" many=()
    dosbox_options opt_test --one=one --many='many[]' -- "$@" 2> /dev/null
    printf '%s|' "$one" "${#many[@]}" "${many[@]}" )
}
[ "$(options --one 'a b' --many x --many '' --many 'y z')" = 'a b|3|x||y z|' ] || fail "dosbox_options: $(options --one 'a b' --many x --many '' --many 'y z')"
[ "$(options --one a --one b)" = 'b|0|' ] || fail "dosbox_options: a later value does not replace an earlier one"
for bad in "--two x" "--one" "one x" "--many=x"; do
  # shellcheck disable=SC2086
  options $bad > /dev/null
  got=$?
  [ "$got" = 2 ] || fail "dosbox_options [$bad]: status $got, not 2"
done

# The resume after a DOSBox-X trap, with a stand-in for the emulator that
# traps (status 4) as the list STATUSES says and finishes case 001 first.
resume_run() {  # statuses... -> the output, then "rc N" and the resumes
  ( dir=$(mktemp -d) statuses=("$@") n=0
    trap 'rm -rf "$dir"' EXIT
    mkdir -p "$dir/c"
    printf '001\tfront\t-h\n002\tfront\t-x\n003\tfront\t\n' > "$dir/cases"
    dosbox_session() {
      echo 001 > "$dir/c/DONE.TXT"
      touch "$dir/c/O002.TXT" "$dir/c/M002.TXT" "$dir/c/O001.TXT"
      n=$((n + 1)); return "${statuses[$((n - 1))]:-0}"
    }
    resumed() {  # what RUN.BAT would be made from: the finished case's results kept, the partial ones gone
      local kept=""
      [ -f "$dir/c/O001.TXT" ] && kept=", 001 kept"
      [ -f "$dir/c/O$2.TXT" ] || [ -f "$dir/c/M$2.TXT" ] || kept="$kept, partial $2 removed"
      echo "resume $1 at $2$kept"
    }
    dosbox_resumable_session dosbox-x DOSBox-X main "$dir" 5 resumed "$dir/summary.txt" > "$dir/out.txt"
    echo "rc $?"
    cat "$dir/out.txt"
    grep -c "trapped" "$dir/summary.txt" )
}
got=$(resume_run 4 4 0)
r='resume main at 002, 001 kept, partial 002 removed'
want="rc 0"$'\n'"$r"$'\n'"$r"$'\n''      main: DOSBox-X trapped 2 times; resumed each time at the first unfinished case'$'\n''1'
[ "$got" = "$want" ] || fail "resume after two traps: $(printf '%s' "$got" | tr '\n' '|')"
got=$(resume_run 4 4 4 4 4 4 4 4 4 4 4 4)
case "$got" in
  "rc 4"*"FAIL: session main: DOSBox-X trapped ten times in a row on case 002"*) ;;
  *) fail "ten traps on one case: $(printf '%s' "$got" | tr '\n' '|')" ;;
esac
[ "$(printf '%s\n' "$got" | grep -c '^resume main at 002, ')" = 10 ] || fail "ten traps on one case: not ten resumes"

echo "---- launcher settings: $failures failed"
[ $failures -eq 0 ]
