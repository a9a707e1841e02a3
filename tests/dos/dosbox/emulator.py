"""Running one emulator session headless, and whether an emulator is there.

A session directory DIR holds dosbox.conf, dosbox.log and c/, the drive C:
the emulator mounts; c/RUN.BAT is the batch file the session runs.
"""
import json
import os
import shutil
import signal
import subprocess
import time

from . import settings

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TOP = os.path.dirname(os.path.dirname(HERE))
SESSION_JS = os.path.join(HERE, "dosbox_x_session.js")

# What dosbox_x_session.js returns when DOSBox-X trapped; the drive then
# holds what the batch wrote so far.
TRAPPED = 4
# The time limit struck (timeout's own status, or its KILL's).
TIMED_OUT = (124, 137)
# What run() returns when a stop signal (stop_on_signals) ended the session.
STOPPED = -1

# Ctrl-C, kill, a closed terminal. The emulator runs in a session of its own,
# out of reach of the terminal's signals, so that it is ended here, group and
# all: timeout alone would leave dosbox (or node) running once killed itself.
STOP_SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)
_stops = []


def stop_on_signals():
    """From now on a stop signal is noted, not fatal: run() then ends its
    emulator and returns STOPPED, and stop_signal() names the signal. One
    ignored on entry (nohup's SIGHUP, SIGINT in a script's background job)
    stays ignored, as the shell keeps it."""
    for s in STOP_SIGNALS:
        if signal.getsignal(s) != signal.SIG_IGN:
            signal.signal(s, lambda number, frame: _stops.append(number))


def stop_signal():
    """The first stop signal received, or None."""
    return _stops[0] if _stops else None


def _group_gone(proc, seconds):
    """Whether PROC's process group is empty within SECONDS (PROC reaped)."""
    deadline = time.monotonic() + seconds
    while True:
        proc.poll()
        try:
            os.killpg(proc.pid, 0)
        except ProcessLookupError:
            return True
        if time.monotonic() >= deadline:
            return False
        time.sleep(0.02)


def end_group(proc, grace=2.0):
    """Ends PROC's process group (PROC leads it): SIGTERM, and SIGKILL for
    whatever is left after GRACE seconds; PROC is reaped."""
    for sig, seconds in ((signal.SIGTERM, grace), (signal.SIGKILL, 5.0)):
        try:
            os.killpg(proc.pid, sig)
        except ProcessLookupError:
            break
        if _group_gone(proc, seconds):
            break
    proc.wait()


def dosbox_x_dist():
    return os.environ.get("DOSBOX_X_DIST") or os.path.join(TOP, ".deps", "npm", "node_modules", "emulators",
                                                            "dist")


def unavailable(emulator):
    """Why EMULATOR cannot run here, or None."""
    if emulator == "dosbox":
        if not shutil.which("dosbox"):
            return "dosbox is not installed (tools/install-deps.sh dos)"
    elif emulator == "dosbox-x":
        if not shutil.which("node"):
            return "node is not installed (tools/install-deps.sh dos)"
        if not os.path.isfile(os.path.join(dosbox_x_dist(), "emulators.js")):
            return ("DOSBox-X (npm package emulators) is not installed in %s (tools/install-deps.sh dos)"
                    % dosbox_x_dist())
    else:
        return "unknown emulator '%s'" % emulator
    if not shutil.which("timeout"):
        return "timeout (coreutils) is missing"
    return None


def version(emulator):
    """One line naming the emulator's version, for summaries."""
    if emulator == "dosbox":
        r = subprocess.run(["dosbox", "-version"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           stdin=subprocess.DEVNULL, env=dict(os.environ, SDL_VIDEODRIVER="dummy"))
        lines = [l for l in r.stdout.decode(errors="replace").splitlines() if "version" in l.lower()]
        return lines[0] if lines else "DOSBox (version unknown)"
    try:
        with open(os.path.join(dosbox_x_dist(), "..", "package.json")) as f:
            v = json.load(f).get("version", "?")
    except (OSError, ValueError):
        v = "?"
    node = subprocess.run(["node", "--version"], stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
    return "npm package emulators %s, node %s" % (v, node.stdout.decode().strip())


def run(emulator, directory, seconds, lines=()):
    """Runs EMULATOR headless on DIRECTORY: its dosbox.conf, its c/ as drive
    C:, the LINEs (DOS commands) before CALL RUN.BAT. Afterwards c/ holds every
    file the batch wrote; the console text is in dosbox.log (DOSBox-X's node
    messages in stderr.txt). A time limit also kills an emulator deaf to
    SIGTERM. Returns 0 when the session ended, 124 or 137 when the limit
    struck, TRAPPED when DOSBox-X trapped, STOPPED when a stop signal came
    (the emulator's process group ended), another status when the emulator
    failed."""
    directory = os.path.abspath(directory)
    if emulator == "dosbox":
        cmds = ["-c", 'mount c "%s"' % os.path.join(directory, "c"), "-c", "c:"]
        for l in lines:
            cmds += ["-c", l]
        cmds += ["-c", "CALL RUN.BAT", "-c", "exit"]
        argv = ["timeout", "-k", "10", str(seconds), "dosbox", "-conf", os.path.join(directory, "dosbox.conf"),
                "-noconsole"] + cmds
        env = dict(os.environ, HOME=directory, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy")
        log = "dosbox.log"
    elif emulator == "dosbox-x":
        # The script keeps its own limit (and writes the drive back when it
        # strikes); timeout is the backstop for a node that stops answering.
        flags = os.environ.get("DOSBOX_X_NODE_FLAGS", "").split()
        argv = ["timeout", "-k", "10", str(seconds + 30), "node"] + flags + [
            SESSION_JS, dosbox_x_dist(), directory, str(seconds)] + list(lines)
        env = None
        log = "stderr.txt"
    else:
        raise ValueError("unknown emulator '%s'" % emulator)
    if _stops:
        return STOPPED
    with open(os.path.join(directory, log), "wb") as out:
        proc = subprocess.Popen(argv, cwd=directory, env=env, stdout=out, stderr=subprocess.STDOUT,
                                stdin=subprocess.DEVNULL, start_new_session=True)
    try:
        while True:
            try:
                return proc.wait(timeout=0.05)
            except subprocess.TimeoutExpired:
                if _stops:
                    end_group(proc)
                    return STOPPED
    except BaseException:
        # Whatever stops this process stops the emulator first.
        end_group(proc)
        raise


def write_session_dir(directory, emulator, machine, cputype, cycles_setting, extra=(), files=()):
    """A fresh session directory: dosbox.conf and c/ with FILES copied in
    (path, or (path, DOS name))."""
    drive = os.path.join(directory, "c")
    shutil.rmtree(directory, ignore_errors=True)
    os.makedirs(drive)
    with open(os.path.join(directory, "dosbox.conf"), "w") as f:
        f.write(settings.config(emulator, machine, cputype, cycles_setting, extra))
    for item in files:
        src, name = item if isinstance(item, tuple) else (item, os.path.basename(item))
        shutil.copyfile(src, os.path.join(drive, name))
    return drive
