#!/usr/bin/python3
"""tools/run.sh's launcher: MEMGAUGE.EXE headless in DOSBox or DOSBox-X (or,
through box86/, the user's 86Box) with the arguments given, exactly as typed.

  run_exe.py check ARG...   refuses bad settings and arguments (status 2)
  run_exe.py run ARG...     runs the program: its output on stdout (CR LF as
                            LF), its exit status this one's

Status 2: bad settings, or an argument list DOS cannot carry; 124: the time
limit struck; 125: the emulator failed. The settings come from the
environment (see tools/run.sh).
"""
import os
import re
import shutil
import sys
import tempfile

from dosbox import batch, emulator, outputs, settings


def refuse(why):
    sys.stderr.write("run.sh: %s\n" % why)
    sys.exit(2)


def read_settings():
    env = os.environ.get
    s = {"emulator": env("MEMGAUGE_EMULATOR", "dosbox"), "machine": env("MEMGAUGE_DOSBOX_MACHINE", "svga_s3"),
         "cpu": env("MEMGAUGE_DOSBOX_CPU", "auto"), "cycles": env("MEMGAUGE_DOSBOX_CYCLES", "20000"),
         "vmemdelay": env("MEMGAUGE_DOSBOX_VMEMDELAY", ""), "limit": env("MEMGAUGE_DOSBOX_TIMEOUT", "300")}
    why = settings.check(s["emulator"], s["machine"], s["cpu"], s["cycles"], s["vmemdelay"])
    if why:
        refuse(why)
    if not re.fullmatch(r"[1-9][0-9]{0,5}", s["limit"]):
        refuse("MEMGAUGE_DOSBOX_TIMEOUT '%s' is not a number of seconds" % s["limit"])
    return s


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
        if rc in emulator.TIMED_OUT:
            sys.stderr.write("run.sh: %s did not finish within %s s\n" % (name, s["limit"]))
            return 124
        if rc != 0:
            sys.stderr.write("run.sh: %s failed (status %d); its log:\n%s\n"
                             % (name, rc, outputs.log_tail(work, 20)))
            return 125
        errors = outputs.exit_errors(work)
        if errors:
            sys.stderr.write("run.sh: %s stopped with an error:\n%s\n" % (name, "\n".join(errors)))
            return 125
        out = outputs.read(os.path.join(drive, "OUT.TXT"))
        if out is not None:
            sys.stdout.buffer.write(outputs.lf(out).encode("latin-1"))
            sys.stdout.flush()
        status = outputs.last_number(os.path.join(drive, "STATUS.TXT"))
        if status is None:
            sys.stderr.write("run.sh: the program's status was not recorded\n")
            return 125
        return int(status)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    if len(sys.argv) < 2 or sys.argv[1] not in ("check", "run"):
        sys.stderr.write("usage: run_exe.py check|run ARG...\n")
        return 2
    if os.environ.get("MEMGAUGE_EMULATOR") == "86box":
        from box86 import launch
        return launch.main(sys.argv[1], sys.argv[2:])
    s = read_settings()
    # What a DOS command line cannot carry, before anything starts.
    args = [os.fsencode(a).decode("latin-1") for a in sys.argv[2:]]
    try:
        tail = batch.tail(args)
    except batch.TailError as e:
        refuse(str(e))
    return 0 if sys.argv[1] == "check" else run(s, tail)


if __name__ == "__main__":
    sys.exit(main())
