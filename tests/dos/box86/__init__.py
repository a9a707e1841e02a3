"""MEMGAUGE.EXE in the user's own 86Box, booted from the user's DOS floppy.

vm        the settings from the environment, what is missing, and the
          86box.cfg and AUTOEXEC.BAT written for them
floppy    the working copy of the boot floppy: files in and out with mtools
emulator  one 86Box run under Xvfb: progress, the time limit, the kill
nvr       the board's CMOS kept after its first boot, for later VMs
launch    what tools/run.sh calls: check, then run
"""
