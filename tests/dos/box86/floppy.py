"""The working copy of the user's boot floppy, written and read with mtools.

The user's image is never written: each run copies it. 86Box writes a
floppy track back to its image file as soon as the guest writes it, so the
host can look for a file the guest has finished while 86Box still runs.
"""
import os
import shutil
import subprocess

# mtools without the user's ~/.mtoolsrc, and without its geometry check,
# which refuses some boot disks' boot sectors.
ENV = dict(os.environ, MTOOLS_SKIP_CHECK="1", MTOOLSRC="/dev/null")


class FloppyError(Exception):
    pass


def _mtools(argv, data=None):
    r = subprocess.run(argv, input=data, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=ENV)
    return r.returncode, r.stdout, r.stderr.decode(errors="replace").strip()


def copy(source, target):
    """TARGET: a writable copy of the image SOURCE, checked to hold a FAT
    file system mtools can read."""
    shutil.copyfile(source, target)
    os.chmod(target, 0o644)
    rc, _, err = _mtools(["mdir", "-i", target, "::"])
    if rc != 0:
        raise FloppyError("%s holds no FAT file system mtools can read: %s" % (source, err))


def put(image, name, data):
    """Writes the bytes DATA as NAME in the image's root, replacing it."""
    tmp = image + ".put"
    with open(tmp, "wb") as f:
        f.write(data)
    try:
        rc, _, err = _mtools(["mcopy", "-o", "-i", image, tmp, "::" + name])
    finally:
        os.remove(tmp)
    if rc != 0:
        raise FloppyError("could not write %s on the floppy: %s" % (name, err))


def put_file(image, name, path):
    with open(path, "rb") as f:
        put(image, name, f.read())


def get(image, name):
    """NAME's bytes from the image's root, or None when it is not there."""
    rc, out, _ = _mtools(["mtype", "-i", image, "::" + name])
    return out if rc == 0 else None


def names(image):
    """The file names in the image's root, upper case."""
    rc, out, _ = _mtools(["mdir", "-b", "-i", image, "::"])
    if rc != 0:
        return set()
    return {os.path.basename(l.strip()).upper() for l in out.decode("latin-1").splitlines() if l.strip()}
