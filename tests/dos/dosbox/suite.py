"""What every suite driver shares: its options, the tally, memgauge-sim, the
measured runs' expectation, and the order sessions run and are evaluated in.

Exit status of a driver: 0 all passed, 1 something failed, 2 bad settings,
77 skipped (no emulator, or a target this build does not have).
"""
import argparse
import concurrent.futures
import os
import shutil
import subprocess
import sys
import time

from . import emulator as emu
from . import settings

SKIP = 77
# The targets that build the programs a driver needs.
BUILT_BY = {"MEMGAUGE.EXE": "memgauge-exe", "memgauge-sim": "memgauge-sim", "PROBE.EXE": "dos-probe",
            "LIBTEST.EXE": "dos-libtest"}


def skip(why):
    print("SKIP: " + why)
    sys.exit(SKIP)


def die(why):
    print("FAIL: " + why)
    sys.exit(1)


def refuse(driver, why):
    print("%s: %s" % (driver, why), file=sys.stderr)
    sys.exit(2)


def options(driver, files=(), flags=(), emulator=True, multi=()):
    """The argument parser of a driver: --work, --emulator, one --NAME FILE
    for each DOS program or tool in FILES, one --NAME-target 0|1 for each in
    FLAGS (whether the build has that target), and repeatable --NAME for each
    in MULTI. argparse ends a driver on a bad argument with status 2."""
    p = argparse.ArgumentParser(prog=driver)
    p.add_argument("--work")
    if emulator:
        p.add_argument("--emulator", default="dosbox")
    for name in files:
        p.add_argument("--" + name, default="")
    for name in flags:
        # The fault build is there only when asked for; the others are taken
        # as built unless told otherwise.
        p.add_argument("--%s-target" % name, default="0" if name == "fault" else "1", choices=("0", "1"))
    for name in multi:
        p.add_argument("--" + name, action="append", default=[])
    return p


class Tally:
    """Result lines, counted; failures (and notes) also go to the summary."""

    def __init__(self, summary=None):
        self.summary, self.passes, self.failures = summary, 0, 0

    def write(self, text):
        print(text, flush=True)
        if self.summary:
            with open(self.summary, "a") as f:
                f.write(text + "\n")

    def fail(self, text):
        self.failures += 1
        self.write("FAIL: " + text)

    def ok(self, text):
        self.passes += 1
        print("ok    " + text, flush=True)

    def result(self, label, why, key):
        """One case's line: failed with the reasons WHY, or passed with KEY."""
        if why:
            self.fail(label + "".join("; " + w for w in why))
        else:
            self.ok("%s %s" % (label, key) if key else label)


class Suite:
    """A driver's run: the emulator and its settings, the work directory,
    the tally, and where memgauge-sim's outputs go.

    Environment, as tools/run.sh reads it: MEMGAUGE_DOSBOX_CYCLES (a number N
    or "fixed N", default 20000; the measured runs need fixed cycles),
    MEMGAUGE_DOSBOX_CPU (cputype, default auto), MEMGAUGE_DOSBOX_TIMEOUT
    (seconds per session)."""

    def __init__(self, driver, emulator, work, timeout=180, sim=None, summary=True, measured=True):
        self.driver, self.emulator = driver, emulator
        self.timeout = os.environ.get("MEMGAUGE_DOSBOX_TIMEOUT", str(timeout))
        self.cputype = os.environ.get("MEMGAUGE_DOSBOX_CPU", "auto")
        cycles = os.environ.get("MEMGAUGE_DOSBOX_CYCLES", "20000")
        why = settings.check(emulator, "", self.cputype, cycles, "")
        if why:
            refuse(driver, why)
        if not self.timeout.isdigit() or int(self.timeout) < 1:
            refuse(driver, "MEMGAUGE_DOSBOX_TIMEOUT '%s' is not a number of seconds" % self.timeout)
        self.timeout = int(self.timeout)
        self.cycles_setting = cycles
        self.cycles = settings.fixed_cycles(cycles)
        if self.cycles is None and measured:
            refuse(driver, "the measured runs need fixed cycles, not '%s'" % settings.cycles(cycles))
        self.label = settings.LABELS[emulator]
        why = emu.unavailable(emulator)
        if why:
            skip(why)
        self.sim_path = sim
        if not work:
            die("--work DIR is required")
        if any(c.isspace() for c in work):
            die("work directory '%s' contains a blank; DOSBox's mount needs a plain path" % work)
        os.makedirs(work, exist_ok=True)
        self.work = os.path.abspath(work)
        for name in os.listdir(self.work):
            if name.startswith("session-") or name in ("sim", "summary.txt"):
                path = os.path.join(self.work, name)
                shutil.rmtree(path) if os.path.isdir(path) else os.remove(path)
        os.makedirs(os.path.join(self.work, "sim"))
        self.tally = Tally(os.path.join(self.work, "summary.txt") if summary else None)

    def require(self, built, target, *needs):
        """Skips unless the build has TARGET (BUILT is "1"); then ends the
        driver (FAIL) unless each (name, path) of NEEDS names a file, or for
        memgauge-sim a program, with the target that builds it."""
        if built != "1":
            skip("this build has no %s target (needs nasm and g++ -m32)" % target)
        for name, path in needs:
            ok = path and os.path.isfile(path) and (name != "memgauge-sim" or os.access(path, os.X_OK))
            if not ok:
                hint = BUILT_BY.get(name)
                die("%s not found at '%s'%s" % (name, path, ": build the %s target" % hint if hint else ""))


    def sim(self, args, env, save_as):
        """memgauge-sim with the arguments ARGS and the simulated machine
        ENV: its status and its output, which is kept in sim/SAVE_AS.txt."""
        out = os.path.join(self.work, "sim", save_as + ".txt")
        with open(out, "wb") as f, open(out + ".err", "wb") as err:
            status = subprocess.call([self.sim_path] + list(args), stdout=f, stderr=err,
                                     stdin=subprocess.DEVNULL, env=dict(os.environ, **env))
        with open(out, "rb") as f:
            return status, f.read().decode("latin-1")

    def run_sessions(self, sessions):
        """Runs the sessions side by side (each is an emulator of its own, on
        a directory of its own), telling how long each took, and only then
        evaluates each in the given order: a later session's checks may use
        an earlier one's figures."""
        def run(s):
            start = time.time()
            s.run()
            return "  session %s took %d s" % (s.name, time.time() - start)

        with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, len(sessions))) as pool:
            for line in pool.map(run, sessions):
                print(line, flush=True)
        for s in sessions:
            s.evaluate()

    def finish(self, what, tail=""):
        """The last line, and the driver's exit status."""
        self.tally.write("---- %s: %d passed, %d failed%s" % (what, self.tally.passes, self.tally.failures, tail))
        sys.exit(1 if self.tally.failures else 0)


# The measured runs' kernels: two instructions per access (the access and the
# address step), one decrement and one branch per inner iteration, and per
# pass the reload of the address and the inner counter plus the pass's
# decrement and branch; the main-memory kernels add the cache flush. At fixed
# CYCLES (instructions per ms) that many instructions take a number of the
# PIT's 70 Hz ticks (1193182 / 17045).
WRITE_INNER, READ_INNER = 256, 64


def kernel_instructions(inner, main):
    return 1024 * (inner * (64 * 2 + 2) + 4 + (1 if main else 0))


def expected_ticks(instructions, cycles):
    return round(instructions / (cycles * 1000.0) * 70.0019, 2)


def off_by_more_than_one(count, expected):
    return abs(float(count) - float(expected)) > 1
