#!/usr/bin/python3
"""A small survey through the real tools/run.sh: the CTest test
survey_dosbox_small. In Debian's DOSBox, two machines (svga_s3 with VBE,
vgaonly without), modes 13 and 101, video and main memory, at fixed 50000
cycles: vgaonly must refuse -v101 and the five other runs must give reports,
a table whose rows are those reports and a chart. Then in DOSBox-X, svga_s3
in mode 13 at fixed 20000 cycles, without and with vmemdelay=500: video
memory must take 176 read and 532 write frames with the delay, main memory
the usual 29 and 120, as without it. The tables are printed for the CI log.

  survey_dosbox.py --survey tools/survey --work DIR
"""
import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "dos"))
from dosbox import emulator, suite  # noqa: E402

# Each survey: its options, and the reports it must save as LABEL: memory,
# read frames, write frames (None: any number above 0).
DOSBOX = (["--emulator", "dosbox", "--machine", "svga_s3,vgaonly", "--mode", "13,101", "--memory", "video,main",
           "--cycles", "50000"],
          {"dosbox-svga_s3-v101-video-c50000": ("video", None, None),
           "dosbox-svga_s3-v13-main-c50000": ("main", None, None),
           "dosbox-svga_s3-v13-video-c50000": ("video", None, None),
           "dosbox-vgaonly-v13-main-c50000": ("main", None, None),
           "dosbox-vgaonly-v13-video-c50000": ("video", None, None)})
DOSBOX_X = (["--emulator", "dosbox-x", "--machine", "svga_s3", "--mode", "13", "--memory", "video,main",
             "--cycles", "20000", "--vmemdelay", "500"],
            {"dosbox-x-svga_s3-v13-video-c20000": ("video", 29, 120),
             "dosbox-x-svga_s3-v13-main-c20000": ("main", 29, 120),
             "dosbox-x-svga_s3-v13-video-c20000-d500": ("video", 176, 532),
             "dosbox-x-svga_s3-v13-main-c20000-d500": ("main", 29, 120)})


def survey(tool, out, options):
    shutil.rmtree(out, ignore_errors=True)
    r = subprocess.run([tool, out] + options, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    sys.stdout.write(r.stderr.decode(errors="replace"))
    if r.returncode != 0:
        sys.stdout.write(open(os.path.join(out, "survey.log")).read() if os.path.exists(
            os.path.join(out, "survey.log")) else "")
        suite.die("the survey %s ended with status %d" % (" ".join(options), r.returncode))
    return r.stdout.decode()


def check(out, printed, reports, exact_set):
    """The reports saved (all of them when EXACT_SET), their table rows and
    their frames, the table printed and the chart."""
    table = open(os.path.join(out, "table.txt")).read()
    if printed != table:
        suite.die("the table printed is not table.txt")
    saved = sorted(n[:-4] for n in os.listdir(out) if n.endswith(".txt") and n.startswith(("dosbox-", "dosbox-x-")))
    if exact_set and saved != sorted(reports):
        suite.die("reports saved: %s, expected: %s" % (" ".join(saved), " ".join(sorted(reports))))
    with open(os.path.join(out, "chart.png"), "rb") as f:
        if f.read(4) != b"\x89PNG":
            suite.die("no PNG chart in %s" % out)
    for label, (memory, rf, wf) in reports.items():
        if not os.path.exists(os.path.join(out, label + ".txt")):
            suite.die("no report %s" % label)
        row = next((l.split() for l in table.splitlines() if l.split()[:1] == [label]), None)
        if row is None:
            suite.die("no table row for %s" % label)
        frames = re.findall(r"Timing results: ([0-9-]+) frames", open(os.path.join(out, label + ".txt")).read())
        if frames != [row[2], row[4]]:
            suite.die("%s: table frames %s %s, report's %s" % (label, row[2], row[4], " ".join(frames)))
        if row[1] != memory:
            suite.die("%s: memory %s, not %s" % (label, row[1], memory))
        if rf is None and not (int(row[2]) > 0 and int(row[4]) > 0):
            suite.die("%s: no frames measured" % label)
        if rf is not None and (int(row[2]), int(row[4])) != (rf, wf):
            suite.die("%s: %s read and %s write frames, expected %d and %d" % (label, row[2], row[4], rf, wf))
    print("\n" + table, end="")


def main():
    a = suite.options("survey_dosbox.py", files=("survey",), emulator=False).parse_args()
    why = emulator.unavailable("dosbox")
    if why:
        suite.skip(why)
    work = os.path.abspath(a.work)
    os.makedirs(work, exist_ok=True)
    out = os.path.join(work, "out")
    check(out, survey(a.survey, out, DOSBOX[0]), DOSBOX[1], True)
    log = open(os.path.join(out, "survey.log")).read()
    if "dosbox-vgaonly-v101-video-c50000\t-v101\tnot offered: VESA Bios Extensions not found" not in log:
        suite.die("vgaonly's refusal of -v101 is not in survey.log")
    # DOSBox-X, where a display-memory delay slows video memory alone.
    why = emulator.unavailable("dosbox-x")
    if why:
        suite.die(why)
    out = os.path.join(work, "out-x")
    check(out, survey(a.survey, out, DOSBOX_X[0]), DOSBOX_X[1], False)


if __name__ == "__main__":
    main()
