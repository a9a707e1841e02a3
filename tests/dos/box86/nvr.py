"""Each board's CMOS, kept after one pass through its first boot.

A fresh VM has no NVR file, and most boards then stop at "CMOS checksum /
system options not set" until a key is pressed. The first run on a board
boots it once with keys pressed for it, waits for 86Box to save the NVR,
and keeps the VM's nvr/ folder in CACHE/MACHINE; every later VM of that
board starts with a copy and boots straight through.
"""
import os
import shutil


def _folder(cache, machine):
    return os.path.join(cache, machine)


def cached(cache, machine):
    """Whether the board has its NVR kept."""
    d = _folder(cache, machine)
    return os.path.isdir(d) and any(n.endswith(".nvr") for n in os.listdir(d))


def restore(cache, machine, vmdir):
    """Copies the board's kept NVR into the VM's nvr/ folder."""
    target = os.path.join(vmdir, "nvr")
    os.makedirs(target, exist_ok=True)
    d = _folder(cache, machine)
    for n in os.listdir(d):
        shutil.copyfile(os.path.join(d, n), os.path.join(target, n))


def keep(cache, machine, vmdir):
    """Keeps the VM's nvr/ folder for the board; False when 86Box saved
    none. The folder is renamed into place whole, so a kept NVR is never
    half written."""
    source = os.path.join(vmdir, "nvr")
    if not os.path.isdir(source) or not any(n.endswith(".nvr") for n in os.listdir(source)):
        return False
    os.makedirs(cache, exist_ok=True)
    staging = os.path.join(cache, ".%s.%d" % (machine, os.getpid()))
    shutil.rmtree(staging, ignore_errors=True)
    shutil.copytree(source, staging)
    final = _folder(cache, machine)
    shutil.rmtree(final, ignore_errors=True)
    os.replace(staging, final)
    return True
