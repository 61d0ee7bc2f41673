"""Model comparison: LPML, WAIC and PSIS-LOO against R's loo package on
fixed matrices (tests/fixtures/loo, made once by its make_reference.R),
the pooling of chains against the draws taken together, and the running
summaries that the sampler writes against those of its own matrix."""

import math
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..")
sys.path.insert(0, os.path.join(ROOT, "tools"))

from ppmcov.analysis import compare  # noqa: E402
from ppmcov.io import load, readrun  # noqa: E402

from test_cli import find_binary  # noqa: E402

FIXTURES = os.path.join(ROOT, "tests", "fixtures", "loo")
CASES = ("regular", "outlying")


def reference():
    """{case: {quantity: value or {observation: value}}} of reference.txt."""
    ref = {}
    with open(os.path.join(FIXTURES, "reference.txt")) as f:
        for line in f:
            if line.startswith("#"):
                continue
            t = line.split()
            r = ref.setdefault(t[0], {})
            if len(t) == 4:
                r.setdefault(t[1], {})[int(t[2])] = float(t[3])
            else:
                r[t[1]] = float(t[2])
    return ref


def matrix(case):
    return np.loadtxt(os.path.join(FIXTURES, case + ".txt"))


class LooReferenceTest(unittest.TestCase):
    """Every total, standard error and pointwise value as loo 2.5.1 gives
    it (r_eff = 1), to the rounding of a different order of sums."""

    def test_against_r_loo(self):
        ref = reference()
        for case in CASES:
            with self.subTest(case=case):
                ll = matrix(case)
                got = compare.criteria(compare.summaries_of_matrix(ll))
                got.update(compare.psis_loo(ll))
                want = ref[case]
                for q in ("lpml", "elpd_waic", "p_waic", "waic", "elpd_loo",
                          "p_loo", "looic"):
                    for key in (q, q + "_se"):
                        self.assertAlmostEqual(got[key], want[key],
                                               delta=1e-12 * abs(want[key]),
                                               msg=key)
                n = ll.shape[1]
                np.testing.assert_allclose(
                    got["pareto_k"], [want["pareto_k"][i] for i in range(n)],
                    rtol=0, atol=1e-12)
                np.testing.assert_allclose(
                    got["pointwise_elpd"],
                    [want["elpd_loo_i"][i] for i in range(n)],
                    rtol=1e-13, atol=0)

    def test_k_classes_and_warning_threshold(self):
        k = compare.psis_loo(matrix("outlying"))["pareto_k"]
        self.assertEqual(list(np.flatnonzero(k > compare.K_BAD)), [5, 6])
        rows = compare.k_table(k)
        self.assertEqual([r[2] for r in rows], [6, 0, 0, 2])
        self.assertEqual(sum(r[3] for r in rows), 1.0)


class PlainDefinitionsTest(unittest.TestCase):
    """The summaries by their definitions, written out loop by loop."""

    def test_summaries_and_criteria(self):
        ll = matrix("regular")[:, :4]
        S, n = ll.shape
        s = compare.summaries_of_matrix(ll)
        c = compare.criteria(s)
        for i in range(n):
            col = ll[:, i].tolist()
            lik = math.log(sum(math.exp(v) for v in col) / S)
            inv = math.log(sum(math.exp(-v) for v in col) / S)
            mean = sum(col) / S
            var = sum((v - mean) ** 2 for v in col) / (S - 1)
            self.assertAlmostEqual(s["lik"][i], lik, delta=1e-13)
            self.assertAlmostEqual(s["inv"][i], inv, delta=1e-13)
            self.assertAlmostEqual(s["var"][i], var, delta=1e-13)
        self.assertAlmostEqual(c["lpml"], -sum(s["inv"]), delta=1e-12)
        self.assertAlmostEqual(c["waic"], -2 * sum(s["lik"] - s["var"]),
                               delta=1e-12)
        x = s["lik"] - s["var"]
        se = math.sqrt(n * sum((v - x.mean()) ** 2 for v in x) / (n - 1))
        self.assertAlmostEqual(c["elpd_waic_se"], se, delta=1e-12)

    def test_pooled_chains_are_their_draws_together(self):
        ll = matrix("outlying")
        parts = [ll[:50], ll[50:130], ll[130:]]
        pooled = compare.pool_summaries(
            [compare.summaries_of_matrix(p) for p in parts])
        whole = compare.summaries_of_matrix(ll)
        self.assertEqual(pooled["draws"], 200)
        for key in ("lik", "inv", "mean", "var"):
            np.testing.assert_allclose(pooled[key], whole[key], rtol=1e-12,
                                       err_msg=key)

    def test_too_short_a_tail_is_not_smoothed(self):
        # 20 draws: a tail of 4 < 5 ratios, k is infinite and the weights
        # are the raw ratios, normalised.
        r = np.linspace(-1.0, 2.0, 20)
        lw, k = compare.psis(r)
        self.assertEqual(k, float("inf"))
        np.testing.assert_allclose(np.exp(lw), np.exp(r) / np.exp(r).sum(),
                                   rtol=1e-14)


@unittest.skipIf(find_binary() is None, "ppmcov binary not built")
class SamplerOutputTest(unittest.TestCase):
    """A run with both outputs on: the summaries it kept while running are
    those of its matrix, whose rows are the iterations of par.mdp; and
    the summary reports the same LPML and WAIC from either file."""

    CASES = (("univariate", ""), ("censored", " niter 1500"),
             ("bivariate", " niter 1500"))

    def example_dir(self, name, niter):
        """A copy of the example's input files with both outputs on (and
        niter replaced, when given)."""
        d = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, d)
        src = os.path.join(ROOT, "examples", name)
        for f in os.listdir(src):
            if f.endswith(".mdp"):
                shutil.copy(os.path.join(src, f), d)
        path = os.path.join(d, "init.mdp")
        with open(path) as f:
            text = f.read()
        if niter:
            text = re.sub(r"(?m)^ niter \d+", niter, text)
        with open(path, "w") as f:
            f.write(text + " loglik 1\n loglik-draws 1\n")
        return d

    def run_example(self, name, niter):
        d = self.example_dir(name, niter)
        r = subprocess.run([find_binary()], cwd=d, stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE)
        self.assertEqual(r.returncode, 0, r.stderr)
        return d

    def test_online_summaries_equal_those_of_the_matrix(self):
        for name, niter in self.CASES:
            with self.subTest(example=name):
                d = self.run_example(name, niter)
                ch = load.load_chain(d)
                self.assertEqual(ch["messages"], [])
                online, m = ch["loglik"], ch["loglik_draws"]
                np.testing.assert_array_equal(m["iter"], ch["par"]["iter"])
                self.assertEqual(online["draws"], len(m["iter"]))
                self.assertEqual(online["iter"], m["iter"][-1])
                self.assertEqual(ch["records"]["loglik.mdp"],
                                 ch["expected"]["loglik.mdp"])
                run = readrun.read_run(d)
                np.testing.assert_array_equal(run.loglik_draws["ll"], m["ll"])
                self.assertEqual(run.loglik["draws"], online["draws"])
                want = compare.summaries_of_matrix(m["ll"])
                for key in ("lik", "inv", "mean", "var"):
                    np.testing.assert_allclose(online[key], want[key],
                                               rtol=1e-12, atol=1e-13,
                                               err_msg=key)


    def test_chains_pooled_in_the_report(self):
        """Two chains of ppmcov-chains (the second on its own order of the
        data) keep the settings, and the report pools their draws."""
        d = self.example_dir("univariate", " niter 1500")
        tool = os.path.join(ROOT, "tools", "ppmcov-chains")
        env = dict(os.environ, PPMCOV=find_binary())
        r = subprocess.run([tool, d, "--chains", "2", "--no-plots"], env=env,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           universal_newlines=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        dirs = [os.path.join(d, "chain-%d" % i) for i in (1, 2)]
        for c in dirs:
            with open(os.path.join(c, "init.mdp")) as f:
                # Kept after the start, before the chain's own seed.
                self.assertRegex(f.read(), r" loglik 1\n loglik-draws 1\n"
                                           r" seed \d+\n\Z")
        chains = [load.load_chain(c) for c in dirs]
        pooled = compare.criteria(compare.pool_summaries(
            [ch["loglik"] for ch in chains]))
        pooled.update(compare.psis_loo(np.vstack(
            [ch["loglik_draws"]["ll"] for ch in chains])))
        self.assertIn("criterion          pooled         chain 1         "
                      "chain 2", r.stdout)
        self.assertIn("LPML      %.2f (%.2f)" % (pooled["lpml"],
                                                 pooled["lpml_se"]), r.stdout)
        rows = {}
        with open(os.path.join(dirs[0], "summary", "model_comparison.txt")) as f:
            for line in f:
                t = line.split()
                if t[0] in ("pooled", "chain_1", "chain_2"):
                    rows[t[0], t[1]] = float(t[2])
        for key in ("lpml", "waic", "p_waic", "elpd_loo", "looic"):
            self.assertAlmostEqual(rows["pooled", key], pooled[key],
                                   delta=1e-5 * abs(pooled[key]), msg=key)
        k = np.loadtxt(os.path.join(dirs[0], "summary", "pareto_k.txt"),
                       skiprows=2)
        self.assertEqual(k.shape, (300, 4))
        np.testing.assert_allclose(k[:, 1], pooled["pareto_k"], rtol=1e-5)


if __name__ == "__main__":
    unittest.main()
