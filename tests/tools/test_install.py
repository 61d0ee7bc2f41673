"""ppmcov --help / --version / other arguments, and the install tree in a
temporary prefix used from outside the source tree."""

import os
import re
import subprocess
import unittest

import common


def version():
    with open(os.path.join(common.ROOT, "CMakeLists.txt")) as f:
        return re.search(r"project\(ppmcov VERSION (\S+)", f.read()).group(1)


def checked_build(exe):
    """Whether EXE was built with the member-list check after every move,
    as the CMake cache of its build tree says."""
    cache = os.path.join(os.path.dirname(os.path.abspath(exe)),
                         "CMakeCache.txt")
    with open(cache) as f:
        return re.search(r"(?m)^PPMCOV_CHECKED:BOOL=(ON|TRUE|1)$",
                         f.read()) is not None


def run(args, **kw):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          text=True, timeout=600, **kw)


@unittest.skipIf(common.sampler() is None, "ppmcov binary not built")
class ArgumentsTest(unittest.TestCase):

    def test_help_version_and_others(self):
        exe = common.sampler()
        r = run([exe, "--help"])
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        self.assertTrue(r.stdout.startswith("usage: ppmcov\n"))
        for word in ("init.mdp", "data.mdp", "py-init.mdp", "par.mdp",
                     "ppmcov-prepare", "README.md"):
            self.assertIn(word, r.stdout)
        r = run([exe, "--version"])
        self.assertEqual((r.returncode, r.stdout, r.stderr),
                         (0, "ppmcov %s%s\n" % (version(), " (checked build)"
                                                if checked_build(exe) else ""),
                          ""))
        usage = run([exe, "--help"]).stdout
        for args in (["-h"], ["init.mdp"], ["--help", "x"], ["--version", "-v"],
                     [""]):
            with self.subTest(args=args):
                r = run([exe] + args)
                self.assertEqual((r.returncode, r.stdout, r.stderr),
                                 (2, "", usage))


@unittest.skipIf(common.sampler() is None, "ppmcov binary not built")
class InstallTest(unittest.TestCase):

    def test_install_tree(self):
        prefix = common.scratch(self)
        build = os.path.dirname(os.path.abspath(common.sampler()))
        r = run(["cmake", "--install", build, "--prefix", prefix])
        self.assertEqual(r.returncode, 0, r.stderr)
        for f in ("bin/ppmcov", "bin/ppmcov-prepare", "bin/ppmcov-check",
                  "bin/ppmcov-chains", "bin/ppmcov-summary",
                  "share/ppmcov/python/ppmcov/__init__.py",
                  "share/ppmcov/python/ppmcov/commands/summary.py",
                  "share/ppmcov/examples/faithful/faithful.csv",
                  "share/ppmcov/examples/univariate/init.mdp",
                  "share/doc/ppmcov/README.md", "share/doc/ppmcov/CHANGELOG.md"):
            self.assertTrue(os.path.isfile(os.path.join(prefix, f)), f)
        # From elsewhere, with nothing of the source tree in reach: the
        # commands find their package and the installed sampler.
        env = {k: v for k, v in os.environ.items()
               if k not in ("PPMCOV", "PYTHONPATH")}
        env.update({"PATH": "/usr/bin:/bin", "MPLBACKEND": "Agg"})
        work = common.scratch(self)
        bin_ = lambda c: os.path.join(prefix, "bin", c)  # noqa: E731
        r = run([bin_("ppmcov-prepare"),
                 os.path.join(prefix, "share/ppmcov/examples/faithful/faithful.csv"),
                 "-o", "geyser", "--response", "eruptions,waiting",
                 "--iterations", "300"], cwd=work, env=env)
        self.assertEqual(r.returncode, 0, r.stderr)
        r = run([bin_("ppmcov-check"), "geyser"], cwd=work, env=env)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        r = run([bin_("ppmcov-chains"), "geyser", "--chains", "2",
                 "--no-plots"], cwd=work, env=env)
        self.assertEqual(r.returncode, 0, r.stderr)
        checked = checked_build(common.sampler())  # the build installed
        self.assertIn("sampler: %s, ppmcov %s%s\n" % (
            bin_("ppmcov"), version(), " (checked build)" if checked else ""),
            r.stdout)
        # Found, not named: a checked build is pointed out.
        self.assertEqual("is a checked build" in r.stderr, checked)
        self.assertIn("ppmcov-summary of 2 chain(s)", r.stdout)
        code = ("import sys; sys.path.insert(0, %r); import ppmcov; "
                "r = ppmcov.read_run('geyser/chain-2'); "
                "print(r.partitions['labels'].shape)"
                % os.path.join(prefix, "share/ppmcov/python"))
        r = run([common.PYTHON, "-c", code], cwd=work, env=env)
        self.assertEqual((r.returncode, r.stdout), (0, "(239, 272)\n"), r.stderr)
        # ppmcov.fit runs the installed commands, which are not on PATH.
        code = ("import sys; sys.path.insert(0, %r); import ppmcov; "
                "f = ppmcov.fit({'y': [1.0, 1.2, 5.0, 5.3, 9.1, 9.0]}, "
                "response='y', chains=2, iterations=200, dir='api'); "
                "print(f.draws['K'].shape, f.partitions.shape)"
                % os.path.join(prefix, "share/ppmcov/python"))
        r = run([common.PYTHON, "-c", code], cwd=work, env=env)
        self.assertEqual((r.returncode, r.stdout), (0, "(2, 159) (318, 6)\n"),
                         r.stderr)
        # The cluster scripts name the installed sampler and summary.
        r = run([bin_("ppmcov-chains"), "geyser", "--chains", "2", "--slurm",
                 "--overwrite"], cwd=work, env=env)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertNotIn("build of the source tree", r.stderr)
        for script, command in (("chains.slurm", bin_("ppmcov")),
                                ("summary.slurm", bin_("ppmcov-summary"))):
            with open(os.path.join(work, "geyser", script)) as f:
                self.assertIn("exec %s " % command, f.read())


if __name__ == "__main__":
    unittest.main()
