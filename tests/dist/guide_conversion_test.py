#!/usr/bin/python3
"""dist/mkguide.sh over a table of sources: the CTest test
dist_guide_conversion. Good ones become CR LF text; bad ones (too wide, not
ASCII, a tab, a CR, no final line end) stop with a message naming the line
and leave no output file behind.

  guide_conversion_test.py MKGUIDE WORKDIR
"""
import glob
import os
import shutil
import subprocess
import sys

LINE80 = b"0" * 80
# name, source, status, the output (status 0) or a part of the message
CASES = [
    ("plain", b"one\ntwo\n", 0, b"one\r\ntwo\r\n"),
    ("empty-lines", b"\n\nx\n", 0, b"\r\n\r\nx\r\n"),
    ("80-columns", LINE80 + b"\n", 0, LINE80 + b"\r\n"),
    ("81-columns", LINE80 + b"1\n", 1, ":1: 81 columns"),
    ("non-ascii", b"ok\nna\xc3\xafve\n", 1, ":2: not printable ASCII"),
    ("tab", b"a\tb\n", 1, ":1: not printable ASCII"),
    ("cr-in-source", b"a\r\n", 1, ":1: not printable ASCII"),
    ("no-final-newline", b"a\nb", 1, "the last line has no line end"),
]


def main():
    mkguide, work = sys.argv[1], sys.argv[2]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    failed = 0
    for name, source, want, expect in CASES:
        src, out = os.path.join(work, name + ".src"), os.path.join(work, name + ".out")
        with open(src, "wb") as f:
            f.write(source)
        r = subprocess.run(["bash", mkguide, src, out], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        msg = r.stdout.decode(errors="replace")
        why = ""
        if r.returncode != want:
            why = "status %d, expected %d (%s)" % (r.returncode, want, msg)
        elif want == 0:
            with open(out, "rb") as f:
                if f.read() != expect:
                    why = "output differs"
        elif expect not in msg:
            why = "message '%s' lacks '%s'" % (msg, expect)
        elif glob.glob(out + "*"):
            why = "output left behind"
        print("FAIL %s: %s" % (name, why) if why else "ok   " + name)
        failed |= bool(why)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
