#!/usr/bin/python3
"""tools/run.sh's launcher: MEMGAUGE.EXE headless in DOSBox or DOSBox-X (or,
through box86/, the user's 86Box) with the arguments given, exactly as typed.

  run_exe.py check ARG...   refuses bad settings and arguments (status 2)
  run_exe.py run ARG...     runs the program: its output on stdout (CR LF as
                            LF), its exit status this one's

Status 2: bad settings, an argument list DOS cannot carry, or output that
could not be written; 124: the time limit struck; 125: the emulator failed;
128 + N: signal N (SIGINT 130, SIGTERM 143, SIGHUP 129) stopped the run, the
emulator ended and its work folder removed. The settings come from the
environment (see tools/run.sh); an empty one stands for its default.
"""
import errno
import os
import re
import shutil
import signal
import sys
import tempfile

from dosbox import batch, emulator, outputs, settings


def say(text):
    """A line on standard error, which may be closed or full too."""
    try:
        os.write(2, ("run.sh: %s\n" % text).encode("utf-8", "backslashreplace"))
    except OSError:
        pass


def refuse(why):
    say(why)
    sys.exit(2)


def read_settings():
    # Empty stands for the default, as in run.sh's own ${VAR:-default}.
    env = lambda name, default: os.environ.get(name) or default  # noqa: E731
    s = {"emulator": env("MEMGAUGE_EMULATOR", "dosbox"), "machine": env("MEMGAUGE_DOSBOX_MACHINE", "svga_s3"),
         "cpu": env("MEMGAUGE_DOSBOX_CPU", "auto"), "cycles": env("MEMGAUGE_DOSBOX_CYCLES", "20000"),
         "vmemdelay": env("MEMGAUGE_DOSBOX_VMEMDELAY", ""), "limit": env("MEMGAUGE_DOSBOX_TIMEOUT", "300")}
    why = settings.check(s["emulator"], s["machine"], s["cpu"], s["cycles"], s["vmemdelay"])
    if why:
        refuse(why)
    if not re.fullmatch(r"[1-9][0-9]{0,5}", s["limit"]):
        refuse("MEMGAUGE_DOSBOX_TIMEOUT '%s' is not a number of seconds" % s["limit"])
    return s


def reserve_standard_fds():
    """Standard output and error closed on entry are held by /dev/null, so
    that no file opened later takes their numbers. Returns whether standard
    output was open."""
    was_open = True
    for fd in (1, 2):
        try:
            os.fstat(fd)
        except OSError:
            was_open = was_open and fd != 1
            null = os.open(os.devnull, os.O_WRONLY)
            if null != fd:
                os.dup2(null, fd)
                os.close(null)
    return was_open


STDOUT_OPEN = reserve_standard_fds()


def write_out(data):
    """DATA on standard output, whole; False when it could not be written
    (standard output closed, a full disk, a closed pipe)."""
    try:
        if not STDOUT_OPEN:
            raise OSError(errno.EBADF, os.strerror(errno.EBADF))
        while data:
            data = data[os.write(1, data):]
    except OSError as e:
        say("the program's output could not be written: %s" % (e.strerror or e))
        return False
    return True


def stopped():
    """The status for the stop signal that came, after its one line."""
    number = emulator.stop_signal()
    say("stopped by %s; the emulator was ended" % signal.Signals(number).name)
    return 128 + number


def run(s, tail):
    emu = s["emulator"]
    why = emulator.unavailable(emu)
    if why:
        refuse(why)
    build = os.environ.get("MEMGAUGE_BUILD_DIR") or os.path.join(emulator.TOP, "build")
    exe = os.path.join(build, "platform", "dos", "MEMGAUGE.EXE")
    if not os.path.isfile(exe):
        refuse("%s was not built (nasm or g++ -m32 missing?)" % exe)
    extra = ["[dosbox] vmemdelay=" + s["vmemdelay"]] if s["vmemdelay"] else []
    name = settings.LABELS[emu]
    work = tempfile.mkdtemp()
    try:
        # DOSBox-X's WebAssembly build traps now and then (more often on a
        # busy host): run again then, up to six times.
        for attempt in range(6):
            drive = emulator.write_session_dir(work, emu, s["machine"], s["cpu"], s["cycles"], extra,
                                               [(exe, "MEMGAUGE.EXE")])
            with open(os.path.join(drive, "RUN.BAT"), "w", newline="", encoding="latin-1") as f:
                f.write(batch.raw("@ECHO OFF") + batch.line("MEMGAUGE.EXE%s > OUT.TXT" % tail)
                        + batch.status_ladder("STATUS.TXT", 255))
            rc = emulator.run(emu, work, int(s["limit"]))
            if rc != emulator.TRAPPED or emu != "dosbox-x":
                break
        if rc == emulator.STOPPED or emulator.stop_signal():
            return None
        if rc in emulator.TIMED_OUT:
            say("%s did not finish within %s s" % (name, s["limit"]))
            return 124
        if rc != 0:
            say("%s failed (status %d); its log:\n%s" % (name, rc, outputs.log_tail(work, 20)))
            return 125
        errors = outputs.exit_errors(work)
        if errors:
            say("%s stopped with an error:\n%s" % (name, "\n".join(errors)))
            return 125
        out = outputs.read(os.path.join(drive, "OUT.TXT"))
        status = outputs.last_number(os.path.join(drive, "STATUS.TXT"))
        if out is not None and not write_out(outputs.lf(out).encode("latin-1")):
            return 2
        if status is None:
            say("the program's status was not recorded")
            return 125
        return int(status)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    if len(sys.argv) < 2 or sys.argv[1] not in ("check", "run"):
        say("usage: run_exe.py check|run ARG...")
        return 2
    if os.environ.get("MEMGAUGE_EMULATOR") == "86box":
        from box86 import launch
        return launch.main(sys.argv[1], sys.argv[2:], write_out)
    # A stop signal ends the emulator and removes the work folder before
    # this ends (run() returns None then).
    emulator.stop_on_signals()
    s = read_settings()
    # What a DOS command line cannot carry, before anything starts.
    args = [os.fsencode(a).decode("latin-1") for a in sys.argv[2:]]
    try:
        tail = batch.tail(args)
    except batch.TailError as e:
        refuse(str(e))
    if sys.argv[1] == "check":
        # Stopped here, run.sh says so.
        return 128 + emulator.stop_signal() if emulator.stop_signal() else 0
    status = run(s, tail)
    return stopped() if status is None or emulator.stop_signal() else status


if __name__ == "__main__":
    sys.exit(main())
