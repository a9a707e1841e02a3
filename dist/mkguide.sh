#!/usr/bin/env bash
# Turns the guide's source (LF lines) into the DOS text file that ships:
# CR LF lines, printable ASCII, at most 80 columns. A line that would not
# show on an 80-column DOS screen stops the build instead of shipping.
#
#   dist/mkguide.sh SOURCE OUTPUT
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: $0 SOURCE OUTPUT" >&2; exit 2; }
src=$1 out=$2
tmp="$out.tmp.$$"
trap 'rm -f "$tmp"' EXIT
LC_ALL=C awk -v src="$src" '
  /[^ -~]/ { printf "%s:%d: not printable ASCII (tabs included)\n", src, FNR > "/dev/stderr"; bad = 1 }
  length($0) > 80 { printf "%s:%d: %d columns, more than 80\n", src, FNR, length($0) > "/dev/stderr"; bad = 1 }
  { printf "%s\r\n", $0 }
  END { exit bad }
' "$src" > "$tmp"
if [ -s "$src" ] && [ "$(tail -c 1 "$src" | od -An -c | tr -d ' ')" != '\n' ]; then
  echo "$src: the last line has no line end" >&2
  exit 1
fi
mv "$tmp" "$out"
