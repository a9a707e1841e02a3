#!/usr/bin/python3
"""Checks the release packages against the files they were made from.

MEMGAUGE.ZIP and MEMGAUGE.IMG must hold exactly MEMGAUGE.EXE and MEMGAUGE.TXT,
byte for byte, under 8.3 names in capitals. The image is read with a FAT12
reader of its own (not with the mtools that wrote it) and must be a standard
1.44 MB floppy. MEMGAUGE.TXT must be a DOS text file (CR LF lines, printable
ASCII, at most 80 columns) that turns back into its LF source exactly.
"""
import argparse
import re
import struct
import sys
import unittest
import zipfile

ARGS = None
SHORT_NAME = re.compile(r"^[A-Z0-9_$~!#%&{}@'`()^-]{1,8}(\.[A-Z0-9_$~!#%&{}@'`()^-]{1,3})?$")
FLOPPY_BYTES = 1474560


def read(path):
    with open(path, "rb") as f:
        return f.read()


def expected_files():
    return {"MEMGAUGE.EXE": read(ARGS.exe), "MEMGAUGE.TXT": read(ARGS.guide)}


def fat12_files(image):
    """Returns {name: bytes} of the root directory's files, and the list of
    every root entry's (name, attribute) for the name checks."""
    (bytes_per_sector, per_cluster, reserved, fats, root_entries, total,
     media, per_fat) = struct.unpack_from("<HBHBHHBH", image, 11)
    geometry = dict(bytes_per_sector=bytes_per_sector, per_cluster=per_cluster,
                    reserved=reserved, fats=fats, root_entries=root_entries,
                    total=total, media=media, per_fat=per_fat,
                    fs_type=image[54:62], signature=image[510:512])
    fat = image[reserved * bytes_per_sector:(reserved + per_fat) * bytes_per_sector]
    root_start = (reserved + fats * per_fat) * bytes_per_sector
    data_start = root_start + root_entries * 32
    cluster_bytes = per_cluster * bytes_per_sector

    def next_cluster(n):
        v = struct.unpack_from("<H", fat, n * 3 // 2)[0]
        return v >> 4 if n & 1 else v & 0xFFF

    files, entries = {}, []
    for i in range(root_entries):
        e = image[root_start + 32 * i:root_start + 32 * (i + 1)]
        if e[0] == 0:
            break
        if e[0] == 0xE5:
            continue
        attr = e[11]
        base, ext = e[0:8].decode("ascii").rstrip(), e[8:11].decode("ascii").rstrip()
        name = base + ("." + ext if ext else "")
        entries.append((name, attr))
        if attr & 0x18:  # volume label or directory (LFN entries are 0x0F)
            continue
        cluster, size = struct.unpack_from("<H", e, 26)[0], struct.unpack_from("<I", e, 28)[0]
        data, seen = b"", set()
        while 2 <= cluster < 0xFF8 and len(data) < size:
            if cluster in seen:
                raise AssertionError(f"{name}: cluster chain loops at {cluster}")
            seen.add(cluster)
            off = data_start + (cluster - 2) * cluster_bytes
            data += image[off:off + cluster_bytes]
            cluster = next_cluster(cluster)
        files[name] = data[:size]
    return geometry, files, entries


class Zip(unittest.TestCase):
    def test_holds_the_files_byte_for_byte(self):
        with zipfile.ZipFile(ARGS.zip) as z:
            self.assertIsNone(z.testzip())
            got = {i.filename: z.read(i) for i in z.infolist()}
        self.assertEqual(sorted(got), sorted(expected_files()))
        for name, data in expected_files().items():
            self.assertTrue(got[name] == data, f"{name} in the zip differs from the built file")

    def test_names_are_8_3_capitals_without_folders(self):
        with zipfile.ZipFile(ARGS.zip) as z:
            for info in z.infolist():
                self.assertRegex(info.filename, SHORT_NAME)
                self.assertFalse(info.is_dir())


class FloppyImage(unittest.TestCase):
    def setUp(self):
        self.image = read(ARGS.img)

    def test_is_a_1440k_fat12_floppy(self):
        self.assertEqual(len(self.image), FLOPPY_BYTES)
        g, _, _ = fat12_files(self.image)
        self.assertEqual(g["bytes_per_sector"], 512)
        self.assertEqual(g["total"], 2880)
        self.assertEqual(g["media"], 0xF0)
        self.assertEqual(g["fats"], 2)
        self.assertEqual(g["fs_type"], b"FAT12   ")
        self.assertEqual(g["signature"], b"\x55\xaa")

    def test_holds_the_files_byte_for_byte(self):
        _, files, _ = fat12_files(self.image)
        self.assertEqual(sorted(files), sorted(expected_files()))
        for name, data in expected_files().items():
            self.assertTrue(files[name] == data, f"{name} on the floppy differs from the built file")

    def test_root_has_only_8_3_capital_names(self):
        _, _, entries = fat12_files(self.image)
        for name, attr in entries:
            self.assertNotEqual(attr & 0x3F, 0x0F, "a long-file-name entry on the floppy")
            if not attr & 0x08:
                self.assertRegex(name, SHORT_NAME)


class Guide(unittest.TestCase):
    def setUp(self):
        self.text = read(ARGS.guide)

    def test_is_a_dos_text_file(self):
        self.assertTrue(self.text.endswith(b"\r\n"))
        lines = self.text.split(b"\r\n")[:-1]
        self.assertGreater(len(lines), 50)
        for n, line in enumerate(lines, 1):
            self.assertNotIn(b"\r", line, f"line {n}: a CR without LF")
            self.assertNotIn(b"\n", line, f"line {n}: an LF without CR")
            self.assertLessEqual(len(line), 80, f"line {n}: more than 80 columns")
            self.assertRegex(line, rb"^[ -~]*$", f"line {n}: not printable ASCII")

    def test_is_the_source_converted(self):
        self.assertEqual(self.text.replace(b"\r\n", b"\n"), read(ARGS.guide_source))

    def test_covers_what_a_user_needs(self):
        text = self.text.decode("ascii")
        for needle in ["-h", "-c[speed]", "-r[frames]", "-w[frames]", "-m", "-v[mode]", "-s",
                       "MEMGAUGE_HOST", "VCPI", "DPMI", "WBINVD", "386", "VGA",
                       "Megabytes per second", "255", "MEMGAUGE -r100 -w250"]:
            self.assertIn(needle, text)


def main():
    global ARGS
    p = argparse.ArgumentParser()
    for opt in ("--exe", "--zip", "--img", "--guide", "--guide-source"):
        p.add_argument(opt, required=True)
    ARGS, rest = p.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
