#!/usr/bin/python3
"""LIBTEST.EXE, the VORN library's operations that the benchmark never calls,
in DOSBox, headless: the CTest test dosbox_library. It checks what the
library reads back from the hardware: the unchained modes and CRTC operations
(VGA registers, the four planes, the DAC, the refresh), the frame timer
against the retrace and the PIT, the keyboard handler and key queue fed by
the keyboard controller, the interrupt flag, and the library's exits.

  library_suite.py --libtest LIBTEST.EXE --check CHECK.COM --work DIR
                   [--libtest-target 0|1]

One session (svga_s3) runs every group and every exit as its own run, each
followed by CHECK.COM. A group passes when every check the driver expects of
it printed PASS, none printed FAIL, it printed "END <group>", nothing else,
and ended with status 0. An exit passes when its whole output (bytes) and
status are the expected ones.
"""
import os

from dosbox import expect, suite
from dosbox.cases import Row, sessions
from dosbox.checks import Checked

VGA = []
for mode in ("320x200", "320x240"):
    for p in range(4):
        VGA += ["%s dirty plane %d" % (mode, p), "%s clear plane %d" % (mode, p)]
    VGA += [mode + " " + n for n in ("misc", "attribute index", "bios mode", "screen info", "text flag",
                                     "palette", "refresh")]
VGA += ["320x200 " + r for r in "s02 s04 c17 c14 c13 a10".split()]
VGA += ["320x240 " + r for r in "s00 s02 s04 c06 c07 c09 c10 c11 c12 c15 c16 c17 c14 c13 a10".split()]
VGA += ["bios keeps memory", "pixel 5,2", "pixel 4,2", "pixel 6,2", "pixel 7,2", "pixel 319,199",
        "pixel 9,150 wide", "pixel 638,3 wide", "pixel 318,239", "logical width 320", "logical width 640",
        "logical width 2048", "logical width 328", "display start 1234 pan 3", "display start abcd pan 0",
        "display start 0050 pan 1", "display start 0000 pan 4", "text mode",
        "320x200 display start waits for the display", "320x200 split screen waits for the display",
        "320x240 display start waits for the display", "320x240 split screen waits for the display"]
for line in (0, 199, 300, 511, 512, 239):
    VGA += ["split screen %d" % line, "split screen %d unprotected" % line]

TIMER = ["clock", "text refresh", "services start", "frame ticks", "320x240 refresh with the timer",
         "frame ticks across a restart", "services stop", "PIT after stop", "BIOS tick after stop",
         "BIOS tick while the timer runs", "320x240 wait 1 after 0", "320x240 wait 10 after 0"]
TIMER += ["text wait " + w for w in ("1 after 0", "2 after 0", "3 after 0", "3 after 1", "3 after 2",
                                     "3 after 4", "10 after 0", "70 after 0")]

KEYS = ["escape clear", "echo to ring", "release not pending", "output port byte to ring", "press pending",
        "key wait", "output port byte with A20 on", "flush keeps key state", "ring limit", "key wait for 02",
        "key wait for any", "stop translates", "handler removed", "BIOS keyboard buffer untouched"]

IRQ = ["irq flag", "irq saved flags", "irq held off"]


def group(name, names):
    """Every name PASSed, none FAILed, "END <name>" printed, nothing else."""
    def check(o, state):
        seen = set()
        for l in o.text.rstrip("\n").split("\n") if o.text else []:
            if l.startswith("PASS ") and ": " in l:
                seen.add(l[5:].split(": ")[0])
            elif l.startswith("FAIL "):
                seen.add(l[5:].split(": ")[0])
                o.why.append(l)
            elif l != "END " + name:
                o.why.append("unexpected line '%s'" % l)
        o.why += ["no line for '%s'" % n for n in names if n not in seen]
        if "END " + name not in o.text.split("\n"):
            o.why.append("no 'END %s' (the group did not run to its end)" % name)
        return "%d checks passed" % sum(1 for l in o.text.split("\n") if l.startswith("PASS "))
    return check


SETUP = "PASS exit setup: services active 1\r\n"
# The command tail and what it must give: a group's checks, or an exit's
# exact output and status.
RUNS = [
    ("vga", Checked("0", group("vga", VGA), {})),
    ("timer", Checked("0", group("timer", TIMER), {})),
    ("keys", Checked("0", group("keys", KEYS), {})),
    ("irq", Checked("0", group("irq", IRQ), {})),
    ("exit fatal", expect.Message(SETUP + "\r\nFatal Error - TERMINATING\r\n", "1")),
    ("exit loaderr", expect.Message(SETUP + "\r\nError loading file 'SCORES.DAT'\r\n", "1")),
    ("exit writeerr", expect.Message(SETUP + "Error writing file 'A_LONGER_NAME_THAN_17.DAT'\r\n", "1")),
    ("exit libexit", expect.Message(SETUP, "0")),
]


def main():
    p = suite.options("library_suite.py", files=("libtest", "check"), flags=("libtest",), emulator=False)
    a = p.parse_args()
    s = suite.Suite("library_suite.py", "dosbox", a.work, timeout=120, summary=False, measured=False)
    s.require(a.libtest_target, "dos-libtest", ("LIBTEST.EXE", a.libtest), ("CHECK.COM", a.check))
    rows = [Row("library", "s3", "LIBTEST.EXE", tail, want, title="LIBTEST") for tail, want in RUNS]
    s.run_sessions(sessions(s, rows, {"LIBTEST.EXE": a.libtest, "CHECK.COM": a.check}))
    s.finish("%s library checks" % s.label, "; LIBTEST.EXE %d bytes" % os.path.getsize(a.libtest))


if __name__ == "__main__":
    main()
