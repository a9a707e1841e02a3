#!/usr/bin/python3
"""tools/run.sh must hand MEMGAUGE.EXE its arguments exactly as typed: the
CTest test run_sh_faithful. For each argument list it must print the same
bytes and end with the same status as tools/run-sim.sh; what DOS cannot carry
it must refuse with status 2 and a message, before starting anything; each
bad setting likewise. A report that cannot be copied to standard output ends
both with status 2; Ctrl-C ends the emulator and run.sh with status 130.

  faithful_test.py [--exe-target 0|1]

Runs on the emulator MEMGAUGE_EMULATOR names (Debian's DOSBox by default);
the build directory is MEMGAUGE_BUILD_DIR.
"""
import concurrent.futures
import os
import signal
import subprocess
import sys
import tempfile
import time

from dosbox import emulator, suite

TOP = emulator.TOP
X123 = "x" * 123
# What a batch file would change (%), what DOSBox's shell would take as
# redirections (< > |), quoted blanks and empty arguments, a completed run,
# and a tail of exactly 126 characters.
SAME = [
    ["-q50%"], ["-r50", "-z%s%d%%"], ["-r%1x%0"], ["-r1>X.TXT", "-w1"], ["-r1 >X.TXT", "-w1"],
    ["-r1<NUL", "-w1"], ["-w1|MORE"], [">", "<", "|", ">>"], ["-r 100", "/W 250"], ["-r100", ""],
    ["-r1", "-w1"], ["-r1", "-w1", "-s"], ["-L" + X123], ["-r1", "-w1", "-s", "", "-L" + X123[:109]],
]
# Argument lists run.sh must refuse, and a word its message must contain.
REFUSED = [
    (["-L" + X123 + "x"], "126"),
    (["-L" + X123[:120] + " y"], "126"),
    (["-r1", 'a"b'], "double quote"),
    (["-r1", "a\x01b"], "control character"),
]
# Settings checked before anything runs, each with its own message. (A delay
# is refused outright by Debian's DOSBox, DOSBox-X refuses a bad one.)
VMEM = "500ns" if os.environ.get("MEMGAUGE_EMULATOR", "dosbox") == "dosbox-x" else "500"
BAD_SETTINGS = [("MEMGAUGE_EMULATOR", "dosbox-y"), ("MEMGAUGE_DOSBOX_MACHINE", "svga_s4"),
                ("MEMGAUGE_DOSBOX_CPU", "486_fast"), ("MEMGAUGE_DOSBOX_CYCLES", "fixd"),
                ("MEMGAUGE_DOSBOX_CYCLES", "0"), ("MEMGAUGE_DOSBOX_VMEMDELAY", VMEM),
                ("MEMGAUGE_DOSBOX_TIMEOUT", "soon")]


def call(program, args, env=None):
    r = subprocess.run([os.path.join(TOP, "tools", program)] + args, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, env=dict(os.environ, **(env or {})))
    return r.returncode, r.stdout, r.stderr.decode(errors="replace")


def same(args):
    dos = call("run.sh", args, {"MEMGAUGE_DOSBOX_TIMEOUT": "120"})
    sim = call("run-sim.sh", args)
    why = []
    if dos[0] != sim[0]:
        why.append("status %d from run.sh, %d from run-sim.sh" % (dos[0], sim[0]))
    if dos[1] != sim[1]:
        why.append("output differs: run.sh %r, run-sim.sh %r" % (dos[1][:300], sim[1][:300]))
    if dos[2]:
        why.append("run.sh wrote to stderr: " + dos[2][:300])
    return why, "status %d" % dos[0]


def refused(args, word, env=None):
    status, out, err = call("run.sh", args, env)
    why = [] if status == 2 else ["status %d, not 2" % status]
    if out:
        why.append("it printed on stdout: %r" % out[:200])
    if word not in err:
        why.append("the message does not say '%s': %s" % (word, err))
    return why, err.strip()


def processes_in(directory):
    """The pids of processes working in DIRECTORY or under it (the emulator
    runs in its work folder), deleted or not."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            cwd = os.readlink("/proc/%s/cwd" % pid)
        except OSError:
            continue
        if cwd == directory or cwd.startswith(directory + "/"):
            found.append(int(pid))
    return found


def stopped_by_ctrl_c():
    """Ctrl-C (SIGINT to run.sh's process group) while the emulator runs a
    slow run: status 130, one line, no emulator left, no work folder."""
    with tempfile.TemporaryDirectory() as tmp:
        env = dict(os.environ, TMPDIR=tmp, MEMGAUGE_DOSBOX_CYCLES="100")
        p = subprocess.Popen([os.path.join(TOP, "tools", "run.sh"), "-s"], env=env, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, start_new_session=True)
        deadline = time.monotonic() + 60
        while len(processes_in(tmp)) < 2 and time.monotonic() < deadline:   # timeout and the emulator
            time.sleep(0.1)
        time.sleep(1)
        os.killpg(p.pid, signal.SIGINT)
        try:
            out, err = p.communicate(timeout=60)
        except subprocess.TimeoutExpired:
            p.kill()
            out, err = p.communicate()
        why = [] if p.returncode == 130 else ["status %d, not 130" % p.returncode]
        lines = err.decode(errors="replace").splitlines()
        if len(lines) != 1 or "stopped by SIGINT" not in lines[0]:
            why.append("standard error: %r" % lines[-5:])
        time.sleep(0.5)
        left = processes_in(tmp)
        for pid in left:
            os.kill(pid, signal.SIGKILL)
        if left:
            why.append("%d emulator processes left running" % len(left))
        if os.listdir(tmp):
            why.append("left in the temporary folder: %s" % os.listdir(tmp))
        return why, lines[0] if lines else ""


def lost_output(tool):
    """The report copied to a full disk: status 2 and one line."""
    with open("/dev/full", "wb") as full:
        r = subprocess.run([os.path.join(TOP, "tools", tool), "-r1", "-w1"], stdout=full, stderr=subprocess.PIPE,
                           stdin=subprocess.DEVNULL, env=dict(os.environ, MEMGAUGE_DOSBOX_TIMEOUT="120"))
    err = r.stderr.decode(errors="replace")
    want = "%s: the program's output could not be written: No space left on device\n" % tool
    return ([] if r.returncode == 2 else ["status %d, not 2" % r.returncode]) + (
        [] if err == want else ["standard error %r" % err]), "status %d" % r.returncode


def main():
    a = suite.options("faithful_test.py", flags=("exe",), emulator=False).parse_args()
    if a.exe_target != "1":
        suite.skip("this build has no memgauge-exe target (needs nasm and g++ -m32)")
    why = emulator.unavailable(os.environ.get("MEMGAUGE_EMULATOR", "dosbox"))
    if why:
        suite.skip(why)
    tally = suite.Tally()
    # The runs are emulator sessions of their own: side by side.
    with concurrent.futures.ThreadPoolExecutor(max_workers=len(SAME)) as pool:
        for args, (why, key) in zip(SAME, pool.map(same, SAME)):
            tally.result("%r" % args, why, key)
    for args, word in REFUSED:
        why, key = refused(args, word)
        tally.result("refused %r" % args, why, key)
    for name, value in BAD_SETTINGS:
        why, key = refused(["-h"], "'%s'" % value, {name: value})
        tally.result("refused %s=%s" % (name, value), why, key)
    for tool in ("run.sh", "run-sim.sh"):
        why, key = lost_output(tool)
        tally.result("%s > /dev/full" % tool, why, key)
    why, key = stopped_by_ctrl_c()
    tally.result("Ctrl-C while the emulator runs", why, key)
    print("---- tools/run.sh against tools/run-sim.sh: %d passed, %d failed" % (tally.passes, tally.failures))
    return 1 if tally.failures else 0


if __name__ == "__main__":
    sys.exit(main())
