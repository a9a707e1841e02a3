#!/usr/bin/python3
"""tools/survey with a stand-in runner (fake_run.py): the runs it makes
after each kind of refusal, the environment each run gets, the files it
leaves, its progress lines, its status, and the narrowing options.

  survey_test.py --survey tools/survey --sim memgauge-sim [unittest args]
"""
import argparse
import json
import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest

ARGS = None
HERE = os.path.dirname(os.path.abspath(__file__))
UMASK = os.umask(0)
os.umask(UMASK)


def survey(*args, runner=None, env=None, python=()):
    with tempfile.TemporaryDirectory() as d:
        log = os.path.join(d, "calls.log")
        e = dict(os.environ, FAKE_RUN_LOG=log, FAKE_RUN_SIM=ARGS.sim, **(env or {}))
        r = subprocess.run([*python, ARGS.survey, "--runner", runner or os.path.join(HERE, "fake_run.py"), *args],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=e, check=False)
        calls = text(log).splitlines() if os.path.exists(log) else []
        return r, calls


def text(path):
    with open(path) as f:
        return f.read()


def rows(table):
    return {l.split()[0]: l.split() for l in table.splitlines()[1:]}


class Matrix(unittest.TestCase):
    def test_refusals_drop_what_they_rule_out(self):
        with tempfile.TemporaryDirectory() as out:
            r, calls = survey(out, "--emulator", "dosbox", "--machine", "svga_s3,novbe,novga,noknow",
                              "--mode", "13,101,107", "--cycles", "20000,40000",
                              env={"MEMGAUGE_DOSBOX_VMEMDELAY": "999"})
            self.assertEqual(r.returncode, 0, r.stderr.decode())
            self.assertEqual(calls, [
                "dosbox|svga_s3|fixed 20000|unset|-v13",
                "dosbox|svga_s3|fixed 20000|unset|-v101",
                "dosbox|svga_s3|fixed 20000|unset|-v107",      # refused: only this mode goes
                "dosbox|svga_s3|fixed 20000|unset|-v13 -m",
                "dosbox|novbe|fixed 20000|unset|-v13",
                "dosbox|novbe|fixed 20000|unset|-v101",        # no VBE: -v107 is never tried
                "dosbox|novbe|fixed 20000|unset|-v13 -m",
                "dosbox|novga|fixed 20000|unset|-v13",         # not a VGA: nothing else
                "dosbox|noknow|fixed 20000|unset|-v13",        # unknown machine: nothing else
                "dosbox|svga_s3|fixed 40000|unset|-v13",       # the cycles sweep
                "dosbox|svga_s3|fixed 40000|unset|-v13 -m",
            ])
            saved = sorted(f for f in os.listdir(out) if f.endswith(".txt") and f != "table.txt")
            want = ["dosbox-novbe-v13-main-c20000", "dosbox-novbe-v13-video-c20000",
                    "dosbox-svga_s3-v101-video-c20000", "dosbox-svga_s3-v13-main-c20000",
                    "dosbox-svga_s3-v13-main-c40000", "dosbox-svga_s3-v13-video-c20000",
                    "dosbox-svga_s3-v13-video-c40000"]
            self.assertEqual(saved, [w + ".txt" for w in want])
            table = text(os.path.join(out, "table.txt"))
            self.assertEqual(r.stdout.decode(), table)
            t = rows(table)
            self.assertEqual(sorted(t), want)
            self.assertEqual(t["dosbox-svga_s3-v13-video-c20000"][1:4], ["video", "30", "37.33"])
            main40k = t["dosbox-svga_s3-v13-main-c40000"]
            self.assertEqual([main40k[1], main40k[2], main40k[4]], ["main", "15", "60"])
            with open(os.path.join(out, "chart.png"), "rb") as f:
                self.assertEqual(f.read(4), b"\x89PNG")
            log = text(os.path.join(out, "survey.log"))
            self.assertIn("dosbox-svga_s3-v107-video-c20000\t-v107\tnot offered: VESA mode not supported", log)
            self.assertIn("dosbox-novga-v13-video-c20000\t-v13\tnot offered: MEMGAUGE needs a VGA", log)
            self.assertIn("has no machine type noknow", log)
            self.assertFalse([f for f in os.listdir(out) if f.startswith(".")], "temporary files left")
            # Readable like any file the user makes, not private as a temporary file.
            for name in ("table.txt", "survey.log", "dosbox-svga_s3-v13-video-c20000.txt"):
                self.assertEqual(os.stat(os.path.join(out, name)).st_mode & 0o777, 0o666 & ~UMASK, name)

    def test_a_vesa_refusal_takes_the_main_memory_runs_in_that_mode(self):
        # The program sets the mode with -m too: the first mode, in which
        # main memory and the cycles sweep run, being refused leaves only
        # the other mode's video run.
        for machine, refused in (("svga_s3", "-v107"), ("novbe", "-v107")):
            with self.subTest(machine=machine), tempfile.TemporaryDirectory() as out:
                r, calls = survey(out, "--emulator", "dosbox", "--machine", machine, "--mode", "107,13",
                                  "--cycles", "20000,40000")
                self.assertEqual(r.returncode, 0, r.stderr.decode())
                self.assertEqual(calls, [f"dosbox|{machine}|fixed 20000|unset|{refused}",
                                         f"dosbox|{machine}|fixed 20000|unset|-v13"])

    def test_a_report_without_status_0_is_a_failed_run(self):
        with tempfile.TemporaryDirectory() as out:
            r, calls = survey(out, "--emulator", "dosbox", "--machine", "oddstatus,svga_s3", "--mode", "13",
                              "--memory", "video", "--cycles", "20000")
            self.assertEqual(r.returncode, 1)
            self.assertEqual(len(calls), 2)
            self.assertIn("dosbox-oddstatus-v13-video-c20000\t-v13\tFAILED: status 1:",
                          text(os.path.join(out, "survey.log")))
            self.assertEqual(sorted(rows(text(os.path.join(out, "table.txt")))),
                             ["dosbox-svga_s3-v13-video-c20000"])

    def test_progress_counts_down_as_runs_drop(self):
        with tempfile.TemporaryDirectory() as out:
            r, calls = survey(out, "--emulator", "dosbox", "--machine", "novbe,svga_s3",
                              "--mode", "13,100,101,103", "--memory", "video", "--cycles", "20000")
            err = r.stderr.decode().splitlines()
            progress = [l.split(":")[0] for l in err if l.startswith("run ")]
            # 8 planned; novbe's refusal of -v100 takes away -v101 and -v103.
            self.assertEqual(progress, ["run 1 of 8", "run 2 of 8", "run 3 of 6", "run 4 of 6",
                                        "run 5 of 6", "run 6 of 6"])
            self.assertIn("left", err[0])
            self.assertNotIn("left", err[5])
            self.assertEqual(len(calls), 6)

    def test_vmemdelay_only_on_dosbox_x_and_only_where_asked(self):
        with tempfile.TemporaryDirectory() as out:
            r, calls = survey(out, "--machine", "svga_s3", "--mode", "13", "--cycles", "20000",
                              "--vmemdelay", "500")
            self.assertEqual(r.returncode, 0, r.stderr.decode())
            self.assertEqual(calls, [
                "dosbox|svga_s3|fixed 20000|unset|-v13",
                "dosbox|svga_s3|fixed 20000|unset|-v13 -m",
                "dosbox-x|svga_s3|fixed 20000|unset|-v13",
                "dosbox-x|svga_s3|fixed 20000|unset|-v13 -m",
                "dosbox-x|svga_s3|fixed 20000|500|-v13",
                "dosbox-x|svga_s3|fixed 20000|500|-v13 -m",
            ])
            t = rows(text(os.path.join(out, "table.txt")))
            self.assertEqual(t["dosbox-x-svga_s3-v13-video-c20000-d500"][2:5:2], ["196", "620"])
            self.assertEqual(t["dosbox-x-svga_s3-v13-main-c20000-d500"][2:5:2], ["30", "120"])

    def test_a_failed_run_is_logged_and_ends_with_status_1(self):
        with tempfile.TemporaryDirectory() as out:
            r, calls = survey(out, "--emulator", "dosbox", "--machine", "faulty,svga_s3", "--mode", "13",
                              "--memory", "video", "--cycles", "20000")
            self.assertEqual(r.returncode, 1)
            self.assertEqual(len(calls), 2)   # the survey goes on after a failure
            self.assertIn("FAILED: status 255", text(os.path.join(out, "survey.log")))
            self.assertEqual(sorted(rows(text(os.path.join(out, "table.txt")))),
                             ["dosbox-svga_s3-v13-video-c20000"])

    def test_an_interrupted_survey_keeps_and_compares_what_it_has(self):
        with tempfile.TemporaryDirectory() as out:
            r, calls = survey(out, "--emulator", "dosbox", "--machine", "svga_s3,interrupt,vgaonly",
                              "--mode", "13", "--memory", "video", "--cycles", "20000")
            self.assertEqual(r.returncode, 130)
            self.assertEqual(len(calls), 2)
            self.assertEqual(sorted(rows(text(os.path.join(out, "table.txt")))),
                             ["dosbox-svga_s3-v13-video-c20000"])
            self.assertIn("# interrupted: 1 planned runs not made", text(os.path.join(out, "survey.log")))
            self.assertFalse([f for f in os.listdir(out) if f.startswith(".")], "temporary files left")

    def test_a_stop_signal_ends_the_run_and_keeps_the_results(self):
        # Ctrl-C reaches the terminal's whole process group, SIGTERM the survey
        # alone: either way the run under way ends (not left running), and
        # the reports made so far are kept and compared.
        for name, sig, group in (("Ctrl-C", signal.SIGINT, True), ("SIGTERM", signal.SIGTERM, False)):
            with self.subTest(name), tempfile.TemporaryDirectory() as out, tempfile.TemporaryDirectory() as d:
                log = os.path.join(d, "calls.log")
                p = subprocess.Popen([ARGS.survey, "--runner", os.path.join(HERE, "fake_run.py"), out,
                                      "--emulator", "dosbox", "--machine", "svga_s3,hang,vgaonly", "--mode", "13",
                                      "--memory", "video", "--cycles", "20000"],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True,
                                     env=dict(os.environ, FAKE_RUN_LOG=log, FAKE_RUN_SIM=ARGS.sim))
                deadline = time.monotonic() + 30
                while not os.path.exists(log + ".hang") and time.monotonic() < deadline:
                    time.sleep(0.05)
                time.sleep(0.2)
                (os.killpg if group else os.kill)(p.pid, sig)
                _, err = p.communicate(timeout=30)
                self.assertEqual(p.returncode, 128 + sig, err.decode())
                self.assertNotIn("Traceback", err.decode())
                self.assertIn(f"survey: stopped by {sig.name}", err.decode())
                pid = int(text(log + ".hang"))
                self.assertFalse(os.path.exists(f"/proc/{pid}") and "Z" not in text(f"/proc/{pid}/stat").split()[2],
                                 "the run under way was left running")
                self.assertEqual(len(text(log).splitlines()), 2)
                self.assertEqual(sorted(rows(text(os.path.join(out, "table.txt")))),
                                 ["dosbox-svga_s3-v13-video-c20000"])
                self.assertIn("# interrupted: 1 planned runs not made", text(os.path.join(out, "survey.log")))

    def test_an_outdir_it_cannot_keep_results_in(self):
        with tempfile.TemporaryDirectory() as d:
            plain = os.path.join(d, "file")
            open(plain, "w").close()
            for outdir, why in ((plain, "it is not a directory"), (os.path.join(plain, "sub"), "Not a directory"),
                                ("/proc/nope", "No such file or directory")):
                with self.subTest(outdir=outdir):
                    r, calls = survey(outdir, "--emulator", "dosbox", "--machine", "svga_s3", "--mode", "13")
                    self.assertEqual(r.returncode, 2)
                    self.assertEqual(r.stderr.decode(), f"survey: cannot keep the results in {outdir}: {why}\n")
                    self.assertEqual(calls, [])

    def test_no_matplotlib_stops_it_before_the_first_run(self):
        with tempfile.TemporaryDirectory() as parent:
            out = os.path.join(parent, "out")
            # -S: a Python that sees no site packages, so no matplotlib.
            r, calls = survey(out, "--emulator", "dosbox", "--machine", "svga_s3", "--mode", "13",
                              python=("/usr/bin/python3", "-S"))
            self.assertEqual(r.returncode, 1)
            self.assertIn("survey: the chart needs python3-matplotlib", r.stderr.decode())
            self.assertEqual(calls, [])
            self.assertFalse(os.path.exists(out))


class Box86(unittest.TestCase):
    def test_each_card_in_each_mode_with_the_clock_and_main_memory_per_board(self):
        with tempfile.TemporaryDirectory() as out:
            r, calls = survey(out, "--emulator", "86box", "--machine", "asus386,p54tp4xe",
                              "--card", "novbe,fast_isa8")
            self.assertEqual(r.returncode, 0, r.stderr.decode())
            self.assertEqual(calls, [
                "86box|asus386|i386dx 33|novbe|-v13 -c33",
                "86box|asus386|i386dx 33|novbe|-v101 -c33",      # refused: that card's VESA mode only
                "86box|asus386|i386dx 33|fast_isa8|-v13 -c33",
                "86box|asus386|i386dx 33|fast_isa8|-v101 -c33",
                "86box|asus386|i386dx 33|novbe|-v13 -m -c33",
                "86box|p54tp4xe|pentium_p54c 100|novbe|-v13 -c100",
                "86box|p54tp4xe|pentium_p54c 100|novbe|-v101 -c100",
                "86box|p54tp4xe|pentium_p54c 100|fast_isa8|-v13 -c100",
                "86box|p54tp4xe|pentium_p54c 100|fast_isa8|-v101 -c100",
                "86box|p54tp4xe|pentium_p54c 100|novbe|-v13 -m -c100",
            ])
            t = rows(text(os.path.join(out, "table.txt")))
            self.assertEqual(len(t), 8)   # every run that gave a report
            self.assertEqual(t["86box-asus386-i386dx-33-fast_isa8-v13-video"][2:5:2], ["800", "1600"])
            self.assertEqual(t["86box-p54tp4xe-pentium_p54c-100-novbe-v13-main"][1:5:3], ["main", "132"])
            with open(os.path.join(out, "runs.json")) as f:
                entries = json.load(f)
            first = entries[0]
            self.assertEqual((first["machine"], first["cpu"], first["mhz"], first["card"], first["mode"]),
                             ("asus386", "i386dx", "33", "novbe", "13"))
            self.assertEqual(sorted(e["report"] for e in entries), sorted(l + ".txt" for l in t))

    def test_a_missing_piece_stops_every_86box_run_and_nothing_else(self):
        with tempfile.TemporaryDirectory() as out:
            r, calls = survey(out, "--emulator", "dosbox,86box", "--machine", "svga_s3,ami471,asus386",
                              "--mode", "13", "--memory", "video", "--cycles", "20000",
                              env={"FAKE_RUN_86BOX_MISSING": "1"})
            self.assertEqual(r.returncode, 0, r.stderr.decode())
            # --machine names boards and DOSBox machines alike: DOSBox runs them all.
            self.assertEqual([c.split("|")[:2] for c in calls],
                             [["dosbox", "svga_s3"], ["dosbox", "ami471"], ["dosbox", "asus386"],
                              ["86box", "asus386"]])
            log = text(os.path.join(out, "survey.log"))
            self.assertIn("not offered: run.sh: 86Box was not found", log)
            # The other board's runs go too: 5 more cards there, 6 on ami471.
            self.assertIn("11 planned runs dropped", log)

    def test_redraw_makes_the_same_table_from_the_saved_runs(self):
        with tempfile.TemporaryDirectory() as out:
            r, _ = survey(out, "--emulator", "dosbox", "--machine", "svga_s3", "--mode", "13",
                          "--cycles", "20000,40000")
            self.assertEqual(r.returncode, 0, r.stderr.decode())
            table = text(os.path.join(out, "table.txt"))
            os.remove(os.path.join(out, "table.txt"))
            os.remove(os.path.join(out, "chart.png"))
            r, calls = survey(out, "--redraw")
            self.assertEqual((r.returncode, calls), (0, []), r.stderr.decode())
            self.assertEqual(text(os.path.join(out, "table.txt")), table)
            with open(os.path.join(out, "chart.png"), "rb") as f:
                self.assertEqual(f.read(4), b"\x89PNG")
        with tempfile.TemporaryDirectory() as out:
            r, _ = survey(out, "--redraw")
            self.assertEqual(r.returncode, 1)
            self.assertIn("holds no survey to draw again", r.stderr.decode())


class Narrowing(unittest.TestCase):
    def plan(self, *args):
        r, calls = survey("--dry-run", *args)
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        self.assertEqual(calls, [])
        return [l.split()[1] for l in r.stdout.decode().splitlines()]

    def test_options_narrow_the_plan(self):
        cases = [
            (["--emulator", "dosbox", "--machine", "vgaonly", "--mode", "13", "--cycles", "20000"],
             ["dosbox-vgaonly-v13-video-c20000", "dosbox-vgaonly-v13-main-c20000"]),
            (["--emulator", "dosbox", "--machine", "svga_s3", "--mode", "13,101", "--memory", "video",
              "--cycles", "20000,10000"],
             ["dosbox-svga_s3-v13-video-c20000", "dosbox-svga_s3-v101-video-c20000",
              "dosbox-svga_s3-v13-video-c10000"]),
            (["--emulator", "dosbox-x", "--machine", "svga_s3", "--mode", "101", "--memory", "main",
              "--cycles", "20000", "--vmemdelay", "250"],
             ["dosbox-x-svga_s3-v101-main-c20000", "dosbox-x-svga_s3-v101-main-c20000-d250"]),
        ]
        for args, want in cases:
            with self.subTest(args=" ".join(args)):
                self.assertEqual(self.plan(*args), want)

    def test_the_default_matrix_covers_both_emulators_and_every_axis(self):
        labels = self.plan()
        for part in ["dosbox-svga_s3-", "dosbox-x-svga_s3-", "-vgaonly-", "-vesa_oldvbe-", "-v13-", "-v105-",
                     "-main-", "-video-", "-c10000", "-c50000", "-d500"]:
            self.assertTrue(any(part in l for l in labels), part)
        self.assertFalse(any(l.startswith("dosbox-svga") and "-d" in l for l in labels))
        self.assertEqual(len(labels), len(set(labels)))

    def test_the_default_machines_are_the_launchers_vga_machines(self):
        sys.path.insert(0, os.path.join(HERE, "..", "dos"))
        from dosbox import settings
        for emu in ("dosbox", "dosbox-x"):
            with self.subTest(emulator=emu):
                known = settings.MACHINES[emu]
                planned = {l[len(emu) + 1:].split("-v")[0] for l in self.plan("--emulator", emu)}
                self.assertLessEqual(planned, set(known))
                self.assertTrue({"svga_s3", "vgaonly", "vesa_oldvbe", "svga_et4000"} <= planned, planned)
                self.assertFalse(planned & {"ega", "cga", "hercules", "tandy", "pcjr", "mcga", "mda"})
                self.assertEqual(self.plan("--emulator", emu)[0], f"{emu}-svga_s3-v13-video-c20000")
        self.assertIn("svga_s3virge", {l.split("-")[2] for l in self.plan("--emulator", "dosbox-x")})

    def test_bad_values_are_refused(self):
        # Cycles and delays as run.sh takes them: no leading zero, ASCII
        # digits, at most 9 digits (6 for a delay).
        for args in (["--mode", "14"], ["--emulator", "qemu"], ["--memory", "disk"], ["--cycles", "fast"],
                     ["--vmemdelay", "0"], ["--cycles", "20000,0020000"], ["--cycles", "\u0662\u0660\u0660\u0660\u0660"],
                     ["--cycles", "1234567890"], ["--vmemdelay", "\u0665\u0660\u0660"], ["--vmemdelay", "1000000"],
                     ["--vmemdelay", "auto"]):
            with self.subTest(args=args):
                r, calls = survey("--dry-run", *args)
                self.assertEqual(r.returncode, 2)
                self.assertIn(args[0], r.stderr.decode())


def main():
    global ARGS
    p = argparse.ArgumentParser()
    p.add_argument("--survey", required=True)
    p.add_argument("--sim", required=True)
    ARGS, rest = p.parse_known_args()
    ARGS.survey, ARGS.sim = os.path.abspath(ARGS.survey), os.path.abspath(ARGS.sim)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
