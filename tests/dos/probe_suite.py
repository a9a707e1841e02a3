#!/usr/bin/python3
"""PROBE.EXE, the DOS runtime and its DPMI host without the benchmark, in
DOSBox or DOSBox-X, once per probe: the CTest tests dosbox_runtime_probe and
dosbox_x_runtime_probe.

  probe_suite.py --probe PROBE.EXE --check CHECK.COM --work DIR
                 [--probe-target 0|1] [--emulator dosbox|dosbox-x]

One session (svga_s3, for the VBE call through a DOS block) runs every probe,
each followed by CHECK.COM. The fault probes must end with a message naming
the exception and CS:EIP, status 255, and leave the machine as they found it.
"""
import os
import re

from dosbox import machines, suite
from dosbox.cases import Row, sessions
from dosbox.checks import Checked

STATE = {}   # the program's code selector, from the hello probe


def hello(o, state):
    l = o.line(r"^hello from protected mode, cs [0-9a-f]{4} ds [0-9a-f]{4}$")
    if not l:
        o.why.append("no 'hello from protected mode, cs XXXX ds XXXX' line")
    else:
        state["cs"] = l.split()[5]
    return o.line(r"^hello from protected mode")


def args(o, state):
    want = "argc 5: [MEMGAUGE] [args] [b  c] [] [d]"
    return o.exactly(r"^argc ", want, "the arguments were not split as '%s'" % want)


def cpu(o, state):
    return o.exactly(r"^alignment-check flag settable", "alignment-check flag settable: yes",
                     "a 486 (cputype=auto) has the AC flag")


def dpmi(o, state):
    o.want(r"^dos block freed: 1, again 0, code selector 0, alias 0$", "0x0101 did not free exactly the DOS block")
    o.want(r"^same block again: yes$", "0x0101 did not give the block back to DOS")
    o.want(r"^freed again: 1$", "0x0101 failed on a second block")
    l = o.line(r"^vector 8: ")
    if state.get("cs") and not re.search(r", set %s:[0-9a-f]{8}$" % state["cs"], l):
        o.why.append("0x0205 then 0x0204 did not give back the handler's cs %s: '%s'" % (state["cs"], l or "nothing"))
    o.want(r"^vector 8 restored: yes$", "the vector round trip did not restore vector 8 exactly")
    m = re.fullmatch(r"alias of cs ([0-9a-f]{4}): 1 ([0-9a-f]{4})", o.line(r"^alias of cs "))
    if not m or m.group(2) == "0000":
        o.why.append("0x000A failed or gave no selector: '%s'" % (o.line(r"^alias of cs ") or "nothing"))
    m = re.fullmatch(r"dos block: 1 segment ([0-9a-f]{4}) selector ([0-9a-f]{4})", o.line(r"^dos block: "))
    if not m or "0000" in m.groups():
        o.why.append("0x0100 gave no segment and selector: '%s'" % (o.line(r"^dos block: ") or "nothing"))
    o.want(r"^4F00: ax 004f sig VESA version 0200$", "0x0300 INT 10h 4F00h did not read back VESA 0200 "
           "through the block's selector: '%s'" % o.line(r"^4F00"))
    o.want(r"^video mode 03 columns 80$", "INT 10h AH=0Fh from protected mode: '%s'" % o.line(r"^video mode"))
    o.want(r"^too large block refused: yes$", "0x0100 for 0xFFFF paragraphs was not refused")
    return ";".join(l for l in o.text.split("\n")
                    if re.match(r"(vector 8 restored|alias|dos block|4F00|too large|same block|freed)", l))


def upcall(o, state):
    key = o.line(r"^timer in real mode: ")
    m = re.fullmatch(r"timer in real mode: ([0-9]+) ticks to the handler, BIOS count \+[0-9]+; "
                     r"BIOS count runs again: (yes|NO)", key)
    if not m:
        o.why.append("no timer line")
    else:
        if int(m.group(1)) <= 0:
            o.why.append("no timer IRQ of the real-mode wait reached the protected-mode handler")
        if m.group(2) != "yes":
            o.why.append("the BIOS tick count stands still after the handler is gone")
    return key


def keyboard(o, state):
    key = o.line(r"^keyboard: ")
    byte = machines.BIOS[state["emulator"]].echo_byte
    m = re.fullmatch(r"keyboard: ([0-9]+) interrupts, byte %s" % byte, key)
    if not m or int(m.group(1)) < 1:
        o.why.append("the echo's IRQ 1 (byte %s) did not reach the handler" % byte)
    return key


def rtc(o, state):
    key = o.line(r"^RTC event wait")
    if not re.fullmatch(r"RTC event wait \(IRQ 8 reflected\): done after [0-9]+ BIOS ticks", key):
        o.why.append("IRQ 8 did not reach the real-mode BIOS")
    return key


def abort(o, state):
    o.want(r"^ending through DOS in real mode$", "the probe did not start")
    if o.line(r"^DOS returned"):
        o.why.append("DOS returned from AH=4Ch")
    return o.line(r"^ending through DOS")


def exact(pattern, text, why):
    return lambda o, state: o.exactly(pattern, text, why)


def fault(exception, before=None):
    """A fault probe: the host's message naming EXCEPTION, with the line
    BEFORE printed before the fault kept; where the frame was pushed onto a
    sound stack (SAME_CS), CS is the program's."""
    def check(o, state, same_cs=True):
        key = o.line(r"^MEMGAUGE stopped: ")
        m = re.fullmatch(r"MEMGAUGE stopped: (.*) at CS:EIP ([0-9A-F]{4}):([0-9A-F]{8})", key)
        if not m:
            o.why.append("no 'MEMGAUGE stopped: ... at CS:EIP XXXX:XXXXXXXX' line")
        else:
            if m.group(1) != exception:
                o.why.append("the message names '%s', not '%s'" % (m.group(1), exception))
            if same_cs and state.get("cs") and m.group(2).lower() != state["cs"]:
                o.why.append("CS %s is not the program's %s" % (m.group(2), state["cs"]))
        if before:
            o.want("^%s$" % re.escape(before), "the line printed before the fault is lost")
        return key
    return check


def badstack(o, state):
    # ESP far outside the program's memory: the frame goes elsewhere, CS with it.
    return fault("invalid opcode (exception 6)")(o, state, same_cs=False)


UD = "invalid opcode (exception 6)"
# name, command tail as it stands (per-cent signs would need doubling; none
# are used), status, check. The args probe gets runs of blanks, a quoted part with
# blanks and an empty "" to split.
PROBES = [
    ("hello", "hello", "0", hello),
    # Plain DOS in DOSBox: the built-in host's raw way.
    ("way", "way", "0", exact(r"^way in: ", "way in: raw (0)", "the program was not told the raw way")),
    ("args", 'args  "b  c"   ""  d', "0", args),
    ("cpu", "cpu", "0", cpu),
    ("dpmi", "dpmi", "0", dpmi),
    ("upcall", "upcall", "0", upcall),
    ("keyboard", "keyboard", "0", keyboard),
    ("rtc", "rtc", "0", rtc),
    ("ctrlc", "ctrlc", "0", exact(r"^INT 23h", "INT 23h returned; INT 24h answers AL=3 (3: fail)",
                                  "INT 23h/24h answers")),
    # Fail where allowed, else Ignore, else Retry three times in a row,
    # then Abort; any other answer starts the count again.
    ("int24", "int24", "0", exact(r"^INT 24h answers:",
                                  "INT 24h answers: 00:2 08:3 10:1,1,1,2,1 18:3 20:0 28:3 30:0 38:3 then 10:1",
                                  "the critical-error answers")),
    # DOS ends the process itself mid-run: DOS's status, the machine put back.
    ("abort", "abort", "5", abort),
    ("spurious", "spurious", "0", exact(r"^spurious", "spurious IRQ 7 ignored",
                                        "vector 15 with no IRQ 7 in service was not ignored")),
    ("wbinvd", "wbinvd", "0", exact(r"^wbinvd", "wbinvd passed", "wbinvd did not pass")),
    ("ud", "ud", "255", fault(UD, "executing ud2")),
    ("gp", "gp", "255", fault("general protection fault (exception 13)", "loading a bad selector")),
    ("div0", "div0", "255", fault("divide error (exception 0)")),
    ("fault13h", "fault13h", "255", fault(UD)),
    ("badstack", "badstack", "255", badstack),
    # A fault while IRQ 8 is in service: the exit must end it on the slave
    # 8259 too (CHECK.COM compares the in-service registers), and the next
    # IRQ 8 reach the BIOS, as the next probe shows.
    ("irq8fault", "irq8fault", "255", fault(UD, "waiting for IRQ 8")),
    ("rtc after irq8fault", "rtc", "0", rtc),
    ("exit", "exit 7", "7", lambda o, state: "status 7"),
    ("unknown", "bogus", "0", exact(r"^unknown probe", "unknown probe bogus", "no 'unknown probe bogus' line")),
]


def main():
    p = suite.options("probe_suite.py", files=("probe", "check"), flags=("probe",))
    a = p.parse_args()
    s = suite.Suite("probe_suite.py", a.emulator, a.work, summary=False, measured=False)
    s.require(a.probe_target, "dos-probe", ("PROBE.EXE", a.probe), ("CHECK.COM", a.check))
    STATE["emulator"] = a.emulator
    rows = [Row("probe", "s3", "PROBE.EXE", tail, Checked(status, check, STATE), title=name,
                raw=True)
            for name, tail, status, check in PROBES]
    s.run_sessions(sessions(s, rows, {"PROBE.EXE": a.probe, "CHECK.COM": a.check}))
    s.finish("%s runtime probes" % s.label, "; PROBE.EXE %d bytes" % os.path.getsize(a.probe))


if __name__ == "__main__":
    main()
