#!/usr/bin/python3
"""MEMGAUGE.EXE in DOSBox or DOSBox-X, headless, against memgauge-sim: the
CTest tests dosbox_suite and dosbox_x_suite.

  front_suite.py --exe MEMGAUGE.EXE --sim memgauge-sim --check CHECK.COM
                 --wait WAIT.COM --work DIR [--fault-exe FILE]
                 [--ticks TICKS.COM] [--exe-target 0|1] [--fault-target 0|1]
                 [--emulator dosbox|dosbox-x] [--setting "[SECTION] KEY=VALUE"]...
                 [--file FILE]... [--before LINE]... [--no-coprocessor NOFPU.COM]

--setting adds or replaces a configuration line of every session (e.g.
"[dos] ems=true"), --file puts a file on every session's drive C:, and
--before runs a DOS command line in every session before its batch file.
--no-coprocessor runs every session with "[cpu] fpu=false" and first runs
NOFPU.COM there, which must find no coprocessor (a case of its own in each
session), so that the row cannot pass on a machine that has one after all.
Front-end cases must print, line ends aside, exactly what memgauge-sim prints
for the same arguments on the same machine, and end with the same status;
measured runs must report frame counts within one tick of what fixed cycles
make of the kernels' instruction count; the fault build must end with status
255 and name the exception and CS:EIP; with --ticks, TICKS.COM runs a measured
run and the BIOS tick count must have moved on by its length. Figures go to
DIR/summary.txt.
"""
import dataclasses
import os

from dosbox import emulator, expect, suite
from dosbox.cases import Row, sessions

FRONT = expect.SameAsSim()
MEASURED = expect.Measured()
FAULT = expect.Fault(((r"(?i)invalid opcode|#UD|exception 0?6",
                       "the message does not name the invalid-opcode exception"),
                      (r"[0-9A-Fa-f]{4}:[0-9A-Fa-f]{8}|CS[=: ]+[0-9A-Fa-f]{4}.*EIP[=: ]+[0-9A-Fa-f]{8}",
                       "the message gives no CS:EIP (XXXX:XXXXXXXX)")))

# Front-end argument lists, shell word syntax, run on every machine row. The
# last is a full 126-byte command tail.
FRONT_ARGS = [
    "-h", "/H", "/h", "-H", "-help", "-hx", "-x", "x", "/?", "-", "/",
    "-r100 -w250", "-r100 -w250 -s", "-r1", "-w1 -m", "-r-5", "-c-5 -r100", "-c66.67MHz -w250",
    "-r12345", "-r0005", "-r100 -r0", "-s -sfoo -r7", "-v14 -c0", "-r0 -w0", "-v013 -r100",
    "-v13x -w3", "-x -h", "-r5 -h -x", "-q50%", "-r50 -z%s%d%%", "-L" + "x" * 123,
    "-v101 -r500", "-v105 -w99", "-V107 -r9999 -w9999 -c1", "-c1e300 -r1 -w-1",
    "-c0.000001 -r9999 -w7", "-c-0 -r1", "-cfast -r1", '"-r 100" "/W 250"', '-r100 ""',
]
# DOSBox-X's VESA BIOS lists 0x105 and 0x107 but refuses to set them: there
# the program must say so, as memgauge-sim does without those modes.
X_FRONT_ARGS = ["-v105", "-v107 -s", "-V105 -r5"]

# Measured runs on svga_s3. The fault build faults in the middle of the write
# phase; the exit must hold whatever the timer and the retrace are doing at
# that moment, so it runs after different WAIT.COM delays (thousands of LOOP
# turns; 1 is 0.05 ms at 20000 cycles), on mode 13h and on VESA modes.
MEASURED_ARGS = ["", "-m", "-v101", "-v{big_vesa}"]
FAULT_RUNS = [("0", ""), ("37", ""), ("111", ""), ("333", ""), ("1000", ""), ("2000", ""), ("0", "-v101"),
              ("333", "-v{big_vesa}"), ("1000", "-m")]

# NOFPU.COM's answer on a machine without a coprocessor.
NO_COPROCESSOR = expect.Message("no coprocessor\r\n", status="0")

EXE = "MEMGAUGE.EXE"
ROWS = []
for m in ("s3", "oldvbe", "vga"):
    ROWS += [Row(m, m, EXE, a, FRONT) for a in FRONT_ARGS]
    ROWS += [Row(m, m, EXE, a, FRONT, emulators=("dosbox-x",)) for a in X_FRONT_ARGS]
ROWS += [Row("s3", "s3", EXE, a, MEASURED, title="measured") for a in MEASURED_ARGS]
# The DOS clock: TICKS.COM reads the BIOS tick count just before and just
# after a measured run, and before and after a hundred short runs in a row
# (each shorter than a BIOS tick, in a session of its own: TICKS.TXT is one
# file); it must have moved on by the time that passed, by the real-time
# clock's count.
CLOCK_ROWS = [Row("s3", "s3", "TICKS.COM", "MEMGAUGE.EXE", expect.ClockKept(), title="measured, the BIOS clock"),
              Row("clock", "s3", "TICKS.COM", "/N100 MEMGAUGE.EXE -r1 -w1", expect.ClockFollowsTime(),
                  title="100 short runs, the BIOS clock")]
# The fault runs have a session of their own: a hang there costs no other
# case its result.
FAULT_ROWS = [Row("fault", "s3", "FAULT.EXE", a, FAULT, wait=w, title="fault exit") for w, a in FAULT_RUNS]


def first_without_coprocessor(rows):
    """ROWS, led in each session by NOFPU.COM's check."""
    firsts, seen = [], set()
    for row in rows:
        if row.session not in seen:
            seen.add(row.session)
            firsts.append(Row(row.session, row.machine, "NOFPU.COM", "", NO_COPROCESSOR, title="no coprocessor"))
    return firsts + rows


def main():
    p = suite.options("front_suite.py", files=("exe", "sim", "check", "wait", "ticks", "fault-exe",
                                               "no-coprocessor"),
                      flags=("exe", "fault"), multi=("setting", "file", "before"))
    a = p.parse_args()
    s = suite.Suite("front_suite.py", a.emulator, a.work, sim=a.sim)
    s.require(a.exe_target, "memgauge-exe", ("MEMGAUGE.EXE", a.exe), ("memgauge-sim", a.sim),
              ("CHECK.COM", a.check), ("WAIT.COM", a.wait))
    programs = {"MEMGAUGE.EXE": a.exe, "CHECK.COM": a.check, "WAIT.COM": a.wait, "FAULT.EXE": a.fault_exe,
                "NOFPU.COM": a.no_coprocessor, "TICKS.COM": a.ticks}
    settings = tuple(a.setting)
    size = os.path.getsize(a.exe)
    s.tally.write("MEMGAUGE.EXE: %d bytes (%s)" % (size, a.exe))
    s.tally.write("%s: %s, core=normal, cputype=%s, cycles=fixed %d"
                  % (s.label, emulator.version(a.emulator), s.cputype, s.cycles))
    if a.no_coprocessor:
        s.require("1", "dos-suite-coms", ("NOFPU.COM", a.no_coprocessor))
        settings += ("[cpu] fpu=false",)
        s.tally.write("no coprocessor: [cpu] fpu=false, checked by NOFPU.COM in every session")
    rows = list(ROWS)
    if a.ticks:
        rows += CLOCK_ROWS
    if a.fault_exe and os.path.isfile(a.fault_exe):
        rows += FAULT_ROWS
    elif a.fault_target == "1":
        s.tally.fail("the memgauge-exe-fault target exists but '%s' was not built" % a.fault_exe)
    else:
        s.tally.write("SKIP: fault exit: no fault build (CMake target memgauge-exe-fault) in this tree")
    if a.no_coprocessor:
        rows = first_without_coprocessor(rows)
    found = sessions(s, rows, programs, lines=a.before)
    for session in found:
        # The extra settings and files of the command line, in every session.
        session.machine = dataclasses.replace(session.machine,
                                              settings=session.machine.settings + settings)
        for f in a.file:
            session.programs[os.path.basename(f)] = f
    s.run_sessions(found)
    s.finish("%s suite" % s.label, "; MEMGAUGE.EXE %d bytes" % size)


if __name__ == "__main__":
    main()
