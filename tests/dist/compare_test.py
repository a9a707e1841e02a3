#!/usr/bin/python3
"""tools/compare over a table of real reports, made by memgauge-sim.

Every variant (full and short, LF and CR LF, one section or two, video or
main, negative frames) must give a row whose frames are the report's and
whose megabytes per second are those the program itself prints for the
same frames. Non-reports are refused with a message naming the file,
nothing on standard output, and no chart or temporary file left behind.
Inputs that once broke it (huge files, thousands of reports, names with
wide or control characters, no matplotlib) end in a table, pages of
charts or a refusal, never a traceback; the time and memory each took are
printed.

  compare_test.py --compare tools/compare --sim memgauge-sim [unittest args]
"""
import argparse
import os
import re
import resource
import runpy
import stat
import subprocess
import sys
import tempfile
import threading
import time
import unicodedata
import unittest
from dataclasses import dataclass, field

ARGS = None


def sim(*options, status_one=False):
    r = subprocess.run([ARGS.sim, *options], stdout=subprocess.PIPE, check=False)
    assert (r.returncode == 1) == status_one and r.returncode != 255, f"memgauge-sim {options}"
    return r.stdout


def crlf(data):
    return data.replace(b"\n", b"\r\n")


def program_figure(report, section):
    """The "Megabytes per second" figure the program printed in a full
    report's read or write section."""
    text = report.decode("ascii").replace("\r\n", "\n")
    parts = re.split(r"^(?=1024 x )", text, flags=re.M)
    for part in parts:
        if (" were read " in part) == (section == "read") and part.startswith("1024 x "):
            return re.search(r"^Megabytes per second    : +(\S+)$", part, re.M).group(1)
    return None


def compare(*args, cwd=None):
    return subprocess.run([ARGS.compare, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          cwd=cwd, check=False)


def rows_of(stdout):
    lines = stdout.decode().splitlines()
    header = lines[0].split()
    assert header[:2] == ["report", "memory"], lines[0]
    return {cells[0]: cells for cells in (l.split() for l in lines[1:])}


# name: (options, transform). The frames and rates of short variants are
# checked against the full report of the same options without -s.
VARIANTS = {
    "full": (["-r100", "-w250"], None),
    "short": (["-s", "-r100", "-w250"], None),
    "fullcrlf": (["-r29", "-w120"], crlf),
    "shortcrlf": (["-s", "-r29", "-w120"], crlf),
    "readonly": (["-r29"], None),
    "writeonly": (["-w532"], crlf),
    "mainfull": (["-m", "-r11", "-w47"], None),
    "mainshort": (["-m", "-s", "-w47"], crlf),
    "negative": (["-r-5", "-w-999"], None),
    "negshort": (["-s", "-m", "-r-99", "-w1"], crlf),
    "widest": (["-r1", "-w9999"], None),
    "ctrlz": (["-r176", "-w532"], lambda d: crlf(d) + b"\x1a"),
    "clock": (["-c33", "-r70", "-w70"], None),
    # Past the largest double the clocks are printed as inf, or -inf.
    "clockinf": (["-c1e400", "-r1", "-w1"], None),
    "clockhuge": (["-c1e303", "-r29", "-w120"], crlf),
    "clocknegative": (["-c-1e400", "-r-5", "-w7"], None),
}


class Variants(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        cls.files, cls.full = [], {}
        for name, (options, transform) in VARIANTS.items():
            data = sim(*options)
            if transform:
                data = transform(data)
            path = os.path.join(cls.dir.name, name + ".txt")
            with open(path, "wb") as f:
                f.write(data)
            cls.files.append(path)
            cls.full[name] = sim(*[o for o in options if o.lower() != "-s"])
        cls.chart = os.path.join(cls.dir.name, "chart.png")
        cls.result = compare(*cls.files, "-o", cls.chart)

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def test_one_row_per_report_in_order(self):
        self.assertEqual(self.result.returncode, 0, self.result.stderr)
        self.assertEqual(self.result.stderr, b"")
        labels = [l.split()[0] for l in self.result.stdout.decode().splitlines()[1:]]
        self.assertEqual(labels, list(VARIANTS))

    def test_rows_match_the_programs_own_figures(self):
        rows = rows_of(self.result.stdout)
        for name, (options, _) in VARIANTS.items():
            with self.subTest(name):
                cells = rows[name]
                self.assertEqual(cells[1], "main" if "-m" in options else "video")
                for col, section, letter in ((2, "read", "-r"), (4, "write", "-w")):
                    given = [o[2:] for o in options if o.startswith(letter)]
                    if given:
                        self.assertEqual(cells[col], str(int(given[0])))
                        self.assertEqual(cells[col + 1], program_figure(self.full[name], section))
                    else:
                        self.assertEqual(cells[col:col + 2], ["-", "-"])

    def test_chart_is_a_png_and_nothing_else_is_left(self):
        with open(self.chart, "rb") as f:
            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")
        self.assertEqual(sorted(os.listdir(self.dir.name)),
                         sorted([os.path.basename(p) for p in self.files] + ["chart.png"]))

    def test_chart_bars_are_the_tables_figures(self):
        # Both layouts: a few reports stand upright, many lie one to a row,
        # as does every page of a chart in pages, on the scale of all pages.
        tool = runpy.run_path(ARGS.compare, run_name="compare_tool")
        all_rows = rows_of(self.result.stdout)
        page = (2, 3, 101, 250, (-7.5, 60.0))
        for count, in_pages in ((4, None), (len(VARIANTS), None), (4, page)):
            with self.subTest(reports=count, page=in_pages):
                names = list(VARIANTS)[:count]
                reports = [tool["mr"].read_report(p) for p in self.files[:count]]
                fig = tool["figure"](reports, in_pages)
                ax = fig.axes[0]
                lying = count > 12 or in_pages
                if in_pages:
                    self.assertEqual(ax.get_xlim(), (-7.5, 60.0))
                    self.assertIn("reports 101-104 of 250 (page 2 of 3)", ax.get_title())
                seen = []
                for container in ax.containers:
                    if not hasattr(container, "patches"):
                        continue
                    section = container.get_label()
                    seen.append(section)
                    col = 3 if section.startswith("read") else 5
                    sizes = (p.get_width() if lying else p.get_height() for p in container.patches)
                    figures = ["-" if v != v else "%.2f" % v for v in sizes]
                    self.assertEqual(figures, [all_rows[name][col] for name in names], section)
                self.assertEqual(sorted(seen), ["read (16 MB)", "write (64 MB)"])
                self.assertIn("MB/s", ax.get_xlabel() if lying else ax.get_ylabel())
                self.assertTrue(ax.get_ylabel() and ax.get_xlabel())
                self.assertEqual(sorted(t.get_text() for t in ax.get_legend().get_texts()),
                                 ["read (16 MB)", "write (64 MB)"])
                # The report labels, in order, none over another.
                fig.canvas.draw()
                ticks = ax.get_yticklabels() if lying else ax.get_xticklabels()
                self.assertEqual([t.get_text().split(" (")[0] for t in ticks], names)
                boxes = [t.get_window_extent() for t in ticks]
                for a, b in zip(boxes, boxes[1:]):
                    self.assertFalse(a.overlaps(b), "report labels overlap")


class ShortReportsComputeLikeTheProgram(unittest.TestCase):
    """A short report prints no rate: compare's must be the program's."""
    FRAMES = [1, 2, 3, 6, 7, 11, 29, 47, 69, 70, 71, 99, 100, 119, 120, 176, 250, 333,
              532, 1000, 4095, 9999, -1, -3, -5, -70, -999]

    def test_frames_sweep(self):
        with tempfile.TemporaryDirectory() as d:
            files = []
            for n in self.FRAMES:
                path = os.path.join(d, f"f{n}.txt")
                with open(path, "wb") as f:
                    f.write(sim("-s", f"-r{n}", f"-w{n}"))
                files.append(path)
            r = compare(*files)
            self.assertEqual(r.returncode, 0, r.stderr)
            rows = rows_of(r.stdout)
            for n in self.FRAMES:
                full = sim(f"-r{n}", f"-w{n}")
                with self.subTest(frames=n):
                    self.assertEqual(rows[f"f{n}"][3], program_figure(full, "read"))
                    self.assertEqual(rows[f"f{n}"][5], program_figure(full, "write"))


def tamper_figure(data):
    return data.replace(b"   11.20", b"   11.21", 1)


def cut(data):
    """Cut inside the write section's timing line, as by a full disk."""
    return data[:data.index(b"Timing results: 250") + 9]


# name: (content factory, part of the expected message)
NOT_REPORTS = {
    "hello": (lambda: b"hello\n", "title line"),
    "empty": (lambda: b"", "empty"),
    "binary": (lambda: bytes(range(256)), "not ASCII"),
    "help": (lambda: sim("-h", status_one=True), "line 4"),
    "vesa": (lambda: b"\nVESA mode not supported\n", "title line"),
    "tampered": (lambda: tamper_figure(sim("-r100", "-w250")), "does not follow from 100 frames"),
    "truncated": (lambda: cut(sim("-r100", "-w250")), "line 15: the timing line was expected"),
    "trailing": (lambda: sim("-r100") + b"C:\\>\n", "not part of a MEMGAUGE report"),
    "seconds": (lambda: sim("-s", "-r100").replace(b"1.43", b"1.42"), "seconds do not follow"),
    "swapped": (lambda: sim("-w250") + sim("-r100")[72:], "not part of"),
    "lonecr": (lambda: sim("-r100").replace(b"\n", b"\r"), "carriage return"),
    "mixedmemory": (lambda: sim("-r100", "-w250").replace(b"to video", b"to main"), "different memories"),
}


class NonReports(unittest.TestCase):
    def test_refused_naming_the_file_and_leaving_nothing(self):
        good = sim("-r100", "-w250")
        for name, (make, why) in NOT_REPORTS.items():
            with self.subTest(name), tempfile.TemporaryDirectory() as d:
                with open(os.path.join(d, "good.txt"), "wb") as f:
                    f.write(good)
                with open(os.path.join(d, name + ".txt"), "wb") as f:
                    f.write(make())
                r = compare("good.txt", name + ".txt", "-o", "chart.png", cwd=d)
                self.assertEqual(r.returncode, 1)
                self.assertEqual(r.stdout, b"")
                err = r.stderr.decode()
                self.assertIn(f"{name}.txt: not a MEMGAUGE report", err)
                self.assertIn(why, err)
                self.assertEqual(sorted(os.listdir(d)), sorted(["good.txt", name + ".txt"]))

    def test_an_older_chart_stays_as_it_was(self):
        with tempfile.TemporaryDirectory() as d:
            with open(os.path.join(d, "good.txt"), "wb") as f:
                f.write(sim("-r100"))
            with open(os.path.join(d, "bad.txt"), "wb") as f:
                f.write(b"nothing\n")
            self.assertEqual(compare("good.txt", "-o", "chart.png", cwd=d).returncode, 0)
            with open(os.path.join(d, "chart.png"), "rb") as f:
                before = f.read()
            self.assertEqual(compare("good.txt", "bad.txt", "-o", "chart.png", cwd=d).returncode, 1)
            with open(os.path.join(d, "chart.png"), "rb") as f:
                self.assertEqual(f.read(), before)

    def test_missing_file_and_unwritable_chart(self):
        with tempfile.TemporaryDirectory() as d:
            with open(os.path.join(d, "good.txt"), "wb") as f:
                f.write(sim("-r100"))
            r = compare("absent.txt", cwd=d)
            self.assertEqual(r.returncode, 1)
            self.assertIn("absent.txt", r.stderr.decode())
            r = compare("good.txt", "-o", "no/such/dir/chart.png", cwd=d)
            self.assertEqual(r.returncode, 1)
            self.assertIn("chart", r.stderr.decode())
            self.assertEqual(r.stdout, b"")
            self.assertEqual(os.listdir(d), ["good.txt"])

    def test_no_report_given_is_a_usage_error(self):
        self.assertEqual(compare().returncode, 2)


@dataclass
class Finished:
    status: int
    stdout: bytes
    stderr: bytes
    seconds: float
    max_rss_mb: float


LIMIT_SECONDS = 240


def measured(command, cwd, env=None, address_space_mb=None):
    """Runs COMMAND; its status, output, wall time and peak memory. With
    ADDRESS_SPACE_MB it can take no more, so that a fault that reads a file
    whole fails the test instead of filling the machine's memory."""
    def limit():
        if address_space_mb:
            size = address_space_mb << 20
            resource.setrlimit(resource.RLIMIT_AS, (size, size))
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        start = time.monotonic()
        p = subprocess.Popen(command, cwd=cwd, stdout=out, stderr=err, env=env, preexec_fn=limit)
        # A compare that blocks (a FIFO opened) is stopped, and fails its case.
        stopper = threading.Timer(LIMIT_SECONDS, p.kill)
        stopper.start()
        try:
            _, status, usage = os.wait4(p.pid, 0)
        finally:
            stopper.cancel()
        seconds = time.monotonic() - start
        p.returncode = os.waitstatus_to_exitcode(status)
        out.seek(0)
        err.seek(0)
        return Finished(p.returncode, out.read(), err.read(), seconds, usage.ru_maxrss / 1024)


def columns(text):
    """Terminal columns: wide characters two, combining marks none."""
    return sum(0 if unicodedata.combining(c) else 2 if unicodedata.east_asian_width(c) in "WF" else 1
               for c in text)


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n", path
    return int.from_bytes(head[16:20], "big"), int.from_bytes(head[20:24], "big")


MAX_BYTES = 16384
TOO_LARGE = f"not a MEMGAUGE report: larger than {MAX_BYTES} bytes"
MANY = 3000
PAGE = 100
# Names a file system lets a report have (bytes, as not all are UTF-8), and
# the label the table must show for each.
ODD_NAMES = {
    "中文名".encode(): "中文名",
    b"new\nline": "new\\nline",
    b"esc\x1b[31mred": "esc\\x1b[31mred",
    b"bad\xff": "bad\\xff",
    b"m$\\frac$": "m$\\\\frac$",
    "e\u0301".encode(): "e\u0301",
    "rtl\u202eabc".encode(): "rtl\\u202eabc",
    b"tab\there": "tab\\there",
    "c1\u009bcsi".encode(): "c1\\x9bcsi",     # a C1 control: the terminal's CSI
}


@dataclass
class Case:
    files: object                  # name (str or bytes) -> content or writer(path); or a
                                   # function giving such a dict
    args: list                     # EVERY: the files made, in order, good.txt left out
    status: int
    stderr: str = ""               # part of standard error ("" for none at all)
    check: object = None           # check(test, finished, directory)
    max_rss_mb: float = None       # a bound on the peak memory
    python: list = field(default_factory=list)   # run compare by this interpreter
    env: dict = None


def sparse(size):
    def make(path):
        with open(path, "wb") as f:
            f.truncate(size)
    return make


def many_reports(count=MANY):
    # A few different reports, over and over: each row must still be its own.
    reports = [sim(f"-r{n}", f"-w{2 * n + 1}") for n in (29, 100, 176, 7)]
    return {f"r{i:04d}.txt": reports[i % 4] for i in range(count)}


def check_many(test, r, d):
    lines = r.stdout.decode().splitlines()
    test.assertEqual(len(lines), MANY + 1)
    rows = [l.split() for l in lines[1:]]
    test.assertEqual([c[0] for c in rows], [f"r{i:04d}" for i in range(MANY)])
    test.assertEqual([c[2] for c in rows[:4]], ["29", "100", "176", "7"])
    pages = MANY // PAGE
    charts = ["chart.png"] + [f"chart-{k}.png" for k in range(2, pages + 1)]
    test.assertEqual(sorted(f for f in os.listdir(d) if f.startswith("chart")), sorted(charts))
    test.assertEqual(len(os.listdir(d)), MANY + 1 + len(charts), "a temporary file was left")
    for chart in charts:
        width, height = png_size(os.path.join(d, chart))
        test.assertLess(height, 65536, chart)
        test.assertLess(width, 65536, chart)
    test.assertIn(f"{MANY} reports drawn on {pages} pages", r.stderr.decode())


def check_odd_names(test, r, d, encoding="utf-8"):
    lines = r.stdout.decode(encoding).splitlines()
    test.assertEqual(len(lines), len(ODD_NAMES) + 1, "a name split a row")
    # The memory column starts in the same terminal column on every row.
    header_at = columns(lines[0][:lines[0].index("memory")])
    shown = []
    for line in lines[1:]:
        at = line.index("  video")
        shown.append(line[:at].rstrip())
        test.assertEqual(columns(line[:at + 2]), header_at, line)
    expected = [text.encode("ascii", "backslashreplace").decode() if encoding == "ascii" else text
                for text in ODD_NAMES.values()]
    test.assertEqual(sorted(shown), sorted(expected))


def odd_names():
    good = sim("-r100", "-w250")
    return {name + b".txt": good for name in ODD_NAMES}


NOT_REGULAR = "not a MEMGAUGE report: not a regular file"
NOT_REGULAR_OUT = "it exists and is not a regular file"
ONE_OF_THEM = "it is one of the reports"
LONG_NAME = "n" * 120 + "-middle-" + "e" * 122     # 250 characters


def link(to):
    return lambda path: os.symlink(to, path)


def hard_link(to):
    """A file and TO, one file under two names (TO is written later)."""
    def make(path):
        open(path, "wb").close()
        os.link(path, os.path.join(os.path.dirname(path), os.fsencode(to)))
    return make


def still(name, kind, how=os.stat):
    """The thing at NAME is still of its KIND (stat.S_ISFIFO, ...)."""
    return lambda test, r, d: test.assertTrue(kind(how(os.path.join(d, name)).st_mode), name)


def check_written_through(test, r, d):
    test.assertEqual(os.readlink(os.path.join(d, "link.png")), "old.png")
    with open(os.path.join(d, "old.png"), "rb") as f:
        test.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")


def check_long_name(test, r, d):
    # The table shows it whole (the chart's shortened label is checked by
    # ChartLabels); matplotlib said nothing (no "Tight layout not applied").
    test.assertEqual(r.stdout.decode().splitlines()[1].split()[:3], [LONG_NAME, "video", "29"])


def check_table_only(test, r, d):
    test.assertEqual(r.stdout.decode().splitlines()[1].split()[:3], ["good", "video", "100"])


def check_padded(test, r, d):
    test.assertEqual(os.path.getsize(os.path.join(d, "padded.txt")), MAX_BYTES)
    test.assertEqual(r.stdout.decode().splitlines()[1].split()[:3], ["padded", "video", "100"])


def written(make):
    """A file's content, made when the case runs."""
    def write(path):
        with open(path, "wb") as f:
            f.write(make())
    return write


def padded(extra):
    def make():
        good = sim("-r100", "-w250")
        return good + b"\n" * (MAX_BYTES - len(good) + extra)
    return written(make)


def with_frames(digits):
    return written(lambda: sim("-s", "-r100").replace(b"100 frames", b"9" * digits + b" frames"))


EVERY = "<every file made>"
NO_SITE = ["/usr/bin/python3", "-S"]   # a Python that sees no matplotlib
CASES = {
    "a 3 GB sparse file": Case({"big.txt": sparse(3 << 30)}, ["good.txt", "big.txt", "-o", "chart.png"],
                               1, f"compare: big.txt: {TOO_LARGE}", max_rss_mb=100),
    "an endless device": Case({}, ["good.txt", "/dev/zero"], 1,
                              f"compare: /dev/zero: {NOT_REGULAR}", max_rss_mb=100),
    "a FIFO": Case({"fifo.txt": os.mkfifo}, ["good.txt", "fifo.txt"], 1, f"compare: fifo.txt: {NOT_REGULAR}"),
    "a directory": Case({"dir.txt": os.mkdir}, ["good.txt", "dir.txt"], 1, f"compare: dir.txt: {NOT_REGULAR}"),
    "a link to a report": Case({"link.txt": link("good.txt")}, ["link.txt"], 0,
                               check=lambda t, r, d: t.assertEqual(
                                   r.stdout.decode().splitlines()[1].split()[:3], ["link", "video", "100"])),
    # -o: what a rename would destroy is refused, a link to a chart written through.
    "-o naming a report": Case({}, ["good.txt", "-o", "good.txt"], 1, f"over good.txt: {ONE_OF_THEM}"),
    "-o naming a report by another path": Case({"sub": os.mkdir}, ["sub/../good.txt", "-o", "./good.txt"], 1,
                                               f"over ./good.txt: {ONE_OF_THEM}"),
    "-o naming a report's hard link": Case({"hard.png": hard_link("good.txt")}, ["good.txt", "-o", "hard.png"],
                                           1, f"over hard.png: {ONE_OF_THEM}"),
    "-o naming a link to a report": Case({"link.png": link("good.txt")}, ["good.txt", "-o", "link.png"], 1,
                                         f"over link.png: {ONE_OF_THEM}"),
    "-o naming a FIFO": Case({"fifo.png": os.mkfifo}, ["good.txt", "-o", "fifo.png"], 1,
                             f"over fifo.png: {NOT_REGULAR_OUT}", check=still("fifo.png", stat.S_ISFIFO)),
    "-o naming a directory": Case({"dir.png": os.mkdir}, ["good.txt", "-o", "dir.png"], 1,
                                  f"over dir.png: {NOT_REGULAR_OUT}", check=still("dir.png", stat.S_ISDIR)),
    "-o naming a link to nothing": Case({"gone.png": link("nothing.png")}, ["good.txt", "-o", "gone.png"], 1,
                                        "over gone.png: it is a symbolic link to nothing",
                                        check=still("gone.png", stat.S_ISLNK, os.lstat)),
    "-o naming a link to a chart": Case({"old.png": b"an older chart", "link.png": link("old.png")},
                                        ["good.txt", "-o", "link.png"], 0, check=check_written_through),
    "page 2 of the chart a FIFO": Case(lambda: dict(many_reports(150), **{"chart-2.png": os.mkfifo}),
                                       [EVERY, "-o", "chart.png"], 1, f"over chart-2.png: {NOT_REGULAR_OUT}",
                                       check=still("chart-2.png", stat.S_ISFIFO)),
    "a name as long as a file's can be": Case({LONG_NAME + ".txt": written(lambda: sim("-r29", "-w120"))},
                                              [LONG_NAME + ".txt", "good.txt", "-o", "chart.png"], 0,
                                              check=check_long_name),
    "one byte over the limit": Case({"padded.txt": padded(1)}, ["padded.txt"], 1,
                                    f"compare: padded.txt: {TOO_LARGE}"),
    "a report padded to the limit": Case({"padded.txt": padded(0)}, ["padded.txt"], 0,
                                         check=check_padded),
    "frames too long for a number": Case({"long.txt": with_frames(5000)}, ["long.txt"], 1,
                                         "long.txt: not a MEMGAUGE report: line 6: the timing line was expected"),
    "-o with an empty name": Case({}, ["good.txt", "-o", ""], 2, "-o needs the name"),
    f"{MANY} reports with -o": Case(many_reports, [EVERY, "-o", "chart.png"], 0, "pages", check=check_many),
    "wide and control characters in names": Case(odd_names, [EVERY, "-o", "chart.png"], 0, check=check_odd_names),
    "names on an ASCII terminal": Case(odd_names, [EVERY], 0, env={"PYTHONIOENCODING": "ascii"},
                                       check=lambda t, r, d: check_odd_names(t, r, d, "ascii")),
    "a control character in a refused file's name": Case(
        {b"x\ny.txt": b"hello\n"}, ["good.txt", "x\ny.txt"], 1,
        "compare: x\\ny.txt: not a MEMGAUGE report"),
    "-o without matplotlib": Case({}, ["good.txt", "-o", "chart.png"], 1,
                                  "the chart needs python3-matplotlib", python=NO_SITE),
    "the table without matplotlib": Case({}, ["good.txt"], 0, python=NO_SITE, check=check_table_only),
}


class Hardened(unittest.TestCase):
    """Each case ends as it says, with no traceback; a refusal prints and
    writes nothing. Wall time and peak memory are printed for each."""

    def test_cases(self):
        good = sim("-r100", "-w250")
        for name, case in CASES.items():
            with self.subTest(name), tempfile.TemporaryDirectory() as d:
                files = case.files() if callable(case.files) else dict(case.files)
                files.setdefault("good.txt", good)
                for fname, content in files.items():
                    path = os.path.join(os.fsencode(d), os.fsencode(fname))
                    if callable(content):
                        content(path)
                    else:
                        with open(path, "wb") as f:
                            f.write(content)
                before = sorted(os.listdir(d))
                made = sorted(os.fsdecode(f) for f in files if f != "good.txt")
                args = [a for arg in case.args for a in (made if arg == EVERY else [arg])]
                env = dict(os.environ, **case.env) if case.env else None
                r = measured([*case.python, ARGS.compare, *args], d, env,
                             case.max_rss_mb and 10 * case.max_rss_mb)
                print(f"\n  {name}: status {r.status} in {r.seconds:.2f} s, "
                      f"peak memory {r.max_rss_mb:.0f} MB", file=sys.stderr, end="")
                err = r.stderr.decode(errors="replace")
                self.assertEqual(r.status, case.status, err[-2000:])
                self.assertNotIn("Traceback", err)
                if case.stderr:
                    self.assertIn(case.stderr, err)
                else:
                    self.assertEqual(err, "")
                if case.status:
                    self.assertEqual(r.stdout, b"")
                    self.assertEqual(sorted(os.listdir(d)), before, "a refusal wrote something")
                if case.check:
                    case.check(self, r, d)
                if case.max_rss_mb:
                    self.assertLess(r.max_rss_mb, case.max_rss_mb)
        print(file=sys.stderr)


class Charts(unittest.TestCase):
    """What the chart draws, through compare's own functions."""

    @classmethod
    def setUpClass(cls):
        cls.tool = runpy.run_path(ARGS.compare, run_name="compare_tool")
        cls.dir = tempfile.TemporaryDirectory()

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def report(self, name, *options):
        path = os.path.join(self.dir.name, name + ".txt")
        with open(path, "wb") as f:
            f.write(sim(*options))
        return self.tool["mr"].read_report(path)

    def test_a_long_name_is_shortened_in_the_chart(self):
        import warnings
        reports = [self.report(LONG_NAME, "-r29", "-w120"), self.report("short", "-r100")]
        for page in (None, (1, 2, 1, 150, None)):
            with self.subTest(lying=bool(page)), warnings.catch_warnings(record=True) as said:
                warnings.simplefilter("always")
                fig = self.tool["figure"](reports, page)
                fig.canvas.draw()
                ax = fig.axes[0]
                ticks = ax.get_yticklabels() if page else ax.get_xticklabels()
                long_label, short_label = [t.get_text() for t in ticks]
                self.assertEqual(short_label, "short (video)")
                self.assertTrue(long_label.startswith("n" * 15), long_label)
                self.assertTrue(long_label.endswith("e" * 15 + " (video)"), long_label)
                self.assertIn("\u2026", long_label)
                self.assertLessEqual(len(long_label), 40 + len(" (video)"))
                # Inside the figure, whole.
                whole = fig.bbox
                for t in ticks:
                    box = t.get_window_extent()
                    self.assertTrue(box.x0 >= whole.x0 and box.x1 <= whole.x1, (t.get_text()[:20], box))
                self.assertEqual([str(w.message) for w in said], [])
                import matplotlib.pyplot as plt
                plt.close(fig)

    def test_pages_are_titled_with_their_reports(self):
        # 150 reports: pages of 100 give 1-100 and 101-150 (and so does no
        # other page size with 2 pages but 100 itself).
        one = self.report("one", "-r29", "-w120")
        reports = [one] * 150
        titles = []
        draw = self.tool["draw_chart"]
        make = draw.__globals__["figure"]

        def recorded(chunk, page=None):
            fig = make(chunk, page)
            titles.append(fig.axes[0].get_title())
            return fig
        draw.__globals__["figure"] = recorded
        try:
            path = os.path.join(self.dir.name, "pages.png")
            draw(reports, self.tool["page_paths"](path, 2), set())
        finally:
            draw.__globals__["figure"] = make
        self.assertEqual(titles, ["MEMGAUGE read and write rates, reports 1-100 of 150 (page 1 of 2)",
                                  "MEMGAUGE read and write rates, reports 101-150 of 150 (page 2 of 2)"])
        for name in ("pages.png", "pages-2.png"):
            png_size(os.path.join(self.dir.name, name))


def main():
    global ARGS
    p = argparse.ArgumentParser()
    p.add_argument("--compare", required=True)
    p.add_argument("--sim", required=True)
    ARGS, rest = p.parse_known_args()
    ARGS.compare, ARGS.sim = os.path.abspath(ARGS.compare), os.path.abspath(ARGS.sim)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
