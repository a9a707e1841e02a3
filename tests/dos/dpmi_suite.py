#!/usr/bin/python3
"""MEMGAUGE.EXE, PROBE.EXE and LIBTEST.EXE as clients of a resident DPMI
host, TESTDPMI.COM, in DOSBox or DOSBox-X: the CTest tests dosbox_dpmi,
dosbox_dpmi_vcpi, dosbox_x_dpmi and dosbox_x_dpmi_vcpi.

  dpmi_suite.py --exe MEMGAUGE.EXE --sim memgauge-sim --check CHECK.COM
                --testdpmi TESTDPMI.COM --dpmipoke DPMIPOKE.COM
                --v86on V86ON.COM --faketsr FAKETSR.COM --probe PROBE.EXE
                --libtest LIBTEST.EXE --work DIR [--fault-exe FILE]
                [--way raw|vcpi] [--exe-target 0|1] [--fault-target 0|1]
                [--emulator dosbox|dosbox-x]
                [--other-host FILE [--other-host-words WORDS]]

The host is loaded before the session's snapshot: in real mode (its raw
switches, --way raw) or in V86 mode under the emulator's VCPI server (--way
vcpi: V86ON.COM on Debian's DOSBox, EMM386 on DOSBox-X), and a resident
program cannot be unloaded, so each set of the host's command words has a
session of its own. Front-end cases must give memgauge-sim's bytes and
status; measured runs the kernels' instruction count within a tick; PROBE.EXE
its way "dpmi (2)" and the runtime's answers through the host; DPMIPOKE.COM
the entry's selectors, the host's refusals and its end of a client that
left a breakpoint to it; with FAKETSR TERM resident after the host, every
exit of the client through DOS with PSP:0Ah back at the terminate address
DOS set; the words
that make the host refuse the exact message and status 1, or, where the
program copes, the exact run. After every case CHECK.COM compares the
machine with the snapshot taken with the host loaded; the host's own state
and the largest free DOS block (TESTDPMI STATE) must be after 20 more runs
as after one.

--other-host FILE is for checks by hand: another resident 32-bit DPMI host
(FILE, loaded as HOST.COM with WORDS) in TESTDPMI.COM's place, with the rows
that do not depend on TESTDPMI's own words; at the start of each session
PROBE.EXE names the way "dpmi (2)" instead of TESTDPMI STATE. A host that
leaves the 8259s' read register on the in-service register (see
other_host_machine) shows it back on the request register after the rows
where the program ends through its own host (MEMGAUGE_HOST=raw or vcpi) or
DOS ends it in real mode (PROBE abort): the program's exit puts the BIOS's
state back, and the machine check reports that.
"""
import dataclasses
import os
import re

import front_suite
import library_suite
import probe_suite
from dosbox import expect, machines, suite
from dosbox.cases import Row, sessions
from dosbox.checks import Checked

REAL, V = "real", "v86"


def refused(text):
    return expect.Message("\r\nMEMGAUGE cannot start: %s\r\n" % text, "1")


FRONT = expect.SameAsSim()
MEASURED = expect.Measured()
NO_DPMI = expect.Message("\r\nMEMGAUGE_HOST=dpmi: there is no 32-bit DPMI host\r\n", "1")
FAILED = refused("the DPMI host refused a descriptor or a handler")
FAULT = expect.Fault(((r"^MEMGAUGE stopped: invalid opcode \(exception 6\) at CS:EIP [0-9A-F]{4}:[0-9A-F]{8}$",
                       "no 'MEMGAUGE stopped: invalid opcode ...' line"),))


def pic(master, slave):
    return refused("the DPMI host has the IRQs at vectors %sh and %sh, not 08h and 70h" % (master, slave))


def told(name):
    return probe_suite.exact(r"^way in: ", "way in: " + name, "the program was not told the way " + name)


STATE = {}   # the probes' shared findings; the host's state after one run
P = probe_suite
# PROBE.EXE through the host: name, command tail, status, check. Faults go
# to the client's own handlers (0203h), which end it as the built-in host's
# fatal exit does. Not here: wbinvd (the host runs its client at ring 0,
# where WBINVD is allowed) and badstack (at ring 0 a fault on a stack that
# maps nowhere cannot be delivered).
PROBES = [
    ("hello", "hello", "0", P.hello),
    ("way", "way", "0", told("dpmi (2)")),
    ("dpmi", "dpmi", "0", P.dpmi),
    ("upcall", "upcall", "0", P.upcall),
    ("keyboard", "keyboard", "0", P.keyboard),
    ("rtc", "rtc", "0", P.rtc),
    ("ctrlc", "ctrlc", "0", P.exact(r"^INT 23h", "INT 23h returned; INT 24h answers AL=3 (3: fail)",
                                    "INT 23h/24h answers")),
    ("int24", "int24", "0", P.exact(r"^INT 24h answers:",
                                    "INT 24h answers: 00:2 08:3 10:1,1,1,2,1 18:3 20:0 28:3 30:0 38:3 then 10:1",
                                    "the critical-error answers")),
    # DOS ends the client from real mode in the middle of a host call: the
    # host sees it on INT 21h, and the next cases start as the first did
    ("abort", "abort", "5", P.abort),
    ("spurious", "spurious", "0", P.exact(r"^spurious", "spurious IRQ 7 ignored",
                                          "vector 15 with no IRQ 7 in service was not ignored")),
    ("ud", "ud", "255", P.fault(P.UD, "executing ud2")),
    ("gp", "gp", "255", P.fault("general protection fault (exception 13)", "loading a bad selector")),
    ("div0", "div0", "255", P.fault("divide error (exception 0)")),
    ("fault13h", "fault13h", "255", P.fault(P.UD)),
    ("exit", "exit 7", "7", lambda o, state: "status 7"),
]

POKE_CHECKS = ["cs base is the caller's", "ds base is the caller's", "ss base is the caller's",
               "es is the PSP, 256 bytes", "the PSP's environment is a selector for it",
               "0500h unsupported (8001h)", "0B00h unsupported (8001h)", "0000h for no descriptor (8021h)",
               "the host's selector not freed (8022h)", "the host's limit not set (8022h)",
               "0203h for vector 20h (8021h)",
               "0300h passes the caller's flags", "0300h runs on the caller's stack",
               "0101h gives the block back", "0101h frees its selector (8022h)"]


def poke(o, state):
    """DPMIPOKE.COM: every check answered yes, then the breakpoint it leaves
    to the host, which ends it with its own message."""
    want = ["%s: yes" % c for c in POKE_CHECKS] + ["breakpoint"]
    lines = o.text.rstrip("\n").split("\n")
    for k, w in enumerate(want):
        got = lines[k] if k < len(lines) else "(nothing)"
        if got != w:
            o.why.append("line %d is '%s', not '%s'" % (k + 1, got, w))
    last = lines[len(want)] if len(lines) > len(want) else ""
    if not re.fullmatch(r"TESTDPMI: exception 03 at CS:EIP [0-9A-F]{4}:[0-9A-F]{8}; the client ended", last):
        o.why.append("the host did not end the client on its breakpoint: '%s'" % last)
    if len(lines) > len(want) + 1:
        o.why.append("more lines than expected")
    return last


HOST_STATE = r"^TESTDPMI state: client active 0, descriptors in use 0, IRQ vectors hooked 0$"


def resident(v86):
    """TESTDPMI STATE at a session's start: the host is resident, switching
    the way the session asks, with no client."""
    switches = "a VCPI client" if v86 else "raw switches"

    def check(o, state):
        o.want(HOST_STATE, "the host is not resident, or not idle: '%s'" % o.line(r"client active"))
        o.want(r"^TESTDPMI state: %s$" % switches, "the host does not switch as %s" % switches)
        return o.line(r"^TESTDPMI state: (raw|a VCPI)")
    return Checked("0", check, STATE)


def limit(want):
    """TESTDPMI STATE after a MEMGAUGE run: the limit the program set on its
    flat descriptors. WANT None: the least one covering the display window
    and the program's memory block (its stacks end it), where the host
    refuses 4 GB; else that limit."""
    def check(o, state):
        m = o.match(r"^TESTDPMI state: the last client's flat limit ([0-9A-F]{8}), its memory ends at ([0-9A-F]{8})$")
        if not m:
            o.why.append("no 'flat limit' line")
            return ""
        got, end = int(m.group(1), 16), int(m.group(2), 16)
        expected = max(0xAFFFF, end) if want is None else want
        if got != expected:
            o.why.append("the flat limit is %08X, not %08X (the display window ends at 000AFFFF, the "
                         "program's memory at %08X)" % (got, expected, end))
        return "flat limit %08X, memory end %08X" % (got, end)
    return Checked("0", check, STATE)


def state_after(runs):
    """TESTDPMI STATE: no client active, nothing of one left; with RUNS None
    the clients served and the largest free block are recorded, else they
    must be RUNS more and the same."""
    def check(o, state):
        o.want(HOST_STATE, "the host kept something of a client: '%s'" % o.line(r"client active"))
        served = o.match(r"^TESTDPMI state: clients served ([0-9]+)$")
        free = o.match(r"^largest free DOS block: ([0-9]+) paragraphs$")
        if not served or not free:
            o.why.append("no 'clients served N' or 'largest free DOS block' line")
            return ""
        now = (int(served.group(1)), int(free.group(1)))
        if runs is None:
            state["host"] = now
        elif "host" not in state:
            o.why.append("no state recorded after the first run")
        else:
            before = state["host"]
            if now[0] != before[0] + runs:
                o.why.append("%d clients served, not %d + %d" % (now[0], before[0], runs))
            if now[1] != before[1]:
                o.why.append("largest free block %d paragraphs, %d after the first run" % (now[1], before[1]))
        return "clients %d, free %d paragraphs" % now
    return Checked("0", check, STATE)


REPEATS = 20
# MEMGAUGE.EXE with the host loaded, no refusal words: MEMGAUGE_HOST (None:
# unset; "TESTDPMI.COM": that program instead), arguments, expectation, title.
MAIN = [
    (None, "", MEASURED, "measured"),
    (None, "-m", MEASURED, "measured"),
    (None, "-v101", MEASURED, "measured"),
    (None, "-v{big_vesa}", MEASURED, "measured"),
    ("dpmi", "", MEASURED, "MEMGAUGE_HOST=dpmi, measured"),
    ("Auto", "-m", MEASURED, "MEMGAUGE_HOST=Auto, measured"),
    (None, "-h", FRONT, "front"),
    ("TESTDPMI.COM", "state", limit(0xFFFFFFFF), "the program's flat limit: 4 GB"),
    (None, "-x", FRONT, "front"),
    (None, "-r100 -w250", FRONT, "front"),
    (None, "-r100 -w250 -s", FRONT, "front"),
    (None, "-v14 -c0", FRONT, "front"),
    ("dpmi", "-r1 -w1 -m", FRONT, "MEMGAUGE_HOST=dpmi, front"),
]
X_MAIN = [(None, "-v105", FRONT, "front")]
FAULT_CASES = [(None, ""), (None, "-v101"), ("dpmi", "-m")]

# The host's command words, each set in a session of its own, and the cases
# run under it. A word the program copes with must leave the run exact; one
# it cannot, the message and status 1 with nothing touched.
REFUSALS = [
    ("nolimit", [(None, "", MEASURED, "0008h refuses 4 GB, measured"),
                 (None, "-m", MEASURED, "0008h refuses 4 GB, measured"),
                 (None, "-v101", MEASURED, "0008h refuses 4 GB, measured"),
                 (None, "-r100 -w250", FRONT, "0008h refuses 4 GB, front"),
                 # DOSBox does not check segment limits: the limit the
                 # program chose is read back from the host
                 ("TESTDPMI.COM", "state", limit(None), "0008h refuses 4 GB, the program's flat limit")]),
    ("noexc=opt", [(None, "", MEASURED, "0203h refuses the optional exceptions, measured"),
                   (None, "-x", FRONT, "0203h refuses the optional exceptions, front")]),
    ("noexc=0", [(None, "", FAILED, "0203h refuses exception 0")]),
    ("noexc=6", [(None, "-m", FAILED, "0203h refuses exception 6")]),
    ("noexc=13", [(None, "-h", FAILED, "0203h refuses exception 13")]),
    ("noexc=14", [(None, "", FAILED, "0203h refuses exception 14")]),
    ("master=50", [(None, "", pic("50", "70"), "0400h reports the master at 50h")]),
    ("slave=78", [(None, "", pic("08", "78"), "0400h reports the slave at 78h")]),
    ("master=20 slave=28", [(None, "-m", pic("20", "28"), "0400h reports both moved")]),
    ("noentry", [(None, "", refused("the DPMI host refused a 32-bit client"), "the entry refuses"),
                 ("dpmi", "-h", refused("the DPMI host refused a 32-bit client"),
                  "the entry refuses, MEMGAUGE_HOST=dpmi")]),
    # a host for 16-bit clients only is no way in: the built-in host's
    ("bits16", [(None, "", MEASURED, "a 16-bit host, the built-in way, measured"),
                ("dpmi", "", NO_DPMI, "a 16-bit host, MEMGAUGE_HOST=dpmi, refused")]),
]


def program(host):
    """A case's program and MEMGAUGE_HOST: the host column names either
    MEMGAUGE_HOST for MEMGAUGE.EXE, or TESTDPMI.COM itself."""
    return ("TESTDPMI.COM", None) if host == "TESTDPMI.COM" else ("MEMGAUGE.EXE", host)


def host_machine(base, words, v86):
    name = "%s-testdpmi-%s" % (base.name, re.sub(r"[^a-z0-9]+", "", words) or "plain")
    return machines.with_resident(base, name, ("TESTDPMI.COM %s > TESTDPMI.TXT" % words).replace("  ", " "),
                                  "testdpmi")


# PROBE.EXE under another host that runs its clients at ring 3, where WBINVD
# faults and a fault on a stack that maps nowhere is still delivered; the
# abort last, as a host that does not see DOS end its client in real mode
# keeps that client's context and runs the next one nested in it.
OTHER_PROBES = ([p for p in PROBES if p[0] != "abort"] +
                [("wbinvd", "wbinvd", "255", P.fault("general protection fault (exception 13)")),
                 ("badstack", "badstack", "255", P.badstack)] +
                [p for p in PROBES if p[0] == "abort"])


def other_host_machine(base, words):
    """BASE with another host resident (an EXE too: DOS goes by the MZ
    signature, not the name), and one client run before the snapshot: a
    host that reads the in-service registers at a client's end (to end an
    IRQ left in service) or to tell an IRQ from an exception at vectors
    08h-0Fh leaves the 8259s' read register there, the host's state, not a
    client's."""
    row = machines.with_resident(base, base.name + "-other", ("HOST.COM %s > HOST.TXT" % words).strip(), "host")
    return machines.with_resident(row, row.name, "PROBE.EXE hello > WARM.TXT", "host")


def other_rows(out, plain, mode):
    """OUT on PLAIN, without the rows that need TESTDPMI's own words or
    FAKETSR before it: its
    STATE at a session's start (each such row's title ends "resident")
    becomes PROBE.EXE's way; the probe session runs OTHER_PROBES."""
    told_way = Checked("0", told("dpmi (2)"), STATE)
    kept = []
    for r in out:
        if r.session.startswith("refuse-") or r.session in ("poke", "term") \
                or (r.session, r.program) == ("probe", "PROBE.EXE"):
            continue
        if r.program == "TESTDPMI.COM":
            if not r.title.endswith("resident"):
                continue
            r = dataclasses.replace(r, program="PROBE.EXE", args="way", expect=told_way,
                                    title=r.title[:-len("resident")] + "PROBE way")
        machine = (dataclasses.replace(plain, name=plain.name + "-386", cputype="386")
                   if r.machine.cputype == "386" else plain)
        kept.append(dataclasses.replace(r, machine=machine, title=r.title.replace("TESTDPMI", "other host")))
    kept += [Row("probe", plain, "PROBE.EXE", tail, Checked(status, check, STATE), mode=mode,
                 title="other host, PROBE %s" % name, raw=True)
             for name, tail, status, check in OTHER_PROBES]
    return kept


def rows(emulator_name, way, fault, libtest, other=None):
    bios = machines.BIOS[emulator_name]
    v86 = way == "vcpi"
    base = machines.machine("v86" if v86 else "s3", emulator_name)
    mode = V if v86 else REAL
    plain = host_machine(base, "", v86)
    tag = "VCPI" if v86 else "raw"
    out = [Row(session, plain, "TESTDPMI.COM", "state", resident(v86), mode=mode, emulators=emulators,
               title="TESTDPMI (%s), resident" % tag)
           for session, emulators in (("main", machines.BOTH), ("probe", machines.BOTH), ("library", machines.BOTH))]
    for host, args, want, title in MAIN + (X_MAIN if emulator_name == "dosbox-x" else []):
        out.append(Row("main", plain, program(host)[0], args, want, program(host)[1], mode=mode,
                       title="TESTDPMI (%s), %s" % (tag, title)))
    out += [Row("main", plain, "PROBE.EXE", "way", Checked("0", way_check, STATE), host, mode=mode,
                title="TESTDPMI (%s), PROBE way, MEMGAUGE_HOST=%s" % (tag, host or "unset"))
            for host, way_check in ((None, told("dpmi (2)")), ("dpmi", told("dpmi (2)")),
                                    ("vcpi" if v86 else "raw", told("vcpi (1)" if v86 else "raw (0)")))]
    if fault:
        out += [Row("main", plain, "FAULT.EXE", args, FAULT, host, mode=mode,
                    title="TESTDPMI (%s), %sfault" % (tag, "MEMGAUGE_HOST=%s, " % host if host else ""))
                for host, args in FAULT_CASES]
    # the host as after one run, then after REPEATS more
    out.append(Row("repeat", plain, "TESTDPMI.COM", "state", resident(v86), mode=mode,
                   title="TESTDPMI (%s), resident" % tag))
    out.append(Row("repeat", plain, "MEMGAUGE.EXE", "", MEASURED, mode=mode,
                   title="TESTDPMI (%s), the first run, measured" % tag))
    out.append(Row("repeat", plain, "TESTDPMI.COM", "state", state_after(None), mode=mode,
                   title="TESTDPMI (%s), state after one run" % tag))
    out += [Row("repeat", plain, "MEMGAUGE.EXE", "-r100 -w250", FRONT, mode=mode,
                title="TESTDPMI (%s), run %d of %d in a row" % (tag, k + 1, REPEATS)) for k in range(REPEATS)]
    out.append(Row("repeat", plain, "TESTDPMI.COM", "state", state_after(REPEATS), mode=mode,
                   title="TESTDPMI (%s), state after %d more runs" % (tag, REPEATS)))

    out.append(Row("poke", plain, "TESTDPMI.COM", "state", resident(v86), mode=mode,
                   title="TESTDPMI (%s), resident" % tag))
    out.append(Row("poke", plain, "DPMIPOKE.COM", "", Checked("255", poke, STATE), mode=mode,
                   title="TESTDPMI (%s), DPMIPOKE: the entry's selectors, refusals, a breakpoint" % tag))
    # a 386, where WBINVD is an invalid opcode: main memory measured as the
    # client of a host, which must find every WBINVD of the kernels gone
    on386 = dataclasses.replace(plain, name=plain.name + "-386", cputype="386")
    out.append(Row("cpu386", on386, "TESTDPMI.COM", "state", resident(v86), mode=mode,
                   title="TESTDPMI (%s), cputype=386, resident" % tag))
    out += [Row("cpu386", on386, "MEMGAUGE.EXE", args, MEASURED, mode=mode,
                title="TESTDPMI (%s), cputype=386, measured" % tag) for args in ("-m", "")]
    # every front-end case of the plain suites
    front = front_suite.FRONT_ARGS + (front_suite.X_FRONT_ARGS if emulator_name == "dosbox-x" else [])
    out.append(Row("front", plain, "TESTDPMI.COM", "state", resident(v86), mode=mode,
                   title="TESTDPMI (%s), resident" % tag))
    out += [Row("front", plain, "MEMGAUGE.EXE", args, FRONT, mode=mode, title="TESTDPMI (%s), front" % tag)
            for args in front]
    out += [Row("probe", plain, "PROBE.EXE", tail, Checked(status, check, STATE), mode=mode,
                title="TESTDPMI (%s), PROBE %s" % (tag, name), raw=True)
            for name, tail, status, check in PROBES]
    for words, cases in REFUSALS:
        machine = host_machine(base, words, v86)
        out.append(Row("refuse-" + machine.name, machine, "TESTDPMI.COM", "state", resident(v86), mode=mode,
                       title="TESTDPMI %s (%s), resident" % (words, tag)))
        out += [Row("refuse-" + machine.name, machine, program(host)[0], args, want, program(host)[1], mode=mode,
                    title="TESTDPMI %s (%s), %s" % (words, tag, title))
                for host, args, want, title in cases]
    out.append(Row("refuse-" + host_machine(base, "bits16", v86).name, host_machine(base, "bits16", v86),
                   "PROBE.EXE", "way",
                   Checked("0", told("vcpi (1)" if v86 else "raw (0)"), STATE), mode=mode,
                   title="TESTDPMI bits16 (%s), PROBE way" % tag))
    if libtest:
        # LIBTEST's keyboard group counts on Debian's DOSBox's answer to the
        # echo (FAh, where DOSBox-X echoes EEh)
        out += [Row("library", plain, "LIBTEST.EXE", tail, want, mode=mode,
                    emulators=("dosbox",) if tail == "keys" else machines.BOTH,
                    title="TESTDPMI (%s), LIBTEST %s" % (tag, tail))
                for tail, want in library_suite.RUNS]
    # every exit through DOS with the terminate address DOS set at the start
    # (FAKETSR TERM after the host, so that its INT 21h sees AH=4Ch first):
    # the program's and the fatal exit's
    term = machines.with_resident(plain, plain.name + "-term", "FAKETSR.COM term > FAKETSR.TXT", "faketsr")
    out.append(Row("term", term, "TESTDPMI.COM", "state", resident(v86), mode=mode,
                   title="TESTDPMI (%s), FAKETSR term, resident" % tag))
    out += [Row("term", term, "MEMGAUGE.EXE", args, want, mode=mode,
                title="TESTDPMI (%s), FAKETSR term, %s" % (tag, title))
            for args, want, title in (("-h", FRONT, "front"), ("", MEASURED, "measured"))]
    if fault:
        out.append(Row("term", term, "FAULT.EXE", "", FAULT, mode=mode,
                       title="TESTDPMI (%s), FAKETSR term, fault" % tag))
    out.append(Row("term", term, "FAKETSR.COM", "show",
                   expect.Lines((r"^4Ch exits (?!0000)[0-9A-F]{4}, terminate address moved 0000$",), status="0"),
                   mode=mode, title="TESTDPMI (%s), terminate address at each exit" % tag))
    if other is not None:
        return other_rows(out, other_host_machine(base, other), mode)
    return out


def main():
    p = suite.options("dpmi_suite.py", files=("exe", "sim", "check", "testdpmi", "dpmipoke", "v86on", "faketsr",
                                              "fault-exe", "probe", "libtest"),
                      flags=("exe", "fault"))
    p.add_argument("--way", default="raw", choices=("raw", "vcpi"))
    p.add_argument("--other-host", default="")
    p.add_argument("--other-host-words", default="")
    a = p.parse_args()
    s = suite.Suite("dpmi_suite.py", a.emulator, a.work, sim=a.sim)
    s.require(a.exe_target, "memgauge-exe", ("MEMGAUGE.EXE", a.exe), ("memgauge-sim", a.sim),
              ("CHECK.COM", a.check), ("TESTDPMI.COM", a.testdpmi), ("DPMIPOKE.COM", a.dpmipoke),
              ("V86ON.COM", a.v86on), ("FAKETSR.COM", a.faketsr),
              ("PROBE.EXE", a.probe), ("LIBTEST.EXE", a.libtest))
    fault = bool(a.fault_exe) and os.path.isfile(a.fault_exe)
    if not fault and a.fault_target == "1":
        s.tally.fail("the memgauge-exe-fault target exists but '%s' was not built" % a.fault_exe)
    STATE["emulator"] = a.emulator
    s.tally.write("%s DPMI suite: MEMGAUGE.EXE %d bytes, TESTDPMI.COM %d bytes, %s; cycles=fixed %d"
                  % (s.label, os.path.getsize(a.exe), os.path.getsize(a.testdpmi),
                     "as a VCPI client" if a.way == "vcpi" else "raw switches", s.cycles))
    programs = {"MEMGAUGE.EXE": a.exe, "CHECK.COM": a.check, "TESTDPMI.COM": a.testdpmi,
                "DPMIPOKE.COM": a.dpmipoke, "V86ON.COM": a.v86on, "FAKETSR.COM": a.faketsr,
                "FAULT.EXE": a.fault_exe, "PROBE.EXE": a.probe, "LIBTEST.EXE": a.libtest}
    other = None
    if a.other_host:
        programs["HOST.COM"], other = a.other_host, a.other_host_words
        s.tally.write("%s DPMI suite: another host in TESTDPMI.COM's place: %s %s"
                      % (s.label, os.path.basename(a.other_host), a.other_host_words))
    s.run_sessions(sessions(s, rows(a.emulator, a.way, fault, True, other), programs, mode_check=True))
    s.finish("%s DPMI suite (%s)" % (s.label, a.way))


if __name__ == "__main__":
    main()
