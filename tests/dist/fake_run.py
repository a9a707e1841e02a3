#!/usr/bin/python3
"""A stand-in for tools/run.sh in the survey's tests: it reads the same
environment (MEMGAUGE_EMULATOR, MEMGAUGE_DOSBOX_MACHINE,
MEMGAUGE_DOSBOX_CYCLES, MEMGAUGE_DOSBOX_VMEMDELAY), logs each call to
$FAKE_RUN_LOG and answers as an emulated machine of that kind would, with
memgauge-sim ($FAKE_RUN_SIM) printing the report for frames that follow from
the settings. Machines: novga not a VGA; noknow unknown to the emulator
(status 2); novbe no VESA BIOS; faulty a processor fault; oddstatus a report
with status 1; interrupt the user presses Ctrl-C (SIGINT to the survey); hang
a run that waits to be stopped, its pid in $FAKE_RUN_LOG.hang.
Mode 107 is refused (with -m too: the program sets the mode either way)."""
import os
import signal
import subprocess
import sys
import time

# machine: (output, status) of every run on it
MACHINES = {
    "novga": ("\nMEMGAUGE needs a VGA display adapter\n", 1),
    "faulty": ("\nMEMGAUGE stopped: invalid opcode (exception 6) at CS:EIP 0008:00001234\n", 255),
}


def box86(args):
    """86Box: the board, CPU and card from the environment; with
    FAKE_RUN_86BOX_MISSING set, 86Box is missing (status 2); cards named
    novbe have no VESA BIOS; the frames follow from the -c clock, four times
    as many on cards named *_isa8."""
    env = os.environ.get
    board, cpu, card = env("MEMGAUGE_86BOX_MACHINE"), env("MEMGAUGE_86BOX_CPU"), env("MEMGAUGE_86BOX_CARD")
    with open(env("FAKE_RUN_LOG"), "a") as f:
        f.write("86box|%s|%s|%s|%s\n" % (board, cpu, card, " ".join(args)))
    if env("FAKE_RUN_86BOX_MISSING"):
        sys.stderr.write("run.sh: 86Box was not found: put its binary 86Box on the PATH or name it in "
                         "MEMGAUGE_86BOX\n")
        return 2
    mode = next((a[2:] for a in reversed(args) if a.startswith("-v")), "13")
    if mode != "13" and card == "novbe":
        sys.stdout.write("\nVESA Bios Extensions not found\n")
        return 1
    mhz = int(next(a[2:] for a in args if a.startswith("-c")))
    slow = 4 if card.endswith("_isa8") else 1
    sys.stdout.flush()
    return subprocess.call([env("FAKE_RUN_SIM")] + (["-m"] if "-m" in args else [])
                           + ["-r%d" % (6600 * slow // mhz), "-w%d" % (13200 * slow // mhz)])


def main():
    env = os.environ.get
    emu, machine = env("MEMGAUGE_EMULATOR", "dosbox"), env("MEMGAUGE_DOSBOX_MACHINE", "svga_s3")
    cycles, delay = env("MEMGAUGE_DOSBOX_CYCLES", "20000"), env("MEMGAUGE_DOSBOX_VMEMDELAY", "unset")
    args = sys.argv[1:]
    if emu == "86box":
        return box86(args)
    if emu not in ("dosbox", "dosbox-x"):
        sys.stderr.write("run.sh: unknown emulator %s\n" % emu)
        return 2
    with open(env("FAKE_RUN_LOG"), "a") as f:
        f.write("%s|%s|%s|%s|%s\n" % (emu, machine, cycles, delay, " ".join(args)))
    mode = next((a[2:] for a in reversed(args) if a.startswith("-v")), "13")
    main_memory = "-m" in args
    if machine == "noknow":
        sys.stderr.write("run.sh: %s has no machine type %s\n" % (emu, machine))
        return 2
    if machine == "hang":
        # Ended by a signal as run.sh is: SIGINT or SIGTERM, 128 + its number.
        for sig in (signal.SIGINT, signal.SIGTERM):
            signal.signal(sig, lambda number, frame: sys.exit(128 + number))
        with open(env("FAKE_RUN_LOG") + ".hang", "w") as f:
            f.write(str(os.getpid()))
        time.sleep(60)
        return 0
    if machine == "interrupt":
        os.kill(os.getppid(), signal.SIGINT)
        time.sleep(5)
        return 130
    if machine in MACHINES:
        sys.stdout.write(MACHINES[machine][0])
        return MACHINES[machine][1]
    if mode != "13" and machine == "novbe":
        sys.stdout.write("\nVESA Bios Extensions not found\n")
        return 1
    if mode == "107":
        sys.stdout.write("\nVESA mode not supported\n")
        return 1
    n = int(cycles.split()[-1])
    write, read = 2400000 // n, 600000 // n
    if delay != "unset" and not main_memory:
        write, read = write + int(delay), read + int(delay) // 3
    sys.stdout.flush()
    subprocess.call([env("FAKE_RUN_SIM")] + (["-m"] if main_memory else []) + ["-r%d" % read, "-w%d" % write])
    return 1 if machine == "oddstatus" else 0


if __name__ == "__main__":
    sys.exit(main())
