#!/usr/bin/python3
"""MEMGAUGE.EXE writing its report to a floppy that is full or nearly full,
in DOSBox or DOSBox-X: the CTest tests dosbox_full_disk and
dosbox_x_full_disk.

  full_disk_suite.py --exe MEMGAUGE.EXE --sim memgauge-sim --ticks TICKS.COM
                     --work DIR [--emulator dosbox|dosbox-x]

Each case is a 160 KB FAT12 image made with mtools (512-byte clusters),
filled with a file until ROOM bytes are left, mounted as drive A: (IMGMOUNT)
in a session of its own; there "TICKS.COM /E MEMGAUGE.EXE ARGS > A:\\OUT.TXT"
runs, so standard error lands in C:\\STDERR.TXT. Read back with mtools,
A:\\OUT.TXT must hold the first ROOM bytes of what memgauge-sim prints for
the same arguments (CR LF line ends), and where that is not all of it the
status must be 1 and standard error the one line saying so; with room enough,
the whole report, memgauge-sim's status and nothing on standard error.
After the run CHECK.COM finds the machine as the snapshot before it.
"""
import concurrent.futures
import os
import re
import shutil
import subprocess

from dosbox import batch, emulator, outputs, settings, suite

LOST = "MEMGAUGE: the report could not be written in full\r\n"
IMAGE_FORMAT = "160"    # mformat -f: 160 KB, one 512-byte sector per cluster
# name, bytes left free on A:, the program's arguments
CASES = [
    ("full disk", 0, "-r100 -w250"),
    ("512 bytes free", 512, "-r100 -w250"),
    ("512 bytes free, a short report fits", 512, "-s -r100 -w250"),
    ("full disk, help", 0, "-h"),
    ("512 bytes free, illegal argument", 512, "-h -x"),
    ("room enough", 8192, "-r100 -w250"),
]


def mtools(*argv):
    r = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
    if r.returncode != 0:
        suite.die("%s: %s" % (" ".join(argv), r.stdout.decode(errors="replace").strip()))
    return r.stdout.decode(errors="replace")


def free_bytes(image):
    m = re.search(r"([0-9][0-9 ]*) bytes free", mtools("mdir", "-i", image, "::"))
    if not m:
        suite.die("mdir gives no free space for %s" % image)
    return int(m.group(1).replace(" ", ""))


def make_image(image, room, scratch):
    """A fresh image with exactly ROOM bytes free (a multiple of the cluster)."""
    mtools("mformat", "-C", "-i", image, "-f", IMAGE_FORMAT, "::")
    fill = free_bytes(image) - room
    if fill < 0:
        suite.die("a %s KB image has no %d bytes free" % (IMAGE_FORMAT, room))
    if fill:
        with open(scratch, "wb") as f:
            f.write(b"\xe5" * fill)
        mtools("mcopy", "-i", image, scratch, "::FILL.BIN")
    if free_bytes(image) != room:
        suite.die("the image has %d bytes free, not %d" % (free_bytes(image), room))


def sim_output(sim, args):
    r = subprocess.run([sim] + args.split(), stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
    return r.stdout.decode("latin-1").replace("\n", "\r\n"), str(r.returncode)


def run_case(a, cycles, index, case):
    name, room, args = case
    work = os.path.join(os.path.abspath(a.work), "case%d" % index)
    drive = emulator.write_session_dir(work, a.emulator, "svga_s3", "auto", cycles, (),
                                       [(a.exe, "MEMGAUGE.EXE"), (a.ticks, "TICKS.COM"), (a.check, "CHECK.COM")])
    image = os.path.join(drive, "DISK.IMG")
    make_image(image, room, os.path.join(work, "fill.bin"))
    text = (batch.raw("IMGMOUNT A C:\\DISK.IMG -t floppy") + batch.snapshot()
            + batch.line("TICKS.COM /E MEMGAUGE.EXE %s > A:\\OUT.TXT" % args)
            + batch.status_ladder("S.TXT", 255)
            + batch.raw("CHECK.COM > C1.TXT") + batch.status_ladder("K1.TXT", 2))
    with open(os.path.join(drive, "RUN.BAT"), "w", newline="", encoding="latin-1") as f:
        f.write(text)
    rc = emulator.run(a.emulator, work, 120)
    why = []
    if rc != 0:
        return name, ["the emulator did not finish (status %d): %s" % (rc, outputs.log_tail(work, 10))]
    if outputs.exit_errors(work):
        why.append("the emulator stopped with an error: %s" % outputs.exit_errors(work))
    got_path = os.path.join(work, "OUT.TXT")
    if os.path.exists(got_path):
        os.remove(got_path)
    r = subprocess.run(["mcopy", "-n", "-i", image, "::OUT.TXT", got_path], stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT)
    got = outputs.read(got_path) if r.returncode == 0 else None
    whole, sim_status = sim_output(a.sim, args)
    lost = room < len(whole)
    want = whole[:room] if lost else whole
    want_status = "1" if lost else sim_status
    want_error = LOST if lost else ""
    status = outputs.last_number(os.path.join(drive, "S.TXT"))
    error = outputs.read(os.path.join(drive, "STDERR.TXT"))
    if got is None:
        why.append("no A:\\OUT.TXT on the image")
    elif got != want:
        why.append("A:\\OUT.TXT holds %d bytes %r, not the first %d of memgauge-sim's output %r"
                   % (len(got), got[-60:], len(want), want[-60:]))
    if status != want_status:
        why.append("status %s, not %s" % (status or "none", want_status))
    if error != want_error:
        why.append("standard error %r, not %r" % (error, want_error))
    check = outputs.machine_check(drive, "1")
    if check:
        why.append(check)
    return "%s: MEMGAUGE %s, %d of %d bytes, status %s" % (name, args, len(got or ""), len(whole),
                                                           status), why


def main():
    a = suite.options("full_disk_suite.py", files=("exe", "sim", "ticks", "check")).parse_args()
    for label, path in (("MEMGAUGE.EXE", a.exe), ("TICKS.COM", a.ticks), ("CHECK.COM", a.check)):
        if not os.path.isfile(path):
            suite.die("no %s at '%s'" % (label, path))
    if not os.access(a.sim, os.X_OK):
        suite.die("no memgauge-sim at '%s'" % a.sim)
    why = emulator.unavailable(a.emulator)
    if why:
        suite.skip(why)
    for tool in ("mformat", "mcopy", "mdir"):
        if not shutil.which(tool):
            suite.skip("%s is not installed (mtools: tools/install-deps.sh dist)" % tool)
    cycles = os.environ.get("MEMGAUGE_DOSBOX_CYCLES") or "20000"
    if settings.cycles(cycles) is None:
        suite.refuse("full_disk_suite.py", "bad MEMGAUGE_DOSBOX_CYCLES '%s'" % cycles)
    label = settings.LABELS[a.emulator]
    failures = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=3) as pool:
        results = list(pool.map(lambda ic: run_case(a, cycles, *ic), enumerate(CASES)))
    for title, why in results:
        if why:
            failures += 1
            print("FAIL: %s %s: %s" % (label, title, "; ".join(why)))
        else:
            print("ok    %s %s" % (label, title))
    print("%s full-disk suite: %d of %d cases passed" % (label, len(CASES) - failures, len(CASES)))
    return 1 if failures else 0


if __name__ == "__main__":
    raise SystemExit(main())
