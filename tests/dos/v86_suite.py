#!/usr/bin/python3
"""MEMGAUGE.EXE in virtual 8086 mode under a VCPI server, in DOSBox or
DOSBox-X, and the choice of the way into protected mode (MEMGAUGE_HOST): the
CTest tests dosbox_v86 and dosbox_x_v86.

  v86_suite.py --exe MEMGAUGE.EXE --sim memgauge-sim --check CHECK.COM
               --v86on V86ON.COM --faketsr FAKETSR.COM --ticks TICKS.COM
               --work DIR [--fault-exe FILE]
               [--probe PROBE.EXE] [--exe-target 0|1] [--fault-target 0|1]
               [--emulator dosbox|dosbox-x]

The way into V86 mode is the machine row v86's: on Debian's DOSBox one
session holds the real-mode cases and, after V86ON.COM, the V86 ones; on
DOSBox-X the real-mode cases run in a session of their own without EMM386.
Measured runs in V86 mode must match the raw-mode figures of the same
arguments and the kernels' instruction count; front-end cases memgauge-sim's
bytes and status; refusals their exact message and status 1; the fault
build's runs status 255 and the message; PROBE.EXE's probes of the built-in
host report as in raw mode. The setups FAKETSR.COM fakes (a memory manager
without EMS, DE00 without VCPI, VCPI refusals, moved IRQ vectors, a 16-bit
DPMI host, a refusing 32-bit one, Windows' answers to 1600h, 150 KB of free
memory, the terminate address at each exit; 146, 144 and 40 KB, where the
loader must grow its block or refuse with the amounts) each run in a session
of their own. After every case CHECK.COM compares the machine
with the snapshot taken in the same mode, and V86ON /Q tells that the
session is still in that mode.
"""
import os
import re
import struct

from dosbox import emulator, expect, machines, suite
from dosbox.cases import Row, sessions


def refused(text):
    return expect.Message("\r\n%s\r\n" % text, "1")


NO_VCPI = refused("MEMGAUGE_HOST=vcpi: there is no VCPI server")
NO_RAW = refused("MEMGAUGE_HOST=raw: the processor is in virtual 8086 mode")
NO_DPMI = refused("MEMGAUGE_HOST=dpmi: there is no 32-bit DPMI host")
BAD_HOST = refused("MEMGAUGE_HOST must be auto, raw, vcpi or dpmi")
DPMI_REFUSED = refused("MEMGAUGE cannot start: the DPMI host refused a 32-bit client")
PIC_MOVED = refused("MEMGAUGE cannot start: the VCPI server has moved the IRQ vectors\r\nStart MEMGAUGE without the "
                    "memory manager, or load a DPMI host first")
FRONT = expect.SameAsSim()
WINDOWS_NOTE = "MEMGAUGE: Windows virtualises the timer here; the figures may be off\r\n"
RAW_FIGURES = {}
RAW = expect.Measured(record=RAW_FIGURES)
V86 = expect.Measured(against=RAW_FIGURES)
FAULT = expect.Fault(((r"^MEMGAUGE stopped: invalid opcode \(exception 6\) at CS:EIP [0-9A-F]{4}:[0-9A-F]{8}$",
                       "no 'MEMGAUGE stopped: invalid opcode ...' line"),))


def probe(pattern):
    return expect.Lines((pattern,))


def shown(pattern):
    """FAKETSR SHOW's line: what a program starting now sees."""
    return expect.Lines((pattern,), status="0")


REAL, V = "real", "v86"
# mode, MEMGAUGE_HOST (None: unset), arguments, expectation, what the line
# calls the case. The real-mode measured runs give the raw-mode figures the
# V86 ones must match, so they come first.
CASES = [
    (REAL, "vcpi", "", NO_VCPI, "real mode, MEMGAUGE_HOST=vcpi, refused"),
    (REAL, "dpmi", "-m", NO_DPMI, "real mode, MEMGAUGE_HOST=dpmi, refused"),
    (REAL, "Turbo", "-r100 -w250", BAD_HOST, "real mode, MEMGAUGE_HOST=Turbo, refused"),
    (REAL, "raw", "", RAW, "raw, MEMGAUGE_HOST=raw, measured"),
    (REAL, None, "-m", RAW, "raw, measured"),
    (REAL, None, "-v101", RAW, "raw, measured"),
    (REAL, "raw", "-v{big_vesa}", RAW, "raw, MEMGAUGE_HOST=raw, measured"),
    (REAL, "Raw", "-r100 -w250", FRONT, "real mode, MEMGAUGE_HOST=Raw, front"),
    (V, None, "", V86, "VCPI (V86 mode), measured"),
    (V, None, "-m", V86, "VCPI (V86 mode), measured"),
    (V, None, "-v101", V86, "VCPI (V86 mode), measured"),
    (V, None, "-v{big_vesa}", V86, "VCPI (V86 mode), measured"),
    (V, "vcpi", "", V86, "VCPI (V86 mode), MEMGAUGE_HOST=vcpi, measured"),
    (V, "VCPI", "-m", V86, "VCPI (V86 mode), MEMGAUGE_HOST=VCPI, measured"),
    (V, "Auto", "-v101", V86, "VCPI (V86 mode), MEMGAUGE_HOST=Auto, measured"),
    (V, None, "-h", FRONT, "VCPI (V86 mode), front"),
    (V, None, "-x", FRONT, "VCPI (V86 mode), front"),
    (V, None, "-r100 -w250", FRONT, "VCPI (V86 mode), front"),
    (V, None, "-r100 -w250 -s", FRONT, "VCPI (V86 mode), front"),
    (V, None, "-v14 -c0", FRONT, "VCPI (V86 mode), front"),
    (V, "vcpi", "-r1 -w1 -m", FRONT, "VCPI (V86 mode), MEMGAUGE_HOST=vcpi, front"),
    (V, "raw", "", NO_RAW, "VCPI (V86 mode), MEMGAUGE_HOST=raw, refused"),
    (V, "RaW", "-h", NO_RAW, "VCPI (V86 mode), MEMGAUGE_HOST=RaW, refused"),
    (V, "dpmi", "", NO_DPMI, "VCPI (V86 mode), MEMGAUGE_HOST=dpmi, refused"),
    (V, "vcpi2", "", BAD_HOST, "VCPI (V86 mode), MEMGAUGE_HOST=vcpi2, refused"),
]
# DOSBox-X's BIOS lists 0x105 but refuses to set it: the program must say so
# from V86 mode too, as memgauge-sim does without that mode.
X_CASES = [(V, None, "-v105", FRONT, "VCPI (V86 mode), front")]
# The fault build's runs, in a session of their own.
FAULT_CASES = [(None, ""), (None, "-v101"), (None, "-m"), ("vcpi", "")]
# The setups a memory manager or a DPMI host may present, each faked by
# FAKETSR.COM (its command words) in a session of its own, loaded in V86
# mode before the snapshot there (a resident program cannot be unloaded):
# the words, then the cases: program, MEMGAUGE_HOST, arguments, expectation,
# title. Each session first shows, with FAKETSR SHOW, that the fake answers.
FAKES = [
    ("emmq", [("FAKETSR.COM", None, "show", shown(r"^device EMMQXXX0 "), "the driver named EMMQXXX0"),
              ("MEMGAUGE.EXE", None, "", V86, "NOEMS (EMMQXXX0), measured"),
              ("MEMGAUGE.EXE", "vcpi", "-m", V86, "NOEMS (EMMQXXX0), MEMGAUGE_HOST=vcpi, measured"),
              ("MEMGAUGE.EXE", None, "-h", FRONT, "NOEMS (EMMQXXX0), front"),
              # nothing on standard error where no Windows answers
              ("TICKS.COM", None, "/E MEMGAUGE.EXE -x", expect.StandardError(FRONT, ""),
               "NOEMS (EMMQXXX0), front, standard error")]),
    ("de0c", [("MEMGAUGE.EXE", None, "", refused("MEMGAUGE cannot start: the VCPI server refused the switch "
                                                  "to protected mode"), "DE0C returns, refused"),
              ("MEMGAUGE.EXE", "vcpi", "-h", refused("MEMGAUGE cannot start: the VCPI server refused the switch "
                                                      "to protected mode"), "DE0C returns, refused")]),
    ("de0a", [("MEMGAUGE.EXE", None, "", refused("MEMGAUGE cannot start: the VCPI server does not say where "
                                                  "the IRQ vectors are"), "DE0A fails, refused")]),
    ("pic", [("MEMGAUGE.EXE", None, "-m", refused("MEMGAUGE cannot start: the VCPI server has moved the IRQ "
                                                   "vectors\r\nStart MEMGAUGE without the memory manager, or load "
                                                   "a DPMI host first"), "DE0A moved, refused")]),
    ("dpmi16", [("FAKETSR.COM", None, "show", shown(r" 1687h AX=0000 BX=0000$"), "a 16-bit DPMI host"),
                ("MEMGAUGE.EXE", None, "", V86, "a 16-bit DPMI host, VCPI, measured"),
                ("MEMGAUGE.EXE", "dpmi", "", NO_DPMI, "a 16-bit DPMI host, MEMGAUGE_HOST=dpmi, refused")]),
    # 150 KB free: too little for the page tables' own block, so the heap's
    # arena holds them; what needs no heap runs, a VESA call is refused
    ("free=150", [("MEMGAUGE.EXE", None, "-h", FRONT, "150 KB free, front"),
                  ("MEMGAUGE.EXE", "vcpi", "-x", FRONT, "150 KB free, MEMGAUGE_HOST=vcpi, front"),
                  ("MEMGAUGE.EXE", None, "", V86, "150 KB free, measured"),
                  ("MEMGAUGE.EXE", None, "-v101", refused("Not enough memory for the VESA BIOS call"),
                   "150 KB free, no heap for the VESA call")]),
    ("win", [("FAKETSR.COM", None, "show", shown(r" 1600h AL=03 "), "Windows answers 1600h"),
             # the note goes to standard error: the redirected report stays as it is
             ("TICKS.COM", None, "/E MEMGAUGE.EXE", expect.StandardError(V86, WINDOWS_NOTE),
              "Windows answers 1600h, measured"),
             ("MEMGAUGE.EXE", None, "-x", FRONT, "Windows answers 1600h, front")]),
] + [
    # The way table, one answer at a time. A 32-bit DPMI host comes before
    # the VCPI server: its refusal is the one reported.
    ("dpmi32=refuse", [("FAKETSR.COM", None, "show", shown(r" 1687h AX=0000 BX=0001$"), "a 32-bit DPMI host"),
                       ("MEMGAUGE.EXE", None, "-h", DPMI_REFUSED, "a 32-bit DPMI host refusing, and VCPI: refused"),
                       ("MEMGAUGE.EXE", "vcpi", "-h", FRONT, "a 32-bit DPMI host refusing, MEMGAUGE_HOST=vcpi, "
                                                             "front")]),
    # DE0A's two bases are both compared: the slave's alone moved
    ("pic=08,78", [("FAKETSR.COM", None, "show", shown(r" DE0Ah AH=00 BX=0008 CX=0078$"),
                    "DE0A answers 08h, 78h"),
                   ("MEMGAUGE.EXE", None, "-h", PIC_MOVED, "DE0A slave base moved, refused")]),
    ("pic=08,70", [("MEMGAUGE.EXE", None, "-h", FRONT, "DE0A answers 08h, 70h, front")]),
    # the EMM driver is there, but DE00 says it has no VCPI
    ("de00=84", [("FAKETSR.COM", None, "show", shown(r"^DE00h AH=84 "), "DE00 answers AH=84h"),
                 ("MEMGAUGE.EXE", None, "-h", refused("MEMGAUGE cannot start: the processor is in virtual 8086 mode"
                                                      "\r\nand there is neither a VCPI server nor a 32-bit DPMI "
                                                      "host"), "DE00 answers AH=84h, refused"),
                 ("MEMGAUGE.EXE", "vcpi", "-h", NO_VCPI, "DE00 answers AH=84h, MEMGAUGE_HOST=vcpi, refused")]),
] + [
    # Windows answers 1600h with AL neither 00h nor 80h
    ("win=%02X" % al, [("FAKETSR.COM", None, "show", shown(r" 1600h AL=%02X " % al), "1600h answers AL=%02Xh" % al),
                       ("TICKS.COM", None, "/E MEMGAUGE.EXE -x", expect.StandardError(FRONT, note),
                        "1600h answers AL=%02Xh, front, standard error" % al),
                       ("MEMGAUGE.EXE", None, "-h", FRONT, "1600h answers AL=%02Xh, front" % al)])
    for al, note in ((0x80, ""), (0x00, ""), (0x01, WINDOWS_NOTE), (0x03, WINDOWS_NOTE), (0xFF, WINDOWS_NOTE))
] + [
    # every exit through DOS with the terminate address DOS set at the start
    ("term", [("MEMGAUGE.EXE", None, "-h", FRONT, "terminate address, front"),
              ("MEMGAUGE.EXE", None, "", V86, "terminate address, measured"),
              ("FAKETSR.COM", None, "show", shown(r"^4Ch exits (?!0000)[0-9A-F]{4}, terminate address moved 0000$"),
               "terminate address at each exit")]),
]


class ShortOfMemory:
    """The loader's refusal where the block cannot grow to the program's
    size: status 1 and "...: N bytes free, M bytes needed", M the memory the
    EXE's loader header asks for (with the PSP), N the largest block DOS
    could give with FREE_KB KB free (less the environment's block)."""

    pattern = re.compile(r"\r\nMEMGAUGE: not enough conventional memory: ([0-9]{1,3}(?:,[0-9]{3})*) bytes "
                         r"free, ([0-9]{1,3}(?:,[0-9]{3})*) bytes needed\r\n")

    def __init__(self, free_kb):
        self.free_kb = free_kb

    def check(self, session, case, out, status):
        why = [] if status == "1" else ["status %s, not 1" % (status or "?")]
        m = self.pattern.fullmatch(out)
        if not m:
            return why + ["printed %r, not the refusal with the amounts" % out], "status %s" % status
        free, needed = (int(g.replace(",", "")) for g in m.groups())
        if needed != EXE_NEED[0]:
            why.append("%d bytes needed, the EXE's header says %d" % (needed, EXE_NEED[0]))
        if not (self.free_kb - 2) * 1024 < free <= self.free_kb * 1024:
            why.append("%d bytes free, with %d KB left free by FAKETSR" % (free, self.free_kb))
        return why, "%d bytes free, %d needed" % (free, needed)


def exe_need(path):
    """The bytes MEMGAUGE.EXE's loader grows its block to, with the PSP: from
    the loader's header (MGLD), its allocation end in paragraphs."""
    with open(path, "rb") as f:
        data = f.read()
    header_paras, cs = struct.unpack_from("<H", data, 8)[0], struct.unpack_from("<H", data, 22)[0]
    loader = (header_paras + cs) * 16
    if data[loader + 4:loader + 8] != b"MGLD":
        raise ValueError("%s: no loader header at its entry" % path)
    return struct.unpack_from("<H", data, loader + 10)[0] * 16 + 256


EXE_NEED = [0]
# DOS loads the EXE in far less than the program needs; the loader then
# grows its block or says how much is missing: on both sides of the limit,
# and far below it. The environment's block comes out of the free memory
# first: about 200 bytes in DOSBox, 1,150 in DOSBox-X, so a run needs about
# 2 KB above the EXE's need (143,120 bytes now: 142 KB free runs in both
# emulators, 137 KB in neither). main() checks that the two rows still
# straddle what the EXE's header asks for.
RUNS_KB, REFUSED_KB = 142, 137
FAKES += [
    ("free=%d" % RUNS_KB, [("MEMGAUGE.EXE", None, "-r100 -w250", FRONT, "%d KB free, front" % RUNS_KB),
                           ("MEMGAUGE.EXE", None, "", V86, "%d KB free, measured" % RUNS_KB)]),
    ("free=%d" % REFUSED_KB, [("MEMGAUGE.EXE", None, "-r100 -w250", ShortOfMemory(REFUSED_KB),
                               "%d KB free, refused" % REFUSED_KB),
                              ("MEMGAUGE.EXE", "vcpi", "-h", ShortOfMemory(REFUSED_KB),
                               "%d KB free, MEMGAUGE_HOST=vcpi, refused" % REFUSED_KB)]),
    ("free=40", [("MEMGAUGE.EXE", None, "", ShortOfMemory(40), "40 KB free, refused")]),
]


def fake_rows(emulator_name):
    v86 = machines.machine("v86", emulator_name)
    out = []
    for words, cases in FAKES:
        name = words.replace("=", "").replace(",", "_")
        machine = machines.with_resident(v86, "v86-" + name, "FAKETSR.COM %s > FAKETSR.TXT" % words, "faketsr")
        out += [Row("fake-" + name, machine, program, args, want, host, mode=V, title=title)
                for program, host, args, want, title in cases]
    return out


# PROBE.EXE in V86 mode: the probe and the line its report must hold.
# badstack faults with ESP far outside the memory the server maps: the fault
# must still be delivered and end the program.
PROBES = [
    ("hello", r"^hello from protected mode, cs 0008 ds 0010$"),
    ("way", r"^way in: vcpi \(1\)$"),
    ("dpmi", r"^vector 8 restored: yes$"),
    ("dpmi", r"^4F00: ax 004f sig VESA version 0200$"),
    ("dpmi", r"^too large block refused: yes$"),
    ("upcall", r"^timer in real mode: [1-9][0-9]* ticks to the handler, BIOS count \+[0-9]+; "
               r"BIOS count runs again: yes$"),
    ("keyboard", r"^keyboard: [1-9][0-9]* interrupts, byte {echo_byte}$"),
    ("rtc", r"^RTC event wait \(IRQ 8 reflected\): done after [0-9]+ BIOS ticks$"),
    ("ctrlc", r"^INT 23h returned; INT 24h answers AL=3 \(3: fail\)$"),
    ("int24", r"^INT 24h answers: 00:2 08:3 10:1,1,1,2,1 18:3 20:0 28:3 30:0 38:3 then 10:1$"),
    ("abort", r"^ending through DOS in real mode$"),
    ("spurious", r"^spurious IRQ 7 ignored$"),
    ("wbinvd", r"^wbinvd passed$"),
    ("ud", r"^MEMGAUGE stopped: invalid opcode \(exception 6\) at CS:EIP 0008:[0-9A-F]{8}$"),
    ("gp", r"^MEMGAUGE stopped: general protection fault \(exception 13\) at CS:EIP 0008:[0-9A-F]{8}$"),
    ("div0", r"^MEMGAUGE stopped: divide error \(exception 0\) at CS:EIP 0008:[0-9A-F]{8}$"),
    ("badstack", r"^MEMGAUGE stopped: invalid opcode \(exception 6\) at CS:EIP [0-9A-F]{4}:[0-9A-F]{8}$"),
    # a fault while IRQ 8 is in service, then IRQ 8 must still reach the BIOS
    ("irq8fault", r"^MEMGAUGE stopped: invalid opcode \(exception 6\) at CS:EIP 0008:[0-9A-F]{8}$"),
    ("rtc", r"^RTC event wait \(IRQ 8 reflected\): done after [0-9]+ BIOS ticks$"),
]


def rows(emulator_name, fault, probe_exe):
    bios = machines.BIOS[emulator_name]
    v86 = machines.machine("v86", emulator_name)
    out = []
    for mode, host, args, want, title in CASES + (X_CASES if emulator_name == "dosbox-x" else []):
        # A machine that starts in V86 mode has no real mode: those cases
        # run in a session of their own on the plain svga_s3 row.
        apart = mode == REAL and v86.start == V
        out.append(Row("main-real" if apart else "main", "s3" if apart else "v86", "MEMGAUGE.EXE", args, want,
                       host, mode=mode, title=title))
    # Sessions are evaluated in the order they first appear: the raw-mode
    # figures first.
    out.sort(key=lambda r: r.session != "main-real")
    out += fake_rows(emulator_name)
    if fault:
        out += [Row("fault", "v86", "FAULT.EXE", args, FAULT, host, mode=V,
                    title="VCPI (V86 mode), %sfault" % ("MEMGAUGE_HOST=%s, " % host if host else ""))
                for host, args in FAULT_CASES]
    if probe_exe:
        out += [Row("probe", "v86", "PROBE.EXE", name, probe(p.replace("{echo_byte}", bios.echo_byte)), mode=V,
                    title="VCPI (V86 mode), probe") for name, p in PROBES]
    return out


def main():
    p = suite.options("v86_suite.py", files=("exe", "sim", "check", "v86on", "faketsr", "ticks", "fault-exe",
                                             "probe"),
                      flags=("exe", "fault"))
    a = p.parse_args()
    s = suite.Suite("v86_suite.py", a.emulator, a.work, sim=a.sim)
    s.require(a.exe_target, "memgauge-exe", ("MEMGAUGE.EXE", a.exe), ("memgauge-sim", a.sim),
              ("CHECK.COM", a.check), ("V86ON.COM", a.v86on), ("FAKETSR.COM", a.faketsr), ("TICKS.COM", a.ticks),
              *([("PROBE.EXE", a.probe)] if a.probe else []))
    EXE_NEED[0] = exe_need(a.exe)
    if not REFUSED_KB * 1024 < EXE_NEED[0] <= RUNS_KB * 1024 - 2048:
        s.tally.fail("MEMGAUGE.EXE needs %d bytes: the rows of %d and %d KB free no longer straddle it"
                     % (EXE_NEED[0], RUNS_KB, REFUSED_KB))
    fault = bool(a.fault_exe) and os.path.isfile(a.fault_exe)
    if not fault and a.fault_target == "1":
        s.tally.fail("the memgauge-exe-fault target exists but '%s' was not built" % a.fault_exe)
    v86 = machines.machine("v86", a.emulator)
    s.tally.write("%s V86 suite: MEMGAUGE.EXE %d bytes; %s; %s; core=normal, cycles=fixed %d"
                  % (s.label, os.path.getsize(a.exe), v86.v86_way, emulator.version(a.emulator), s.cycles))
    programs = {"MEMGAUGE.EXE": a.exe, "CHECK.COM": a.check, "V86ON.COM": a.v86on, "FAKETSR.COM": a.faketsr,
                "TICKS.COM": a.ticks, "FAULT.EXE": a.fault_exe,
                "PROBE.EXE": a.probe}
    s.run_sessions(sessions(s, rows(a.emulator, fault, a.probe), programs, mode_check=True))
    s.finish("%s V86 suite" % s.label)


if __name__ == "__main__":
    main()
