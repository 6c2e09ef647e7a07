#!/usr/bin/env python3
"""A 64-bit target holding more than 4 GiB, read under Wine by this build's quorvel.exe and by
the 64-bit build's.

Registered by tests/windows/windows.cmake in both Windows builds, with e2e_test.py's variables
and two more:
    QUORVEL_EXE64        the 64-bit build's quorvel.exe
    QUORVEL_HELPER64     the 64-bit build's helper, the target (run by the 64-bit loader)
In the 64-bit build they are the build's own files; in the 32-bit build, the windows-x64 build's,
which must be built first.

The 32-bit build reads PSAPI's counters, SIZE_T and 32 bits wide there, which lose every whole
4 GiB of a 64-bit process; under WOW64 it asks ntdll's NtWow64QueryInformationProcess64 for the
64-bit counters instead. The test holds it to the 64-bit build's reading. Where ntdll has no
such query (Wine 8's 32-bit ntdll exports none) or it does not answer ProcessVmCounters, the
32-bit build cannot read the target whole: the helper, asked by this build, says which, and the
test then says what both builds read and exits 77, which ctest reports as skipped, not passed.
"""

import os
import subprocess
import sys
import unittest

from e2e_test import (EXE, HELPER, MIB, WINE, WINE64, WineTestCase, read_pid_file, run_windows,
                      sample_lines, wine_environment, windows_path)

EXE64 = os.environ.get("QUORVEL_EXE64", "")
HELPER64 = os.environ.get("QUORVEL_HELPER64", "")
TARGET_MIB = 4400
# The target's own code and Wine's beside its 4,400 MiB.
OVERHEAD_MIB = 128
# Two readings of an idle target, one after the other.
AGREEMENT_MIB = 4
SKIPPED = 77


class LargeTargetUnderWine(WineTestCase):
    skip_reason = None

    @classmethod
    def setUpClass(cls):
        for name, path in (("QUORVEL_EXE64", EXE64), ("QUORVEL_HELPER64", HELPER64)):
            if not os.path.isfile(path):
                raise RuntimeError("%s is not a file: %r (build the windows-x64 preset first)"
                                   % (name, path))
        super().setUpClass()

    def watch(self, tool, loader, pid):
        run = run_windows(tool, ["--pid", str(pid), "-i", "1", "-d", "2"], timeout=120,
                          loader=loader)
        self.assertEqual(run.status, 0, run)
        watched, totals = sample_lines(run, rb"Watching process with id: (\d+)")
        self.assertEqual(watched, pid, run)
        self.assertTrue(totals, run)
        return totals[-1]

    def test_a_64bit_target_above_4_gib(self):
        pid_file = self.scratch_file("pid")
        # Started from Linux and left running while both builds watch it by id; its output
        # goes nowhere, not to a pipe.
        process = subprocess.Popen(
            [WINE64, HELPER64, "--touch", str(TARGET_MIB), "--sleep", "300", "--pid-file",
             windows_path(pid_file)], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL, env=wine_environment())
        try:
            pid = read_pid_file(pid_file, seconds=120)
            self.started.append(pid)
            reference = self.watch(EXE64, WINE64, pid)
            self.assertGreaterEqual(reference, TARGET_MIB * MIB)
            self.assertLess(reference, (TARGET_MIB + OVERHEAD_MIB) * MIB)
            own = self.watch(EXE, WINE, pid)
            query = run_windows(HELPER, ["--counters64", str(pid)])
            detail = ("the 64-bit build read %d bytes, this build %d; this build's 64-bit "
                      "counter query: %s" % (reference, own, query.output.decode().strip()))
            print(detail)
            # Skipped only where this build asked for the query and the host's Wine lacks it
            # ("absent") or declines the class ("unanswered"); "none" under WOW64 fails.
            if query.output.strip() in (b"absent", b"unanswered") and own < reference:
                type(self).skip_reason = (
                    "this Wine's 32-bit ntdll has no 64-bit counter query"
                    if query.output.strip() == b"absent" else
                    "this Wine gives a 32-bit process no 64-bit counters of another process")
                self.skipTest(detail)
            self.assertLess(abs(own - reference), AGREEMENT_MIB * MIB, detail)
        finally:
            process.kill()
            process.wait()


if __name__ == "__main__":
    result = unittest.main(exit=False).result
    if not result.wasSuccessful():
        sys.exit(1)
    if LargeTargetUnderWine.skip_reason is not None:
        print("skipped: " + LargeTargetUnderWine.skip_reason)
        sys.exit(SKIPPED)
    sys.exit(0)
