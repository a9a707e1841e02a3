#!/usr/bin/python3
"""tools/survey_chart.py against a table of result cases: which results
collapse into one row, which make a line against a swept setting, how
86Box's cards are grouped and ordered, and that the chart is drawn.

  survey_chart_test.py [unittest args]
"""
import os
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))
import memgauge_report as mr  # noqa: E402
import survey_chart as sc  # noqa: E402


def report(label, read, write, memory="video"):
    """A short report with READ and WRITE frames (None: no such section)."""
    text = "\nMEMGAUGE v1.30 - A VORN Utility - test\n\n"
    if read:
        text += ("1024 x 4096 doublewords = 16 megabytes were read from %s memory\n\n"
                 "Timing results: %d frames, %.2f seconds\n\n" % (memory, read, read / 70.0))
    if write:
        text += ("1024 x 16384 doublewords = 64 megabytes were written to %s memory\n\n"
                 "Timing results: %d frames, %.2f seconds\n\n" % (memory, write, write / 70.0))
    return mr.parse(text.encode(), label)


def dosbox(machine, read, write, emulator="dosbox", mode="13", memory="video", cycles="20000", delay=None):
    run = dict(emulator=emulator, machine=machine, mode=mode, memory=memory, cycles=cycles, vmemdelay=delay,
               cpu=None, mhz=None, card=None)
    label = "%s-%s-v%s-%s-c%s%s" % (emulator, machine, mode, memory, cycles, "-d" + delay if delay else "")
    return sc.Result(run, report(label, read, write, memory))


def box86(board, mhz, card, read, write, mode="13", memory="video"):
    run = dict(emulator="86box", machine=board, mode=mode, memory=memory, cycles=None, vmemdelay=None,
               cpu="cpu", mhz=mhz, card=card)
    return sc.Result(run, report("86box-%s-%s-v%s-%s" % (board, card, mode, memory), read, write, memory))


# name: (results, rows wanted: [(member labels, read, write)])
COLLAPSE_CASES = {
    "equal frames on three machines make one row": (
        [dosbox("svga_s3", 29, 120), dosbox("vgaonly", 29, 120), dosbox("svga_et4000", 29, 120),
         dosbox("svga_s3", 29, 120, memory="main")],
        [(["dosbox-svga_s3-v13-video-c20000", "dosbox-vgaonly-v13-video-c20000",
           "dosbox-svga_et4000-v13-video-c20000", "dosbox-svga_s3-v13-main-c20000"], "38.62", "37.33")]),
    "one rate differing keeps rows apart, the larger group first": (
        [dosbox("a", 29, 121), dosbox("b", 29, 120), dosbox("c", 29, 120)],
        [(["dosbox-b-v13-video-c20000", "dosbox-c-v13-video-c20000"], "38.62", "37.33"),
         (["dosbox-a-v13-video-c20000"], "38.62", "37.02")]),
    "a missing section is a figure of its own": (
        [dosbox("a", 29, None), dosbox("b", 29, 120)],
        [(["dosbox-a-v13-video-c20000"], "38.62", "-"), (["dosbox-b-v13-video-c20000"], "38.62", "37.33")]),
    "both emulators alike collapse together": (
        [dosbox("svga_s3", 29, 120), dosbox("svga_s3", 29, 120, emulator="dosbox-x")],
        [(["dosbox-svga_s3-v13-video-c20000", "dosbox-x-svga_s3-v13-video-c20000"], "38.62", "37.33")]),
}


class Collapse(unittest.TestCase):
    def test_cases(self):
        for name, (results, want) in COLLAPSE_CASES.items():
            with self.subTest(name):
                plain, sweeps, boards = sc.split(results)
                rows = sc.collapse(plain)
                got = [([m.label for m in members], key[0], key[1]) for key, members in rows]
                self.assertEqual(got, want)

    def test_a_row_names_its_count_and_set_ups(self):
        rs = ([dosbox("m%d" % i, 29, 120) for i in range(3)] + [dosbox("m0", 29, 120, mode="101")]
              + [dosbox("m1", 29, 120, memory="main"), dosbox("m0", 29, 120, emulator="dosbox-x"),
                 dosbox("m0", 29, 120, emulator="dosbox-x", delay="0")])
        (key, members), = sc.collapse(rs)
        self.assertEqual(sc.row_label(key, members),
                         "7 set-ups: dosbox cycles 20000: m0 13h, 101h; m1 13h, 13h -m; m2 13h | "
                         "dosbox-x cycles 20000: m0 13h | dosbox-x cycles 20000, vmemdelay 0: m0 13h")
        self.assertEqual(sc.row_label(*sc.collapse(rs[:1])[0]), "dosbox-m0-v13-video-c20000")
        lines = sc.wrapped(sc.row_label(key, members), 30).split("\n")
        self.assertTrue(all(len(l) <= 30 for l in lines) and len(lines) > 2, lines)


# name: (results, {setting: {line key: [(value, label)]}}, plain labels left)
SWEEP_CASES = {
    "cycles on the reference machine make a line in cycles order": (
        [dosbox("svga_s3", 29, 120), dosbox("svga_s3", 58, 240, cycles="10000"),
         dosbox("svga_s3", 12, 48, cycles="50000"), dosbox("vgaonly", 29, 120)],
        {"cycles": {("dosbox", "svga_s3", "13", "video"): [
            (10000, "dosbox-svga_s3-v13-video-c10000"), (20000, "dosbox-svga_s3-v13-video-c20000"),
            (50000, "dosbox-svga_s3-v13-video-c50000")]}},
        ["dosbox-vgaonly-v13-video-c20000", "dosbox-svga_s3-v13-video-c20000"]),
    "video and main memory sweep as two lines": (
        [dosbox("s", 29, 120), dosbox("s", 58, 240, cycles="10000"),
         dosbox("s", 29, 120, memory="main"), dosbox("s", 58, 240, memory="main", cycles="10000")],
        {"cycles": {("dosbox", "s", "13", "video"): [(10000, "dosbox-s-v13-video-c10000"),
                                                     (20000, "dosbox-s-v13-video-c20000")],
                    ("dosbox", "s", "13", "main"): [(10000, "dosbox-s-v13-main-c10000"),
                                                    (20000, "dosbox-s-v13-main-c20000")]}},
        []),
    "one cycles setting is no sweep": (
        [dosbox("s", 29, 120, mode="13"), dosbox("s", 29, 120, mode="101")], {},
        ["dosbox-s-v13-video-c20000", "dosbox-s-v101-video-c20000"]),
    "vmemdelay starts from the run without a delay, which stays a result too": (
        [dosbox("s", 29, 120, emulator="dosbox-x"), dosbox("s", 176, 532, emulator="dosbox-x", delay="500"),
         dosbox("s", 103, 296, emulator="dosbox-x", delay="250")],
        {"vmemdelay": {("dosbox-x", "s", "13", "video", "c20000"): [
            (0, "dosbox-x-s-v13-video-c20000"), (250, "dosbox-x-s-v13-video-c20000-d250"),
            (500, "dosbox-x-s-v13-video-c20000-d500")]}},
        ["dosbox-x-s-v13-video-c20000"]),
    "a delay without its undelayed run starts at the first delay": (
        [dosbox("s", 176, 532, emulator="dosbox-x", delay="500")],
        {"vmemdelay": {("dosbox-x", "s", "13", "video", "c20000"): [(500, "dosbox-x-s-v13-video-c20000-d500")]}},
        []),
}


class Sweeps(unittest.TestCase):
    def test_cases(self):
        for name, (results, want, left) in SWEEP_CASES.items():
            with self.subTest(name):
                plain, sweeps, boards = sc.split(results)
                got = {s: {k: [(v, r.label) for v, r in line] for k, line in lines.items()}
                       for s, lines in sweeps.items()}
                self.assertEqual(got, want)
                self.assertEqual(sorted(r.label for r in plain), sorted(left))
                self.assertEqual(boards, {})


# name: (one board's results, rows wanted: [(bus, label)])
BOARD_CASES = {
    "buses in order, fastest write first in each, main memory on top": (
        [box86("b", "66", "s3_trio64_vlb", 300, 200), box86("b", "66", "et4000ax", 713, 1728),
         box86("b", "66", "s3_86c805_vlb", 317, 213), box86("b", "66", "vga", 700, 1800),
         box86("b", "66", "s3_86c801_isa", 500, 700), box86("b", "66", "et4000ax", 100, 120, memory="main")],
        [("main memory", "-m, -v13"), ("8-bit ISA", "et4000ax, 13h"), ("8-bit ISA", "vga, 13h"),
         ("16-bit ISA", "s3_86c801_isa, 13h"), ("VLB", "s3_trio64_vlb, 13h"), ("VLB", "s3_86c805_vlb, 13h")]),
    "modes of one card side by side, an unknown card last": (
        [box86("b", "66", "new_card_pci", 100, 100), box86("b", "66", "cl_gd5446_migrated_pci", 200, 600),
         box86("b", "66", "cl_gd5446_migrated_pci", 200, 300, mode="101")],
        [("PCI", "cl_gd5446_migrated_pci, VESA 101h"), ("PCI", "cl_gd5446_migrated_pci, 13h"),
         ("other", "new_card_pci, 13h")]),
    "a card's modes with the same figures share a row, other cards alike do not": (
        [box86("b", "66", "s3_86c805_vlb", 317, 213), box86("b", "66", "s3_86c805_vlb", 317, 213, mode="101"),
         box86("b", "66", "s3_trio64_vlb", 317, 213)],
        [("VLB", "s3_86c805_vlb, 13h = VESA 101h"), ("VLB", "s3_trio64_vlb, 13h")]),
}


class Boards(unittest.TestCase):
    def test_cases(self):
        for name, (results, want) in BOARD_CASES.items():
            with self.subTest(name):
                plain, sweeps, boards = sc.split(results)
                self.assertEqual((plain, sweeps), ([], {}))
                self.assertEqual(list(boards), ["b"])
                self.assertEqual([(bus, label) for bus, label, _, _ in sc.board_rows(boards["b"])], want)

    def test_boards_by_clock_and_rates_kept(self):
        rs = [box86("p5", "100", "s3_trio64_pci", 100, 200), box86("b386", "33", "vga", 700, 1800)]
        plain, sweeps, boards = sc.split(rs)
        self.assertEqual(sorted(boards, key=lambda b: sc.board_order(boards[b])), ["b386", "p5"])
        (_, _, rd, wr), = sc.board_rows(boards["p5"])
        self.assertEqual(("%.2f" % rd, "%.2f" % wr), ("11.20", "22.40"))


class Draw(unittest.TestCase):
    def test_a_chart_of_every_kind(self):
        results = [r for rs, *_ in list(COLLAPSE_CASES.values()) + list(SWEEP_CASES.values()) +
                   list(BOARD_CASES.values()) for r in rs]
        for name, rs in (("all kinds", results), ("86Box only", list(BOARD_CASES.values())[0][0]),
                         ("nothing", [])):
            with self.subTest(name), tempfile.TemporaryDirectory() as d:
                path = os.path.join(d, "chart.png")
                sc.draw(rs, path)
                with open(path, "rb") as f:
                    self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")


if __name__ == "__main__":
    unittest.main(verbosity=2)
