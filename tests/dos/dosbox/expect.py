"""What a case must give. Each expectation's check(session, case, output,
status) returns the reasons it failed (none: it passed) and the text its
result line shows."""
import dataclasses
import os
import re
from dataclasses import dataclass

from . import outputs
from . import suite as su


def _show(text, limit=300):
    return outputs.lf(text)[:limit].replace("\n", "|")


def _first_difference(dos, sim):
    """Where two outputs part: the first line that differs, both ways."""
    a, b = dos.split("\n"), sim.split("\n")
    n = next((i for i, (x, y) in enumerate(zip(a, b)) if x != y), min(len(a), len(b)))
    line = lambda lines: repr(lines[n]) if n < len(lines) else "(the end)"
    return "line %d is %s in DOS, %s from the sim" % (n + 1, line(a), line(b))


def _against_sim(session, case, out, status, args, what="memgauge-sim"):
    """Status and bytes (line ends aside) as memgauge-sim gives them for ARGS
    on the session's machine, with CR LF line ends throughout."""
    suite = session.suite
    sim_status, sim_out = suite.sim(args, session.machine.sim_env(), "%s-%s" % (session.name, case.id))
    why = []
    if status != str(sim_status):
        why.append("status %s in %s, %d from %s" % (status or "?", suite.label, sim_status, what))
    if outputs.lf(out) != sim_out:
        why.append("output differs from %s's: %s" % (what, _first_difference(outputs.lf(out), sim_out)))
    elif not outputs.crlf_throughout(out):
        why.append("line ends are not CR LF throughout")
    return why


@dataclass(frozen=True)
class SameAsSim:
    """Exactly memgauge-sim's bytes and status for the same arguments on the
    same machine; STATUS and TEXT (the whole output, LF line ends) or
    CONTAINS, when given, are required as well."""
    status: str = None
    text: str = None
    contains: str = None

    def check(self, session, case, out, status):
        why = _against_sim(session, case, out, status, case.args)
        if self.status is not None and status != self.status:
            why.append("status %s, not %s" % (status or "?", self.status))
        if self.text is not None and outputs.lf(out) != self.text:
            why.append("printed '%s', not '%s'" % (_show(out), _show(self.text)))
        if self.contains is not None and self.contains not in out:
            why.append("no '%s' in the output" % self.contains)
        return why, "status %s" % status


@dataclass(frozen=True)
class Message:
    """Exactly TEXT (the raw bytes, CR LF line ends) and STATUS."""
    text: str
    status: str = "1"

    def check(self, session, case, out, status):
        why = []
        if status != self.status:
            why.append("status %s, not %s" % (status or "?", self.status))
        if out != self.text:
            why.append("message %r, expected %r" % (out, self.text))
        return why, "status %s" % status


@dataclass(frozen=True)
class Lines:
    """Lines matching each of the regular expressions, and STATUS when
    given."""
    patterns: tuple
    status: str = None

    def check(self, session, case, out, status):
        text = outputs.lf(out)
        why = ["no line matching '%s' in: %s" % (p, _show(out)) for p in self.patterns
               if not re.search(p, text, re.M)]
        if self.status is not None and status != self.status:
            why.append("status %s, not %s" % (status or "?", self.status))
        return why, "status %s" % status


@dataclass(frozen=True)
class Fault:
    """The fault build's exit: status 255 and, for each (pattern,
    description) of CHECKS, a line matching the pattern (the exception,
    CS:EIP); the message goes to the summary."""
    checks: tuple

    def check(self, session, case, out, status):
        text = outputs.lf(out)
        session.suite.tally.write("      %s: status %s, message: %s"
                                  % (session.case_label(case), status or "?", re.sub(r"\n+", "|", text)))
        why = [] if status == "255" else ["status %s, not 255" % (status or "?")]
        why += [d for p, d in self.checks if not re.search(p, text, re.M)]
        return why, "status %s" % status


class Measured:
    """A measured run: write and read frame counts within one tick of what
    the fixed cycles make of the kernels' instruction count, the rest of the
    report exactly what memgauge-sim prints for those counts, and, with
    AGAINST (a dict), within one frame of the counts it holds for the same
    arguments; with RECORD (a dict) the counts go there."""

    def __init__(self, record=None, against=None):
        self.record, self.against = record, against

    def check(self, session, case, out, status):
        suite = session.suite
        main = "-m" in case.args
        reads = outputs.frames_of(out, "were read from")
        writes = outputs.frames_of(out, "were written to")
        wi = su.kernel_instructions(su.WRITE_INNER, main)
        ri = su.kernel_instructions(su.READ_INNER, main)
        we, re_ = su.expected_ticks(wi, suite.cycles), su.expected_ticks(ri, suite.cycles)
        key = " ".join(case.args)
        raw = ""
        if self.against is not None:
            w, r = self.against.get(key, ("none", "none"))
            raw = ", raw mode %s / %s" % (w, r)
        suite.tally.write("      %s: write %s frames, read %s, expected %.2f / %.2f (%d / %d instructions "
                          "at %d per ms%s)" % (session.case_label(case), writes or "none", reads or "none",
                                               we, re_, wi, ri, suite.cycles, raw))
        if not _number(reads) or not _number(writes):
            return ["the report lacks a section (status %s): %s" % (status or "?", _show(out))], ""
        why = []
        if su.off_by_more_than_one(writes, we):
            why.append("write count %s is more than one tick from %.2f" % (writes, we))
        if su.off_by_more_than_one(reads, re_):
            why.append("read count %s is more than one tick from %.2f" % (reads, re_))
        if self.record is not None:
            self.record[key] = (writes, reads)
        if self.against is not None:
            if key not in self.against:
                why.append("no raw-mode run with these arguments to compare with")
            else:
                w, r = self.against[key]
                if su.off_by_more_than_one(writes, w):
                    why.append("write count %s is more than one from raw mode's %s" % (writes, w))
                if su.off_by_more_than_one(reads, r):
                    why.append("read count %s is more than one from raw mode's %s" % (reads, r))
        repro = ["-r" + reads, "-w" + writes] + (["-m"] if main else [])
        why += _against_sim(session, case, out, status, repro, "memgauge-sim " + " ".join(repro))
        return why, "write %s read %s" % (writes, reads)


# What TICKS.COM writes to TICKS.TXT: the BIOS tick count and the midnight
# flag before and after, and the real-time clock's periodic interrupts at
# 64 Hz counted in between (emulated time, which no program holding IRQ 0
# can stop).
_TICKS_LINE = re.compile(r"^before ([0-9]+) after ([0-9]+) flag ([0-9]+) rtc ([0-9]+)\r?$", re.M)
_RTC_HZ = 64.0
_BIOS_HZ = 1193182 / 65536.0


def clock_moved(session, case, what):
    """TICKS.TXT as (ticks moved, the time that passed in ticks), with a
    tally line, or a reason it cannot be read (then None for both)."""
    text = outputs.read(os.path.join(session.drive, "TICKS.TXT")) or ""
    m = _TICKS_LINE.search(text)
    if not m:
        return None, None, "TICKS.COM wrote no 'before N after M flag F rtc R' line: %r" % text[:100]
    before, after = int(m.group(1)), int(m.group(2))
    # past midnight the count starts again and the flag is set
    moved = after - before + (0x1800B0 if after < before and m.group(3) != "0" else 0)
    passed = int(m.group(4)) / _RTC_HZ * _BIOS_HZ
    session.suite.tally.write("      %s: the BIOS tick count moved on %d ticks (%d to %d) over %s, %.2f ticks by "
                              "the real-time clock" % (session.case_label(case), moved, before, after, what, passed))
    return moved, passed, None


class ClockKept(Measured):
    """TICKS.COM running a measured run (its arguments: the program and the
    run's): the report as Measured wants it, and the BIOS tick count, which
    TICKS.COM reads just before and just after the run, moved on by the time
    that passed within SLACK ticks, and by at least the run's write and read
    frames (STOPWATCH of the timer's 65536 clocks each) less SLACK."""
    STOPWATCH = 17045
    SLACK = 1.5

    def check(self, session, case, out, status):
        why, key = super().check(session, case, out, status)
        reads = outputs.frames_of(out, "were read from")
        writes = outputs.frames_of(out, "were written to")
        if not _number(reads) or not _number(writes):
            return why, key
        length = (int(writes) + int(reads)) * self.STOPWATCH / 65536.0
        moved, passed, bad = clock_moved(session, case, "a run of %s + %s frames, %.2f ticks"
                                         % (writes, reads, length))
        if bad:
            return why + [bad], key
        if abs(moved - passed) > self.SLACK:
            why.append("the BIOS tick count moved on %d ticks, not the %.2f that passed within %.1f"
                       % (moved, passed, self.SLACK))
        if moved < length - self.SLACK:
            why.append("the BIOS tick count moved on %d ticks, less than the run's frames, %.2f" % (moved, length))
        return why, "%s; BIOS ticks +%d" % (key, moved)


class ClockFollowsTime:
    """TICKS.COM running a program many times in a row (TICKS /Nn): the BIOS
    tick count moved on by the time that passed, within SLACK ticks and
    within SHARE of it, and the last run's status 0."""
    SLACK = 2
    SHARE = 0.1

    def check(self, session, case, out, status):
        moved, passed, bad = clock_moved(session, case, " ".join(case.args))
        if bad:
            return [bad], ""
        why = [] if status == "0" else ["status %s, not 0" % (status or "?")]
        if abs(moved - passed) > min(self.SLACK, self.SHARE * passed):
            why.append("the BIOS tick count moved on %d ticks, not the %.2f that passed within %d ticks and %d%%"
                       % (moved, passed, self.SLACK, self.SHARE * 100))
        return why, "BIOS ticks +%d over %.2f" % (moved, passed)


class StandardError:
    """A program run by TICKS.COM /E, which sends its standard error (handle
    2) to STDERR.TXT: INNER's expectation for the program's own arguments
    (past the wrapper's WORDS), and STDERR.TXT exactly TEXT (raw bytes)."""

    def __init__(self, inner, text, words=2):
        self.inner, self.text, self.words = inner, text, words

    def check(self, session, case, out, status):
        why, key = self.inner.check(session, dataclasses.replace(case, args=case.args[self.words:]), out, status)
        err = outputs.read(os.path.join(session.drive, "STDERR.TXT"))
        if err is None:
            why.append("TICKS.COM /E left no STDERR.TXT")
        elif err != self.text:
            why.append("standard error %r, not %r" % (err, self.text))
        return why, key


def _number(text):
    return bool(text) and re.fullmatch(r"-?[0-9]+", text) is not None
