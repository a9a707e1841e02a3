"""A session of cases: one emulator run of one batch file on one machine.

Each case's block runs its program (after a WAIT.COM delay when it has one,
with its environment), then CHECK.COM, which compares the machine with the
snapshot taken at the session's start (vectors, video mode, 8259 masks and
in-service registers, the register a plain 8259 read gives, timer mode and
rate), and, in a session with the mode check, V86ON /Q, which tells
the mode the case left the session in. PROGRESS.TXT names each case as it
starts, DONE.TXT as it ends.
"""
import os
import sys
from dataclasses import dataclass, field

from . import batch
from . import emulator as emu
from . import outputs


@dataclass
class Case:
    """One run: PROGRAM (its DOS name) with the argument list ARGS and the
    environment ENV, in MODE (real or v86), checked by EXPECT (an object
    with check(session, case, output, status) -> (reasons, key))."""
    program: str
    args: tuple
    expect: object
    env: tuple = ()
    mode: str = "real"
    wait: str = ""
    title: str = ""    # what the result line calls the case, after its id
    id: str = ""
    tail: str = None   # the command tail as it stands, in place of ARGS'

    def __post_init__(self):
        if self.tail is None:
            self.tail = batch.tail(self.args)


@dataclass
class Session:
    suite: object
    name: str
    machine: object
    programs: dict                 # DOS name -> file
    mode_check: bool = False
    lines: tuple = ()              # DOS commands before the batch file
    cases: list = field(default_factory=list)

    def __post_init__(self):
        self.dir = os.path.join(self.suite.work, "session-" + self.name)
        self.drive = os.path.join(self.dir, "c")
        self.ok = False
        self.resumes = 0
        self.resumed_at = []

    def add(self, case):
        if case.mode != self.machine.start and not (case.mode == "v86" and self.machine.enters_v86):
            raise ValueError("a %s case in session %s, whose machine %s cannot run one"
                             % (case.mode, self.name, self.machine.name))
        case.id = "%03d" % (len(self.cases) + 1)
        self.cases.append(case)
        return case

    # ---- the batch file ----------------------------------------------------
    def _start(self):
        text = batch.raw("@ECHO OFF") + "".join(batch.line(l) for l in self.machine.setup)
        return text + batch.snapshot()

    def _enter_v86(self):
        return (batch.raw("V86ON.COM > V86ON.TXT") + batch.status_ladder("KV86ON.TXT", 2)
                + "".join(batch.line(l) for l in self.machine.v86_setup) + batch.snapshot("SV86"))

    def _block(self, case):
        text = batch.raw("ECHO %s>> PROGRESS.TXT" % case.id)
        if case.wait:
            text += batch.raw("WAIT.COM %s" % case.wait)
        text += batch.run(case.id, case.program + case.tail.replace("%", "%%"), case.env, self.mode_check)
        return text + batch.raw("ECHO %s>> DONE.TXT" % case.id)

    def batch_file(self, first=None):
        """RUN.BAT from case FIRST on (all when None), after a fresh snapshot,
        with the way into V86 mode before the first V86 case of a session
        that starts in real mode."""
        text, mode = self._start(), self.machine.start
        for case in self.cases:
            if first is not None and case.id < first:
                continue
            if case.mode != mode:
                text += self._enter_v86()
                mode = case.mode
            text += self._block(case)
        return text

    def prepare(self):
        files = [(path, name) for name, path in self.programs.items()]
        emu.write_session_dir(self.dir, self.suite.emulator, self.machine.type,
                              self.machine.cputype or self.suite.cputype, self.suite.cycles_setting,
                              self.machine.settings, files)
        self._write_batch(None)

    def _write_batch(self, first):
        with open(os.path.join(self.drive, "RUN.BAT"), "w", newline="", encoding="latin-1") as f:
            f.write(self.batch_file(first))

    # ---- running -----------------------------------------------------------
    def resume_point(self):
        """The first case without a line in DONE.TXT, or None."""
        done = set((outputs.read(os.path.join(self.drive, "DONE.TXT")) or "").split())
        return next((c.id for c in self.cases if c.id not in done), None)

    def run_resumable(self, run=None):
        """Runs the session. DOSBox-X's WebAssembly build traps at random
        moments (status TRAPPED): the session then resumes with a fresh
        emulator at the first case that did not finish, its partial results
        removed and RUN.BAT written anew from there; a case that traps ten
        times in a row fails. Returns the last run's status."""
        run = run or (lambda: emu.run(self.suite.emulator, self.dir, self.suite.timeout, self.lines))
        rc = run()
        again, last = 0, None
        while rc == emu.TRAPPED:
            self.resumes += 1
            nxt = self.resume_point()
            if nxt is None:
                rc = 0
                break
            again = again + 1 if nxt == last else 1
            last = nxt
            if again > 10:
                break
            for f in "OSCKM":
                path = os.path.join(self.drive, "%s%s.TXT" % (f, nxt))
                if os.path.exists(path):
                    os.remove(path)
            self._write_batch(nxt)
            self.resumed_at.append(nxt)
            log = os.path.join(self.dir, "dosbox.log")
            if os.path.exists(log):
                os.replace(log, os.path.join(self.dir, "dosbox-trap%d.log" % self.resumes))
            rc = run()
        label, tally = self.suite.label, self.suite.tally
        if self.resumes:
            tally.write("      %s: %s trapped %d times; resumed each time at the first unfinished case (%s)"
                        % (self.name, label, self.resumes, " ".join(self.resumed_at)))
        if rc == emu.TRAPPED:
            tally.fail("session %s: %s trapped ten times in a row on case %s" % (self.name, label, last))
        return rc

    def run(self):
        m = self.machine
        sys.stdout.write("---- %s session %s: machine=%s, %d cases, starting in %s mode\n"
                         % (self.suite.label, self.name, m.type, len(self.cases), m.start))
        sys.stdout.flush()
        self.prepare()
        rc = self.run_resumable()
        self.ok = rc != emu.TRAPPED and self.verdict(rc)

    def verdict(self, rc):
        """How the session ended: fails on the time limit (naming the last
        case started), on any other status but 0, and on each of the
        emulator's "Exit to error" lines, then shows the ends of the logs."""
        tally, label, bad = self.suite.tally, self.suite.label, False
        prefix = "session %s: %s" % (self.name, label)
        if rc in emu.TIMED_OUT:
            started = (outputs.read(os.path.join(self.drive, "PROGRESS.TXT")) or "").split()
            last = next((c for c in self.cases if started and c.id == started[-1]), None)
            tally.fail("%s did not finish within %d s (hang?); last case started: %s"
                       % (prefix, self.suite.timeout, self.case_label(last) if last else "none"))
            bad = True
        elif rc != 0:
            tally.fail("%s ended with status %d" % (prefix, rc))
            bad = True
        for l in outputs.exit_errors(self.dir):
            tally.fail("%s says: %s" % (prefix, l))
            bad = True
        if bad:
            print("  %s log (last lines):\n%s" % (label, outputs.log_tail(self.dir)))
        return not bad

    # ---- the results -------------------------------------------------------
    def case_label(self, case):
        return "%s/%s %s[%s]" % (self.name, case.id, case.title + " " if case.title else "", case.tail.strip())

    def file(self, kind, case_id):
        return os.path.join(self.drive, "%s%s.TXT" % (kind, case_id))

    def after_case(self, case):
        """The machine check, and with the mode check the mode the case left
        the session in (V86ON /Q: 0 V86 mode, 2 real mode)."""
        why = []
        r = outputs.machine_check(self.drive, case.id)
        if r:
            why.append(r)
        if self.mode_check:
            want = "0" if case.mode == "v86" else "2"
            m = outputs.last_number(self.file("M", case.id))
            if m != want:
                why.append("the session is in the wrong mode afterwards (V86ON /Q status %s, %s expected)"
                           % (m or "?", want))
        return why

    def snapshots(self):
        """The snapshot at the start (its first line shown), and the way into
        V86 mode with its snapshot there, must have worked."""
        tally = self.suite.tally
        first = (outputs.read(os.path.join(self.drive, "CSNAP.TXT")) or "").replace("\r", "").split("\n")[0]
        print("      %s: at start: %s" % (self.name, first))
        for snap, where in (("SNAP", "at the start"), ("SV86", "in V86 mode")):
            k = outputs.last_number(os.path.join(self.drive, "K%s.TXT" % snap))
            if snap == "SNAP" or os.path.exists(os.path.join(self.drive, "K%s.TXT" % snap)):
                if k != "0":
                    report = outputs.read(os.path.join(self.drive, "C%s.TXT" % snap)) or ""
                    tally.fail("%s: CHECK.COM /S %s failed (status %s): %s"
                               % (self.name, where, k or "?", outputs.joined(report)))
        if os.path.exists(os.path.join(self.drive, "KV86ON.TXT")):
            k = outputs.last_number(os.path.join(self.drive, "KV86ON.TXT"))
            if k != "0":
                text = outputs.read(os.path.join(self.drive, "V86ON.TXT")) or ""
                tally.fail("%s: V86ON.COM found no VCPI server (status %s): %s"
                           % (self.name, k or "?", outputs.joined(text)))

    def evaluate(self):
        """Every case's result; the cases a failed session never reached make
        one line, not one each."""
        tally = self.suite.tally
        print("---- results of session %s (%s)" % (self.name, self.machine.type), flush=True)
        self.snapshots()
        lost = []
        for case in self.cases:
            out = outputs.read(self.file("O", case.id))
            label = self.case_label(case)
            if out is None:
                if self.ok:
                    tally.fail(label + ": no output file")
                else:
                    lost.append(case.id)
                continue
            status = outputs.last_number(self.file("S", case.id))
            why, key = case.expect.check(self, case, out, status)
            tally.result(label, why + self.after_case(case), key)
        if lost:
            tally.fail("session %s: cases not reached after %s stopped: %s"
                       % (self.name, self.suite.label, " ".join(lost)))
