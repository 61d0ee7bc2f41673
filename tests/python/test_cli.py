"""The summary command on hand-made directories and on a real example run."""

import glob
import io
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tools"))
sys.path.insert(0, HERE)

import layouts as L  # noqa: E402
from ppmcov_summary import cli  # noqa: E402


def run(dirs, plots=False):
    out, err = io.StringIO(), io.StringIO()
    rc = cli.run(dirs, plots=plots, out=out, err=err)
    return rc, out.getvalue(), err.getvalue()


def header_and_data(path):
    """The export convention: '#' lines only at the top, one header row."""
    with open(path) as f:
        lines = f.read().splitlines()
    body = [l for l in lines if not l.startswith("#")]
    ncomment = len(lines) - len(body)
    assert all(l.startswith("#") for l in lines[:ncomment]), path
    data = np.loadtxt(path, skiprows=ncomment + 1, ndmin=2)
    return body[0].split(), data


def header_and_data_named(path):
    """A table whose first column is a name: (header, rows of strings)."""
    with open(path) as f:
        body = [l.split() for l in f.read().splitlines() if not l.startswith("#")]
    return body[0], body[1:]


class SummaryTest(unittest.TestCase):

    def setUp(self):
        self.tmp = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.tmp)

    def chain(self, name, **kw):
        d = os.path.join(self.tmp, name)
        os.makedirs(d)
        return d, L.synthetic_run(d, **kw)

    def test_exports_and_plots(self):
        d, truth = self.chain("a", ny=12, records=30)
        rc, out, err = run([d], plots=True)
        self.assertEqual(rc, 0, err)
        s = os.path.join(d, "summary")
        head, trace = header_and_data(os.path.join(s, "trace.txt"))
        self.assertEqual(head, ["chain", "iter", "K", "alpha", "eta", "mean", "S"])
        self.assertEqual(trace.shape, (30, 7))
        np.testing.assert_array_equal(trace[:, 1], 100 + 10 * np.arange(30))
        head, parts = header_and_data(os.path.join(s, "partitions.txt"))
        self.assertEqual(parts.shape, (30, 40))   # end-of-run record left out
        self.assertEqual(head[0], "obs0")
        head, est = header_and_data(os.path.join(s, "partition.txt"))
        self.assertEqual(head, ["obs", "cluster", "size"])
        # The estimate recovers the three groups.
        pairs = set(zip(truth.tolist(), est[:, 1].astype(int).tolist()))
        self.assertEqual(len(pairs), 3)
        head, pred = header_and_data(os.path.join(s, "predictive.txt"))
        self.assertEqual(head, ["x_index", "x1", "x2", "y", "density",
                                "density_q05", "density_q95", "survival",
                                "survival_q05", "survival_q95"])
        self.assertEqual(pred.shape, (2 * 12, 10))
        self.assertTrue(np.all(pred[:, 5] <= pred[:, 4] + 1e-3))
        self.assertTrue(np.all(pred[:, 4] <= pred[:, 6] + 1e-3))
        self.assertIn("15 update(s)", out)          # the final repeat dropped
        # CODA pair: index lines cover the chain file exactly.
        with open(os.path.join(s, "coda.ind")) as f:
            ind = [l.split() for l in f]
        self.assertEqual([r[0] for r in ind], ["K", "alpha", "eta", "mean", "S"])
        codaout = np.loadtxt(os.path.join(s, "coda.out"))
        self.assertEqual(int(ind[-1][2]), len(codaout))
        np.testing.assert_allclose(codaout[30:60, 1], trace[:, 3], rtol=1e-5)
        for png in ("trace_K.png", "trace_alpha.png", "nclass.png",
                    "coclustering.png", "predictive_density_0.png",
                    "predictive_survival_1.png", "predictive_draws_1.png"):
            with open(os.path.join(s, png), "rb") as f:
                self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n", png)
        self.assertIn("posterior mean", out)
        # One diagnostics row per scalar, in the report and in a table.
        head, diag = header_and_data_named(os.path.join(s, "diagnostics.txt"))
        self.assertEqual(head, ["quantity", "mean", "sd", "mcse", "q05", "q95",
                                "ess_bulk", "ess_tail", "rhat_bulk",
                                "rhat_tail"])
        self.assertEqual([r[0] for r in diag], ["K", "alpha", "eta", "mean", "S"])
        np.testing.assert_allclose(float(diag[1][1]), trace[:, 3].mean(),
                                   rtol=1e-5)
        self.assertTrue(all(r[8] == "NaN" for r in diag))   # one chain
        # 30 draws are too few: every scalar is named in the warning.
        warn = next(l for l in out.splitlines() if "too few effective" in l)
        for q in ("K (", "alpha (", "eta (", "mean:", "S:"):
            self.assertIn(q, warn)
        # Results come first, the file inventory last.
        self.assertLess(out.index("\nNumber of clusters K\n"),
                        out.index("\nDiagnostics\n"))
        self.assertLess(out.index("\nDiagnostics\n"), out.index("\nOutput files"))
        n = 40
        psm = np.loadtxt(os.path.join(s, "psm.txt"), skiprows=2)
        self.assertEqual(psm.shape, (n, n))
        np.testing.assert_allclose(np.diag(psm), 1.0)

    def test_malformed_and_unfinished_files(self):
        d, _ = self.chain("a")
        with open(os.path.join(d, "mean.mdp"), "w") as f:
            f.write("not a trace file " * 5)
        with open(os.path.join(d, "par.mdp"), "a") as f:
            f.write(" 400   1.2")              # record being written
        os.remove(os.path.join(d, "pj.mdp"))
        rc, out, err = run([d])
        self.assertEqual(rc, 0)
        self.assertIn("mean.mdp: character 1", out)
        self.assertIn("par.mdp: last record unfinished", out)
        self.assertIn("pj.mdp: missing", out)
        head, trace = header_and_data(os.path.join(d, "summary", "trace.txt"))
        self.assertNotIn("mean", head)
        self.assertEqual(len(trace), 30)
        self.assertTrue(os.path.exists(os.path.join(d, "summary", "partition.txt")))

    def test_no_output(self):
        rc, out, err = run([self.tmp])
        self.assertNotEqual(rc, 0)
        self.assertIn("no ppmcov output files in", err)
        self.assertFalse(os.path.exists(os.path.join(self.tmp, "summary")))

    def test_several_chains(self):
        a, _ = self.chain("a", seed=1, records=200)
        b, _ = self.chain("b", seed=2, records=200)
        rc, out, err = run([a, b])
        self.assertEqual(rc, 0)
        _, diag = header_and_data_named(os.path.join(a, "summary",
                                                     "diagnostics.txt"))
        rhat = {r[0]: (float(r[8]), float(r[9])) for r in diag}
        self.assertEqual(sorted(rhat), ["K", "S", "alpha", "eta", "mean"])
        self.assertTrue(all(1 - 0.02 < v < 1.02 for r in rhat.values() for v in r))
        self.assertNotIn("chains disagree", out)
        self.assertTrue(os.path.exists(os.path.join(a, "summary", "coda2.out")))
        self.assertFalse(os.path.exists(os.path.join(b, "summary")))
        _, trace = header_and_data(os.path.join(a, "summary", "trace.txt"))
        np.testing.assert_array_equal(np.unique(trace[:, 0]), [1, 2])
        # A chain stuck at another total mass is flagged, in plain words.
        text = "".join(L.par_record(100 + 10 * r, 20 + 0.1 * np.sin(r), 0.5, 3)
                       for r in range(200))
        L.write(b, "par.mdp", text)
        rc, out, err = run([a, b])
        apart = next(l for l in out.splitlines() if "chains disagree" in l)
        self.assertIn("alpha (total mass): R-hat", apart)
        warn = next(l for l in out.splitlines() if "too few effective" in l)
        self.assertIn("alpha (total mass): bulk ESS", warn)    # stuck chain


def find_binary():
    exe = os.environ.get("PPMCOV")
    if exe:
        return exe
    found = sorted(glob.glob(os.path.join(ROOT, "build*", "ppmcov")),
                   key=os.path.getmtime)
    return found[-1] if found else None


@unittest.skipIf(find_binary() is None, "ppmcov binary not built")
class ExampleRunTest(unittest.TestCase):
    """The bundled univariate example, run to the end and summarised."""

    def test_univariate_example(self):
        tmp = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, tmp)
        for f in glob.glob(os.path.join(ROOT, "examples", "univariate", "*.mdp")):
            shutil.copy(f, tmp)
        r = subprocess.run([find_binary()], cwd=tmp, stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE, timeout=300)
        self.assertEqual(r.returncode, 0, r.stderr)
        r = subprocess.run([os.path.join(ROOT, "tools", "ppmcov-summary"), tmp],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           text=True, timeout=300)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertNotIn("incomplete", r.stdout)
        self.assertNotIn("malformed", r.stdout)
        self.assertNotIn("Problems", r.stdout)
        s = os.path.join(tmp, "summary")
        truth = np.loadtxt(os.path.join(ROOT, "examples", "univariate",
                                        "truth.txt"), ndmin=1).astype(int)
        _, est = header_and_data(os.path.join(s, "partition.txt"))
        self.assertEqual(len(est), len(truth))
        # Same partition as the simulated groups, up to relabelling.
        pairs = set(zip(truth.tolist(), est[:, 1].astype(int).tolist()))
        self.assertEqual(len(pairs), len(set(truth.tolist())))
        _, pred = header_and_data(os.path.join(s, "predictive.txt"))
        self.assertEqual(len(pred), 3 * 60)
        y = pred[:60, 5]
        self.assertAlmostEqual(np.trapz(pred[:60, 6], y), 1.0, delta=0.05)
        for png in ("trace_K.png", "nclass.png", "coclustering.png",
                    "predictive_density_2.png", "predictive_draws_0.png"):
            self.assertTrue(os.path.exists(os.path.join(s, png)), png)


if __name__ == "__main__":
    unittest.main()
