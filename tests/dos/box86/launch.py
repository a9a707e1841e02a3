"""tools/run.sh with MEMGAUGE_EMULATOR=86box: MEMGAUGE.EXE on the user's own
86Box, booted from a copy of the user's DOS floppy.

  check ARG...   refuses bad settings, missing pieces and arguments (status 2)
  run ARG...     runs the program: its output on stdout (CR LF as LF), its
                 exit status this one's

Status 2: a bad setting or a missing piece (said with how to give it,
before anything starts), or an argument list DOS cannot carry; 124: the
time limit struck; 125: 86Box or the boot failed; 130 and 143: stopped by
SIGINT or SIGTERM (86Box ended, the work folder removed).
"""
import os
import shutil
import signal
import sys
import tempfile
import time

from dosbox import batch, outputs
from . import emulator, floppy, nvr, vm

# The first boot of a board needs no MEMGAUGE: it is over once DOS is up.
FIRST_BOOT_LIMIT = 300


class Stopped(Exception):
    def __init__(self, signum):
        self.signum = signum


def say(text):
    sys.stderr.write("run.sh: %s\n" % text)
    sys.stderr.flush()


def refuse(lines):
    for l in lines:
        say(l)
    return 2


def settings(env, at_run):
    """(Setup, None) or (None, status) after the refusal is said. Host tools
    are asked for only AT_RUN: run.sh installs them between check and run."""
    s, why = vm.read(env)
    if why:
        return None, refuse([why])
    lacking = vm.missing(s)
    if not at_run:
        lacking = [l for l in lacking if "install-deps" not in l]
    if lacking:
        return None, refuse(lacking)
    return s, None


def vm_folder(work, name, s, image_source, files, autoexec, cache=None):
    """A fresh VM folder WORK/NAME: 86box.cfg, the floppy copy with FILES
    (DOS name -> path) and AUTOEXEC.BAT, and the board's kept NVR when
    CACHE is given. Returns (folder, image)."""
    d = os.path.join(work, name)
    os.makedirs(d)
    image = os.path.join(d, "floppy.img")
    floppy.copy(image_source, image)
    for dos_name, path in files.items():
        floppy.put_file(image, dos_name, path)
    floppy.put(image, "AUTOEXEC.BAT", autoexec.encode("latin-1"))
    with open(os.path.join(d, "86box.cfg"), "w") as f:
        f.write(vm.config(s, image))
    if cache:
        nvr.restore(s.cache, s.machine, d)
    return d, image


def boot(s, d, image, limit, what, keys=False):
    """86Box on the VM folder D until the guest is done; the outcome."""
    run = emulator.Run(s.binary, d, s.roms, image)
    progress = emulator.Progress(what, limit)
    try:
        run.start()
        result = run.watch(limit, progress, keys=keys)
        if result == emulator.FINISHED:
            time.sleep(emulator.NVR_SETTLE_SECONDS if keys else emulator.SETTLE_SECONDS)
        return result
    finally:
        run.stop()
        progress.end()


def first_boot(s, work):
    """Takes the board past its CMOS stop once and keeps its NVR; None, or
    the status of the failure after it is said."""
    say("first boot of %s: taking its BIOS past the CMOS set-up stop, once for this board (NVR kept in %s)"
        % (s.machine, s.cache))
    d, image = vm_folder(work, "first-boot", s, s.boot, {}, vm.setup_autoexec())
    result = boot(s, d, image, min(int(s.timeout), FIRST_BOOT_LIMIT), "first boot of %s" % s.machine, keys=True)
    if result != emulator.FINISHED:
        say("86Box %s on the first boot of %s: DOS never came up (ROMs for the board missing, or a BIOS "
            "stop the keys F1, F10, Y, Enter do not pass?); its log:\n%s" % (result, s.machine, log_tail(d)))
        return 125
    if not nvr.keep(s.cache, s.machine, d):
        say("86Box saved no NVR for %s on its first boot" % s.machine)
        return 125
    return None


def log_tail(d, lines=15):
    text = outputs.read(os.path.join(d, "86box.log")) or ""
    return "\n".join("    " + l for l in text.splitlines()[-lines:])


def run(s, tail, exe, write_out):
    work = tempfile.mkdtemp(prefix="memgauge-86box-")
    try:
        if not nvr.cached(s.cache, s.machine):
            rc = first_boot(s, work)
            if rc is not None:
                return rc
        d, image = vm_folder(work, "vm", s, s.boot, {"MEMGAUGE.EXE": exe}, vm.autoexec(tail), cache=True)
        limit = int(s.timeout)
        result = boot(s, d, image, limit, s.describe())
        if result == emulator.TIMED_OUT:
            stage = "MEMGAUGE was still running" if emulator.STARTED in floppy.names(image) else "DOS never booted"
            say("86Box did not finish within %d s (%s)" % (limit, stage))
            return 124
        if result == emulator.EXITED:
            say("86Box ended before the run was over; its log:\n%s" % log_tail(d))
            return 125
        out = floppy.get(image, "OUT.TXT")
        if out is not None and not write_out(outputs.lf(out.decode("latin-1")).encode("latin-1")):
            return 2
        status = (floppy.get(image, "STATUS.TXT") or b"").decode("latin-1").split()
        if not status or not status[-1].isdigit():
            say("the program's status was not recorded")
            return 125
        return int(status[-1])
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main(verb, argv, write_out, env=os.environ):
    """WRITE_OUT(bytes) puts the program's output on standard output and
    says False (after its line) when it could not: the run is then status 2,
    as tools/run.sh's DOSBox runs are."""
    s, rc = settings(env, verb == "run")
    if s is None:
        return rc
    args = [os.fsencode(a).decode("latin-1") for a in argv]
    try:
        tail = batch.tail(args)
    except batch.TailError as e:
        return refuse([str(e)])
    if verb == "check":
        return 0
    build = env.get("MEMGAUGE_BUILD_DIR") or os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(
        os.path.dirname(os.path.abspath(__file__))))), "build")
    exe = os.path.join(build, "platform", "dos", "MEMGAUGE.EXE")
    if not os.path.isfile(exe):
        return refuse(["%s was not built (nasm or g++ -m32 missing?)" % exe])

    def stop(signum, _frame):
        # A second signal must not cut the clean-up short.
        for n in (signal.SIGINT, signal.SIGTERM):
            signal.signal(n, signal.SIG_IGN)
        raise Stopped(signum)
    old = {n: signal.signal(n, stop) for n in (signal.SIGINT, signal.SIGTERM)}
    try:
        return run(s, tail, exe, write_out)
    except Stopped as e:
        # The finally clauses have ended 86Box and removed the work folder.
        say("stopped by %s; 86Box ended" % ("SIGINT" if e.signum == signal.SIGINT else "SIGTERM"))
        return 128 + e.signum
    except floppy.FloppyError as e:
        return refuse([str(e)])
    except OSError as e:
        say("86Box could not be started: %s" % e)
        return 125
    finally:
        for n, h in old.items():
            signal.signal(n, h)
