"""MEMGAUGE's DOS programs in Debian's DOSBox and in DOSBox-X, headless.

settings   the emulators, the values they take and the configuration file
batch      the batch file: command tails, status ladders, a case's lines
emulator   running one session and telling whether an emulator is there
outputs    reading back what a session wrote: statuses, the machine check
machines   the machine rows the suites run on
session    sessions of cases: the batch file, the trap resume, the verdict
suite      what every driver shares: options, the tally, memgauge-sim
"""
