"""Running one emulator session headless, and whether an emulator is there.

A session directory DIR holds dosbox.conf, dosbox.log and c/, the drive C:
the emulator mounts; c/RUN.BAT is the batch file the session runs.
"""
import json
import os
import shutil
import subprocess

from . import settings

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TOP = os.path.dirname(os.path.dirname(HERE))
SESSION_JS = os.path.join(HERE, "dosbox_x_session.js")

# What dosbox_x_session.js returns when DOSBox-X trapped; the drive then
# holds what the batch wrote so far.
TRAPPED = 4
# The time limit struck (timeout's own status, or its KILL's).
TIMED_OUT = (124, 137)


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
    struck, TRAPPED when DOSBox-X trapped, another status when the emulator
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
    with open(os.path.join(directory, log), "wb") as out:
        return subprocess.call(argv, cwd=directory, env=env, stdout=out, stderr=subprocess.STDOUT,
                               stdin=subprocess.DEVNULL)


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
