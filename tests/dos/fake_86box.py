#!/usr/bin/python3
"""A stand-in for 86Box, for the launcher's tests: started as 86Box is
(--vmpath DIR --rompath ROMS --noconfirm), it reads DIR/86box.cfg and the
floppy it names, plays the guest's part by writing what AUTOEXEC.BAT would
write into the image with mtools, and then, like 86Box, never exits by
itself and ignores SIGTERM.

What it saw goes to FAKE86BOX_LOG/start-<pid>.json: its arguments, the
config, AUTOEXEC.BAT, the bytes of MEMGAUGE.EXE on the floppy, the NVR
files the VM started with, DISPLAY and QT_QPA_PLATFORM.

FAKE86BOX_MODE: report (default: OUT.TXT from the file FAKE86BOX_OUT,
STATUS.TXT with FAKE86BOX_STATUS), nostatus (OUT.TXT but no status), hang
(the program starts and never ends), noboot (DOS never comes up), exit
(86Box ends at once with status 3), nosave (a first boot saves no NVR).
"""
import argparse
import configparser
import json
import os
import signal
import subprocess
import sys
import time

ENV = dict(os.environ, MTOOLS_SKIP_CHECK="1", MTOOLSRC="/dev/null")


def put(image, name, data):
    tmp = image + "." + name
    with open(tmp, "wb") as f:
        f.write(data)
    subprocess.run(["mcopy", "-o", "-i", image, tmp, "::" + name], env=ENV, check=True)
    os.remove(tmp)


def get(image, name):
    r = subprocess.run(["mtype", "-i", image, "::" + name], env=ENV, stdout=subprocess.PIPE,
                       stderr=subprocess.DEVNULL)
    return r.stdout if r.returncode == 0 else None


def main():
    signal.signal(signal.SIGTERM, signal.SIG_IGN)
    p = argparse.ArgumentParser()
    p.add_argument("--vmpath", required=True)
    p.add_argument("--rompath", required=True)
    p.add_argument("--noconfirm", action="store_true")
    args = p.parse_args()
    mode = os.environ.get("FAKE86BOX_MODE", "report")
    cfg_text = open(os.path.join(args.vmpath, "86box.cfg")).read()
    cfg = configparser.ConfigParser(interpolation=None)
    cfg.optionxform = str
    cfg.read_string(cfg_text)
    image = cfg["Floppy and CD-ROM drives"]["fdd_01_fn"]
    machine = cfg["Machine"]["machine"]
    nvr_dir = os.path.join(args.vmpath, "nvr")
    autoexec = (get(image, "AUTOEXEC.BAT") or b"").decode("latin-1")
    exe = get(image, "MEMGAUGE.EXE")
    record = {"argv": sys.argv[1:], "config": cfg_text, "autoexec": autoexec, "cwd": os.getcwd(),
              "exe": exe.decode("latin-1") if exe is not None else None,
              "nvr": sorted(os.listdir(nvr_dir)) if os.path.isdir(nvr_dir) else [],
              "display": os.environ.get("DISPLAY"), "qpa": os.environ.get("QT_QPA_PLATFORM"),
              "pid": os.getpid(), "image": image}
    log = os.environ["FAKE86BOX_LOG"]
    os.makedirs(log, exist_ok=True)
    with open(os.path.join(log, "start-%d.json" % os.getpid()), "w") as f:
        json.dump(record, f)
    if mode == "exit":
        sys.exit(3)
    time.sleep(0.5)    # the BIOS
    if not record["nvr"] and mode != "nosave":
        # A first boot passed by its keys: 86Box saves the board's CMOS.
        os.makedirs(nvr_dir, exist_ok=True)
        with open(os.path.join(nvr_dir, machine + ".nvr"), "wb") as f:
            f.write(bytes(range(128)))
    if mode != "noboot":
        if "MEMGAUGE.EXE" not in autoexec:
            put(image, "DONE.TXT", b"booted\r\n")
        else:
            put(image, "STARTED.TXT", b"MEMGAUGE started\r\n")
            if mode in ("report", "nostatus"):
                with open(os.environ["FAKE86BOX_OUT"], "rb") as f:
                    put(image, "OUT.TXT", f.read())
                if mode == "report":
                    put(image, "STATUS.TXT", ("%s\r\n" % os.environ.get("FAKE86BOX_STATUS", "0")).encode())
                put(image, "DONE.TXT", b"done\r\n")
    while True:
        time.sleep(60)


if __name__ == "__main__":
    main()
