"""Case tables: rows that become a suite's sessions and cases."""
import shlex
from dataclasses import dataclass

from . import machines
from .session import Case, Session

BOTH = machines.BOTH


@dataclass(frozen=True)
class Row:
    """A case: in session SESSION on machine row MACHINE (its name, or the
    row itself), PROGRAM (a DOS
    name) with ARGS (shell word syntax; "{big_vesa}" and "{echo_byte}" stand
    for the emulator's BIOS facts), checked by EXPECT, with MEMGAUGE_HOST set
    to HOST when given, after a WAIT.COM delay WAIT, in MODE (real or v86),
    on the EMULATORS named."""
    session: str
    machine: str
    program: str
    args: str
    expect: object
    host: str = None
    wait: str = ""
    mode: str = ""
    title: str = ""
    emulators: tuple = BOTH
    raw: bool = False      # ARGS is the command tail as it stands


def sessions(suite, rows, programs, mode_check=False, lines=()):
    """The sessions of the rows that apply to the suite's emulator, in the
    order they first appear, each holding its cases in table order.
    PROGRAMS maps a DOS name to its file; each session gets the programs its
    cases run (also those named among a case's arguments) and its machine's
    setup name."""
    bios = machines.BIOS[suite.emulator]
    out = {}
    for row in rows:
        if suite.emulator not in row.emulators:
            continue
        machine = (row.machine if isinstance(row.machine, machines.Machine)
                   else machines.machine(row.machine, suite.emulator))
        s = out.get(row.session)
        if s is None:
            s = out[row.session] = Session(suite, row.session, machine, {}, mode_check, tuple(lines))
            for name in ("CHECK.COM",) + tuple(p.upper() + ".COM" for p in machine.programs):
                s.programs[name] = programs[name]
            if machine.enters_v86 or mode_check:
                s.programs["V86ON.COM"] = programs["V86ON.COM"]
        s.programs[row.program] = programs[row.program]
        if row.wait:
            s.programs["WAIT.COM"] = programs["WAIT.COM"]
        args = tuple(shlex.split(row.args.format(big_vesa=bios.big_vesa, echo_byte=bios.echo_byte)))
        # a program the case runs through another (TICKS.COM MEMGAUGE.EXE) comes along
        for a in args:
            if a.upper() in programs and programs[a.upper()]:
                s.programs[a.upper()] = programs[a.upper()]
        env = (("MEMGAUGE_HOST", row.host),) if row.host is not None else ()
        tail = " " + row.args if row.raw else None
        s.add(Case(row.program, args, row.expect, env, row.mode or machine.start, row.wait, row.title,
                   tail=tail))
    return list(out.values())
