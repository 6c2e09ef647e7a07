#!/usr/bin/env python3
"""scripts/package.sh's own logic: its status and what it lists, for each choice of package.

The script runs on a copy of itself in a scratch tree, with stand-ins for cmake and cpack on PATH,
so the test takes a second and builds nothing. The stand-in cpack writes the package its preset
names, or fails when asked to, as a real failed step would.
"""

import os
import shutil
import stat
import subprocess
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

CMAKE = "#!/bin/sh\nexit 0\n"
CPACK = """#!/bin/sh
# cpack --preset NAME
[ "$2" = "$QUORVEL_TEST_FAILING_PRESET" ] && { echo "cpack: failed" >&2; exit 1; }
mkdir -p build/packages
case "$2" in
    deb) : > build/packages/quorvel_9.9.9_amd64.deb ;;
    windows-zip) : > build/packages/quorvel-9.9.9-windows.zip ;;
esac
"""

DEB = "build/packages/quorvel_9.9.9_amd64.deb"
ZIP = "build/packages/quorvel-9.9.9-windows.zip"


def write_program(path, text):
    with open(path, "w", encoding="utf-8") as out:
        out.write(text)
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH)


class PackageScript(unittest.TestCase):
    def setUp(self):
        self.tree = tempfile.mkdtemp(prefix="quorvel-package-")
        self.addCleanup(shutil.rmtree, self.tree)
        os.makedirs(os.path.join(self.tree, "scripts"))
        shutil.copy(os.path.join(ROOT, "scripts", "package.sh"), os.path.join(self.tree, "scripts"))
        self.bin = os.path.join(self.tree, "fake-bin")
        os.makedirs(self.bin)
        write_program(os.path.join(self.bin, "cmake"), CMAKE)
        write_program(os.path.join(self.bin, "cpack"), CPACK)

    def run_script(self, arguments, failing_preset=""):
        environment = dict(os.environ, PATH=self.bin + os.pathsep + os.environ["PATH"],
                           QUORVEL_TEST_FAILING_PRESET=failing_preset)
        return subprocess.run(["bash", "scripts/package.sh"] + arguments, cwd=self.tree,
                              env=environment, stdin=subprocess.DEVNULL, capture_output=True,
                              text=True, timeout=60, check=False)

    def listed(self, result):
        lines = result.stdout.splitlines()
        start = lines.index("== packages in build/packages:") + 1
        return lines[start:]

    def test_each_choice_exits_0_and_lists_only_what_it_built(self):
        cases = [
            (["deb"], [DEB]),
            (["zip"], [ZIP]),
            ([], [DEB, ZIP]),
        ]
        for arguments, expected in cases:
            with self.subTest(arguments=arguments):
                shutil.rmtree(os.path.join(self.tree, "build"), ignore_errors=True)
                result = self.run_script(arguments)
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                self.assertEqual(self.listed(result), expected)

    def test_a_package_left_from_an_earlier_run_is_not_listed(self):
        os.makedirs(os.path.join(self.tree, "build", "packages"))
        open(os.path.join(self.tree, ZIP), "w").close()
        result = self.run_script(["deb"])
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(self.listed(result), [DEB])

    def test_a_failing_package_step_fails_the_script(self):
        cases = [(["deb"], "deb"), (["zip"], "windows-zip"), ([], "deb"), ([], "windows-zip")]
        for arguments, failing in cases:
            with self.subTest(arguments=arguments, failing=failing):
                shutil.rmtree(os.path.join(self.tree, "build"), ignore_errors=True)
                result = self.run_script(arguments, failing_preset=failing)
                self.assertNotEqual(result.returncode, 0, result.stdout)
                self.assertNotIn("== packages in build/packages:", result.stdout)

    def test_an_unknown_choice_is_refused(self):
        result = self.run_script(["rpm"])
        self.assertEqual(result.returncode, 2)
        self.assertIn("usage:", result.stderr)


if __name__ == "__main__":
    unittest.main()
