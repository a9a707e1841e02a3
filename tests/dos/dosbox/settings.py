"""The emulators, the settings each takes, and the configuration written."""
import re

# "dosbox" is Debian's DOSBox 0.74, "dosbox-x" DOSBox-X built to WebAssembly
# (npm package emulators, run under node by dosbox_x_session.js).
LABELS = {"dosbox": "DOSBox", "dosbox-x": "DOSBox-X"}

# Values each emulator takes for machine= and cputype= (both ignore anything
# else, with at most a warning in a log, and run on their defaults). DOSBox-X's
# were tried one by one with a probe of the display combination, VBE and CPU
# class; the S3 variants and vesa_nolfb look like svga_s3 to that probe and
# come from DOSBox-X's own list. It does not know 386_slow, 486_slow or
# pentium_slow, and traps on pc98.
MACHINES = {
    "dosbox": "hercules cga tandy pcjr ega vgaonly svga_s3 svga_et3000 svga_et4000 svga_paradise "
              "vesa_nolfb vesa_oldvbe".split(),
    "dosbox-x": "mda cga cga_mono hercules hercules_plus tandy pcjr pcjr_composite amstrad ega ega200 "
                "jega mcga vgaonly svga_s3 svga_s386c928 svga_s3trio64 svga_s3virge svga_et3000 "
                "svga_et4000 svga_paradise svga_ati_vgawonder svga_ati_mach64 vesa_nolfb vesa_oldvbe "
                "vesa_oldvbe10 fm_towns".split(),
}
CPUTYPES = {
    "dosbox": "auto 386 386_slow 486_slow pentium_slow 386_prefetch".split(),
    "dosbox-x": "auto 386 386_prefetch 486old 486 pentium pentium_mmx ppro_slow pentium_ii "
                "pentium_iii".split(),
}

_FIXED = re.compile(r"(?:fixed\s+)?([1-9][0-9]{0,8})")
_VMEMDELAY = re.compile(r"auto|0|[1-9][0-9]{0,5}")
_SETTING = re.compile(r"\[([A-Za-z0-9_]+)\]\s*([A-Za-z0-9_ ]*[A-Za-z0-9_])\s*=(.*)", re.S)


def cycles(setting):
    """The cycles= value for a setting: a bare number N means "fixed N";
    "fixed N", "auto" and "max" stand as they are. None for anything else."""
    if setting in ("auto", "max"):
        return setting
    m = _FIXED.fullmatch(setting)
    return "fixed " + m.group(1) if m else None


def fixed_cycles(setting):
    """The number of a fixed cycles setting, or None."""
    c = cycles(setting)
    return int(c.split()[1]) if c and c.startswith("fixed ") else None


def check(emulator, machine="", cputype="", cycles_setting="", vmemdelay=""):
    """Why a setting is refused, or None when all are known. Empty values
    stand for the defaults."""
    if emulator not in LABELS:
        return ("unknown emulator '%s': use dosbox (Debian's DOSBox), dosbox-x (DOSBox-X under node) "
                "or 86box (the user's own 86Box)"
                % emulator)
    label = LABELS[emulator]
    if machine and machine not in MACHINES[emulator]:
        return "unknown machine type '%s' for %s; it takes: %s" % (machine, label, " ".join(MACHINES[emulator]))
    if cputype and cputype not in CPUTYPES[emulator]:
        return "unknown cputype '%s' for %s; it takes: %s" % (cputype, label, " ".join(CPUTYPES[emulator]))
    if cycles_setting and cycles(cycles_setting) is None:
        return "bad cycles '%s': use a number N (the same as 'fixed N'), 'fixed N', 'auto' or 'max'" % cycles_setting
    if vmemdelay:
        if emulator != "dosbox-x":
            return ("a display-memory delay (vmemdelay '%s') needs DOSBox-X: Debian's DOSBox has none"
                    % vmemdelay)
        if not _VMEMDELAY.fullmatch(vmemdelay):
            return "bad vmemdelay '%s': use nanoseconds per access (0 to 999999) or 'auto'" % vmemdelay
    return None


def parse_setting(setting):
    """"[section] key=value" as (section, key, value); ValueError otherwise."""
    m = _SETTING.fullmatch(setting)
    if not m:
        raise ValueError("setting '%s' is not '[section] key=value'" % setting)
    return m.groups()


def config(emulator, machine, cputype, cycles_setting, extra=()):
    """A configuration for either emulator: the machine type and cputype, the
    normal core (deterministic emulated time with fixed cycles), the cycles
    setting (as cycles() reads it), no sound, no EMS. Each extra setting
    "[section] key=value" replaces the key in that section or adds it, e.g.
    "[dos] ems=true" or "[dosbox] vmemdelay=500". ValueError for a bad one."""
    c = cycles(cycles_setting)
    if c is None:
        raise ValueError("bad cycles '%s'" % cycles_setting)
    dosbox = [("machine", machine), ("memsize", "16"), ("captures", "capture")]
    if emulator == "dosbox-x":
        dosbox += [("fastbioslogo", "true"), ("startbanner", "false")]
    sections = [
        ("sdl", [("fullscreen", "false"), ("output", "surface")]),
        ("dosbox", dosbox),
        ("render", [("frameskip", "0")]),
        ("cpu", [("core", "normal"), ("cputype", cputype), ("cycles", c)]),
        ("mixer", [("nosound", "true")]),
        ("sblaster", [("sbtype", "none")]),
        ("gus", [("gus", "false")]),
        ("speaker", [("pcspeaker", "false"), ("tandy", "off"), ("disney", "false")]),
        ("joystick", [("joysticktype", "none")]),
        ("midi", [("mpu401", "none"), ("mididevice", "none")]),
        ("serial", [("serial%d" % n, "disabled") for n in range(1, 5)]),
        ("dos", [("xms", "true"), ("ems", "false"), ("umb", "true")]),
        ("ipx", [("ipx", "false")]),
    ]
    for setting in extra:
        section, key, value = parse_setting(setting)
        entries = next((e for s, e in sections if s.lower() == section.lower()), None)
        if entries is None:
            entries = []
            sections.append((section, entries))
        at = next((i for i, (k, _) in enumerate(entries) if k.lower() == key.lower()), None)
        if at is None:
            entries.append((key, value))
        else:
            entries[at] = (key, value)
    return "".join("[%s]\n" % s + "".join("%s=%s\n" % kv for kv in e) for s, e in sections)
