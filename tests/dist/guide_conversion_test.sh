#!/usr/bin/env bash
# dist/mkguide.sh over a table of sources: good ones become CR LF text, bad
# ones (too wide, not ASCII, a tab, no final line end) stop with a message
# naming the line and leave no output file behind.
#
#   guide_conversion_test.sh MKGUIDE WORKDIR
set -uo pipefail
mkguide=$1 work=$2
rm -rf "$work" && mkdir -p "$work" || exit 1
fail=0
line80=$(printf '%080d' 0)

# name | source (printf format) | expected status | expected output (printf format) or message part
cases=(
  "plain|one\ntwo\n|0|one\r\ntwo\r\n"
  "empty-lines|\n\nx\n|0|\r\n\r\nx\r\n"
  "80-columns|${line80}\n|0|${line80}\r\n"
  "81-columns|${line80}1\n|1|:1: 81 columns"
  "non-ascii|ok\nna\xc3\xafve\n|1|:2: not printable ASCII"
  "tab|a\tb\n|1|:1: not printable ASCII"
  "cr-in-source|a\r\n|1|:1: not printable ASCII"
  "no-final-newline|a\nb|1|the last line has no line end"
)
for c in "${cases[@]}"; do
  IFS='|' read -r name src want expect <<<"$c"
  printf "$src" > "$work/$name.src"
  rm -f "$work/$name.out"
  msg=$(bash "$mkguide" "$work/$name.src" "$work/$name.out" 2>&1)
  got=$?
  if [ "$got" != "$want" ]; then
    echo "FAIL $name: status $got, expected $want ($msg)"; fail=1; continue
  fi
  if [ "$want" = 0 ]; then
    printf "$expect" > "$work/$name.want"
    cmp -s "$work/$name.out" "$work/$name.want" || { echo "FAIL $name: output differs"; fail=1; continue; }
  else
    case "$msg" in *"$expect"*) ;; *) echo "FAIL $name: message '$msg' lacks '$expect'"; fail=1; continue ;; esac
    if ls "$work/$name.out"* >/dev/null 2>&1; then echo "FAIL $name: output left behind"; fail=1; continue; fi
  fi
  echo "ok   $name"
done
exit $fail
