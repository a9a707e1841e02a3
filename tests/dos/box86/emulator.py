"""One 86Box run: a display of its own under Xvfb, the VM started in a
process group of its own, the floppy watched for the file that says the
guest is done, progress on standard error, and the end by SIGKILL.

86Box has no headless mode (it is a Qt window), never exits by itself and
ignores SIGTERM: the host ends it once the guest is done, or when the time
limit strikes.
"""
import os
import select
import signal
import subprocess
import sys
import time

from . import floppy

DONE = "DONE.TXT"
STARTED = "STARTED.TXT"
# Outcomes of watch().
FINISHED, TIMED_OUT, EXITED = "finished", "timed out", "exited"
# After the guest is done: time for 86Box to write the last tracks and,
# every two emulated seconds while it is dirty, the board's NVR.
SETTLE_SECONDS = 1.0
NVR_SETTLE_SECONDS = 4.0
# A board's first boot: the keys that take its BIOS past the CMOS stop
# (AMI: F1 enters set-up, F10 saves after a Y; Award: F1 goes on with the
# defaults it has just written), pressed again every CYCLE seconds until DOS
# has booted. Keys that reach DOS instead do nothing there.
FIRST_BOOT_KEYS = (("F1", 3.0), ("F10", 1.0), ("y", 0.5), ("Return", 0.0))
KEY_CYCLE_SECONDS = 8.0


class Display:
    """An Xvfb server on a free display number, for one run."""

    def __init__(self):
        r, w = os.pipe()
        try:
            self.proc = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1024x768x24",
                                          "-nolisten", "tcp"], pass_fds=(w,), stdin=subprocess.DEVNULL,
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                         start_new_session=True)
        finally:
            os.close(w)
        number = b""
        deadline = time.monotonic() + 20
        while not number.endswith(b"\n") and time.monotonic() < deadline:
            ready, _, _ = select.select([r], [], [], 0.5)
            if ready:
                chunk = os.read(r, 16)
                if not chunk:
                    break
                number += chunk
        os.close(r)
        if not number.strip().isdigit():
            self.close()
            raise OSError("Xvfb did not start")
        self.name = ":" + number.strip().decode()

    def close(self):
        stop_group(self.proc, signal.SIGTERM, 5)


def stop_group(proc, sig=signal.SIGKILL, wait=10):
    """Ends PROC's process group with SIG (then SIGKILL) and reaps PROC."""
    if proc.poll() is not None:
        return
    try:
        os.killpg(proc.pid, sig)
        proc.wait(wait)
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        proc.wait()
    except ProcessLookupError:
        proc.wait()


class Run:
    """86Box on one VM folder: start(), then watch(), then stop()."""

    def __init__(self, binary, vmdir, roms, image):
        self.binary, self.vmdir, self.roms, self.image = binary, vmdir, roms, image
        self.display = None
        self.proc = None

    def start(self):
        self.display = Display()
        # HOME and the XDG folders inside the VM folder: 86Box's global
        # settings and Qt's caches stay out of the user's own.
        env = dict(os.environ, DISPLAY=self.display.name, QT_QPA_PLATFORM="xcb", HOME=self.vmdir,
                   XDG_CONFIG_HOME=os.path.join(self.vmdir, ".config"),
                   XDG_DATA_HOME=os.path.join(self.vmdir, ".local"),
                   XDG_RUNTIME_DIR=self.vmdir, SDL_AUDIODRIVER="dummy", ALSA_CONFIG_PATH="/dev/null")
        with open(os.path.join(self.vmdir, "86box.log"), "wb") as log:
            self.proc = subprocess.Popen([self.binary, "--vmpath", self.vmdir, "--rompath", self.roms,
                                          "--noconfirm"], cwd=self.vmdir, env=env, stdin=subprocess.DEVNULL,
                                         stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
        return self.proc.pid

    def press(self, key):
        """One key to the VM's window (the pointer over it gives it the
        focus: Xvfb has no window manager)."""
        env = dict(os.environ, DISPLAY=self.display.name)
        for argv in (["xdotool", "mousemove", "300", "200"], ["xdotool", "key", key]):
            subprocess.call(argv, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)

    def watch(self, seconds, progress, keys=False, clock=time.monotonic, sleep=time.sleep):
        """Waits until the floppy holds DONE, the limit of SECONDS strikes
        or 86Box exits; calls PROGRESS(elapsed, stage) about once a second.
        With KEYS, presses FIRST_BOOT_KEYS in turn until the guest is done."""
        start = clock()
        next_key, key_at = 0, start + 2.0
        while True:
            elapsed = clock() - start
            if self.proc.poll() is not None:
                return EXITED
            present = floppy.names(self.image)
            if DONE in present:
                return FINISHED
            if elapsed >= seconds:
                return TIMED_OUT
            progress(elapsed, "running MEMGAUGE" if STARTED in present else "booting DOS")
            if keys and clock() >= key_at:
                key, pause = FIRST_BOOT_KEYS[next_key]
                self.press(key)
                next_key = (next_key + 1) % len(FIRST_BOOT_KEYS)
                key_at = clock() + (pause if next_key else KEY_CYCLE_SECONDS)
            sleep(1.0)

    def stop(self):
        """SIGKILL to 86Box's process group, then the display ends."""
        if self.proc is not None:
            stop_group(self.proc, signal.SIGKILL)
        if self.display is not None:
            self.display.close()
            self.display = None


class Progress:
    """One line on standard error, rewritten in place on a terminal and
    every 30 s elsewhere."""

    def __init__(self, what, limit, out=sys.stderr):
        self.what, self.limit, self.out = what, limit, out
        self.tty = out.isatty()
        self.shown = -30.0

    def __call__(self, elapsed, stage):
        text = "86Box (%s): %s, %d s of at most %d s" % (self.what, stage, elapsed, self.limit)
        if self.tty:
            self.out.write("\r" + text + "\033[K")
        elif elapsed - self.shown >= 30:
            self.out.write(text + "\n")
            self.shown = elapsed
        else:
            return
        self.out.flush()

    def end(self):
        if self.tty:
            self.out.write("\r\033[K")
            self.out.flush()
