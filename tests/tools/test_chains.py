"""ppmcov-chains: distinct sample paths, the data orders and their
mapping back, the job-array script, a clean stop on every stop signal,
the lock of the run directory, files that are not its own left alone,
and the last words of a failed chain."""

import contextlib
import hashlib
import io
import os
import resource
import shutil
import signal
import subprocess
import time
import unittest
from unittest import mock

import numpy as np

import common
from ppmcov.commands import chains, fatal
from ppmcov.io import chaindir, readrun
from ppmcov.run import local


def small_example(case, iterations=600, rows=40, burn_in=100, *options):
    """The first rows of the univariate example, prepared from a table."""
    tmp = common.scratch(case)
    src = os.path.join(tmp, "full.csv")
    common.example_table("univariate", src)
    with open(src) as f:
        lines = f.readlines()[:rows + 1]
    common.write(src, "".join(lines))
    d = os.path.join(tmp, "run")
    rc, _, err = common.command(
        "ppmcov-prepare", src, "-o", d, "--response", "y", "--continuous",
        "x1,x2", "--categorical", "colour", "--count", "visits",
        "--iterations", iterations, "--npi", 1, "--ndiscard", burn_in,
        *options)
    assert rc == 0, err
    return d


def raw_labels(d):
    """member.mdp as written, in the chain's own order."""
    with open(os.path.join(d, "member.mdp")) as f:
        return np.array([l.split()[2:] for l in f], dtype=int)


def k_trace(d):
    return np.loadtxt(os.path.join(d, "par.mdp"), ndmin=2)[:, 3].astype(int)


def shifted_copy(a, b, most=50):
    """The lags (b ahead or behind) at which b repeats a."""
    m = min(len(a), len(b))
    return [lag for lag in range(-most, most + 1)
            if np.array_equal(a[max(lag, 0):m + min(lag, 0)],
                              b[max(-lag, 0):m - max(lag, 0)])]


@unittest.skipIf(common.sampler() is None, "ppmcov binary not built")
class ChainsTest(unittest.TestCase):

    def test_chains_end_to_end(self):
        d = small_example(self)
        rc, out, err = common.command("ppmcov-chains", d, "--chains", 3, "-j", 2,
                                      "--no-plots")
        self.assertEqual(rc, 0, err)
        self.assertIn("data orders drawn with seed 1 (set with --seed)", out)
        self.assertIn("\nrunning 2 at a time (set with -j)\n", out)
        self.assertIn("chain-3: permuted order, random partition into", out)
        self.assertIn("ppmcov-summary of 3 chain(s)", out)
        dirs = [os.path.join(d, "chain-%d" % i) for i in (1, 2, 3)]
        with open(os.path.join(d, "data.mdp")) as f:
            original = f.read().splitlines()[1:]
        orders = []
        for c in dirs:
            order = np.loadtxt(os.path.join(c, "order.txt"), dtype=int)
            self.assertEqual(sorted(order), list(range(1, 41)))
            with open(os.path.join(c, "data.mdp")) as f:
                rows = f.read().splitlines()[1:]
            self.assertEqual(rows, [original[r - 1] for r in order])
            self.assertTrue(os.path.getsize(os.path.join(c, "console.txt")) > 0)
            orders.append(order)
        np.testing.assert_array_equal(orders[0], np.arange(1, 41))
        self.assertFalse(np.array_equal(orders[1], orders[2]))
        # Genuinely different sample paths: no chain's trace of K is a
        # shifted copy of another's.
        ks = [k_trace(c) for c in dirs]
        for k in ks:
            self.assertGreater(len(set(k.tolist())), 1)
        for i in range(3):
            for j in range(i + 1, 3):
                self.assertEqual(shifted_copy(ks[i], ks[j]), [], (i, j))
        # Readers see the original order: observation i of chain 2 is row
        # order[i] of the data.
        raw = raw_labels(dirs[1])
        mapped = np.empty_like(raw)
        mapped[:, orders[1] - 1] = raw
        run = readrun.read_run(dirs[1])
        np.testing.assert_array_equal(run.member["labels"], mapped)
        np.testing.assert_array_equal(run.order, orders[1] - 1)
        with open(os.path.join(dirs[0], "summary", "partitions.txt")) as f:
            body = [l for l in f if not l.startswith("#")]
        head, parts = body[0].split(), np.loadtxt(body[1:], ndmin=2)
        cols = [head.index("obs%d" % i) for i in range(40)]
        first = len(readrun.read_run(dirs[0]).partitions["iter"])
        chain2 = parts[first:first + len(run.partitions["iter"])][:, cols]
        np.testing.assert_array_equal(chain2, run.partitions["labels"])
        # Chain 3 started from its member0 partition.
        with open(os.path.join(dirs[2], "init.mdp")) as f:
            entries = {l.split()[0]: l.split()[1:] for l in f if l.strip()}
        k0 = int(entries["k0"][0])
        labels = [int(x) for x in entries["member0"]]
        self.assertEqual(sorted(set(labels)), list(range(k0)))
        self.assertTrue(2 <= k0 < 40)
        # An earlier run is kept unless asked otherwise.
        rc, out, err = common.command("ppmcov-chains", d, "--chains", 1)
        self.assertEqual(rc, 1)
        self.assertIn("holds the output of an earlier run; give --overwrite",
                      err)

    def test_paths_differ_on_four_observations(self):
        # With the fixed seeds, a start of k0 = n on the same data order
        # follows the path of k0 = 1 a few iterations behind; every chain's
        # own order of the data and own sampler seed end that.
        d = small_example(self, rows=4)
        rc, _, err = common.command("ppmcov-chains", d, "--chains", 4,
                                    "--no-summary")
        self.assertEqual(rc, 0, err)
        ks = [k_trace(os.path.join(d, "chain-%d" % i)) for i in (1, 2, 3, 4)]
        for i in range(4):
            for j in range(i + 1, 4):
                self.assertEqual(shifted_copy(ks[i], ks[j]), [], (i, j))
        # Without them: the prepared directory (the fixed seeds, k0 = 1)
        # and the same with k0 = n.
        ctrl = {}
        for name, k0 in (("fixed", " k0 1\n"), ("same-order", " k0 4\n")):
            ctrl[name] = os.path.join(d, name)
            os.makedirs(ctrl[name])
            for f in ("init.mdp", "data.mdp"):
                with open(os.path.join(d, f)) as fh:
                    text = fh.read()
                common.write(os.path.join(ctrl[name], f),
                             text.replace(" k0 1\n", k0))
            subprocess.run([common.sampler()], cwd=ctrl[name],
                           stdout=subprocess.DEVNULL, check=True, timeout=60)
        self.assertNotEqual(shifted_copy(k_trace(ctrl["fixed"]),
                                         k_trace(ctrl["same-order"])), [])

    def test_ctrl_c_stops_every_chain(self):
        d = small_example(self, iterations=10 ** 7)
        p = subprocess.Popen([os.path.join(common.TOOLS, "ppmcov-chains"), d,
                              "--chains", "2"], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)
        pars = [os.path.join(d, "chain-%d" % i, "par.mdp") for i in (1, 2)]
        deadline = time.time() + 60
        while time.time() < deadline and not all(
                os.path.exists(f) and os.path.getsize(f) > 0 for f in pars):
            time.sleep(0.1)
        p.send_signal(signal.SIGINT)
        out, err = p.communicate(timeout=60)
        self.assertEqual(p.returncode, 130, err)
        self.assertIn("stopped: every chain was ended", out)
        sizes = [os.path.getsize(f) for f in pars]
        time.sleep(1.0)
        self.assertEqual([os.path.getsize(f) for f in pars], sizes)


class PlanTest(unittest.TestCase):

    @unittest.skipIf(common.sampler() is None, "ppmcov binary not built")
    def test_default_jobs(self):
        cpus = len(os.sched_getaffinity(0))
        self.assertEqual([local.default_jobs(c) for c in (1, cpus, cpus + 3)],
                         [1, cpus, cpus])
        with mock.patch("os.sched_getaffinity", return_value={0, 3}):
            self.assertEqual([local.default_jobs(c) for c in (1, 2, 6)],
                             [1, 2, 2])
        # Under taskset, as a batch system would narrow it.
        d = tiny_prepared(self)
        r = subprocess.run(["taskset", "-c", "0", os.path.join(
            common.TOOLS, "ppmcov-chains"), d, "--chains", "3",
            "--no-summary"], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            text=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("\nrunning 1 at a time (set with -j)\n", r.stdout)

    def test_seed_and_starts(self):
        a = chaindir.chain_plan(30, 4, seed=1)
        b = chaindir.chain_plan(30, 4, seed=2)
        np.testing.assert_array_equal(a[0][0], np.arange(30))
        self.assertEqual([a[0][1], a[1][1]], [1, 30])
        self.assertFalse(np.array_equal(a[1][0], b[1][0]))
        np.testing.assert_array_equal(a[1][0], chaindir.chain_plan(30, 2, 1)[1][0])
        for order, start in a[2:]:
            self.assertEqual(sorted(set(start)), list(range(max(start) + 1)))
        text = chaindir.set_start(" n 30\n k0 1\n", a[2][1])
        k = max(a[2][1]) + 1
        self.assertEqual(text, " n 30\n k0 %d\n member0 %s\n"
                         % (k, " ".join(map(str, a[2][1]))))
        # The optional settings after the start stay, in their order.
        s = " n 30\n k0 1\n loglik-draws 1\n loglik 0\n"
        self.assertEqual(chaindir.set_start(s, 30, [("loglik-draws", 1),
                                                  ("loglik", 0)]),
                         " n 30\n k0 30\n loglik-draws 1\n loglik 0\n")

    def test_slurm_script(self):
        d = common.scratch(self)
        common.write(os.path.join(d, "t.csv"), "y\n1\n2\n4\n8\n")
        rc, _, err = common.command("ppmcov-prepare", os.path.join(d, "t.csv"),
                                    "-o", d, "--response", "y")
        self.assertEqual(rc, 0, err)
        rc, out, err = common.command("ppmcov-chains", d, "--chains", 3,
                                      "--slurm", "--seed", 7,
                                      "--ppmcov", "/opt/ppmcov/bin/ppmcov",
                                      "--time", "1-02:00:00", "--mem", "4G",
                                      "--cpus-per-task", 2, "--no-plots")
        self.assertEqual((rc, err), (0, ""))
        self.assertIn("seed 7", out)
        self.assertIn("sbatch --dependency=afterok:JOBID %s/summary.slurm"
                      % d, out)
        with open(os.path.join(d, "chains.slurm")) as f:
            script = f.read()
        self.assertEqual(script, (
            "#!/bin/bash\n#SBATCH --job-name=ppmcov-chains\n"
            "#SBATCH --array=1-3\n#SBATCH --ntasks=1\n"
            "#SBATCH --output=%(d)s/chain-%%a/slurm.out\n"
            "#SBATCH --time=1-02:00:00\n#SBATCH --mem=4G\n"
            "#SBATCH --cpus-per-task=2\n"
            "# One chain per array task, in its own directory.\n"
            "cd %(d)s/chain-\"$SLURM_ARRAY_TASK_ID\" && exec "
            "/opt/ppmcov/bin/ppmcov > console.txt 2>&1\n") % {"d": d})
        with open(os.path.join(d, "summary.slurm")) as f:
            script = f.read()
        self.assertIn("#SBATCH --output=%s/chain-1/slurm-summary.out\n"
                      "#SBATCH --time=1-02:00:00\n#SBATCH --mem=4G\n#" % d,
                      script)
        self.assertTrue(script.endswith(
            "exec %s %s/chain-1 %s/chain-2 %s/chain-3 --no-plots\n" % (
                os.path.join(common.TOOLS, "ppmcov-summary"), d, d, d)))
        self.assertTrue(os.path.exists(os.path.join(d, "chain-3", "order.txt")))
        self.assertFalse(os.path.exists(os.path.join(d, "chain-1", "par.mdp")))
        # The scheduler's logs count as the runner's own files.
        common.write(os.path.join(d, "chain-2", "slurm.out"), "")
        rc, _, err = common.command("ppmcov-chains", d, "--chains", 3,
                                    "--slurm", "--overwrite", "--no-summary",
                                    "--ppmcov", "/opt/ppmcov/bin/ppmcov")
        self.assertEqual((rc, err), (0, ""))
        self.assertFalse(os.path.exists(os.path.join(d, "chain-2",
                                                     "slurm.out")))

    def test_cluster_options_refused(self):
        d = common.scratch(self)
        for args, message in [
                (["--time", "5"], "--time goes with --slurm"),
                (["--submit", "--mem", "2G"],
                 "--submit, --mem go with --slurm"),
                (["--slurm", "--time", "2h"], "argument --time: '2h' is no "
                 "time limit the scheduler reads (minutes, M:SS, H:MM:SS, "
                 "D-H, D-H:MM or D-H:MM:SS)"),
                (["--slurm", "--mem", "4 G"], "argument --mem: '4 G' is no "
                 "memory size the scheduler reads (a whole number of "
                 "megabytes, or with the unit K, M, G or T)"),
                (["--slurm", "--cpus-per-task", "0"],
                 "argument --cpus-per-task: '0' is not a positive whole "
                 "number")]:
            with self.subTest(args):
                rc, out, err = common.command("ppmcov-chains", d, "--chains",
                                              2, *args)
                self.assertEqual((rc, out), (1 if "argument" not in message
                                             else 2, ""))
                self.assertTrue(err.rstrip("\n").endswith(message), err)
                self.assertEqual(os.listdir(d), [])


def fake_tree(case, builds):
    """A copy of tools/ beside build trees BUILDS (name -> version line,
    oldest first), each with a ppmcov that prints its version line and
    otherwise runs the sampler under test."""
    top = common.scratch(case)
    shutil.copytree(common.TOOLS, os.path.join(top, "tools"),
                    ignore=shutil.ignore_patterns("__pycache__"))
    for age, (name, line) in enumerate(builds.items()):
        os.mkdir(os.path.join(top, name))
        exe = executable(os.path.join(top, name, "ppmcov"),
                         '#!/bin/sh\n[ "$1" = --version ] && echo "%s" && '
                         'exit 0\nexec %s "$@"\n' % (line, common.sampler()))
        os.utime(exe, (1000 + age, 1000 + age))
    return top


class SamplerChoiceTest(unittest.TestCase):
    """Without --ppmcov the normal build of the source tree is preferred to
    a checked one, whichever is newer; a checked one is named as such."""

    NORMAL, CHECKED = "ppmcov 0.2.0", "ppmcov 0.2.0 (checked build)"

    def test_choice(self):
        cases = [({"build": self.NORMAL, "build-checked": self.CHECKED},
                  "build"),
                 ({"build-release": self.NORMAL,
                   "build-checked": self.CHECKED}, "build-release"),
                 ({"build-checked": self.CHECKED, "build-old": "ppmcov 0.1.0",
                   "build-sanitized": self.CHECKED}, "build-old"),
                 ({"build-a": self.CHECKED, "build-b": self.CHECKED},
                  "build-b")]
        env = {k: v for k, v in os.environ.items() if k != "PPMCOV"}
        for builds, chosen in cases:
            with self.subTest(builds=builds):
                top = fake_tree(self, builds)
                code = ("import sys; sys.path.insert(0, 'tools'); from "
                        "ppmcov.run import runner; "
                        "print(runner.find_sampler())")
                r = subprocess.run([common.PYTHON, "-c", code], cwd=top,
                                   env=env, stdout=subprocess.PIPE, text=True)
                self.assertEqual(r.stdout,
                                 os.path.join(top, chosen, "ppmcov") + "\n")

    def test_version_query_runs_nothing_here(self):
        # A wrapper given as the sampler that ignores --version and starts
        # a run (with a child of its own): nothing lands in the current
        # directory, and nothing outlives the query.
        d = common.scratch(self)
        pidfile = os.path.join(d, "child.pid")
        fake = executable(os.path.join(d, "wrapper"),
                          "#!/bin/sh\necho run > par.mdp\nsleep 600 &\n"
                          "echo $! > %s\nwait\n" % pidfile)
        from ppmcov.run import runner
        self.assertIsNone(runner.sampler_version(fake))
        self.assertEqual(sorted(os.listdir(d)), ["child.pid", "wrapper"])
        with open(pidfile) as f:
            child = int(f.read())
        self.assertTrue(wait_for(lambda: not alive(child), 10))
        for line, checked in (("ppmcov 0.2.0", False),
                              ("ppmcov 0.2.0 (checked build)", True)):
            fake = executable(os.path.join(d, "v"), "#!/bin/sh\necho '%s'\n"
                              % line)
            self.assertEqual(runner.sampler_version(fake), line)
            self.assertEqual(runner.is_checked(line), checked)

    @unittest.skipIf(common.sampler() is None, "ppmcov binary not built")
    def test_named_and_warned(self):
        env = {k: v for k, v in os.environ.items() if k != "PPMCOV"}
        for builds, warned in (({"build-checked": self.CHECKED}, True),
                               ({"build": self.NORMAL}, False)):
            with self.subTest(builds=builds):
                top = fake_tree(self, builds)
                d = tiny_prepared(self)
                exe = os.path.join(top, list(builds)[0], "ppmcov")
                rc, out, err = common.command(
                    os.path.join(top, "tools", "ppmcov-chains"), d,
                    "--chains", 1, "--no-summary", env=env)
                self.assertEqual(rc, 0, err)
                self.assertTrue(out.startswith("sampler: %s, %s\n"
                                               % (exe, builds[list(builds)[0]])),
                                out)
                self.assertEqual(err, "ppmcov-chains: warning: %s is a checked "
                                 "build: it checks the member lists after "
                                 "every move and runs slower, with the same "
                                 "results; build the normal one (cmake -S . "
                                 "-B build && cmake --build build --target "
                                 "ppmcov) or give --ppmcov PATH\n" % exe
                                 if warned else "")


def tiny_prepared(case):
    """A prepared working directory of four observations."""
    d = common.scratch(case)
    common.write(os.path.join(d, "t.csv"), "y\n1\n2\n4\n8\n")
    rc, _, err = common.command("ppmcov-prepare", os.path.join(d, "t.csv"),
                                "-o", d, "--response", "y")
    assert rc == 0, err
    return d


def tree(top):
    """Every entry under TOP (symbolic links not followed) with its kind
    and content, to show that nothing changed; the runner's lock file
    aside."""
    got = {}
    for root, dirs, files in os.walk(top):
        for name in dirs + files:
            path = os.path.join(root, name)
            if name == chaindir.LOCK:
                continue
            if os.path.islink(path):
                got[path] = "link " + os.readlink(path)
            elif os.path.isdir(path):
                got[path] = "dir"
            else:
                with open(path, "rb") as f:
                    got[path] = hashlib.sha256(f.read()).hexdigest()
    return got


def executable(path, text):
    common.write(path, text)
    os.chmod(path, 0o755)
    return path


def children(pid):
    with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
        return [int(x) for x in f.read().split()]


def alive(pid):
    """Running, or stopped, but not a zombie nobody has reaped yet."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


def wait_for(test, deadline=60):
    end = time.time() + deadline
    while time.time() < end and not test():
        time.sleep(0.05)
    return test()


def start_runner(case, *args, **kw):
    """ppmcov-chains ARGS as a process of its own; its samplers are killed
    at the end of the test if it left any behind."""
    p = subprocess.Popen([os.path.join(common.TOOLS, "ppmcov-chains")] +
                         [str(a) for a in args], stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, text=True, **kw)
    pids = []

    def cleanup():
        for pid in pids:
            if alive(pid):
                os.kill(pid, signal.SIGKILL)
        if p.poll() is None:
            p.kill()
        p.communicate()
    case.addCleanup(cleanup)
    return p, pids


def has_text(path, text):
    try:
        with open(path) as f:
            return text in f.read()
    except OSError:
        return False


class DirectoryTest(unittest.TestCase):
    """What ppmcov-chains may remove or replace in DIR: nothing that it did
    not write itself, decided for every chain directory before any."""

    def chains(self, d, *args):
        return common.command("ppmcov-chains", d, "--chains", 2, "--slurm",
                              "--ppmcov", "/opt/ppmcov/bin/ppmcov", *args)

    def earlier(self, d):
        rc, _, err = self.chains(d)
        self.assertEqual(rc, 0, err)
        return os.path.join(d, "chain-1"), os.path.join(d, "chain-2")

    def test_refused_and_untouched(self):
        outside = common.scratch(self)
        mine = common.write(os.path.join(outside, "mine.txt"), "keep\n")

        def users(d):
            os.mkdir(os.path.join(d, "chain-1"))
            common.write(os.path.join(d, "chain-1", "notes.txt"), "thesis\n")

        def users_and_earlier(d):
            c1, c2 = self.earlier(d)
            for name in os.listdir(c1):
                os.unlink(os.path.join(c1, name))
            common.write(os.path.join(c1, "notes.txt"), "thesis\n")
            common.write(os.path.join(c2, "par.mdp"), "")

        def linked_dir(d):
            os.symlink(outside, os.path.join(d, "chain-1"))

        def linked_file(d):
            c1, _ = self.earlier(d)
            os.unlink(os.path.join(c1, "init.mdp"))
            os.symlink(mine, os.path.join(c1, "init.mdp"))

        def in_summary(d):
            c1, _ = self.earlier(d)
            os.mkdir(os.path.join(c1, "summary"))
            common.write(os.path.join(c1, "summary", "report.txt"), "")
            common.write(os.path.join(c1, "summary", "notes.txt"), "")

        def unmarked(d):
            c1, _ = self.earlier(d)
            os.unlink(os.path.join(c1, ".ppmcov-chains"))
            common.write(os.path.join(c1, "par.mdp"), "")

        def a_file(d):
            common.write(os.path.join(d, "chain-2"), "")

        def script(d):
            common.write(os.path.join(d, "chains.slurm"), "#!/bin/sh\n")

        kept = " (move them away: not even --overwrite removes them)"
        cases = [
            (users, ["%(d)s/chain-1 was not made by ppmcov-chains (it has no "
                     ".ppmcov-chains file) and holds: notes.txt" + kept]),
            (users_and_earlier,
             ["%(d)s/chain-1 was not made by ppmcov-chains (it has no "
              ".ppmcov-chains file) and holds: notes.txt" + kept,
              "%(d)s/chain-2 holds the output of an earlier run; give "
              "--overwrite to replace it"]),
            (linked_dir, ["%(d)s/chain-1 is a symbolic link; a chain "
                          "directory must be a directory of its own"]),
            (linked_file, ["%(d)s/chain-1 holds files that ppmcov-chains did "
                           "not write: init.mdp" + kept,
                           "%(d)s/chain-2 holds the output of an earlier run; "
                           "give --overwrite to replace it"]),
            (in_summary, ["%(d)s/chain-1 holds files that ppmcov-chains did "
                          "not write: summary/notes.txt" + kept,
                          "%(d)s/chain-2 holds the output of an earlier run; "
                          "give --overwrite to replace it"]),
            (unmarked, ["%(d)s/chain-1 was not made by ppmcov-chains (it has "
                        "no .ppmcov-chains file) and holds: columns.txt, "
                        "data.mdp, init.mdp, order.txt, par.mdp" + kept,
                        "%(d)s/chain-2 holds the output of an earlier run; "
                        "give --overwrite to replace it"]),
            (a_file, ["%(d)s/chain-2 exists and is not a directory"]),
            (script, ["%(d)s/chains.slurm was not written by ppmcov-chains"
                      + kept]),
        ]
        for make, lines in cases:
            for overwrite in ([], ["--overwrite"]):
                with self.subTest(make.__name__, overwrite=overwrite):
                    d = tiny_prepared(self)
                    make(d)
                    before = tree(d), tree(outside)
                    rc, out, err = self.chains(d, *overwrite)
                    self.assertEqual(rc, 1, out)
                    expected = [l % {"d": d} for l in lines if not (
                        overwrite and "give --overwrite" in l)]
                    self.assertEqual(err, "".join(
                        "ppmcov-chains: %s\n" % l for l in
                        expected + ["nothing was changed"]))
                    self.assertEqual((tree(d), tree(outside)), before)

    def test_overwrite_replaces_only_its_own_output(self):
        d = tiny_prepared(self)
        c1, c2 = self.earlier(d)
        for name in ("par.mdp", "pj.mdp.tmp", "console.txt",
                     ".ppmcov-tmp-k2j4x9a1", "py-init.mdp"):
            common.write(os.path.join(c1, name), "earlier\n")
        os.mkdir(os.path.join(c1, "summary"))
        for name in ("report.txt", "trace_K.png", "coda2.ind"):
            common.write(os.path.join(c1, "summary", name), "earlier\n")
        rc, _, err = self.chains(d)
        self.assertEqual((rc, err), (1, "".join(
            "ppmcov-chains: %s holds the output of an earlier run; give "
            "--overwrite to replace it\n" % c for c in (c1, c2)) +
            "ppmcov-chains: nothing was changed\n"))
        before = tree(c2)
        rc, _, err = self.chains(d, "--overwrite")
        self.assertEqual(rc, 0, err)
        self.assertEqual(sorted(os.listdir(c1)), [
            ".ppmcov-chains", "columns.txt", "data.mdp", "init.mdp",
            "order.txt"])
        self.assertEqual(tree(c2), before)
        # Written through temporary files, with the usual permissions.
        mask = os.umask(0o22)
        os.umask(mask)
        self.assertEqual(os.stat(os.path.join(c1, "init.mdp")).st_mode & 0o777,
                         0o666 & ~mask)

    def test_no_traceback(self):
        d = tiny_prepared(self)
        rc, out, err = common.command("ppmcov-chains", d, "--chains", 1,
                                      "--seed", -1)
        self.assertEqual((rc, out, err), (
            1, "", "ppmcov-chains: --seed takes a number from 0 up\n"))
        args = [d, "--chains", "1", "--slurm", "--ppmcov", "/bin/true"]
        err = io.StringIO()
        with mock.patch.object(chains, "make_chains",
                               side_effect=RuntimeError("no\nluck")), \
                contextlib.redirect_stderr(err):
            rc = fatal.run_main("ppmcov-chains", chains.main, args)
        self.assertEqual((rc, err.getvalue()), (1, (
            "ppmcov-chains %s --chains 1 --slurm --ppmcov /bin/true: "
            "unexpected error: RuntimeError: no luck; please report this "
            "line to the ppmcov developers\n" % d)))


@unittest.skipIf(common.sampler() is None, "ppmcov binary not built")
class RunnerTest(unittest.TestCase):
    """One runner per directory, no sampler left behind by any stop
    signal, and the last words of a failed chain."""

    def running(self, d, *args, sampler=None):
        """A runner of two long chains, once both are recording."""
        p, pids = start_runner(self, d, "--chains", 2, "--ppmcov",
                               sampler or os.path.abspath(common.sampler()),
                               *args)
        pars = [os.path.join(d, "chain-%d" % i, "par.mdp") for i in (1, 2)]
        self.assertTrue(wait_for(lambda: all(
            os.path.exists(f) and os.path.getsize(f) > 0 for f in pars)))
        pids += children(p.pid)
        self.assertEqual(len(pids), 2)
        return p, pids

    def test_overwrite_after_a_whole_run(self):
        # Everything a run and its summary (figures and prediction
        # included) leave in a chain directory is known as ours, and
        # --overwrite removes it.
        tmp = common.scratch(self)
        at = common.write(os.path.join(tmp, "at.csv"), "x1,x2,colour,visits\n"
                          "0.1,0.2,red,1\n0.5,-0.3,blue,2\n")
        d = small_example(self, 300, 40, 100, "--predict-at", at)
        rc, _, err = common.command("ppmcov-chains", d, "--chains", 2)
        self.assertEqual(rc, 0, err)
        c1 = os.path.join(d, "chain-1")
        self.assertIn("predictive_density_all.png",
                      os.listdir(os.path.join(c1, "summary")))
        for c in (c1, os.path.join(d, "chain-2")):
            self.assertEqual(chaindir.survey(c)[1], [])
        rc, _, err = common.command("ppmcov-chains", d, "--chains", 2,
                                    "--overwrite", "--no-summary")
        self.assertEqual(rc, 0, err)
        self.assertFalse(os.path.exists(os.path.join(c1, "summary")))
        self.assertTrue(os.path.getsize(os.path.join(c1, "py-pi.mdp")) > 0)

    def test_second_runner_refuses(self):
        d = small_example(self, iterations=10 ** 7)
        p, pids = self.running(d)
        listing = lambda: sorted(  # noqa: E731
            set(os.listdir(os.path.join(d, "chain-1"))) - {"pj.mdp.tmp"})
        before = listing()
        rc, out, err = common.command("ppmcov-chains", d, "--chains", 2,
                                      "--overwrite", "--slurm")
        self.assertEqual((rc, out, err), (1, "", (
            "ppmcov-chains: %s is in use by another ppmcov-chains (or by "
            "samplers it started that still run); nothing was changed\n" % d)))
        self.assertEqual(listing(), before)
        self.assertTrue(all(alive(pid) for pid in pids))
        p.send_signal(signal.SIGINT)
        self.assertEqual(p.wait(timeout=60), 130)
        # The lock ends with its runner.
        rc, _, err = common.command("ppmcov-chains", d, "--chains", 2,
                                    "--overwrite", "--slurm")
        self.assertEqual(rc, 0, err)

    def test_hangup_and_term_stop_every_sampler(self):
        for signum in (signal.SIGHUP, signal.SIGTERM):
            with self.subTest(signal.Signals(signum).name):
                d = small_example(self, iterations=10 ** 7)
                p, pids = self.running(d, "--no-summary")
                p.send_signal(signum)
                out, err = p.communicate(timeout=60)
                self.assertEqual(p.returncode, 128 + signum, err)
                self.assertIn("stopped: every chain was ended", out)
                self.assertRegex(out, r"\nchain-2   stopped in [0-9.]+ s\n")
                self.assertEqual(err, "ppmcov-chains: stopped by %s\n"
                                 % signal.Signals(signum).name)
                self.assertEqual([pid for pid in pids if alive(pid)], [])

    def test_second_ctrl_c_kills_samplers_that_linger(self):
        d = tiny_prepared(self)
        # A sampler that notes SIGTERM and goes on.
        fake = executable(os.path.join(d, "stubborn"), (
            "#!/usr/bin/python3\n"
            "import signal, time\n"
            "signal.signal(signal.SIGTERM, lambda *a: print('term', "
            "flush=True))\n"
            "open('par.mdp', 'w').write('1 1.0 0.5 1\\n')\n"
            "while True:\n"
            "    time.sleep(1)\n"))
        p, pids = self.running(d, "--no-summary", sampler=fake)
        p.send_signal(signal.SIGINT)
        consoles = [os.path.join(d, "chain-%d" % i, "console.txt")
                    for i in (1, 2)]
        self.assertTrue(wait_for(lambda: any(has_text(c, "term")
                                             for c in consoles)))
        p.send_signal(signal.SIGINT)
        out, err = p.communicate(timeout=60)
        self.assertEqual(p.returncode, 130, err)
        self.assertIn("stopped: every chain was ended", out)
        self.assertEqual([pid for pid in pids if alive(pid)], [])

    def test_failed_chain_shows_its_last_lines(self):
        d = tiny_prepared(self)
        fake = executable(os.path.join(d, "failing"), (
            "#!/usr/bin/python3\n"
            "import sys\n"
            "print('x' * 3000000)\n"
            "print('42:3 43:3')\n"
            "sys.stdout.flush()\n"
            "sys.stderr.write('ppmcov: write_pars: cannot write to par.mdp: "
            "No space left on device\\n')\n"
            "sys.exit(1)\n"))
        # Files of at most 1 MB: the console cannot hold what the sampler
        # writes, as on a full disk.
        limit = lambda: resource.setrlimit(  # noqa: E731
            resource.RLIMIT_FSIZE, (1 << 20, 1 << 20))
        r = subprocess.run([os.path.join(common.TOOLS, "ppmcov-chains"), d,
                            "--chains", "1", "--ppmcov", fake], text=True,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           preexec_fn=limit, timeout=60)
        c1 = os.path.join(d, "chain-1")
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertIn("chain-1   FAILED (exit status 1) in ", r.stdout)
        self.assertEqual(r.stderr, (
            "ppmcov-chains: %s FAILED (exit status 1)\n"
            "  its last lines of standard error:\n"
            "    ppmcov: write_pars: cannot write to par.mdp: No space left "
            "on device\n"
            "  its last lines of standard output:\n"
            "    42:3 43:3\n"
            "  (%s/console.txt could not be written: File too large)\n"
            % (c1, c1)))
        self.assertEqual(os.path.getsize(os.path.join(c1, "console.txt")),
                         1 << 20)


if __name__ == "__main__":
    unittest.main()


class OrderTest(unittest.TestCase):
    """order.txt in the shared loader, on a hand-made chain."""

    def test_mapping_and_bad_orders(self):
        import sys
        sys.path.insert(0, os.path.join(common.ROOT, "tests", "python"))
        import layouts
        from ppmcov.io import load
        d = common.scratch(self)
        layouts.synthetic_run(d, n=6, records=4)
        raw = raw_labels(d)
        order = [3, 1, 6, 2, 5, 4]
        common.write(os.path.join(d, "order.txt"),
                     "".join("%d\n" % r for r in order))
        # The log-likelihood of chain observation i in record r is
        # -(i + r / 10); its summaries -i and i.
        its = np.loadtxt(os.path.join(d, "par.mdp"), ndmin=2)[:, 0].astype(int)
        common.write(os.path.join(d, "loglik-draws.mdp"), "".join(
            "%d %s\n" % (t, " ".join("%r" % -(i + r / 10) for i in range(6)))
            for r, t in enumerate(its)))
        common.write(os.path.join(d, "loglik.mdp"), "%d %d\n" % (its[-1], 4) +
                     "".join("%d %d %d 0.5\n" % (-i, i, -i) for i in range(6)))
        ch = load.load_chain(d)
        self.assertEqual(ch["messages"], [])
        for i, r in enumerate(order):
            np.testing.assert_array_equal(ch["member"]["labels"][:, r - 1],
                                          raw[:, i])
            np.testing.assert_array_equal(ch["loglik_draws"]["ll"][:, r - 1],
                                          -(i + np.arange(4) / 10))
            self.assertEqual(ch["loglik"]["lik"][r - 1], -i)
            self.assertEqual(ch["loglik"]["inv"][r - 1], i)
        for text, msg in (("1\n2\n3\n4\n5\n", "holds 5 row numbers"),
                          ("1\n2\n3\n4\n5\n5\n", "not an ordering of the rows"),
                          ("1\n2\nx\n4\n5\n6\n", "other than row numbers")):
            common.write(os.path.join(d, "order.txt"), text)
            ch = load.load_chain(d)
            self.assertIsNone(ch["member"])
            self.assertEqual(len(ch["messages"]), 1)
            self.assertIn("order.txt: ", ch["messages"][0])
            self.assertIn(msg, ch["messages"][0])


def direct_run(chain_dir, niter, case):
    """The sampler run once, from the start, on a copy of a chain's input
    with NITER iterations and without the state switches."""
    d = common.scratch(case)
    for name in ("data.mdp", "py-init.mdp", "pyvec-init.mdp"):
        src = os.path.join(chain_dir, name)
        if os.path.exists(src):
            with open(src) as f:
                common.write(os.path.join(d, name), f.read())
    with open(os.path.join(chain_dir, "init.mdp")) as f:
        lines = [l for l in f if l.split()[:1] not in (["state"], ["continue"])]
    text = chaindir.set_niter("".join(lines), niter, False)
    common.write(os.path.join(d, "init.mdp"), text)
    subprocess.run([common.sampler()], cwd=d, stdout=subprocess.DEVNULL,
                   check=True, timeout=60)
    return d


def outputs(d):
    """The sampler's output files of D with their bytes."""
    got = {}
    for f in sorted(os.listdir(d)):
        if f.endswith(".mdp") and f not in ("init.mdp", "data.mdp",
                                            "py-init.mdp", "pyvec-init.mdp"):
            with open(os.path.join(d, f), "rb") as fh:
                got[f] = fh.read()
    return got


@unittest.skipIf(common.sampler() is None, "ppmcov binary not built")
class UntilConvergedTest(unittest.TestCase):
    """--until-converged: blocks of niter iterations, each chain continuing
    from its saved state, decided by the summary's checks."""

    def run_chains(self, d, *args):
        out, err = io.StringIO(), io.StringIO()
        with contextlib.redirect_stderr(err):
            rc = chains.main([d, "--chains", "2", "--no-summary",
                              "--ppmcov", common.sampler()] +
                             [str(a) for a in args], out=out)
        return rc, out.getvalue(), err.getvalue()

    def test_blocks_continue_to_one_run_of_the_final_length(self):
        d = small_example(self, iterations=100, burn_in=20)
        verdicts = [["K: R-hat 1.100 above 1.01"], ["alpha: bulk ESS 90 below 200"], []]
        with mock.patch.object(local, "unconverged", side_effect=verdicts) as u:
            rc, out, err = self.run_chains(d, "--until-converged",
                                           "--max-iterations", 1000)
        self.assertEqual(rc, 0, err)
        self.assertEqual(u.call_count, 3)
        self.assertIn("after 100 iterations per chain", out)
        self.assertIn("not yet converged: K: R-hat 1.100 above 1.01\n"
                      "  continuing to 200\n", out)
        self.assertIn("not yet converged: alpha: bulk ESS 90 below 200\n"
                      "  continuing to 300\n", out)
        self.assertIn("converged after 300 iterations per chain", out)
        for i in (1, 2):
            c = os.path.join(d, "chain-%d" % i)
            with open(os.path.join(c, "init.mdp")) as f:
                entries = {l.split()[0]: l.split()[1:] for l in f if l.strip()}
            self.assertEqual(entries["niter"], ["300"])
            self.assertEqual(entries["continue"], ["1"])
            # No draw lost or repeated: the files of one run of 300.
            self.assertEqual(outputs(c), outputs(direct_run(c, 300, self)))
            np.testing.assert_array_equal(
                np.loadtxt(os.path.join(c, "par.mdp"))[:, 0], np.arange(21, 300))
            with open(os.path.join(c, "console.txt")) as f:
                self.assertEqual(f.read().count("pred_init"), 3)

    def test_stops_at_the_most_iterations(self):
        # 50 iterations a block, 20 of them burn-in: at 120 iterations
        # each chain has 100 draws, fewer than the 200 effective ones that
        # two chains need, so the cap ends it.
        d = small_example(self, iterations=50, burn_in=20)
        rc, out, err = self.run_chains(d, "--until-converged",
                                       "--max-iterations", 120)
        self.assertEqual(rc, 0, err)
        self.assertIn("after 50 iterations per chain", out)
        self.assertIn("continuing to 100\n", out)
        self.assertIn("continuing to 120\n", out)
        self.assertIn("NOT converged after 120 iterations per chain, the most "
                      "allowed by --max-iterations", out)
        self.assertIn("fewer than the 200 effective ones asked for", out)
        c = os.path.join(d, "chain-2")
        self.assertEqual(outputs(c), outputs(direct_run(c, 120, self)))

    def test_converges_by_the_summary_checks(self):
        d = small_example(self, iterations=300, burn_in=50)
        rc, out, err = self.run_chains(d, "--until-converged",
                                       "--max-iterations", 6000)
        self.assertEqual(rc, 0, err)
        done = int(out.split("converged after ")[1].split()[0])
        self.assertEqual(done % 300, 0)
        for t in range(300, done, 300):
            self.assertIn("after %d iterations per chain" % t, out)
        paths = [os.path.join(d, "chain-%d" % i) for i in (1, 2)]
        self.assertEqual(local.unconverged(paths), [])
        from ppmcov.io import load
        from ppmcov.analysis import diagnostics, scalars
        traces = [scalars.scalar_traces(load.load_chain(p)) for p in paths]
        rows = diagnostics.diagnostics_rows(traces,
                                            scalars.scalar_names(traces))
        self.assertEqual(diagnostics.warnings_of(rows), [])

    def test_refused_combinations(self):
        d = small_example(self, iterations=50, burn_in=20)
        for args, msg in (
                (["--max-iterations", 100], "--max-iterations goes with "
                                            "--until-converged"),
                (["--until-converged", "--slurm"], "does not go with --slurm"),
                (["--until-converged", "--max-iterations", 40],
                 "--max-iterations >= niter (niter = 50, --max-iterations = 40)")):
            with self.subTest(args):
                rc, out, err = self.run_chains(d, "--overwrite", *args)
                self.assertEqual(rc, 1)
                self.assertIn(msg, err)


class SeedTest(unittest.TestCase):
    """Each chain its own sampler seed, recorded in its init.mdp and shown."""

    def test_own_seeds(self):
        d = tiny_prepared(self)
        rc, out, err = common.command("ppmcov-chains", d, "--chains", 3,
                                      "--slurm", "--seed", 5,
                                      "--ppmcov", "/opt/ppmcov/bin/ppmcov")
        self.assertEqual(rc, 0, err)
        seeds = []
        for i in (1, 2, 3):
            with open(os.path.join(d, "chain-%d" % i, "init.mdp")) as f:
                entries = {l.split()[0]: l.split()[1:] for l in f if l.strip()}
            s = int(entries["seed"][0])
            self.assertEqual(s, chaindir.chain_seed(5, i - 1))
            self.assertTrue(0 <= s <= 2 ** 31 - 1)
            self.assertIn("chain-%d: " % i, out)
            self.assertIn("sampler seed %d\n" % s, out)
            self.assertNotIn("state", entries)
            seeds.append(s)
        self.assertEqual(len(set(seeds)), 3)
        self.assertNotEqual(chaindir.chain_seed(6, 0), seeds[0])
