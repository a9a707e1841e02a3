"""The 86Box set-up from the environment, what is missing from it, and the
files written for one run: the VM's 86box.cfg and the floppy's AUTOEXEC.BAT.

86Box quietly falls back to its first machine, CPU or card when a name is
unknown, so names are checked here for their form only and written as given;
the survey records them beside every result.
"""
import os
import re
import shutil
from dataclasses import dataclass

# A documented 486 VLB board: AMI's 1993 BIOS on a SiS 471 board, a 486DX2
# at 66 MHz and an S3 86C805 on the VESA local bus.
DEFAULT_MACHINE = "ami471"
DEFAULT_CPU = "i486dx2 66"
DEFAULT_CARD = "s3_86c805_vlb"
DEFAULT_TIMEOUT = "900"     # an 8-bit ISA card on a 386 takes minutes
MEMORY_KB = 8192

# Floppy images 86Box boots from drive A (a 3.5" high-density drive reads
# all of them).
FLOPPY_SIZES = (368640, 737280, 1228800, 1474560, 1720320, 2949120)
NAME = re.compile(r"[A-Za-z0-9_.+-]{1,64}")
CPU = re.compile(r"([A-Za-z0-9_]{1,64})[ /:]+([1-9][0-9]{0,3}(?:\.[0-9]{1,3})?)")
TIMEOUT = re.compile(r"[1-9][0-9]{0,5}")

# Programs the run needs on the host, and the Debian package of each.
HOST_TOOLS = (("Xvfb", "xvfb"), ("xdotool", "xdotool"), ("mcopy", "mtools"), ("mtype", "mtools"),
              ("mdir", "mtools"))


@dataclass
class Setup:
    binary: str          # what to start ("" when none was found)
    roms: str
    boot: str
    machine: str
    cpu_family: str
    mhz: str             # the CPU clock as given, e.g. "66"
    card: str
    timeout: str
    cache: str           # where each board's NVR is kept after its first boot

    @property
    def hz(self):
        """cpu_speed: 86Box takes the first CPU of the family at this speed or
        faster (66 MHz finds its 66,666,666 Hz part)."""
        return int(round(float(self.mhz) * 1000000))

    def describe(self):
        return "%s, %s at %s MHz, %s" % (self.machine, self.cpu_family, self.mhz, self.card)


def default_cache(env):
    base = env.get("XDG_CACHE_HOME") or os.path.join(env.get("HOME") or "/tmp", ".cache")
    return os.path.join(base, "memgauge", "86box-nvr")


def read(env):
    """The set-up the environment ENV asks for; (Setup, None), or (None, why)
    when a value has the wrong form."""
    cpu = env.get("MEMGAUGE_86BOX_CPU") or DEFAULT_CPU
    m = CPU.fullmatch(cpu.strip())
    if not m:
        return None, ("MEMGAUGE_86BOX_CPU '%s' is not a CPU family and a clock in MHz as 86Box names them, "
                      "e.g. 'i486dx2 66', 'i386dx 33' or 'pentium_p54c 100'" % cpu)
    binary = env.get("MEMGAUGE_86BOX") or shutil.which("86Box", path=env.get("PATH")) or ""
    s = Setup(binary=binary, roms=env.get("MEMGAUGE_86BOX_ROMS", ""), boot=env.get("MEMGAUGE_86BOX_BOOT", ""),
              machine=env.get("MEMGAUGE_86BOX_MACHINE") or DEFAULT_MACHINE, cpu_family=m.group(1),
              mhz=m.group(2), card=env.get("MEMGAUGE_86BOX_CARD") or DEFAULT_CARD,
              timeout=env.get("MEMGAUGE_86BOX_TIMEOUT") or DEFAULT_TIMEOUT,
              cache=env.get("MEMGAUGE_86BOX_CACHE") or default_cache(env))
    for var, value in (("MEMGAUGE_86BOX_MACHINE", s.machine), ("MEMGAUGE_86BOX_CARD", s.card)):
        if not NAME.fullmatch(value):
            return None, "%s '%s' is not a name as 86Box's tables give them (e.g. %s)" % (
                var, value, DEFAULT_MACHINE if var.endswith("MACHINE") else DEFAULT_CARD)
    if not TIMEOUT.fullmatch(s.timeout):
        return None, "MEMGAUGE_86BOX_TIMEOUT '%s' is not a number of seconds" % s.timeout
    return s, None


def missing(s, which=shutil.which):
    """What the run lacks, each with how to give it; empty when nothing is."""
    out = []
    if not s.binary:
        out.append("86Box was not found: put its binary 86Box on the PATH or name it in MEMGAUGE_86BOX")
    elif not (os.path.isfile(s.binary) and os.access(s.binary, os.X_OK)):
        out.append("MEMGAUGE_86BOX '%s' is not an executable file" % s.binary)
    if not s.roms:
        out.append("86Box's ROM set is not given: name its folder (the one holding machines/ and video/) "
                   "in MEMGAUGE_86BOX_ROMS")
    elif not os.path.isdir(os.path.join(s.roms, "machines")):
        out.append("MEMGAUGE_86BOX_ROMS '%s' is not a ROM set: it has no machines/ folder" % s.roms)
    if not s.boot:
        out.append("no DOS boot floppy: name an image (e.g. a 1.44 MB FreeDOS boot disk) in MEMGAUGE_86BOX_BOOT")
    elif not os.path.isfile(s.boot):
        out.append("MEMGAUGE_86BOX_BOOT '%s' is not a file" % s.boot)
    elif os.path.getsize(s.boot) not in FLOPPY_SIZES:
        out.append("MEMGAUGE_86BOX_BOOT '%s' is not a floppy image (%d bytes; a 1.44 MB one has 1474560)"
                   % (s.boot, os.path.getsize(s.boot)))
    lacking = sorted({pkg for tool, pkg in HOST_TOOLS if not which(tool)})
    if lacking:
        out.append("%s missing (tools/install-deps.sh run 86box installs %s)"
                   % (" and ".join(lacking) + (" are" if len(lacking) > 1 else " is"), " ".join(lacking)))
    return out


def config(s, floppy, printer=False):
    """86box.cfg for the set-up with FLOPPY in drive A: no sound, network,
    mouse or hard disk; the interpreter (the same counts run to run); the
    software renderer (no GL under Xvfb); on LPT1 nothing, or with PRINTER a
    text printer that writes into the VM's printer/ folder."""
    sections = [
        ("General", [("vid_renderer", "qt_software"), ("confirm_exit", "0"), ("confirm_reset", "0"),
                     ("confirm_save", "0")]),
        ("Machine", [("machine", s.machine), ("cpu_family", s.cpu_family), ("cpu_speed", str(s.hz)),
                     ("cpu_use_dynarec", "0"), ("fpu_type", "internal"), ("mem_size", str(MEMORY_KB)),
                     ("time_sync", "local")]),
        ("Video", [("gfxcard", s.card)]),
        ("Input devices", [("mouse_type", "none")]),
        ("Sound", [("sndcard", "none")]),
        ("Network", [("net_01_card", "none"), ("net_01_net_type", "none")]),
        ("Ports (COM & LPT)", [("lpt1_device", "text_prt" if printer else "none")]),
        ("Floppy and CD-ROM drives", [("fdd_01_type", "35_2hd"), ("fdd_01_fn", floppy),
                                      ("fdd_01_check_bpb", "0"), ("fdd_02_type", "none")]),
    ]
    return "\n".join("[%s]\n" % name + "".join("%s = %s\n" % kv for kv in entries) for name, entries in sections)


def autoexec(tail):
    """AUTOEXEC.BAT for a run of MEMGAUGE.EXE with the command TAIL (as
    batch.tail() gives it): the program's output in OUT.TXT, its status in
    STATUS.TXT, and DONE.TXT last, which tells the host the run is over."""
    from dosbox import batch
    return (batch.raw("@ECHO OFF") + batch.raw("ECHO MEMGAUGE started> STARTED.TXT")
            + batch.line("MEMGAUGE.EXE%s > OUT.TXT" % tail) + batch.status_ladder("STATUS.TXT", 255)
            + batch.raw("ECHO done> DONE.TXT"))


def setup_autoexec():
    """AUTOEXEC.BAT for a board's first boot: DOS reached means the BIOS has
    its settings; the host waits for 86Box to save them, then ends it."""
    from dosbox import batch
    return batch.raw("@ECHO OFF") + batch.raw("ECHO booted> DONE.TXT")
