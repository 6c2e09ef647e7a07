# End-to-end tests of the command line: usage and error output byte for byte, launch failures,
# and how the --exe text becomes the target's argument words.
import os
import resource
import stat
import subprocess
import unittest

from e2e_support import (PYTHON, QUORVEL, STATUS_FAIL, STATUS_INVALID_ARGUMENT, TARGETS, E2ETestCase,
                         command, read_json_when_present, setUpModule)  # noqa: F401

# The usage text, byte for byte, shared with the Windows tests.
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "expected", "usage.txt"),
          "rb") as usage_file:
    USAGE = usage_file.read()
MISSING = b"ERROR: executable path is required\n"
BAD_INTERVAL = b"ERROR: invalid interval\n"
BAD_DURATION = b"ERROR: invalid duration\n"


def unrecognized(argument):
    return b'ERROR: unrecognized argument "' + argument + b'"\n' + USAGE


class UsageAndErrors(E2ETestCase):
    def test_output_and_status_of_each_argument_error(self):
        # "true" would print a Created line if anything were launched, which the exact
        # comparison of stdout rules out.
        cases = [
            (["-h"], USAGE, STATUS_FAIL),
            (["--help"], USAGE, STATUS_FAIL),
            (["--exe", "true", "-h"], USAGE, STATUS_FAIL),
            ([], MISSING + USAGE, STATUS_FAIL),
            (["--exe", ""], MISSING + USAGE, STATUS_FAIL),
            (["--exe", "   "], MISSING + USAGE, STATUS_FAIL),
            (["-i", "2", "-d", "9"], MISSING + USAGE, STATUS_FAIL),
            (["--verbose"], unrecognized(b"--verbose"), STATUS_FAIL),
            (["--exe", "true", "two words"], unrecognized(b"two words"), STATUS_FAIL),
            ([b"caf\xc3\xa9\xff"], unrecognized(b"caf\xc3\xa9\xff"), STATUS_FAIL),
            (["--exe", "true", "-i", "0"], BAD_INTERVAL, STATUS_INVALID_ARGUMENT),
            (["--exe", "true", "--interval", "-3"], BAD_INTERVAL, STATUS_INVALID_ARGUMENT),
            (["--exe", "true", "-i", "abc"], BAD_INTERVAL, STATUS_INVALID_ARGUMENT),
            (["--exe", "true", "-i"], BAD_INTERVAL, STATUS_INVALID_ARGUMENT),
            (["--exe", "true", "-d", "0"], BAD_DURATION, STATUS_INVALID_ARGUMENT),
            (["--exe", "true", "--duration", "-5"], BAD_DURATION, STATUS_INVALID_ARGUMENT),
            (["--exe", "true", "-i", "1", "-d"], BAD_DURATION, STATUS_INVALID_ARGUMENT),
            # The first error ends the scan, before the missing --exe is noticed.
            (["-i", "0", "-d", "0"], BAD_INTERVAL, STATUS_INVALID_ARGUMENT),
            (["-d", "x", "--exe", "true"], BAD_DURATION, STATUS_INVALID_ARGUMENT),
        ]
        for args, expected, status in cases:
            with self.subTest(args=args):
                with self.start(args, stdout_path=self.path("out.txt")) as run:
                    self.assertEqual(run.wait_exit(30), status)
                    self.assertEqual(run.output(), expected)
                    self.assertNoStderr(run)


class LaunchFailures(E2ETestCase):
    def test_failed_launch_prints_the_error_number_only(self):
        not_executable = self.path("not-executable")
        with open(not_executable, "w") as script:
            script.write("#!/bin/sh\nexit 0\n")
        os.chmod(not_executable, 0o644)
        # Found on PATH but not executable: the search reports EACCES, as execvp does.
        bin_dir = self.path("bin")
        os.mkdir(bin_dir)
        os.link(not_executable, os.path.join(bin_dir, "quorvel-e2e-noexec"))
        env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ.get("PATH", ""))

        cases = [
            (command(self.path("missing")), 2),
            ("quorvel-e2e-no-such-program", 2),
            # No word at all: a line continuation alone (blanks alone are refused by the scan,
            # as UsageAndErrors checks).
            (" \\\n ", 2),
            ("''", 2),  # one empty word
            (command(not_executable), 13),
            (command(self.tmp), 13),  # a directory
            ("quorvel-e2e-noexec", 13),
            ("true 'open", 22),
            ('"open', 22),
            ('true "a\\"', 22),  # the escaped quote leaves the string open
        ]
        for text, error in cases:
            with self.subTest(exe=text):
                with self.start(["--exe", text], env=env,
                                stdout_path=self.path("out.txt")) as run:
                    self.assertEqual(run.wait_exit(30), STATUS_FAIL)
                    self.assertEqual(run.output(), b"CreateProcess failed (%d)\n" % error)
                    self.assertNoStderr(run)


@unittest.skipIf(os.environ.get("QUORVEL_SANITIZED") == "1",
                 "a sanitizer build cannot start under an address-space limit")
class AddressSpaceLimit(E2ETestCase):
    def smallest_limit_to_start(self):
        """The least address space (in 64 KiB steps) in which the tool starts and answers; it
        grows with the tool itself, so the test finds it rather than fixing a figure."""
        for kib in range(512, 16384, 64):
            limit = kib * 1024
            result = subprocess.run(
                [QUORVEL, "--version"], capture_output=True, timeout=30,
                preexec_fn=lambda limit=limit: resource.setrlimit(resource.RLIMIT_AS,
                                                                  (limit, limit)))
            if result.returncode == 0:
                return limit
        self.fail("the tool did not start under any address-space limit up to 16 MiB")

    def test_huge_command_line_without_room_for_its_words_is_a_launch_failure(self):
        # 100 KB of one-letter words need 400 KB of word pointers, more than the 192 KiB of
        # address space left beside the tool itself: a failure to report in the tool's own terms,
        # never a crash with text on stderr.
        limit = self.smallest_limit_to_start() + 192 * 1024

        def limit_address_space():
            resource.setrlimit(resource.RLIMIT_AS, (limit, limit))

        text = "true" + " a" * 50000
        with self.start(["--exe", text, "-i", "1", "-d", "1"], stdout_path=self.path("out.txt"),
                        preexec_fn=limit_address_space) as run:
            status = run.wait_exit(60)
            self.assertEqual((status, run.output(), run.stderr()),
                             (STATUS_FAIL, b"CreateProcess failed (12)\n", b""))
        # The same limit launches a short command line: the failure above is the word array's.
        # (The target itself, a dynamic program, may not load in so little; the launch stands.)
        with self.start(["--exe", "true", "-i", "1", "-d", "1"], stdout_path=self.path("ok.txt"),
                        preexec_fn=limit_address_space) as run:
            self.assertEqual(run.wait_exit(60), 0)
            self.assertTrue(run.output().startswith(b"Created process with id: "), run.output())


class CommandWords(E2ETestCase):
    def run_words(self, text, env):
        """Runs the argument dumper through the tool; returns the words it received."""
        out = self.path("argv.json")
        if os.path.exists(out):
            os.remove(out)
        env = dict(env, QUORVEL_E2E_ARGV_OUT=out)
        with self.start(["--exe", text], env=env) as run:
            run.created_pid()
            words = read_json_when_present(out)
            self.assertEqual(run.wait_exit(), 0)
            self.assertNoStderr(run)
        return words

    def test_quoting_is_honoured_and_nothing_is_expanded(self):
        dumper = command(PYTHON, TARGETS / "argv_dump.py")
        # Files for a glob to match, had one been expanded.
        for name in ("a.txt", "b.txt"):
            open(self.path(name), "w").close()
        env = dict(os.environ, HOME=self.tmp, USER="quorvel-e2e")
        cases = [
            (dumper + " '$HOME' \"a b\" * ~ $(id) >x",
             ["$HOME", "a b", "*", "~", "$(id)", ">x"]),
            (dumper + " a\\ b \"q\\\"uote\" 'it'\"'\"'s' '' \"$USER\" `id` ;echo |cat & <in",
             ["a b", 'q"uote', "it's", "", "$USER", "`id`", ";echo", "|cat", "&", "<in"]),
            (dumper + "\targ1\n  arg2\t", ["arg1", "arg2"]),
            # A backslash-newline vanishes, between words too, and makes no empty word.
            (dumper + " a \\\n b\\\nc \\\n", ["a", "bc"]),
        ]
        for text, expected in cases:
            with self.subTest(exe=text):
                self.assertEqual(self.run_words(text, env), expected)
        for name in ("x", "in"):
            self.assertFalse(os.path.exists(self.path(name)), f"a redirection created {name}")

    def test_program_without_slash_is_searched_on_path(self):
        bin_dir = self.path("bin")
        os.mkdir(bin_dir)
        program = os.path.join(bin_dir, "quorvel-e2e-args")
        with open(TARGETS / "argv_dump.py") as source, open(program, "w") as out:
            out.write(f"#!{PYTHON}\n" + source.read())
        os.chmod(program, os.stat(program).st_mode | stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH)
        env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ.get("PATH", ""))
        self.assertEqual(self.run_words("quorvel-e2e-args one 'two three'", env),
                         ["one", "two three"])
