#!/usr/bin/env python3
"""The Windows zip as a user gets it: built with cpack in the windows-x64 build, which packs the
32-bit build beside its own, read back with Python's zipfile, and the 64-bit quorvel.exe from it
run with --version under 64-bit Wine.

Run by ctest in the windows-x64 build (tests/package/package.cmake), which passes:
    QUORVEL_CPACK          the cpack program
    QUORVEL_CPACK_CONFIG   the build's CPackConfig.cmake
    QUORVEL_VERSION        CMake's project() version
    QUORVEL_X86_BUILD      the 32-bit build whose quorvel.exe goes into the zip
    QUORVEL_SOURCE         the source tree (README.md and LICENSE are compared with it)
    QUORVEL_WINE_RUN       cmake/windows/wine-run.sh
    QUORVEL_WINE64         the 64-bit Wine loader
    QUORVEL_WINEPREFIX     the build's own Wine prefix
Without a 32-bit build the test is skipped (status 77), unless QUORVEL_REQUIRE_X86=1.
"""

import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile

CPACK = os.environ.get("QUORVEL_CPACK", "cpack")
CONFIG = os.environ.get("QUORVEL_CPACK_CONFIG", "")
VERSION = os.environ.get("QUORVEL_VERSION", "")
X86_BUILD = os.environ.get("QUORVEL_X86_BUILD", "")
SOURCE = os.environ.get("QUORVEL_SOURCE", "")
WINE_RUN = os.environ.get("QUORVEL_WINE_RUN", "")
WINE64 = os.environ.get("QUORVEL_WINE64", "/usr/lib/wine/wine64")
PREFIX = os.environ.get("QUORVEL_WINEPREFIX", "")

SKIPPED = 77
MACHINES = {"x86": 0x14C, "x64": 0x8664}


class Checks:
    def __init__(self):
        self.failed = 0

    def check(self, condition, what, detail=""):
        print(("ok    " if condition else "FAIL  ") + what + ("" if condition or not detail
                                                             else ": " + str(detail)))
        if not condition:
            self.failed += 1


def pe_machine(data):
    """The machine field of a PE file's header, or None when it is not one."""
    if data[:2] != b"MZ" or len(data) < 0x40:
        return None
    header, = struct.unpack_from("<I", data, 0x3C)
    if data[header:header + 4] != b"PE\0\0":
        return None
    return struct.unpack_from("<H", data, header + 4)[0]


def main():
    for name, value in (("QUORVEL_CPACK_CONFIG", CONFIG), ("QUORVEL_WINE_RUN", WINE_RUN),
                        ("QUORVEL_WINE64", WINE64)):
        if not os.path.isfile(value):
            print("%s is not a file: %r" % (name, value))
            return 1
    if not VERSION or not PREFIX or not SOURCE:
        print("QUORVEL_VERSION, QUORVEL_WINEPREFIX and QUORVEL_SOURCE must be set")
        return 1
    if not os.path.isfile(os.path.join(X86_BUILD, "quorvel.exe")):
        print("no 32-bit build at %r: build the windows-x86 preset first" % X86_BUILD)
        return 1 if os.environ.get("QUORVEL_REQUIRE_X86") == "1" else SKIPPED

    checks = Checks()
    scratch = tempfile.mkdtemp(prefix="quorvel-zip-")
    try:
        built = subprocess.run([CPACK, "--config", CONFIG, "-G", "ZIP", "-B", scratch],
                               stdin=subprocess.DEVNULL, capture_output=True, timeout=900,
                               check=False)
        if built.returncode != 0:
            print("cpack failed (%d):\n%s%s" % (built.returncode, built.stdout.decode(
                errors="replace"), built.stderr.decode(errors="replace")))
            return 1
        top = "quorvel-%s-windows" % VERSION
        archives = sorted(name for name in os.listdir(scratch) if name.endswith(".zip"))
        checks.check(archives == [top + ".zip"], "cpack made %s.zip" % top, archives)
        if not archives:
            return 1
        with zipfile.ZipFile(os.path.join(scratch, archives[0])) as archive:
            files = {info.filename: archive.read(info) for info in archive.infolist()
                     if not info.is_dir()}
            archive.extractall(os.path.join(scratch, "unpacked"))
        expected = {top + "/" + name for name in
                    ("x86/quorvel.exe", "x64/quorvel.exe", "README.md", "LICENSE")}
        checks.check(set(files) == expected, "the zip holds both executables, README.md and "
                     "LICENSE, nothing else", sorted(files))
        for name in ("README.md", "LICENSE"):
            with open(os.path.join(SOURCE, name), "rb") as handle:
                checks.check(files.get(top + "/" + name) == handle.read(),
                             name + " is the source tree's")
        for arch, machine in MACHINES.items():
            data = files.get("%s/%s/quorvel.exe" % (top, arch), b"")
            found = pe_machine(data)
            checks.check(found == machine, "%s/quorvel.exe is a %s PE executable" % (arch, arch),
                         "machine %r" % found)
            # Both builds print the same version (the 32-bit one cannot run on this machine).
            checks.check(("quorvel %s\n" % VERSION).encode() in data,
                         "%s/quorvel.exe holds the version line" % arch)

        # The packed executables are stripped copies: they must still pass the build's PE checks
        # (console subsystem, 5.01 for x86, the manifest, system DLL imports only).
        for arch in MACHINES:
            packed = os.path.join(scratch, "unpacked", top, arch, "quorvel.exe")
            if os.path.isfile(packed):
                checked = subprocess.run(
                    [sys.executable, os.path.join(SOURCE, "tests", "windows", "pe_check.py"),
                     "--arch", arch, "--tool", packed], stdin=subprocess.DEVNULL,
                    capture_output=True, timeout=120, check=False)
                checks.check(checked.returncode == 0, "%s/quorvel.exe passes the PE checks" % arch,
                             checked.stdout.decode(errors="replace"))

        tool = os.path.join(scratch, "unpacked", top, "x64", "quorvel.exe")
        ran = subprocess.run(["sh", WINE_RUN, PREFIX, WINE64, tool, "--version"],
                             stdin=subprocess.DEVNULL, capture_output=True, timeout=600,
                             check=False)
        checks.check(ran.stdout == ("quorvel %s\r\n" % VERSION).encode(),
                     "x64/quorvel.exe --version under Wine prints the version line",
                     repr(ran.stdout))
        checks.check(ran.returncode == 0, "x64/quorvel.exe --version exits with 0",
                     "status %d, errors %r" % (ran.returncode, ran.stderr))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    print("zip_test: %s" % ("all checks ok" if checks.failed == 0 else
                            "%d checks failed" % checks.failed))
    return 0 if checks.failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
