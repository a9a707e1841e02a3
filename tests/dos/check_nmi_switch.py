#!/usr/bin/env python3
"""Checks the raw mode switches' machine code in the loader's nasm listing:
in each one NMI is masked (a byte with bit 7 set written to port 70h) before
CR0 is written, and unmasked (bit 7 clear, the same CMOS index) after CR0
and the interrupt table register are both the new mode's.

Usage: check_nmi_switch.py LISTING
The listing is nasm's (-l) of loader.asm. Exit 0 when both switches hold
that order, 1 otherwise (each fault named)."""
import re
import sys

# The switch: its first source line, and the source line that leaves it.
SWITCHES = [
    ("raw_to_real", re.compile(r"^\s*raw_to_real:"), re.compile(r"jmp\s+si\b")),
    ("raw_to_protected", re.compile(r"^\s*raw_to_protected:"), re.compile(r"jmp\s+\[pm_target\]")),
]
LINE = re.compile(r"^\s*\d+\s+([0-9A-F]{8})\s+([0-9A-F()\[\]]+)\s+(?:<\d+>\s*)?(.*)$")
SOURCE_ONLY = re.compile(r"^\s*\d+\s+(?:<\d+>\s*)?(.*)$")


def events(lines):
    """The switch's code as a list of events: ('al', value), ('out70',),
    ('cr0',), ('idt',), in the order of the code."""
    found = []
    for code, text in lines:
        if code is None:
            continue
        code = re.sub(r"[()\[\]]", "", code)
        if re.fullmatch(r"B0[0-9A-F]{2}", code):
            found.append(("al", int(code[2:], 16)))
        elif code == "E670":
            found.append(("out70",))
        elif re.fullmatch(r"(66)?0F22C0", code):
            found.append(("cr0",))
        elif re.fullmatch(r"(66)?0F011E[0-9A-F]{4}", code) or re.fullmatch(r"(66)?2E0F011E[0-9A-F]{4}", code) \
                or re.match(r"(66)?0F011D", code):
            found.append(("idt",))
    return found


def check(name, evs):
    faults = []
    al = None
    writes = []           # (value, position)
    cr0 = [i for i, e in enumerate(evs) if e[0] == "cr0"]
    idt = [i for i, e in enumerate(evs) if e[0] == "idt"]
    for i, e in enumerate(evs):
        if e[0] == "al":
            al = e[1]
        elif e[0] == "out70":
            writes.append((al, i))
    if len(cr0) != 1:
        return [f"{name}: expected one write of CR0, found {len(cr0)}"]
    if len(idt) != 1:
        return [f"{name}: expected one load of the IDT register, found {len(idt)}"]
    before = [v for v, i in writes if i < cr0[0]]
    after = [v for v, i in writes if i > max(cr0[0], idt[0])]
    between = [v for v, i in writes if cr0[0] < i < max(cr0[0], idt[0])]
    if not before or before[-1] is None or not before[-1] & 0x80:
        faults.append(f"{name}: NMI is not masked before CR0 changes")
    if between and any(v is None or not v & 0x80 for v in between):
        faults.append(f"{name}: NMI unmasked between CR0 and the IDT register")
    if not after or after[0] is None or after[0] & 0x80:
        faults.append(f"{name}: NMI is not unmasked after the switch")
    elif before and before[-1] is not None and (before[-1] & 0x7F) != after[0]:
        faults.append(f"{name}: the CMOS index changes across the switch "
                      f"({before[-1] & 0x7F:#04x} masked, {after[0]:#04x} after)")
    return faults


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[-3], file=sys.stderr)
        return 2
    parsed = []
    for raw in open(sys.argv[1], encoding="latin-1"):
        m = LINE.match(raw)
        if m:
            parsed.append((m.group(2), m.group(3)))
        else:
            s = SOURCE_ONLY.match(raw)
            parsed.append((None, s.group(1) if s else raw))
    faults = []
    for name, start, end in SWITCHES:
        first = next((i for i, (_, t) in enumerate(parsed) if start.match(t)), None)
        if first is None:
            faults.append(f"{name}: not in the listing")
            continue
        last = next((i for i in range(first, len(parsed)) if end.search(parsed[i][1])), None)
        if last is None:
            faults.append(f"{name}: its way out is not in the listing")
            continue
        faults += check(name, events(parsed[first:last + 1]))
    for f in faults:
        print(f)
    if not faults:
        print("both raw switches mask NMI before CR0 changes and unmask it after")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
