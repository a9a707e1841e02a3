#!/usr/bin/python3
"""The launcher without an emulator: the CTest test dosbox_launcher_settings.
Which values each emulator's checks accept, what a cycles setting becomes,
how extra settings merge into a configuration, command tails, the drivers'
options, and the batch file and the resume after a DOSBox-X trap, with a
stand-in for the emulator."""
import contextlib
import io
import os
import shutil
import sys
import tempfile

from dosbox import batch, expect, machines, settings, suite
from dosbox.session import Case, Session

T = suite.Tally()

# emulator, machine, cputype, cycles, vmemdelay, accepted
CHECKS = [
    ("dosbox", "svga_s3", "auto", "20000", "", True),
    ("dosbox", "", "", "", "", True),
    ("dosbox", "hercules", "386_slow", "fixed 3000", "", True),
    ("dosbox-x", "mda", "pentium", "max", "500", True),
    ("dosbox-x", "vesa_oldvbe10", "486old", "auto", "auto", True),
    ("dosbox-y", "", "", "", "", False),
    ("dosbox", "mda", "", "", "", False),
    ("dosbox", "svga_s4", "", "", "", False),
    ("dosbox", "", "486", "", "", False),
    ("dosbox-x", "", "486_slow", "", "", False),
    ("dosbox", "", "", "fixed", "", False),
    ("dosbox", "", "", "0", "", False),
    ("dosbox", "", "", "fixed 20000x", "", False),
    ("dosbox", "", "", "-5", "", False),
    ("dosbox", "", "", "", "500", False),
    ("dosbox-x", "", "", "", "fast", False),
    ("dosbox-x", "", "", "", "-1", False),
]
for *values, accepted in CHECKS:
    why = settings.check(*values)
    if (why is None) != accepted:
        T.fail("check %r: %s" % (values, why or "accepted"))
    elif why == "":
        T.fail("check %r: refused without a message" % (values,))
    else:
        T.ok("check %r%s" % (values, ": " + why if why else ""))

# setting -> cycles= value (None: refused)
for setting, want in [("20000", "fixed 20000"), ("fixed 20000", "fixed 20000"), ("fixed   7", "fixed 7"),
                      ("auto", "auto"), ("max", "max"), ("Fixed 5", None), ("20000 fixed", None),
                      ("max 50%", None), ("", None)]:
    got = settings.cycles(setting)
    T.result("cycles %r" % setting, [] if got == want else ["gave %r, not %r" % (got, want)], got)

# Extra settings: a key replaced in its section, a key added to a section, a
# new section, and the same key in another section left alone.
conf = settings.config("dosbox-x", "svga_s3", "386", "12345",
                       ["[dos] ems=true", "[DOSBOX] vmemdelay=500", "[dos] vcpi=true", "[autoexec_extra] a = b c"])
section, where = None, {}
for l in conf.splitlines():
    if l.startswith("["):
        section = l
    else:
        where.setdefault(l, []).append(section)
for l, s in [("machine=svga_s3", "[dosbox]"), ("cputype=386", "[cpu]"), ("cycles=fixed 12345", "[cpu]"),
             ("core=normal", "[cpu]"), ("ems=true", "[dos]"), ("vmemdelay=500", "[dosbox]"),
             ("vcpi=true", "[dos]"), ("a= b c", "[autoexec_extra]"), ("xms=true", "[dos]"),
             ("fastbioslogo=true", "[dosbox]")]:
    T.result("config line %s" % l, [] if where.get(l) == [s] else ["in %s, not %s" % (where.get(l), s)], s)
T.result("config without ems=false", ["ems=false is still there"] if "ems=false" in where else [], "")
T.result("config [dos] once", [] if conf.count("[dos]\n") == 1 else ["[dos] appears more than once"], "")
T.result("DOSBox without DOSBox-X's settings",
         ["Debian's DOSBox got DOSBox-X's settings"] if "fastbioslogo" in
         settings.config("dosbox", "svga_s3", "auto", "20000") else [], "")
for bad in [(["ems=true"], "20000"), ([], "bogus")]:
    try:
        settings.config("dosbox", "svga_s3", "auto", bad[1], bad[0])
        T.fail("config took %r" % (bad,))
    except ValueError as e:
        T.ok("config refused %r: %s" % (bad, e))

# Command tails: quoting, the limit, what cannot be carried; per-cent signs
# doubled in a batch line only.
for args, want in [(["-r1", "-w1"], " -r1 -w1"), (["-r 100", ""], ' "-r 100" ""'), (["a\tb"], ' "a\tb"'),
                   (["-r1>X", "|"], ' "-r1>X" "|"'), (["-q50%"], " -q50%"), (["-L" + "x" * 123], " -L" + "x" * 123),
                   (["-L" + "x" * 124], None), (['a"b'], None), (["a\x01b"], None), (["a\x7f"], None)]:
    try:
        got = batch.tail(args)
    except batch.TailError:
        got = None
    T.result("tail %r" % args, [] if got == want else ["gave %r, not %r" % (got, want)], "")
T.result("batch line", [] if batch.line("A -q50%") == "A -q50%%\r\n" else ["per-cent not doubled"], "")
ladder = batch.status_ladder("S001.TXT", 255).split("\r\n")
T.result("status ladder", [] if (ladder[0], ladder[1], ladder[256], ladder[257]) ==
         ("SET MGSTATUS=", "IF ERRORLEVEL 0 SET MGSTATUS=0", "IF ERRORLEVEL 255 SET MGSTATUS=255",
          "ECHO %MGSTATUS%>> S001.TXT") else ["ladder %r" % ladder[:2] + ladder[-3:]], "")

# The drivers' options: values set and appended, values with blanks and
# empty ones kept; an unknown option or a missing value ends with 2.
p = suite.options("opt_test", files=("one",), multi=("many",))
a = p.parse_args(["--one", "a b", "--many", "x", "--many", "", "--many", "y z"])
T.result("options", [] if (a.one, a.many) == ("a b", ["x", "", "y z"]) else ["%r" % vars(a)], "")
a = p.parse_args(["--one", "a", "--one", "b"])
T.result("options: a later value replaces an earlier one", [] if (a.one, a.many) == ("b", []) else
         ["%r" % vars(a)], "")
for bad in (["--two", "x"], ["--one"], ["one", "x"], ["--exe-target", "2"]):
    try:
        with contextlib.redirect_stderr(io.StringIO()):
            suite.options("opt_test", files=("one",), flags=("exe",)).parse_args(bad)
        T.fail("options %r taken" % bad)
    except SystemExit as e:
        T.result("options %r" % bad, [] if e.code == 2 else ["status %s, not 2" % e.code], "status 2")


# The batch file of a session, and its resume after a trap.
class StandIn:
    """A suite for a session without an emulator."""
    label, emulator, timeout, cputype, cycles_setting = "DOSBox-X", "dosbox-x", 5, "auto", "20000"

    def __init__(self, work):
        self.work, self.tally = work, suite.Tally(os.path.join(work, "summary.txt"))


def session(work, machine_name, emulator_name, modes):
    s = Session(StandIn(work), "main", machines.machine(machine_name, emulator_name), {})
    for m in modes:
        s.add(Case("MEMGAUGE.EXE", ("-h",), expect.SameAsSim(), (("MEMGAUGE_HOST", "vcpi"),), m))
    os.makedirs(s.drive)
    return s


def resume(statuses, machine_name="v86", emulator_name="dosbox-x", modes=("v86",) * 3):
    """Runs the session with a stand-in emulator that finishes case 001,
    leaves partial files of 002 and returns STATUSES in turn; gives the
    last status, the batch files each run got, what a resumed run found
    amiss on the drive, and the summary."""
    work = tempfile.mkdtemp()
    try:
        s = session(work, machine_name, emulator_name, modes)
        s._write_batch(None)
        batches, amiss, left = [], [], list(statuses)

        def run():
            batches.append(open(os.path.join(s.drive, "RUN.BAT"), newline="").read())
            partial = [f for f in ("O002.TXT", "M002.TXT") if os.path.exists(os.path.join(s.drive, f))]
            if len(batches) > 1 and partial:
                amiss.append("partial results left: %s" % partial)
            if len(batches) > 1 and not os.path.exists(os.path.join(s.drive, "O001.TXT")):
                amiss.append("the finished case's results are gone")
            with open(os.path.join(s.drive, "DONE.TXT"), "w") as f:
                f.write("001\r\n")
            for f in ("O001.TXT", "O002.TXT", "M002.TXT"):
                open(os.path.join(s.drive, f), "w").close()
            return left.pop(0) if left else 0
        with contextlib.redirect_stdout(io.StringIO()):
            rc = s.run_resumable(run)
        return rc, batches, amiss, open(os.path.join(work, "summary.txt")).read() if os.path.exists(
            os.path.join(work, "summary.txt")) else ""
    finally:
        shutil.rmtree(work)


rc, batches, amiss, summary = resume([4, 4, 0])
why = list(amiss)
if rc != 0 or len(batches) != 3:
    why.append("status %d after %d runs" % (rc, len(batches)))
for b in batches[1:]:
    if "O001.TXT" in b or "ECHO 002>> PROGRESS.TXT" not in b or "CHECK.COM /S > CSNAP.TXT" not in b:
        why.append("the resumed batch does not start afresh at 002: %r" % b[:200])
if summary.count("trapped 2 times; resumed each time at the first unfinished case") != 1:
    why.append("summary %r" % summary)
T.result("resume after two traps", why, "")

rc, batches, amiss, summary = resume([4] * 12)
T.result("ten traps on one case", [] if rc == 4 and len(batches) == 11 and
         "trapped ten times in a row on case 002" in summary else
         ["status %d after %d runs: %r" % (rc, len(batches), summary)], "")

# A session that starts in real mode enters V86 mode before its first V86
# case, again when it resumes there.
rc, batches, amiss, summary = resume([4, 0], "v86", "dosbox", ("real", "v86", "v86"))
first, again = batches[0], batches[1]
T.result("V86ON before the first V86 case",
         [] if first.index("ECHO 001>> PROGRESS") < first.index("V86ON.COM > V86ON.TXT")
         < first.index("ECHO 002>> PROGRESS") else ["%r" % first[:400]], "")
T.result("V86ON on resume", [] if "V86ON.COM > V86ON.TXT" in again and again.index("V86ON.COM > V86ON.TXT")
         < again.index("ECHO 002>> PROGRESS") else ["the resumed batch does not enter V86 mode"], "")
T.result("environment around a run", [] if "SET MEMGAUGE_HOST=vcpi\r\nMEMGAUGE.EXE -h > O001.TXT" in first
         and "SET MEMGAUGE_HOST=\r\nCHECK.COM > C001.TXT" in first else ["%r" % first[:400]], "")

print("---- launcher settings: %d passed, %d failed" % (T.passes, T.failures))
sys.exit(1 if T.failures else 0)
