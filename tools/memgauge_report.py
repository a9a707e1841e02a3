"""Reading saved MEMGAUGE reports.

A report is what MEMGAUGE prints at the end of a completed run: a blank line,
the title line, a blank line, then the read section and the write section,
either of which is left out when its frame count is zero. Each section is a
first line naming the memory, a blank line, the timing line, a blank line
and, unless the short form (-s) was chosen, four figure lines and a blank
line. Saved from DOS the lines end in CR LF; from an emulator's console they
may end in LF. A trailing Ctrl-Z (the DOS end-of-file mark) is allowed.

The figures are recomputed from the frames with the program's own double
arithmetic, in its order of operations, so that a short report gets the
same megabytes per second that the full one prints, and a full report whose
figures do not follow from its frames is refused.
"""
import os
import re
import stat
from dataclasses import dataclass, field

TICKS_PER_SECOND = 70.0
KILO = 1024.0


class ReportError(Exception):
    """The text is not a MEMGAUGE report; the message says where and why."""


@dataclass(frozen=True)
class SectionKind:
    name: str            # "read" or "write"
    first_line: re.Pattern
    workload_bytes: float
    block_label: str
    clocks_label: str


READ = SectionKind(
    "read",
    re.compile(r"1024 x 4096 doublewords = 16 megabytes were read from (\S+) memory"),
    16777216.0, "Frames per 16 kilobytes", "CPU clocks per read")
WRITE = SectionKind(
    "write",
    re.compile(r"1024 x 16384 doublewords = 64 megabytes were written to (\S+) memory"),
    67108864.0, "Frames per 64 kilobytes", "CPU clocks per write")
SECTION_ORDER = (READ, WRITE)   # the report prints read first
MEMORIES = ("video", "main")

BANNER = re.compile(r"MEMGAUGE v\d+\.\d+ - A VORN Utility - .*")
# The stopwatch counts in 32 bits: no frame count has more than 10 digits
# (and a longer one would be too long for int() and for a double).
TIMING = re.compile(r"Timing results: (-?\d{1,10}) frames, (-?\d+\.\d\d) seconds")
# A report is about 1 KB; one with figures of the largest doubles stays
# under 2 KB. A file larger than this is refused unread.
MAX_BYTES = 16384
FIGURE = re.compile(r"(.{24}): ( *-?\d+\.\d\d)")
# The clocks follow from the -c setting, which may be as large as a double
# takes: past that the program prints inf (or -inf for a negative setting or
# negative frames). Never nan: a section always has frames.
CLOCKS = re.compile(r"(.{24}): ( *-?(?:\d+\.\d\d|inf))")


def seconds_of(frames):
    return frames / TICKS_PER_SECOND


def megabytes_per_second(kind, frames):
    return kind.workload_bytes / ((seconds_of(frames) * KILO) * KILO)


def kilobytes_per_frame(kind, frames):
    return kind.workload_bytes / (frames * KILO)


def frames_per_block(frames):
    return frames * 0.0009765625


@dataclass
class Section:
    kind: SectionKind
    memory: str
    frames: int
    mbps: float          # recomputed from the frames
    printed: dict = field(default_factory=dict)   # label -> text of a full report's figures


@dataclass
class Report:
    label: str
    short: bool
    sections: dict       # "read"/"write" -> Section
    memory: str = None   # None when the report has no section

    def section(self, name):
        return self.sections.get(name)


def label_of(path):
    """A report's label: its file name without the extension."""
    return os.path.splitext(os.path.basename(path))[0]


class _Lines:
    def __init__(self, text):
        self.lines = text.split("\n")
        if self.lines and self.lines[-1] == "":
            self.lines.pop()
        self.i = 0

    def peek(self):
        return self.lines[self.i] if self.i < len(self.lines) else None

    def take(self, what):
        line = self.peek()
        if line is None:
            raise ReportError(f"ends where {what} was expected")
        self.i += 1
        return line

    def blank(self, after):
        line = self.take(f"a blank line after {after}")
        if line != "":
            self.fail(f"a blank line after {after} was expected")

    def fail(self, why):
        raise ReportError(f"line {self.i}: {why}: {self.lines[self.i - 1][:60]!r}")


def _normalise(data):
    try:
        text = data.decode("ascii")
    except UnicodeDecodeError:
        raise ReportError("not ASCII text")
    if text.endswith("\x1a"):
        text = text[:-1]
    if "\r" in text.replace("\r\n", ""):
        raise ReportError("a carriage return that does not end a line")
    return text.replace("\r\n", "\n")


def _figure(lines, label, expected, after):
    line = lines.take(f'the line "{label}"')
    m = FIGURE.fullmatch(line)
    if not m or m.group(1) != label.ljust(24) or len(m.group(2)) < 8:
        lines.fail(f'"{label}" was expected')
    printed = m.group(2).strip()
    if printed != "%.2f" % expected:
        lines.fail(f"{label} {printed} does not follow from {after} ({'%.2f' % expected})")
    return printed


def _section(lines, kind, memory_line):
    memory = kind.first_line.fullmatch(memory_line).group(1)
    if memory not in MEMORIES:
        lines.fail(f'unknown memory "{memory}"')
    lines.blank("the section's first line")
    m = TIMING.fullmatch(lines.take("the timing line") or "")
    if not m:
        lines.fail("the timing line was expected")
    frames = int(m.group(1))
    if frames == 0:
        lines.fail("a section with 0 frames is never printed")
    after = f"{frames} frames"
    if m.group(2) != "%.2f" % seconds_of(frames):
        lines.fail(f"{m.group(2)} seconds do not follow from {after}")
    lines.blank("the timing line")
    section = Section(kind, memory, frames, megabytes_per_second(kind, frames))
    if lines.peek() is None or not lines.peek().startswith("Megabytes per second"):
        return section, True
    section.printed["Megabytes per second"] = _figure(lines, "Megabytes per second", section.mbps, after)
    section.printed["Kilobytes per frame"] = _figure(
        lines, "Kilobytes per frame", kilobytes_per_frame(kind, frames), after)
    section.printed[kind.block_label] = _figure(lines, kind.block_label, frames_per_block(frames), after)
    # The clocks depend on the -c setting, which the report does not show.
    line = lines.take(f'the line "{kind.clocks_label}"')
    m = CLOCKS.fullmatch(line)
    if not m or m.group(1) != kind.clocks_label.ljust(24) or len(m.group(2)) < 8:
        lines.fail(f'"{kind.clocks_label}" was expected')
    section.printed[kind.clocks_label] = m.group(2).strip()
    lines.blank(f'"{kind.clocks_label}"')
    return section, False


def parse(data, label="report"):
    """Parses one report (bytes); raises ReportError when it is none."""
    lines = _Lines(_normalise(data))
    while lines.peek() == "":
        lines.take("")
    if lines.peek() is None:
        raise ReportError("empty: no MEMGAUGE title line")
    if not BANNER.fullmatch(lines.take("the title line")):
        lines.fail("the MEMGAUGE title line was expected")
    lines.blank("the title line")
    sections, forms = {}, set()
    for kind in SECTION_ORDER:
        line = lines.peek()
        if line is not None and kind.first_line.fullmatch(line):
            lines.take("")
            section, short = _section(lines, kind, line)
            sections[kind.name] = section
            forms.add(short)
    while lines.peek() == "":
        lines.take("")
    if lines.peek() is not None:
        lines.take("")
        lines.fail("not part of a MEMGAUGE report")
    if len(forms) > 1:
        raise ReportError("one section is short and the other full")
    memories = {s.memory for s in sections.values()}
    if len(memories) > 1:
        raise ReportError("the sections name different memories")
    return Report(label, forms == {True}, sections, memories.pop() if memories else None)


def _refuse_unless_regular(mode):
    if not stat.S_ISREG(mode):
        raise ReportError("not a regular file")


def read_report(path):
    """Reads and parses the report in the file PATH; labels it by its name.
    Only a regular file is opened (a FIFO would block the open, a device may
    act on it), and no more than MAX_BYTES + 1 bytes of it are read. OSError
    when it cannot be read."""
    _refuse_unless_regular(os.stat(path).st_mode)
    # Non-blocking, in case it has just been replaced by a FIFO; checked again.
    fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_NOCTTY | getattr(os, "O_CLOEXEC", 0))
    with os.fdopen(fd, "rb") as f:
        _refuse_unless_regular(os.fstat(f.fileno()).st_mode)
        data = f.read(MAX_BYTES + 1)
    if len(data) > MAX_BYTES:
        raise ReportError(f"larger than {MAX_BYTES} bytes")
    return parse(data, label_of(path))
