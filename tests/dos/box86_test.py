#!/usr/bin/python3
"""tools/run.sh's 86Box runner against a stand-in for 86Box (fake_86box.py),
under a real Xvfb: the CTest test box86_runner. The VM's config and the
floppy's AUTOEXEC.BAT for given settings, the missing-piece refusals, the
board's NVR kept after its first boot, the status and report read back from
the floppy, the time limit and SIGTERM ending a stand-in deaf to SIGTERM.
Status 77 (skipped) where Xvfb, xdotool or mtools is missing."""
import configparser
import glob
import json
import os
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time

from dosbox import suite

HERE = os.path.dirname(os.path.abspath(__file__))
RUN_EXE = os.path.join(HERE, "run_exe.py")
FAKE = os.path.join(HERE, "fake_86box.py")
T = suite.Tally()

for tool in ("Xvfb", "xdotool", "mcopy", "mformat"):
    if not shutil.which(tool):
        print("box86_runner: %s is missing (tools/install-deps.sh run 86box installs it): skipped" % tool)
        sys.exit(77)

WORK = tempfile.mkdtemp(prefix="box86-test-")
ROMS = os.path.join(WORK, "roms")
os.makedirs(os.path.join(ROMS, "machines"))
BOOT = os.path.join(WORK, "boot.img")
subprocess.run(["mformat", "-C", "-f", "1440", "-i", BOOT, "::"], check=True,
               env=dict(os.environ, MTOOLS_SKIP_CHECK="1", MTOOLSRC="/dev/null"))
BUILD = os.path.join(WORK, "build")
os.makedirs(os.path.join(BUILD, "platform", "dos"))
EXE_BYTES = bytes(range(256)) * 40 + b"MZ tail"
with open(os.path.join(BUILD, "platform", "dos", "MEMGAUGE.EXE"), "wb") as f:
    f.write(EXE_BYTES)
BINDIR = os.path.join(WORK, "bin")
os.makedirs(BINDIR)
BINARY = os.path.join(BINDIR, "86Box")
shutil.copyfile(FAKE, BINARY)
os.chmod(BINARY, os.stat(BINARY).st_mode | stat.S_IXUSR)
REPORT = (b"\r\nMEMGAUGE v1.0 - A VORN Utility - test\r\n\r\n"
          b"1024 x 4096 doublewords = 16 megabytes were read from video memory\r\n\r\n"
          b"Timing results: 140 frames, 2.00 seconds\r\n\r\n")
with open(os.path.join(WORK, "report.txt"), "wb") as f:
    f.write(REPORT)
CASE = [0]


def base_env(**extra):
    """The environment of one run: the stand-in on the PATH, ROMs, floppy,
    a cache of its own, the stand-in's log folder."""
    CASE[0] += 1
    d = os.path.join(WORK, "case%02d" % CASE[0])
    env = dict(os.environ, MEMGAUGE_EMULATOR="86box", PATH=BINDIR + os.pathsep + os.environ["PATH"],
               MEMGAUGE_86BOX_ROMS=ROMS, MEMGAUGE_86BOX_BOOT=BOOT, MEMGAUGE_BUILD_DIR=BUILD,
               MEMGAUGE_86BOX_CACHE=os.path.join(d, "cache"), FAKE86BOX_LOG=os.path.join(d, "log"),
               FAKE86BOX_OUT=os.path.join(WORK, "report.txt"), TMPDIR=os.path.join(d, "tmp"))
    os.makedirs(env["TMPDIR"])
    for k in [k for k in env if k.startswith("MEMGAUGE_86BOX_") and k not in
              ("MEMGAUGE_86BOX_ROMS", "MEMGAUGE_86BOX_BOOT", "MEMGAUGE_86BOX_CACHE")]:
        del env[k]
    env.pop("MEMGAUGE_86BOX", None)
    for k, v in extra.items():
        if v is None:
            env.pop(k, None)
        else:
            env[k] = v
    return env


def starts(env):
    """What the stand-in recorded at each start, in order."""
    out = []
    for path in glob.glob(os.path.join(env["FAKE86BOX_LOG"], "start-*.json")):
        with open(path) as f:
            out.append(json.load(f))
    return sorted(out, key=lambda r: os.path.getmtime(os.path.join(env["FAKE86BOX_LOG"],
                                                                   "start-%d.json" % r["pid"])))


def run(env, args=("-r1",), verb="run", timeout=120):
    r = subprocess.run([sys.executable, RUN_EXE, verb, *args], env=env, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, timeout=timeout)
    return r.returncode, r.stdout.decode("latin-1"), r.stderr.decode("latin-1")


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    # A zombie not yet reaped by init counts as gone.
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().split(")")[-1].split()[0] != "Z"
    except OSError:
        return False


def leftovers(env, records):
    """Why the run left something behind: a stand-in still running, or the
    work folder (the one holding the VM) still there."""
    why = ["86Box (pid %d) still runs" % r["pid"] for r in records if alive(r["pid"])]
    if os.listdir(env["TMPDIR"]):
        why.append("the work folder was left: %s" % os.listdir(env["TMPDIR"]))
    return why


def cfg_of(record):
    c = configparser.ConfigParser(interpolation=None)
    c.optionxform = str
    c.read_string(record["config"])
    return c


# ---- missing pieces: status 2, what and how, before anything starts -------
# name: (environment changes, words the refusal must hold)
MISSING = {
    "no 86Box on the PATH": ({"PATH": "/usr/bin:/bin"}, ["86Box was not found", "MEMGAUGE_86BOX"]),
    "MEMGAUGE_86BOX not executable": ({"MEMGAUGE_86BOX": FAKE + ".none"}, ["is not an executable file"]),
    "no ROM set": ({"MEMGAUGE_86BOX_ROMS": None}, ["MEMGAUGE_86BOX_ROMS", "ROM set"]),
    "ROM folder without machines/": ({"MEMGAUGE_86BOX_ROMS": WORK + "/bin"}, ["no machines/ folder"]),
    "no boot floppy": ({"MEMGAUGE_86BOX_BOOT": None}, ["MEMGAUGE_86BOX_BOOT", "boot floppy"]),
    "boot floppy not a file": ({"MEMGAUGE_86BOX_BOOT": WORK + "/none.img"}, ["is not a file"]),
    "boot floppy of no floppy size": ({"MEMGAUGE_86BOX_BOOT": FAKE}, ["is not a floppy image"]),
    "CPU without a clock": ({"MEMGAUGE_86BOX_CPU": "i486dx2"}, ["MEMGAUGE_86BOX_CPU", "i486dx2 66"]),
    "machine name of a bad form": ({"MEMGAUGE_86BOX_MACHINE": "ami 471"}, ["MEMGAUGE_86BOX_MACHINE"]),
    "card name of a bad form": ({"MEMGAUGE_86BOX_CARD": "s3;rm"}, ["MEMGAUGE_86BOX_CARD"]),
    "timeout not a number": ({"MEMGAUGE_86BOX_TIMEOUT": "5m"}, ["MEMGAUGE_86BOX_TIMEOUT"]),
}
for name, (changes, words) in MISSING.items():
    for verb in ("check", "run"):
        env = base_env(**changes)
        rc, out, err = run(env, verb=verb)
        why = [] if rc == 2 else ["status %d, not 2" % rc]
        why += ["the refusal lacks %r: %r" % (w, err) for w in words if w not in err]
        if starts(env):
            why.append("86Box was started")
        T.result("%s refused by %s" % (name, verb), why, err.strip().splitlines()[0] if err.strip() else "")

rc, out, err = run(base_env(), args=['say "hi"'], verb="check")
T.result("an argument DOS cannot carry", [] if rc == 2 and "double quote" in err else ["%d %r" % (rc, err)], "")

# Host tools are asked for at the run (run.sh installs them after check).
env = base_env()
env["PATH"] = BINDIR + os.pathsep + "/nonexistent"
r = subprocess.run(["/usr/bin/python3", RUN_EXE, "run", "-r1"], env=env, stdout=subprocess.PIPE,
                   stderr=subprocess.PIPE)
err = r.stderr.decode()
T.result("Xvfb, xdotool and mtools missing at the run",
         [] if r.returncode == 2 and "xvfb" in err and "xdotool" in err and "mtools" in err
         and "install-deps.sh run 86box" in err and not starts(env) else ["%d %r" % (r.returncode, err)], "")

# ---- the config and AUTOEXEC for given settings; the NVR cache ------------
# name: (settings, arguments, the config entries wanted, the AUTOEXEC command)
SETTINGS = {
    "the default 486 VLB set-up": (
        {}, ["-r1"],
        {("Machine", "machine"): "ami471", ("Machine", "cpu_family"): "i486dx2",
         ("Machine", "cpu_speed"): "66000000", ("Video", "gfxcard"): "s3_86c805_vlb"},
        "MEMGAUGE.EXE -r1 > OUT.TXT"),
    "a 386 with an 8-bit ISA card": (
        {"MEMGAUGE_86BOX_MACHINE": "asus386", "MEMGAUGE_86BOX_CPU": "i386dx 33",
         "MEMGAUGE_86BOX_CARD": "et4000ax"}, ["-v101", "-m", "-c", "33"],
        {("Machine", "machine"): "asus386", ("Machine", "cpu_family"): "i386dx",
         ("Machine", "cpu_speed"): "33000000", ("Video", "gfxcard"): "et4000ax"},
        "MEMGAUGE.EXE -v101 -m -c 33 > OUT.TXT"),
    "a Pentium, a clock with a fraction, per-cent and blank in arguments": (
        {"MEMGAUGE_86BOX_MACHINE": "p54tp4xe", "MEMGAUGE_86BOX_CPU": "pentium_p54c/75.5",
         "MEMGAUGE_86BOX_CARD": "s3_trio64_pci"}, ["-x", "50%", "a b"],
        {("Machine", "cpu_family"): "pentium_p54c", ("Machine", "cpu_speed"): "75500000",
         ("Video", "gfxcard"): "s3_trio64_pci"},
        'MEMGAUGE.EXE -x 50%% "a b" > OUT.TXT'),
}
# What every VM has: no sound, network or mouse, a 3.5" drive, the
# interpreter, software rendering.
ALWAYS = {("Sound", "sndcard"): "none", ("Network", "net_01_net_type"): "none",
          ("Input devices", "mouse_type"): "none", ("Floppy and CD-ROM drives", "fdd_01_type"): "35_2hd",
          ("Machine", "cpu_use_dynarec"): "0", ("General", "vid_renderer"): "qt_software",
          ("Ports (COM & LPT)", "lpt1_device"): "none"}
for name, (changes, args, wanted, command) in SETTINGS.items():
    env = base_env(**changes)
    rc, out, err = run(env, args=args)
    records = starts(env)
    why = [] if rc == 0 else ["status %d: %s" % (rc, err)]
    if len(records) != 2:
        why.append("%d starts of 86Box, not 2 (a first boot, then the run)" % len(records))
    else:
        first, main = records
        c = cfg_of(main)
        for (section, key), value in list(wanted.items()) + list(ALWAYS.items()):
            got = c.get(section, key, fallback=None)
            if got != value:
                why.append("[%s] %s = %r, not %r" % (section, key, got, value))
        if cfg_of(first).get("Machine", "machine") != c.get("Machine", "machine"):
            why.append("the first boot was of another board")
        lines = main["autoexec"].split("\r\n")
        if command not in lines:
            why.append("AUTOEXEC.BAT lacks %r: %r" % (command, main["autoexec"]))
        if "ECHO done> DONE.TXT" not in lines or lines.index("ECHO done> DONE.TXT") < lines.index(command):
            why.append("DONE.TXT is not written after the program: %r" % main["autoexec"])
        if "MEMGAUGE.EXE" in first["autoexec"] or first["exe"] is not None:
            why.append("the first boot ran MEMGAUGE")
        if main["exe"] != EXE_BYTES.decode("latin-1"):
            why.append("MEMGAUGE.EXE on the floppy is not the build's")
        if first["nvr"] or main["nvr"] != [c.get("Machine", "machine") + ".nvr"]:
            why.append("NVR at the starts: %r then %r" % (first["nvr"], main["nvr"]))
        if main["argv"][0] != "--vmpath" or "--noconfirm" not in main["argv"] or ROMS not in main["argv"]:
            why.append("86Box's arguments %r" % main["argv"])
        if not (main["display"] or "").startswith(":") or main["qpa"] != "xcb":
            why.append("DISPLAY %r, QT_QPA_PLATFORM %r" % (main["display"], main["qpa"]))
        if not main["image"].startswith(env["TMPDIR"]):
            why.append("86Box booted %s, not a copy in the work folder" % main["image"])
        if "first boot of" not in err:
            why.append("the first boot was not said: %r" % err)
    why += leftovers(env, records)
    # A second run of the same board boots once, from the kept NVR.
    if not why:
        rc, out, err = run(env, args=args)
        again = starts(env)[2:]
        if rc != 0 or len(again) != 1 or again[0]["nvr"] != records[1]["nvr"] or "first boot of" in err:
            why.append("second run: status %d, %d starts, NVR %r"
                       % (rc, len(again), again[0]["nvr"] if again else None))
    T.result(name, why, "")

# The user's floppy itself is never written.
with open(BOOT, "rb") as f:
    untouched = b"MEMGAUGE" not in f.read()
T.result("the user's floppy untouched", [] if untouched else ["MEMGAUGE.EXE was put on it"], "")

# ---- status and report read back ------------------------------------------
# name: (stand-in mode, status it records, run.sh status wanted, stdout wanted, words on stderr)
READ_BACK = {
    "status 0 and the report": ("report", "0", 0, REPORT.replace(b"\r\n", b"\n").decode(), []),
    "the program's status 3": ("report", "3", 3, REPORT.replace(b"\r\n", b"\n").decode(), []),
    "status 255": ("report", "255", 255, REPORT.replace(b"\r\n", b"\n").decode(), []),
    "no status recorded": ("nostatus", None, 125, REPORT.replace(b"\r\n", b"\n").decode(),
                           ["status was not recorded"]),
    "86Box ends by itself": ("exit", None, 125, "", ["86Box ended before the run was over"]),
}
for name, (mode, status, want_rc, want_out, words) in READ_BACK.items():
    env = base_env(FAKE86BOX_MODE=mode, **({"FAKE86BOX_STATUS": status} if status else {}))
    # The board's NVR is there already: only the run itself.
    os.makedirs(os.path.join(env["MEMGAUGE_86BOX_CACHE"], "ami471"))
    with open(os.path.join(env["MEMGAUGE_86BOX_CACHE"], "ami471", "ami471.nvr"), "wb") as f:
        f.write(b"\0" * 128)
    rc, out, err = run(env)
    why = [] if rc == want_rc else ["status %d, not %d: %r" % (rc, want_rc, err)]
    if out != want_out:
        why.append("stdout %r" % out[:200])
    why += ["stderr lacks %r: %r" % (w, err) for w in words if w not in err]
    why += leftovers(env, starts(env))
    T.result(name, why, "")

# Standard output on a full disk: the report that cannot be copied out is
# status 2 and a line, as for DOSBox, never the program's own status.
env = base_env(FAKE86BOX_MODE="report", FAKE86BOX_STATUS="0")
os.makedirs(os.path.join(env["MEMGAUGE_86BOX_CACHE"], "ami471"))
with open(os.path.join(env["MEMGAUGE_86BOX_CACHE"], "ami471", "ami471.nvr"), "wb") as f:
    f.write(b"\0" * 128)
with open("/dev/full", "wb") as full:
    r = subprocess.run([sys.executable, RUN_EXE, "run", "-r1"], env=env, stdout=full,
                       stderr=subprocess.PIPE, timeout=120)
err = r.stderr.decode("latin-1")
why = [] if r.returncode == 2 else ["status %d, not 2: %r" % (r.returncode, err)]
if "could not be written" not in err:
    why.append("stderr lacks the line: %r" % err)
why += leftovers(env, starts(env))
T.result("standard output full", why, "")

# ---- the first boot failing ------------------------------------------------
for mode, words in (("nosave", "saved no NVR"), ("noboot", "DOS never came up")):
    env = base_env(FAKE86BOX_MODE=mode, MEMGAUGE_86BOX_TIMEOUT="4")
    rc, out, err = run(env)
    why = [] if rc in (125,) else ["status %d: %r" % (rc, err)]
    if words not in err:
        why.append("stderr lacks %r: %r" % (words, err))
    if os.path.isdir(os.path.join(env["MEMGAUGE_86BOX_CACHE"], "ami471")):
        why.append("an NVR was kept")
    why += leftovers(env, starts(env))
    T.result("first boot: %s" % mode, why, "")

# ---- the time limit: a stand-in deaf to SIGTERM ends by SIGKILL -----------
for mode, stage in (("hang", "MEMGAUGE was still running"), ("noboot", "DOS never booted")):
    env = base_env(FAKE86BOX_MODE=mode, MEMGAUGE_86BOX_TIMEOUT="3")
    os.makedirs(os.path.join(env["MEMGAUGE_86BOX_CACHE"], "ami471"))
    open(os.path.join(env["MEMGAUGE_86BOX_CACHE"], "ami471", "ami471.nvr"), "wb").close()
    start = time.monotonic()
    rc, out, err = run(env)
    took = time.monotonic() - start
    records = starts(env)
    why = [] if rc == 124 else ["status %d, not 124: %r" % (rc, err)]
    if stage not in err or "within 3 s" not in err:
        why.append("stderr %r" % err)
    if len(records) != 1:
        why.append("%d starts" % len(records))
    why += leftovers(env, records)
    T.result("time limit (%s)" % mode, why, "%.1f s" % took)

# ---- SIGTERM and SIGINT to the runner --------------------------------------
for sig, want in ((signal.SIGTERM, 143), (signal.SIGINT, 130)):
    env = base_env(FAKE86BOX_MODE="hang")
    os.makedirs(os.path.join(env["MEMGAUGE_86BOX_CACHE"], "ami471"))
    open(os.path.join(env["MEMGAUGE_86BOX_CACHE"], "ami471", "ami471.nvr"), "wb").close()
    p = subprocess.Popen([sys.executable, RUN_EXE, "run", "-r1"], env=env, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE)
    deadline = time.monotonic() + 30
    while not starts(env) and time.monotonic() < deadline:
        time.sleep(0.2)
    time.sleep(1.5)
    p.send_signal(sig)
    try:
        out, err = p.communicate(timeout=30)
    except subprocess.TimeoutExpired:
        p.kill()
        out, err = p.communicate()
    err = err.decode()
    why = [] if p.returncode == want else ["status %s, not %d: %r" % (p.returncode, want, err)]
    if "stopped by" not in err:
        why.append("stderr %r" % err)
    why += leftovers(env, starts(env))
    T.result("%s while MEMGAUGE runs" % signal.Signals(sig).name, why, "")

shutil.rmtree(WORK, ignore_errors=True)
print("---- 86Box runner: %d passed, %d failed" % (T.passes, T.failures))
sys.exit(1 if T.failures else 0)
