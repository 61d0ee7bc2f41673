"""ppmcov-chains: distinct sample paths, the data orders and their
mapping back, the job-array script, and a clean stop on Ctrl-C."""

import os
import signal
import subprocess
import time
import unittest

import numpy as np

import common
from ppmcov_summary import chains, readrun


def small_example(case, iterations=600, rows=40, burn_in=100):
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
        "--iterations", iterations, "--npi", 1, "--ndiscard", burn_in)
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
            tail = f.read().splitlines()[-2:]
        k0 = int(tail[0].split()[1])
        labels = [int(x) for x in tail[1].split()[1:]]
        self.assertEqual(sorted(set(labels)), list(range(k0)))
        self.assertTrue(2 <= k0 < 40)
        # An earlier run is kept unless asked otherwise.
        rc, out, err = common.command("ppmcov-chains", d, "--chains", 1)
        self.assertEqual(rc, 1)
        self.assertIn("holds the output of an earlier run; give --overwrite",
                      err)

    def test_paths_differ_on_four_observations(self):
        # With the fixed seeds, a start of k0 = n on the same data order
        # follows chain 1's path a few iterations behind; every chain's own
        # order of the data ends that.
        d = small_example(self, rows=4)
        rc, _, err = common.command("ppmcov-chains", d, "--chains", 4,
                                    "--no-summary")
        self.assertEqual(rc, 0, err)
        ks = [k_trace(os.path.join(d, "chain-%d" % i)) for i in (1, 2, 3, 4)]
        for i in range(4):
            for j in range(i + 1, 4):
                self.assertEqual(shifted_copy(ks[i], ks[j]), [], (i, j))
        same = os.path.join(d, "same-order")
        os.makedirs(same)
        for name in ("init.mdp", "data.mdp"):
            with open(os.path.join(d, name)) as f:
                text = f.read()
            common.write(os.path.join(same, name),
                         text.replace(" k0 1\n", " k0 4\n"))
        subprocess.run([common.sampler()], cwd=same, stdout=subprocess.DEVNULL,
                       check=True, timeout=60)
        self.assertNotEqual(shifted_copy(ks[0], k_trace(same)), [])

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

    def test_seed_and_starts(self):
        a = chains.chain_plan(30, 4, seed=1)
        b = chains.chain_plan(30, 4, seed=2)
        np.testing.assert_array_equal(a[0][0], np.arange(30))
        self.assertEqual([a[0][1], a[1][1]], [1, 30])
        self.assertFalse(np.array_equal(a[1][0], b[1][0]))
        np.testing.assert_array_equal(a[1][0], chains.chain_plan(30, 2, 1)[1][0])
        for order, start in a[2:]:
            self.assertEqual(sorted(set(start)), list(range(max(start) + 1)))
        text = chains.set_start(" n 30\n k0 1\n", a[2][1])
        k = max(a[2][1]) + 1
        self.assertEqual(text, " n 30\n k0 %d\n member0 %s\n"
                         % (k, " ".join(map(str, a[2][1]))))

    def test_slurm_script(self):
        d = common.scratch(self)
        common.write(os.path.join(d, "t.csv"), "y\n1\n2\n4\n8\n")
        rc, _, err = common.command("ppmcov-prepare", os.path.join(d, "t.csv"),
                                    "-o", d, "--response", "y")
        self.assertEqual(rc, 0, err)
        rc, out, err = common.command("ppmcov-chains", d, "--chains", 3,
                                      "--slurm", "--seed", 7,
                                      "--ppmcov", "/opt/ppmcov/bin/ppmcov")
        self.assertEqual(rc, 0, err)
        self.assertIn("seed 7", out)
        with open(os.path.join(d, "chains.slurm")) as f:
            script = f.read()
        self.assertIn("#SBATCH --array=1-3\n", script)
        self.assertIn("/chain-\"$SLURM_ARRAY_TASK_ID\" && exec "
                      "/opt/ppmcov/bin/ppmcov > console.txt 2>&1\n", script)
        self.assertTrue(os.path.exists(os.path.join(d, "chain-3", "order.txt")))
        self.assertFalse(os.path.exists(os.path.join(d, "chain-1", "par.mdp")))


if __name__ == "__main__":
    unittest.main()


class OrderTest(unittest.TestCase):
    """order.txt in the shared loader, on a hand-made chain."""

    def test_mapping_and_bad_orders(self):
        import sys
        sys.path.insert(0, os.path.join(common.ROOT, "tests", "python"))
        import layouts
        from ppmcov_summary import load
        d = common.scratch(self)
        layouts.synthetic_run(d, n=6, records=4)
        raw = raw_labels(d)
        order = [3, 1, 6, 2, 5, 4]
        common.write(os.path.join(d, "order.txt"),
                     "".join("%d\n" % r for r in order))
        ch = load.load_chain(d)
        self.assertEqual(ch["messages"], [])
        for i, r in enumerate(order):
            np.testing.assert_array_equal(ch["member"]["labels"][:, r - 1],
                                          raw[:, i])
        for text, msg in (("1\n2\n3\n4\n5\n", "holds 5 row numbers"),
                          ("1\n2\n3\n4\n5\n5\n", "not an ordering of the rows"),
                          ("1\n2\nx\n4\n5\n6\n", "other than row numbers")):
            common.write(os.path.join(d, "order.txt"), text)
            ch = load.load_chain(d)
            self.assertIsNone(ch["member"])
            self.assertEqual(len(ch["messages"]), 1)
            self.assertIn("order.txt: ", ch["messages"][0])
            self.assertIn(msg, ch["messages"][0])
