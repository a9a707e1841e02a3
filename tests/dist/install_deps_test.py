#!/usr/bin/python3
"""tools/install-deps.sh against stand-in dpkg-query, apt-get, sudo, id, g++,
node and npm: what each command's need installs (qemu-user only where the
kernel starts no 32-bit program), the one line per step, apt's
and npm's output kept in the log, and a failed step's log tail and status 2.

The stand-ins keep the machine's state in files: dpkg-query answers from the
list of installed packages, apt-get adds to it (and "installs" node and npm
with nodejs), npm writes the emulators package. Nothing real is installed.

  install_deps_test.py --script tools/install-deps.sh [unittest args]
"""
import argparse
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

ARGS = None
EMULATORS = "8.4.2"
LOG = "build/install.log"

FAKES = {
    "dpkg-query": r'''
# dpkg-query -W -f=... PACKAGE
grep -qx "$3" "$FAKE_STATE/installed" 2>/dev/null || exit 1
printf 'install ok installed'
''',
    "apt-get": r'''
echo "apt-get $* (DEBIAN_FRONTEND=${DEBIAN_FRONTEND:-})" >> "$FAKE_STATE/calls"
echo "Reading package lists... (apt's own output)"
case "$1" in
  update) [ "${FAKE_FAIL:-}" = update ] && { echo "E: Could not resolve the mirror"; exit 100; }; exit 0 ;;
  install) shift ;;
esac
[ "${FAKE_FAIL:-}" = install ] && { echo "E: Unable to locate package $3"; exit 100; }
for p in "$@"; do
  case "$p" in -*) continue ;; esac
  echo "Setting up $p ..."
  echo "$p" >> "$FAKE_STATE/installed"
  [ "$p" = nodejs ] && cp "$FAKE_STATE/node-bin/"* "$FAKE_STATE/bin/"
done
exit 0
''',
    "sudo": r'''
echo "sudo" >> "$FAKE_STATE/calls"
exec "$@"
''',
    "id": r'''
echo "${FAKE_UID:-0}"
''',
    # g++ [-m32] -o OUT SOURCE: a 32-bit program only with g++-multilib; it
    # does not start where the kernel refuses 32-bit programs (FAKE_I386).
    "g++": r'''
out="" m32=""
while [ $# -gt 0 ]; do
  case "$1" in -m32) m32=1 ;; -o) shift; out=$1 ;; esac
  shift
done
if [ -n "$m32" ]; then
  grep -qx g++-multilib "$FAKE_STATE/installed" 2>/dev/null || { echo "ld: cannot find -lgcc" >&2; exit 1; }
  if [ "${FAKE_I386:-}" = refused ]; then
    # an i386 ELF header the kernel turns down: "Exec format error"
    printf '\177ELF\001\001\001\000\000\000\000\000\000\000\000\000\002\000\003\000' > "$out"
    chmod +x "$out"
    exit 0
  fi
fi
printf '#!/bin/bash\nexit 0\n' > "$out"
chmod +x "$out"
''',
}
NODE = {
    "node": r'''
# node -p 'require(process.argv[1]).version' FILE
sed -n 's/.*"version": *"\([^"]*\)".*/\1/p' "$3"
''',
    "npm": r'''
echo "npm $*" >> "$FAKE_STATE/calls"
echo "npm's own output"
[ "${FAKE_FAIL:-}" = npm ] && { echo "npm ERR! network unreachable"; exit 1; }
mkdir -p "$3/node_modules/emulators"
last=${@: -1}
echo "{ \"version\": \"${last#emulators@}\" }" > "$3/node_modules/emulators/package.json"
''',
}

RUN = "cmake make g++ binutils nasm g++-multilib dosbox"
ALL = "cmake make g++ binutils libgtest-dev nasm g++-multilib dosbox nodejs npm zip unzip mtools " \
      "python3-matplotlib xvfb xdotool"
RUN_86BOX = "cmake make g++ binutils nasm g++-multilib xvfb xdotool mtools"
NPM_STEP = f"installing DOSBox-X (npm package emulators {EMULATORS}) into .deps/npm " \
           f"(first run only; log in {LOG})"


def step(packages):
    return f"installing {packages} (first run only; log in {LOG})"


def apt(packages):
    return ["apt-get update (DEBIAN_FRONTEND=)",
            f"apt-get install -y --no-install-recommends {packages} (DEBIAN_FRONTEND=noninteractive)"]


QEMU_STEP = f"installing qemu-user, as this kernel does not start 32-bit programs (first run only; log in {LOG})"
NPM = f"npm install --prefix {{top}}/.deps/npm --no-audit --no-fund --no-save emulators@{EMULATORS}"

# name: (arguments, machine state, expected step lines, expected calls, status)
# The state: "installed" packages, "node" (node and npm from elsewhere; "without
# npm": node alone), "emulators" (the npm package's version in .deps), "fail",
# "uid", "i386" ("refused": the kernel starts no 32-bit program).
CASES = {
    "run on a fresh machine": (["run"], {}, [step(RUN)], apt(RUN), 0),
    "run with the default emulator named": (["run", "dosbox"], {}, [step(RUN)], apt(RUN), 0),
    "run for DOSBox-X": (["run", "dosbox-x"], {}, [step(RUN + " nodejs npm"), NPM_STEP],
                         apt(RUN + " nodejs npm") + [NPM], 0),
    "run for the user's 86Box: no DOSBox": (["run", "86box"], {"installed": ["dosbox"]}, [step(RUN_86BOX)],
                                            apt(RUN_86BOX), 0),
    "run, all there": (["run"], {"installed": RUN.split()}, [], [], 0),
    "run, some there": (["run"], {"installed": ["cmake", "g++", "dosbox"]},
                        [step("make binutils nasm g++-multilib")],
                        apt("make binutils nasm g++-multilib"), 0),
    "run for DOSBox-X with a node of its own": (
        ["run", "dosbox-x"], {"installed": RUN.split(), "node": True}, [NPM_STEP], [NPM], 0),
    "run for DOSBox-X, an older emulators package": (
        ["run", "dosbox-x"], {"installed": RUN.split(), "node": True, "emulators": "8.3.0"},
        [NPM_STEP], [NPM], 0),
    # A node without npm cannot install the emulators package: both come.
    "run for DOSBox-X, node without npm": (
        ["run", "dosbox-x"], {"installed": RUN.split(), "node": "without npm"}, [step("nodejs npm"), NPM_STEP],
        apt("nodejs npm") + [NPM], 0),
    "run for DOSBox-X, all there": (
        ["run", "dosbox-x"], {"installed": RUN.split(), "node": True, "emulators": EMULATORS}, [], [], 0),
    "the host build": (["host"], {}, [step("cmake make g++ binutils")], apt("cmake make g++ binutils"), 0),
    "the chart": (["chart"], {}, [step("python3-matplotlib")], apt("python3-matplotlib"), 0),
    # The packing's tests draw with compare: the chart comes with dist.
    "dist": (["dist"], {}, [step("zip unzip mtools python3-matplotlib")],
             apt("zip unzip mtools python3-matplotlib"), 0),
    "dist, the chart there": (["dist"], {"installed": ["python3-matplotlib", "zip"]}, [step("unzip mtools")],
                              apt("unzip mtools"), 0),
    "everything": (["all"], {}, [step(ALL), NPM_STEP], apt(ALL) + [NPM], 0),
    "everything, by default": ([], {}, [step(ALL), NPM_STEP], apt(ALL) + [NPM], 0),
    "everything, on a kernel without 32-bit programs": (
        ["all"], {"i386": "refused"}, [step(ALL), NPM_STEP, QEMU_STEP], apt(ALL) + [NPM] + apt("qemu-user"), 0),
    "all there but qemu-user, on a kernel without 32-bit programs": (
        ["all"], {"installed": ALL.split(), "node": True, "emulators": EMULATORS, "i386": "refused"},
        [QEMU_STEP], apt("qemu-user"), 0),
    "all there with qemu-user, on a kernel without 32-bit programs": (
        ["all"], {"installed": ALL.split() + ["qemu-user"], "node": True, "emulators": EMULATORS,
                  "i386": "refused"}, [], [], 0),
    "run needs no qemu-user, on a kernel without 32-bit programs": (
        ["run"], {"i386": "refused"}, [step(RUN)], apt(RUN), 0),
    "not root: through sudo": (["chart"], {"uid": "1000"}, [step("python3-matplotlib")],
                               ["sudo", apt("python3-matplotlib")[0], "sudo",
                                apt("python3-matplotlib")[1]], 0),
    "no mirror": (["run"], {"fail": "update"}, [step(RUN)], apt(RUN)[:1], 2),
    "a package not found": (["run"], {"fail": "install"}, [step(RUN)], apt(RUN), 2),
    "npm fails": (["run", "dosbox-x"], {"installed": RUN.split(), "node": True, "fail": "npm"},
                  [NPM_STEP], [NPM], 2),
    "an unknown need": (["everything"], {}, [], [], 2),
    "an unknown emulator": (["run", "qemu"], {}, [], [], 2),
    "an emulator for another need": (["all", "dosbox-x"], {}, [], [], 2),
}
FAILURE_TAIL = {"update": "E: Could not resolve the mirror",
                "install": "E: Unable to locate package",
                "npm": "npm ERR! network unreachable"}


# The only real commands the script and the stand-ins may reach: no real
# apt-get, dpkg-query, sudo, node or npm is on their PATH.
SYSTEM_TOOLS = ("bash", "dirname", "mkdir", "date", "tail", "sed", "grep", "env", "cp", "cat", "chmod", "rm")


def write_script(path, body):
    with open(path, "w") as f:
        f.write("#!/bin/bash\n" + body.lstrip("\n"))
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)


class Machine:
    """A project folder holding the script, and the stand-ins' state."""

    def __init__(self, d, state):
        self.top = os.path.join(d, "top")
        self.state = os.path.join(d, "state")
        os.makedirs(os.path.join(self.top, "tools"))
        shutil.copy(ARGS.script, os.path.join(self.top, "tools", "install-deps.sh"))
        for sub in ("bin", "node-bin", "system"):
            os.makedirs(os.path.join(self.state, sub))
        for tool in SYSTEM_TOOLS:
            os.symlink(shutil.which(tool), os.path.join(self.state, "system", tool))
        for name, body in FAKES.items():
            write_script(os.path.join(self.state, "bin", name), body)
        for name, body in NODE.items():
            write_script(os.path.join(self.state, "node-bin", name), body)
            if state.get("node") and not (name == "npm" and state["node"] == "without npm"):
                write_script(os.path.join(self.state, "bin", name), body)
        with open(os.path.join(self.state, "installed"), "w") as f:
            f.write("".join(p + "\n" for p in state.get("installed", [])))
        if state.get("emulators"):
            pkg = os.path.join(self.top, ".deps", "npm", "node_modules", "emulators")
            os.makedirs(pkg)
            with open(os.path.join(pkg, "package.json"), "w") as f:
                f.write(f'{{ "name": "emulators", "version": "{state["emulators"]}" }}\n')
        self.env = {"PATH": os.path.join(self.state, "bin") + ":" + os.path.join(self.state, "system"),
                    "FAKE_STATE": self.state, "FAKE_UID": state.get("uid", "0"),
                    "FAKE_FAIL": state.get("fail", ""), "FAKE_I386": state.get("i386", ""), "HOME": d}

    def run(self, *args):
        return subprocess.run([shutil.which("bash"), os.path.join(self.top, "tools", "install-deps.sh"), *args],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=self.env,
                              cwd=self.top, check=False)

    def calls(self):
        path = os.path.join(self.state, "calls")
        if not os.path.exists(path):
            return []
        with open(path) as f:
            return f.read().replace(self.top, "{top}").splitlines()

    def log(self):
        path = os.path.join(self.top, LOG)
        if not os.path.exists(path):
            return ""
        with open(path) as f:
            return f.read()


class Steps(unittest.TestCase):
    def test_cases(self):
        for name, (args, state, lines, calls, status) in CASES.items():
            with self.subTest(name), tempfile.TemporaryDirectory() as d:
                m = Machine(d, state)
                r = m.run(*args)
                err = r.stderr.decode().splitlines()
                self.assertEqual(r.returncode, status, r.stderr.decode())
                self.assertEqual(r.stdout, b"")
                self.assertEqual(m.calls(), calls)
                if status == 2 and not calls:
                    self.assertEqual(len(err), 1)
                    self.assertTrue(err[0].startswith("usage:"), err)
                    continue
                if status == 0:
                    # Only the step lines: apt's and npm's own words are in the log.
                    self.assertEqual(err, lines)
                    for line in lines:
                        self.assertIn(line.split(" (first")[0], m.log())
                    if calls:
                        self.assertIn("own output", m.log())
                    continue
                # A failed step: its line, then where it failed and the log's last lines.
                what = lines[-1].split(" (first")[0]
                self.assertEqual(err[:len(lines) + 1],
                                 lines + [f"install-deps: {what} failed; the last lines of {LOG}:"])
                tail = "\n".join(err[len(lines) + 1:])
                self.assertIn(FAILURE_TAIL[state["fail"]], tail)
                self.assertIn(FAILURE_TAIL[state["fail"]], m.log())

    def test_the_second_run_installs_nothing(self):
        for args in (["run"], ["run", "dosbox-x"], ["all"]):
            with self.subTest(args=args), tempfile.TemporaryDirectory() as d:
                m = Machine(d, {})
                self.assertEqual(m.run(*args).returncode, 0)
                before = m.calls()
                again = m.run(*args)
                self.assertEqual(again.returncode, 0)
                self.assertEqual(again.stderr, b"")
                self.assertEqual(m.calls(), before)

    def test_the_32_bit_probe_leaves_nothing_behind(self):
        with tempfile.TemporaryDirectory() as d:
            m = Machine(d, {"i386": "refused"})
            self.assertEqual(m.run("all").returncode, 0)
            self.assertEqual(sorted(os.listdir(os.path.join(m.top, "build"))), ["install.log"])

    def test_the_log_keeps_every_step(self):
        with tempfile.TemporaryDirectory() as d:
            m = Machine(d, {})
            self.assertEqual(m.run("chart").returncode, 0)
            self.assertEqual(m.run("run").returncode, 0)
            log = m.log()
            self.assertIn("Setting up python3-matplotlib", log)
            self.assertIn("Setting up nasm", log)
            self.assertLess(log.index("python3-matplotlib"), log.index("nasm"))


def main():
    global ARGS
    p = argparse.ArgumentParser()
    p.add_argument("--script", required=True)
    ARGS, rest = p.parse_known_args()
    ARGS.script = os.path.abspath(ARGS.script)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
