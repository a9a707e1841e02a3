#!/usr/bin/env bash
# Packs the files a DOS user takes home: OUTDIR/MEMGAUGE.ZIP and the 1.44 MB
# FAT12 floppy image OUTDIR/MEMGAUGE.IMG, both holding MEMGAUGE.EXE and
# MEMGAUGE.TXT under those 8.3 names. Each file is built beside its final
# name and renamed, so a failed run leaves no half-written file behind.
#
#   dist/mkdist.sh EXE GUIDE OUTDIR
set -euo pipefail
[ $# -eq 3 ] || { echo "usage: $0 EXE GUIDE OUTDIR" >&2; exit 2; }
exe=$1 guide=$2 out=$3
mkdir -p "$out"
stage=$(mktemp -d "$out/.stage.XXXXXX")
trap 'rm -rf "$stage"' EXIT
mkdir "$stage/files"
cp "$exe" "$stage/files/MEMGAUGE.EXE"
cp "$guide" "$stage/files/MEMGAUGE.TXT"
# Both files carry the EXE's time, so the packages change only with it.
touch -r "$exe" "$stage/files/MEMGAUGE.EXE" "$stage/files/MEMGAUGE.TXT"
files=(MEMGAUGE.EXE MEMGAUGE.TXT)

# -X: no Unix extra fields, -D: no directory entries; names as given.
(cd "$stage/files" && zip -q -X -D "$stage/MEMGAUGE.ZIP" "${files[@]}")

# mtools: no checks against a configured drive; a fixed serial number, so
# the image depends only on the files.
export MTOOLS_SKIP_CHECK=1 MTOOLS_NO_VFAT=1
mformat -i "$stage/MEMGAUGE.IMG" -C -f 1440 -v MEMGAUGE -N 4D470130 ::
(cd "$stage/files" && mcopy -i "$stage/MEMGAUGE.IMG" -m "${files[@]}" ::/)

size=$(stat -c %s "$stage/MEMGAUGE.IMG")
[ "$size" -eq 1474560 ] || { echo "$0: the floppy image has $size bytes, not 1474560" >&2; exit 1; }
mv "$stage/MEMGAUGE.ZIP" "$out/MEMGAUGE.ZIP"
mv "$stage/MEMGAUGE.IMG" "$out/MEMGAUGE.IMG"
