#!/usr/bin/python3
"""MEMGAUGE.EXE run from the release floppy image, mounted as drive A: in
DOSBox: the CTest test dist_floppy_dosbox. "A:\\MEMGAUGE.EXE -r100 -w250"
must print exactly the report memgauge-sim prints for the same arguments,
with CR LF line ends, and end with the same status. The listing of A: shows
the two files under their 8.3 names. With --compare, tools/compare must read
the DOS output (CR LF) as saved. Every screen the guide on the image shows
(a line "  A:\\>MEMGAUGE ARGS", the output indented by two blanks, a line
"  A:\\>") must be what A:\\MEMGAUGE.EXE ARGS prints, line for line.

  floppy_dosbox.py --img MEMGAUGE.IMG --sim MEMGAUGE-SIM --work DIR [--compare TOOL]
"""
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "dos"))
from dosbox import batch, emulator, outputs, suite  # noqa: E402


def screens(guide):
    """The guide's screens: (the arguments typed, the output shown)."""
    out, args, lines = [], None, []
    for l in guide.replace("\r", "").split("\n"):
        if args is None and re.match(r"  A:\\>MEMGAUGE( |$)", l):
            args, lines = l[len("  A:\\>MEMGAUGE"):].lstrip(" "), []
        elif args is not None and l == "  A:\\>":
            out.append((args, "".join(x + "\n" for x in lines)))
            args = None
        elif args is not None:
            lines.append(l[2:] if l.startswith("  ") else l)
    if args is not None:
        suite.die("an unfinished screen in the guide")
    return out


def main():
    a = suite.options("floppy_dosbox.py", files=("img", "sim", "compare"), emulator=False).parse_args()
    if not os.path.isfile(a.img):
        suite.die("no floppy image at '%s' (cmake --build BUILD --target dist)" % a.img)
    if not os.access(a.sim, os.X_OK):
        suite.die("no memgauge-sim at '%s'" % a.sim)
    why = emulator.unavailable("dosbox")
    if why:
        suite.skip(why)
    work = os.path.abspath(a.work)
    guide = subprocess.run(["mtype", "-i", a.img, "::MEMGAUGE.TXT"], stdout=subprocess.PIPE)
    if guide.returncode != 0:
        suite.die("the image holds no MEMGAUGE.TXT")
    shown = screens(guide.stdout.decode("latin-1"))
    if len(shown) < 2:
        suite.die("the guide shows %d screens; expected at least the help and the -r100 -w250 report"
                  % len(shown))
    # A copy: DOSBox opens a floppy image for writing, and the build's own
    # file must stay as built.
    drive = emulator.write_session_dir(work, "dosbox", "svga_s3", "auto", "20000", (), [(a.img, "FLOPPY.IMG")])
    text = (batch.raw("IMGMOUNT A C:\\FLOPPY.IMG -t floppy") + batch.raw("DIR A:\\ > C:\\DIR.TXT")
            + batch.raw("A:") + batch.raw("A:\\MEMGAUGE.EXE -r100 -w250 > C:\\OUT.TXT")
            + batch.status_ladder("C:\\STATUS.TXT", 255)
            + "".join(batch.line("MEMGAUGE %s > C:\\G%d.TXT" % (args, n + 1)) for n, (args, _) in enumerate(shown))
            + batch.raw("C:"))
    with open(os.path.join(drive, "RUN.BAT"), "w", newline="", encoding="latin-1") as f:
        f.write(text)
    rc = emulator.run("dosbox", work, 120)
    if rc != 0:
        print(outputs.log_tail(work, 40))
        suite.die("DOSBox did not finish (status %d)" % rc)
    if outputs.exit_errors(work):
        suite.die("DOSBox stopped with an error: %s" % outputs.exit_errors(work))
    listing = outputs.read(os.path.join(drive, "DIR.TXT")) or ""
    if not (re.search(r"MEMGAUGE *EXE", listing) and re.search(r"MEMGAUGE *TXT", listing)):
        print(listing)
        suite.die("A: does not list MEMGAUGE.EXE and MEMGAUGE.TXT")
    out = outputs.read(os.path.join(drive, "OUT.TXT"))
    if out is None:
        suite.die("the program wrote no output (was A: mounted?)")
    sim = subprocess.run([a.sim, "-r100", "-w250"], stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
    if outputs.lf(out) != sim.stdout.decode("latin-1"):
        suite.die("the report from A: differs from memgauge-sim's: %r" % outputs.lf(out))
    # Every line of the DOS output ends in CR LF.
    if not outputs.crlf_throughout(out):
        suite.die("the DOS output's lines do not all end in CR LF")
    status = outputs.last_number(os.path.join(drive, "STATUS.TXT"))
    if status != str(sim.returncode):
        suite.die("status %s from A:, %d from memgauge-sim" % (status or "none", sim.returncode))
    if a.compare:
        r = subprocess.run([a.compare, os.path.join(drive, "OUT.TXT")], stdout=subprocess.PIPE)
        rows = [l.split() for l in r.stdout.decode().splitlines() if l.split()[:1] == ["OUT"]]
        if r.returncode != 0 or rows != [["OUT", "video", "100", "11.20", "250", "17.92"]]:
            suite.die("compare's row for the DOS output: %r (status %d)" % (rows, r.returncode))
    for n, (args, want) in enumerate(shown):
        got = outputs.read(os.path.join(drive, "G%d.TXT" % (n + 1)))
        if got is None:
            suite.die("no output for the guide's screen %d" % (n + 1))
        if outputs.lf(got) != want:
            suite.die("the guide's screen for MEMGAUGE %s is not what the program prints: %r, not %r"
                      % (args, outputs.lf(got), want))
    print("ok: the guide's %d screens are what the program prints" % len(shown))
    with open(a.img, "rb") as f1, open(os.path.join(drive, "FLOPPY.IMG"), "rb") as f2:
        if f1.read() != f2.read():
            print("note: DOSBox changed its copy of the image")
    print("ok: A:\\MEMGAUGE.EXE -r100 -w250 printed memgauge-sim's report (status %s)" % status)


if __name__ == "__main__":
    main()
