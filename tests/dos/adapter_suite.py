#!/usr/bin/python3
"""MEMGAUGE.EXE in DOSBox on display adapters it cannot use: machines without
a VGA (Hercules, CGA, EGA, Tandy, PCjr) and a VGA in the monochrome mode 7
(svga_s3 after MODE7.COM): the CTest test dosbox_adapters. Each run must end
at once with the refusal memgauge-sim prints for the same adapter, status 1,
and leave the machine as it was; the help must still work there.

  adapter_suite.py --exe MEMGAUGE.EXE --sim memgauge-sim --check CHECK.COM
                   --mode7 MODE7.COM --work DIR [--exe-target 0|1]
"""
from dosbox import expect, suite
from dosbox.cases import Row, sessions

NO_VGA = "\nMEMGAUGE needs a VGA display adapter\n"
MONO = "\nMEMGAUGE needs the VGA in colour mode; type MODE CO80 first\n"
# Machine row and the message of every run that is not the help.
MACHINES = [("hercules", NO_VGA), ("cga", NO_VGA), ("ega", NO_VGA), ("tandy", NO_VGA), ("pcjr", NO_VGA),
            ("mode7", MONO)]
# Every machine runs these; -h must print the help as on a VGA.
ROWS = [Row(m, m, "MEMGAUGE.EXE", args,
            expect.SameAsSim("1", contains="Usage: MEMGAUGE [options]") if args == "-h"
            else expect.SameAsSim("1", text=message), emulators=("dosbox",))
        for m, message in MACHINES for args in ("", "-r1 -w1", "-m -s", "-h")]


def main():
    p = suite.options("adapter_suite.py", files=("exe", "sim", "check", "mode7"), flags=("exe",),
                      emulator=False)
    a = p.parse_args()
    s = suite.Suite("adapter_suite.py", "dosbox", a.work, timeout=60, sim=a.sim, summary=False)
    s.require(a.exe_target, "memgauge-exe", ("MEMGAUGE.EXE", a.exe), ("memgauge-sim", a.sim),
              ("CHECK.COM", a.check), ("MODE7.COM", a.mode7))
    programs = {"MEMGAUGE.EXE": a.exe, "CHECK.COM": a.check, "MODE7.COM": a.mode7}
    s.run_sessions(sessions(s, ROWS, programs))
    s.finish("%s adapters" % s.label)


if __name__ == "__main__":
    main()
