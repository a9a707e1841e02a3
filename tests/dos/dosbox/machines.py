"""The machine rows the suites run on, and what each emulator's BIOS does.

A row names the emulator's machine type and what makes the simulated PC
(memgauge-sim) match it: the VBE version, the modes the BIOS sets, the
display adapter and the mode the machine starts in. It may add
configuration lines, a cputype, batch lines that set the machine up before
the snapshot (with the DOS programs they need), and the mode its programs
start in (real, or V86 under a memory manager), with, for a machine that
starts in real mode and has a VCPI server, the way into V86 mode.
"""
from dataclasses import dataclass, replace

BOTH = ("dosbox", "dosbox-x")


@dataclass(frozen=True)
class Machine:
    name: str
    emulators: tuple
    type: str
    sim: tuple = ()          # memgauge-sim's environment: (name, value)...
    settings: tuple = ()     # "[section] key=value" lines for dosbox.conf
    cputype: str = ""        # empty: the suite's
    setup: tuple = ()        # batch lines run before the snapshot
    programs: tuple = ()     # DOS programs the setup runs, by the suite's name
    start: str = "real"      # the mode programs start in: real or v86
    v86_way: str = ""        # how it gets into V86 mode, for the summary
    enters_v86: bool = False  # V86ON.COM takes a real-mode session into V86 mode
    v86_setup: tuple = ()    # batch lines run once V86ON.COM has, before the snapshot there

    def sim_env(self):
        return dict(self.sim)


def vbe(version, modes=None):
    env = (("MEMGAUGE_SIM_VBE", version),)
    return env + ((("MEMGAUGE_SIM_VBE_MODES", modes),) if modes else ())


def adapter(kind, start_mode):
    return (("MEMGAUGE_SIM_ADAPTER", kind), ("MEMGAUGE_SIM_START_MODE", str(start_mode)))


# DOSBox-X's VESA BIOS lists 0x105 and 0x107 but refuses to set them: the
# simulated PC offers the modes it does set.
X_MODES = "100,101,103"
EMM386 = ("[dos] ems=emm386", "[dos] vcpi=true", "[dos] emm386 startup active=true")

ROWS = (
    Machine("s3", ("dosbox",), "svga_s3", vbe("2.0")),
    Machine("s3", ("dosbox-x",), "svga_s3", vbe("2.0", X_MODES)),
    Machine("oldvbe", ("dosbox",), "vesa_oldvbe", vbe("1.2")),
    Machine("oldvbe", ("dosbox-x",), "vesa_oldvbe", vbe("1.2", X_MODES)),
    Machine("vga", BOTH, "vgaonly", vbe("none")),
    # Display adapters MEMGAUGE cannot use.
    Machine("hercules", BOTH, "hercules", adapter("hercules", 7)),
    Machine("cga", BOTH, "cga", adapter("cga", 3)),
    Machine("ega", BOTH, "ega", adapter("ega", 3)),
    Machine("tandy", BOTH, "tandy", adapter("tandy", 3)),
    Machine("pcjr", BOTH, "pcjr", adapter("pcjr", 3)),
    Machine("mode7", BOTH, "svga_s3", adapter("vga", 7), setup=("MODE7.COM",), programs=("mode7",)),
    # V86 mode. Debian's DOSBox with EMS has a VCPI server that shows itself
    # only after one VCPI round trip; V86ON.COM makes it, and from then on
    # every program of the session starts in V86 mode with VCPI, as under a
    # memory manager. DOSBox-X's EMM386 starts every program in V86 mode with
    # VCPI from the first.
    Machine("v86", ("dosbox",), "svga_s3", vbe("2.0"), settings=("[dos] ems=true",), enters_v86=True,
            v86_way="DOSBox with EMS, its VCPI server (V86ON.COM)"),
    Machine("v86", ("dosbox-x",), "svga_s3", vbe("2.0", X_MODES), settings=EMM386, start="v86",
            v86_way="DOSBox-X's EMM386 (ems=emm386, vcpi=true, emm386 startup active=true)"),
)


def with_resident(row, name, line, program):
    """ROW, named NAME, with a resident program loaded by the batch line LINE
    (PROGRAM: its suite name) once the session is in the mode its V86 cases
    run in, before the snapshot there: after V86ON.COM on a machine that
    enters V86 mode, else before the session's first snapshot."""
    if row.enters_v86:
        return replace(row, name=name, v86_setup=row.v86_setup + (line,), programs=row.programs + (program,))
    return replace(row, name=name, setup=row.setup + (line,), programs=row.programs + (program,))


def machine(name, emulator):
    """The row NAME for EMULATOR; KeyError when there is none."""
    for row in ROWS:
        if row.name == name and emulator in row.emulators:
            return row
    raise KeyError("no machine row '%s' for %s" % (name, emulator))


@dataclass(frozen=True)
class Bios:
    big_vesa: str    # the larger VESA mode the measured runs use
    echo_byte: str   # what the keyboard controller answers the echo (0xEE) with


# DOSBox-X's S3 BIOS lists 0x105 and 0x107 but refuses to set them, so its
# measured runs take 0x103; it echoes 0xEE as a keyboard does, where Debian's
# DOSBox acknowledges it (0xFA).
BIOS = {"dosbox": Bios("105", "fa"), "dosbox-x": Bios("103", "ee")}
