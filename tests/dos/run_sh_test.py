#!/usr/bin/python3
"""tools/run.sh and tools/run-sim.sh with stand-ins for the emulator, cmake and
dpkg-query (no emulator runs, nothing is built): a stop signal at each stage,
empty settings, output that cannot be written, two runs building at once;
and mkexe replacing the EXE whole. The CTest test run_sh_stand_ins.

  run_sh_test.py --sim memgauge-sim --dos-dir BUILD/platform/dos [--exe-target 0|1]
                 [unittest args]

The stand-in dosbox reads the drive from its mount command and, as
FAKE_EMU says, writes a report and status as the batch file would
("report"), or hangs with a child of its own, both deaf to SIGTERM
("hang"). Each process it starts appends its pid to FAKE_STATE/pids.
"""
import argparse
import os
import select
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
import unittest

ARGS = None
HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))
REPORT = b"\r\nMEMGAUGE stand-in report\r\n\r\nline two\r\n"

FAKES = {
    "dosbox": r'''
conf= drive=
while [ $# -gt 0 ]; do
  case "$1" in
    -conf) conf=$2; shift ;;
    mount\ c\ *) drive=${1#mount c \"}; drive=${drive%\"} ;;
  esac
  shift
done
cp "$conf" "$FAKE_STATE/conf"
echo $$ >> "$FAKE_STATE/pids"
case "$FAKE_EMU" in
  report)
    printf '\r\nMEMGAUGE stand-in report\r\n\r\nline two\r\n' > "$drive/OUT.TXT"
    printf '3\r\n' > "$drive/STATUS.TXT" ;;
  hang)
    trap '' TERM
    bash -c 'trap "" TERM; echo $$ >> "$FAKE_STATE/pids"; while :; do sleep 0.1; done' &
    while :; do sleep 0.1; done ;;
esac
''',
    # cmake -S ... -B ... (configure) or cmake --build BUILD ...: the build
    # notes when it starts and ends, taking FAKE_BUILD_SECONDS, or held (see
    # FAKE_BUILD_HOLD).
    "cmake": r'''
[ "$1" = --build ] || exit 0
echo "start $$" >> "$FAKE_STATE/builds"
sleep "${FAKE_BUILD_SECONDS:-0}"
# FAKE_BUILD_HOLD: the build goes on until the test lets it end (at most 60 s).
if [ -n "${FAKE_BUILD_HOLD:-}" ]; then
  for _ in $(seq 600); do [ -e "$FAKE_STATE/release" ] && break; sleep 0.1; done
fi
echo "end $$" >> "$FAKE_STATE/builds"
''',
    "dpkg-query": r'''
printf 'install ok installed'
''',
}


def write_script(path, body):
    with open(path, "w") as f:
        f.write("#!/bin/bash\n" + body.lstrip("\n"))
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)


class Checkout:
    """The stand-ins on the PATH, a build folder holding an EXE (and the
    real memgauge-sim), a TMPDIR of its own, and the stand-ins' state."""

    def __init__(self, d):
        self.bin, self.state, self.tmp = (os.path.join(d, n) for n in ("bin", "state", "tmp"))
        self.build = os.path.join(d, "build")
        for p in (self.bin, self.state, self.tmp, os.path.join(self.build, "platform", "dos"),
                  os.path.join(self.build, "platform", "sim")):
            os.makedirs(p)
        for name, body in FAKES.items():
            write_script(os.path.join(self.bin, name), body)
        with open(os.path.join(self.build, "platform", "dos", "MEMGAUGE.EXE"), "wb") as f:
            f.write(b"MZ stand-in")
        open(os.path.join(self.build, "CMakeCache.txt"), "w").close()
        os.symlink(ARGS.sim, os.path.join(self.build, "platform", "sim", "memgauge-sim"))
        self.env = dict(os.environ, PATH=self.bin + ":" + os.environ["PATH"], FAKE_STATE=self.state,
                        TMPDIR=self.tmp, MEMGAUGE_BUILD_DIR=self.build, MEMGAUGE_SKIP_BUILD="1",
                        MEMGAUGE_EMULATOR="dosbox", FAKE_EMU="report")
        for name in ("MEMGAUGE_DOSBOX_MACHINE", "MEMGAUGE_DOSBOX_CPU", "MEMGAUGE_DOSBOX_CYCLES",
                     "MEMGAUGE_DOSBOX_VMEMDELAY", "MEMGAUGE_DOSBOX_TIMEOUT"):
            self.env.pop(name, None)

    def start(self, tool, *args, env=None, **popen):
        return subprocess.Popen([os.path.join(TOP, "tools", tool), *args], env=dict(self.env, **(env or {})),
                                stdin=subprocess.DEVNULL, stderr=subprocess.PIPE, **popen)

    def read(self, name):
        try:
            with open(os.path.join(self.state, name)) as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def pids(self):
        return [int(p) for p in self.read("pids").split()]

    def left_in_tmp(self):
        return os.listdir(self.tmp)


def alive(pid):
    """Whether PID runs (a zombie has ended)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


def kill(pid, state):
    """Ends a stand-in a failed case left running: PID, if it still is one
    of this checkout's (its environment names STATE), not a process that
    has taken the number since."""
    try:
        with open("/proc/%d/environ" % pid, "rb") as f:
            if ("FAKE_STATE=" + state).encode() in f.read().split(b"\0") and alive(pid):
                os.kill(pid, signal.SIGKILL)
    except (FileNotFoundError, ProcessLookupError, PermissionError):
        pass


def wait_for(what, seconds=20):
    deadline = time.monotonic() + seconds
    while not what():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.05)
    return True


def lines(stderr):
    return stderr.decode(errors="replace").splitlines()


class Stopped(unittest.TestCase):
    """Ctrl-C (SIGINT to the process group, as a terminal sends it), kill
    (SIGTERM to run.sh alone) and a closed terminal (SIGHUP), while the
    emulator runs and while it builds: the emulator's processes end, the work
    folder goes, one line, status 128 + the signal."""

    CASES = [  # name, signal, to the whole group, status, stage
        ("Ctrl-C while the emulator runs", signal.SIGINT, True, 130, "emulator"),
        ("SIGTERM while the emulator runs", signal.SIGTERM, False, 143, "emulator"),
        ("SIGHUP while the emulator runs", signal.SIGHUP, True, 129, "emulator"),
        ("Ctrl-C while it builds", signal.SIGINT, True, 130, "build"),
        ("SIGTERM while it builds", signal.SIGTERM, False, 143, "build"),
    ]

    def test_stops(self):
        for name, sig, group, status, stage in self.CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as d:
                c = Checkout(d)
                try:
                    self.stop(c, sig, group, status, stage)
                finally:
                    for pid in c.pids():
                        kill(pid, c.state)

    def stop(self, c, sig, group, status, stage):
        env = {"FAKE_EMU": "hang"}
        if stage == "build":
            env.update(MEMGAUGE_SKIP_BUILD="0", FAKE_BUILD_SECONDS="30")
        p = c.start("run.sh", "-r1", env=env, stdout=subprocess.PIPE, start_new_session=True)
        started = (lambda: len(c.pids()) == 2) if stage == "emulator" else (lambda: c.read("builds"))
        self.assertTrue(wait_for(started), "the stand-in did not start")
        if group:
            os.killpg(p.pid, sig)
        else:
            os.kill(p.pid, sig)
        try:
            out, err = p.communicate(timeout=30)
        except subprocess.TimeoutExpired:
            os.killpg(p.pid, signal.SIGKILL)
            p.communicate()
            self.fail("run.sh did not stop")
        self.assertEqual(p.returncode, status, err)
        self.assertEqual(lines(err), ["run.sh: stopped by %s%s" % (
            sig.name, "; the emulator was ended" if stage == "emulator" else "")])
        self.assertEqual(out, b"")
        started = c.pids() + [int(l.split()[1]) for l in c.read("builds").splitlines()]
        left = [pid for pid in started if not wait_for(lambda: not alive(pid), 5)]
        self.assertEqual(left, [], "emulator or build processes left running")
        self.assertEqual(c.left_in_tmp(), [], "work folder or build log left")


class NoHangUp(unittest.TestCase):
    def test_a_signal_ignored_on_entry_stays_ignored(self):
        # As under nohup: SIGHUP does not stop the run; SIGTERM still does.
        with tempfile.TemporaryDirectory() as d:
            c = Checkout(d)
            try:
                p = c.start("run.sh", "-r1", env={"FAKE_EMU": "hang"}, stdout=subprocess.PIPE,
                            start_new_session=True, preexec_fn=lambda: signal.signal(signal.SIGHUP, signal.SIG_IGN))
                self.assertTrue(wait_for(lambda: len(c.pids()) == 2), "the stand-in did not start")
                os.killpg(p.pid, signal.SIGHUP)
                time.sleep(1)
                self.assertIsNone(p.poll(), "SIGHUP stopped it")
                self.assertTrue(all(alive(pid) for pid in c.pids()))
                os.kill(p.pid, signal.SIGTERM)
                _, err = p.communicate(timeout=30)
                self.assertEqual((p.returncode, lines(err)), (143, ["run.sh: stopped by SIGTERM; the emulator was ended"]))
            finally:
                for pid in c.pids():
                    kill(pid, c.state)


class Settings(unittest.TestCase):
    # variable set empty: the configuration line its default gives
    EMPTY = [("MEMGAUGE_DOSBOX_CYCLES", "cycles=fixed 20000"), ("MEMGAUGE_DOSBOX_MACHINE", "machine=svga_s3"),
             ("MEMGAUGE_DOSBOX_CPU", "cputype=auto"), ("MEMGAUGE_DOSBOX_TIMEOUT", "cycles=fixed 20000"),
             ("MEMGAUGE_EMULATOR", "cycles=fixed 20000")]

    def test_an_empty_setting_is_its_default(self):
        for name, line in self.EMPTY:
            with self.subTest(name), tempfile.TemporaryDirectory() as d:
                c = Checkout(d)
                p = c.start("run.sh", "-r1", env={name: ""}, stdout=subprocess.PIPE)
                out, err = p.communicate(timeout=60)
                self.assertEqual((p.returncode, err), (3, b""))
                self.assertEqual(out, REPORT.replace(b"\r\n", b"\n"))
                self.assertIn(line, c.read("conf").splitlines())


class OutputLost(unittest.TestCase):
    """The report copied to a full disk or a closed standard output: status
    2 and one line saying so, from run.sh and run-sim.sh alike."""

    def test_unwritable_output(self):
        for tool in ("run.sh", "run-sim.sh"):
            for where, why in (("full", "No space left on device"), ("closed", "Bad file descriptor")):
                with self.subTest(tool=tool, stdout=where), tempfile.TemporaryDirectory() as d:
                    c = Checkout(d)
                    if where == "full":
                        with open("/dev/full", "wb") as full:
                            p = c.start(tool, "-r1", "-w1", stdout=full)
                    else:
                        p = c.start(tool, "-r1", "-w1", stdout=subprocess.DEVNULL,
                                    preexec_fn=lambda: os.close(1))
                    _, err = p.communicate(timeout=60)
                    self.assertEqual(p.returncode, 2, err)
                    self.assertEqual(lines(err), ["%s: the program's output could not be written: %s"
                                                  % (tool, why)])
                    self.assertEqual(c.left_in_tmp(), [])

    def test_written_output_keeps_the_programs_status(self):
        with tempfile.TemporaryDirectory() as d:
            c = Checkout(d)
            p = c.start("run-sim.sh", "-x", stdout=subprocess.PIPE)
            out, err = p.communicate(timeout=60)
            sim = subprocess.run([ARGS.sim, "-x"], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            self.assertEqual((p.returncode, out, err), (sim.returncode, sim.stdout, sim.stderr))
            self.assertNotEqual(p.returncode, 0)
            self.assertEqual(c.left_in_tmp(), [])


class Concurrent(unittest.TestCase):
    def test_two_runs_build_one_after_the_other(self):
        with tempfile.TemporaryDirectory() as d:
            c = Checkout(d)
            # The first run's build is held until the second has had its say
            # at the lock (or 30 s have gone by without it): the two always
            # meet there, however loaded the machine.
            env = {"MEMGAUGE_SKIP_BUILD": "0", "FAKE_BUILD_HOLD": "1"}
            runs = [c.start("run.sh", "-r1", env=env, stdout=subprocess.PIPE)]
            self.assertTrue(wait_for(lambda: c.read("builds")), "the first run never began its build")
            second = c.start("run.sh", "-r1", env=dict(env, FAKE_BUILD_HOLD=""), stdout=subprocess.PIPE)
            runs.append(second)
            said = b""
            deadline = time.monotonic() + 30
            while b"\n" not in said and time.monotonic() < deadline:
                if select.select([second.stderr], [], [], 0.1)[0]:
                    chunk = os.read(second.stderr.fileno(), 4096)
                    if not chunk:
                        break
                    said += chunk
            with open(os.path.join(c.state, "release"), "w"):
                pass
            ends = [p.communicate(timeout=60) for p in runs]
            self.assertEqual([p.returncode for p in runs], [3, 3], ends)
            builds = [l.split() for l in c.read("builds").splitlines()]
            self.assertEqual([b[0] for b in builds], ["start", "end", "start", "end"], builds)
            self.assertEqual(builds[0][1], builds[1][1])
            waited = lines(said) + [l for _, err in ends for l in lines(err)]
            self.assertEqual(len(waited), 1, waited)
            self.assertIn("waiting for another run's build", waited[0])


class MkexeReplacesWhole(unittest.TestCase):
    """mkexe writes a new file and renames it over the EXE: a reader holding
    the old one (here a second name for it) keeps it whole; a failed mkexe
    leaves the old EXE and no temporary file."""

    def test_the_old_exe_is_never_written_into(self):
        if ARGS.exe_target != "1":
            self.skipTest("this build has no memgauge-exe target (needs nasm and g++ -m32)")
        dos = ARGS.dos_dir
        mkexe = os.path.join(dos, "memgauge-mkexe")
        elf, loader = os.path.join(dos, "memgauge-exe.elf"), os.path.join(dos, "loader.bin")
        with tempfile.TemporaryDirectory() as d:
            exe, held = os.path.join(d, "OUT.EXE"), os.path.join(d, "HELD.EXE")
            with open(exe, "wb") as f:
                f.write(b"the old EXE")
            os.link(exe, held)
            r = subprocess.run([mkexe, elf, loader, exe], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            self.assertEqual(r.returncode, 0, r.stderr)
            with open(exe, "rb") as f, open(os.path.join(dos, "MEMGAUGE.EXE"), "rb") as g:
                self.assertEqual(f.read(), g.read())
            with open(held, "rb") as f:
                self.assertEqual(f.read(), b"the old EXE")
            self.assertEqual(sorted(os.listdir(d)), ["HELD.EXE", "OUT.EXE"])

            cut = os.path.join(d, "CUT.ELF")
            with open(elf, "rb") as f, open(cut, "wb") as g:
                g.write(f.read(200))
            r = subprocess.run([mkexe, cut, loader, held], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            self.assertEqual(r.returncode, 1)
            with open(held, "rb") as f:
                self.assertEqual(f.read(), b"the old EXE")
            self.assertEqual(sorted(os.listdir(d)), ["CUT.ELF", "HELD.EXE", "OUT.EXE"])


def main():
    global ARGS
    p = argparse.ArgumentParser()
    p.add_argument("--sim", required=True)
    p.add_argument("--dos-dir", default="")
    p.add_argument("--exe-target", default="1")
    ARGS, rest = p.parse_known_args()
    ARGS.sim = os.path.abspath(ARGS.sim)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
