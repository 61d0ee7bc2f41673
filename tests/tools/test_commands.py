"""What the four companion commands share: --version, and an unknown option
named as such (before any argument it leaves missing)."""

import os
import re
import unittest

import common

COMMANDS = ("ppmcov-prepare", "ppmcov-check", "ppmcov-chains",
            "ppmcov-summary")


def project_version():
    with open(os.path.join(common.ROOT, "CMakeLists.txt")) as f:
        return re.search(r"project\(ppmcov VERSION (\S+)", f.read()).group(1)


class CommandsTest(unittest.TestCase):

    def test_version(self):
        for name in COMMANDS:
            with self.subTest(name=name):
                self.assertEqual(common.command(name, "--version"),
                                 (0, "%s %s\n" % (name, project_version()),
                                  ""))

    def test_unknown_option_is_named(self):
        # ppmcov-prepare and ppmcov-chains have required arguments, which
        # an unknown option must not hide.
        for name in COMMANDS:
            for args in (["--bogus"], ["--bogus=3", "somewhere"]):
                with self.subTest(name=name, args=args):
                    rc, out, err = common.command(name, *args)
                    self.assertEqual((rc, out), (2, ""))
                    self.assertEqual(
                        err.splitlines()[-1],
                        "%s: error: unknown option --bogus (%s --help lists "
                        "the options)" % (name, name))

    def test_help_lists_version(self):
        for name in COMMANDS:
            with self.subTest(name=name):
                rc, out, _ = common.command(name, "--help")
                self.assertEqual(rc, 0)
                self.assertIn("--version", out)


if __name__ == "__main__":
    unittest.main()
