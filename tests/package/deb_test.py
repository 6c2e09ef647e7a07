#!/usr/bin/env python3
"""The .deb as a user gets it: built with cpack from the native build, its control fields and file
list read with dpkg-deb, unpacked with dpkg -x into a scratch root, and the tool run from there.

Run by ctest in the native build (tests/package/package.cmake), which passes:
    QUORVEL_CPACK          the cpack program
    QUORVEL_CPACK_CONFIG   the build's CPackConfig.cmake
    QUORVEL_VERSION        CMake's project() version
"""

import os
import re
import shlex
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest

CPACK = os.environ.get("QUORVEL_CPACK", "cpack")
CONFIG = os.environ.get("QUORVEL_CPACK_CONFIG", "")
VERSION = os.environ.get("QUORVEL_VERSION", "")
MIB = 1 << 20

# Everything the package installs; directories aside, nothing else may be in it.
EXPECTED_FILES = {
    "usr/bin/quorvel",
    "usr/share/man/man1/quorvel.1",
    "usr/share/doc/quorvel/README.md",
    "usr/share/doc/quorvel/LICENSE",
}


def run(arguments, **options):
    return subprocess.run(arguments, stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=options.pop("timeout", 300), check=False, **options)


def elf_interpreter(path):
    """The program interpreter (PT_INTERP) an ELF file names, or None: a statically linked
    program has none, so it needs no dynamic loader and no shared library."""
    with open(path, "rb") as handle:
        data = handle.read()
    assert data[:4] == b"\x7fELF", "%s is not an ELF file" % path
    wide = data[4] == 2
    order = "<" if data[5] == 1 else ">"
    if wide:
        table, = struct.unpack_from(order + "Q", data, 0x20)
        entry_size, count = struct.unpack_from(order + "HH", data, 0x36)
    else:
        table, = struct.unpack_from(order + "I", data, 0x1C)
        entry_size, count = struct.unpack_from(order + "HH", data, 0x2A)
    for index in range(count):
        entry = table + index * entry_size
        kind, = struct.unpack_from(order + "I", data, entry)
        if kind == 3:  # PT_INTERP
            if wide:
                offset, = struct.unpack_from(order + "Q", data, entry + 8)
                size, = struct.unpack_from(order + "Q", data, entry + 32)
            else:
                offset, = struct.unpack_from(order + "I", data, entry + 4)
                size, = struct.unpack_from(order + "I", data, entry + 16)
            return data[offset:offset + size].rstrip(b"\0").decode()
    return None


class DebianPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not os.path.isfile(CONFIG):
            raise RuntimeError("QUORVEL_CPACK_CONFIG is not a file: %r" % CONFIG)
        if not VERSION:
            raise RuntimeError("QUORVEL_VERSION is not set")
        cls.scratch = tempfile.mkdtemp(prefix="quorvel-deb-")
        built = run([CPACK, "--config", CONFIG, "-G", "DEB", "-B", cls.scratch], timeout=600)
        if built.returncode != 0:
            raise RuntimeError("cpack failed (%d):\n%s%s" % (
                built.returncode, built.stdout.decode(errors="replace"),
                built.stderr.decode(errors="replace")))
        cls.architecture = run(["dpkg", "--print-architecture"]).stdout.decode().strip()
        cls.package = os.path.join(cls.scratch, "quorvel_%s_%s.deb" % (VERSION, cls.architecture))
        cls.root = os.path.join(cls.scratch, "root")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def dpkg_deb(self, *arguments):
        result = run(["dpkg-deb"] + list(arguments))
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout.decode()

    def unpacked(self):
        if not os.path.isdir(self.root):
            result = run(["dpkg", "-x", self.package, self.root])
            self.assertEqual(result.returncode, 0, result.stderr)
        return self.root

    def test_file_name_is_debian_style(self):
        names = sorted(name for name in os.listdir(self.scratch) if name.endswith(".deb"))
        self.assertEqual(names, [os.path.basename(self.package)])

    def test_control_fields(self):
        information = self.dpkg_deb("-I", self.package)
        # dpkg-deb -I shows the control file indented by one blank after the archive's summary.
        fields = {}
        for line in information.splitlines():
            match = re.match(r" ([A-Za-z-]+): (.*)$", line)
            if match:
                fields[match.group(1)] = match.group(2)
        self.assertEqual(fields.get("Package"), "quorvel", information)
        self.assertEqual(fields.get("Version"), VERSION, information)
        self.assertEqual(fields.get("Architecture"), self.architecture, information)
        self.assertEqual(fields.get("Section"), "utils", information)
        self.assertRegex(fields.get("Maintainer", ""), r"^[^<>]*\S <[^<>@\s]+@[^<>@\s]+>$")
        self.assertTrue(fields.get("Description", "").strip(), information)
        # The binary is static: the package depends on nothing.
        for field in ("Depends", "Pre-Depends", "Recommends"):
            self.assertNotIn(field, fields, information)
        # The long description: continuation lines, each within Debian's 80 columns.
        description = self.dpkg_deb("-f", self.package, "Description").splitlines()
        self.assertGreater(len(description), 1, description)
        for line in description:
            self.assertLessEqual(len(line), 80, line)

    def test_file_list(self):
        listing = self.dpkg_deb("-c", self.package)
        files = {}
        for line in listing.splitlines():
            # -rwxr-xr-x root/root    834984 2026-12-13 23:18 ./usr/bin/quorvel
            mode, owner, _size, _day, _time, path = line.split(None, 5)
            self.assertEqual(owner, "root/root", line)
            if not mode.startswith("d"):
                files[path[2:] if path.startswith("./") else path] = mode
        self.assertEqual(set(files), EXPECTED_FILES, listing)
        self.assertEqual(files["usr/bin/quorvel"], "-rwxr-xr-x")
        self.assertEqual(files["usr/share/man/man1/quorvel.1"], "-rw-r--r--")

    def test_binary_is_static(self):
        self.assertIsNone(elf_interpreter(os.path.join(self.unpacked(), "usr/bin/quorvel")))

    def test_man_page_carries_the_version(self):
        page = os.path.join(self.unpacked(), "usr/share/man/man1/quorvel.1")
        with open(page, encoding="utf-8") as handle:
            header = [line for line in handle if line.startswith(".TH ")]
        self.assertEqual(len(header), 1, header)
        self.assertEqual(shlex.split(header[0])[4], "quorvel " + VERSION, header[0])
        if shutil.which("groff"):
            # Every warning on: the page must format cleanly.
            checked = run(["groff", "-man", "-Tutf8", "-ww", "-z", page])
            self.assertEqual((checked.returncode, checked.stderr), (0, b""))

    def test_version_from_the_unpacked_binary(self):
        tool = os.path.join(self.unpacked(), "usr/bin/quorvel")
        result = run([tool, "--version"], timeout=60)
        self.assertEqual(result.stdout, ("quorvel %s\n" % VERSION).encode())
        self.assertEqual(result.stderr, b"")
        self.assertEqual(result.returncode, 0)

    def test_short_run_from_the_unpacked_binary(self):
        tool = os.path.join(self.unpacked(), "usr/bin/quorvel")
        # A target that holds 20 MiB for 6 seconds; the tool samples every second and stops after
        # 2 seconds of sampling (or earlier, should the target end first on a slow machine).
        target = "import time; m = bytearray(20 << 20); time.sleep(6)"
        command = " ".join(shlex.quote(word) for word in (sys.executable, "-c", target))
        start = time.monotonic()
        result = run([tool, "--exe", command, "-i", "1", "-d", "2"], timeout=120)
        self.assertEqual(result.returncode, 0, result)
        self.assertEqual(result.stderr, b"")
        lines = result.stdout.decode().split("\n")
        self.assertEqual(lines[-1], "", result.stdout)
        match = re.fullmatch(r"Created process with id: ([1-9][0-9]*)", lines[0])
        self.assertIsNotNone(match, result.stdout)
        samples = [int(line) for line in lines[1:-1]]
        self.assertGreaterEqual(len(samples), 1, result.stdout)
        self.assertTrue(all(re.fullmatch(r"[1-9][0-9]*", line) for line in lines[1:-1]),
                        result.stdout)
        self.assertGreaterEqual(max(samples), 20 * MIB, result.stdout)
        # The tool left the target running; let it finish its sleep rather than outlive the test
        # (gone, or a zombie when whoever adopted it does not reap).
        pid = int(match.group(1))
        deadline = start + 60
        while time.monotonic() < deadline:
            try:
                with open("/proc/%d/stat" % pid, "rb") as stat:
                    if stat.read().rsplit(b")", 1)[1].split()[0] == b"Z":
                        break
            except OSError:
                break
            time.sleep(0.2)


if __name__ == "__main__":
    unittest.main()
