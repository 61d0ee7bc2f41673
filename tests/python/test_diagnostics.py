"""Convergence diagnostics, the variation-of-information estimate and the
cluster profiles, each against a direct, slow computation."""

import math
import os
import sys
import unittest
from unittest import mock
from fractions import Fraction
from statistics import NormalDist

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))

from ppmcov.analysis import clusters  # noqa: E402
from ppmcov.analysis import diagnostics as D  # noqa: E402

from layouts import noisy_partitions  # noqa: E402
from test_stats import ar1  # noqa: E402


# ------------------------------------------------ direct formulas

def d_ranks(values):
    return [sum(1 for w in values if w < v) +
            (sum(1 for w in values if w == v) + 1) / 2.0 for v in values]


def d_rank_normalise(chains):
    flat = [v for c in chains for v in c]
    r = d_ranks(flat)
    z = [NormalDist().inv_cdf((x - 0.375) / (len(flat) + 0.25)) for x in r]
    n = len(chains[0])
    return [z[j * n:(j + 1) * n] for j in range(len(chains))]


def d_split(chains):
    n = len(chains[0])
    h = n // 2
    return [list(c[:h]) for c in chains] + [list(c[n - h:]) for c in chains]


def d_mean(c):
    return sum(c) / len(c)


def d_var(c):
    mu = d_mean(c)
    return sum((v - mu) ** 2 for v in c) / (len(c) - 1)


def d_rhat(chains):
    m, n = len(chains), len(chains[0])
    w = sum(d_var(c) for c in chains) / m
    b = n * d_var([d_mean(c) for c in chains])
    return math.sqrt(((n - 1) / n * w + b / n) / w)


def d_ess(chains):
    m, n = len(chains), len(chains[0])

    def acov(c, t):
        mu = d_mean(c)
        return sum((c[i] - mu) * (c[i + t] - mu) for i in range(n - t)) / n

    w = sum(d_var(c) for c in chains) / m
    var_plus = (n - 1) / n * w + (d_var([d_mean(c) for c in chains])
                                  if m > 1 else 0.0)
    rho = [1.0] + [1 - (w - sum(acov(c, t) for c in chains) / m) / var_plus
                   for t in range(1, n)]
    total, prev = 0.0, float("inf")
    for k in range(n // 2):
        p = rho[2 * k] + rho[2 * k + 1]
        if p <= 0:
            break
        prev = min(prev, p)
        total += prev
    tau = max(-1 + 2 * total, 1 / math.log10(m * n))
    return m * n / tau


def d_vi(a, b):
    n = len(a)

    def h(counts):
        return -sum(c / n * math.log2(c / n) for c in counts.values())

    ca, cb, cab = {}, {}, {}
    for x, y in zip(a, b):
        ca[x] = ca.get(x, 0) + 1
        cb[y] = cb.get(y, 0) + 1
        cab[(x, y)] = cab.get((x, y), 0) + 1
    mutual = sum(c / n * math.log2(c * n / (ca[x] * cb[y]))
                 for (x, y), c in cab.items())
    return h(ca) + h(cb) - 2 * mutual


# ------------------------------------------------ tests

class DiagnosticsTest(unittest.TestCase):

    def traces(self):
        """Fixed traces: autocorrelated, shifted, spread, and discrete with
        ties like the number of clusters."""
        rng = np.random.default_rng(21)
        smooth = [ar1(rng, 151, 0.6) for _ in range(3)]
        return {
            "one chain": [ar1(rng, 120, 0.8)],
            "three chains": smooth,
            "shifted": [smooth[0], smooth[1] + 1.5],
            "spread": [smooth[0], 4 * smooth[1]],
            "ties": [rng.integers(2, 6, 90).astype(float) for _ in range(2)],
        }

    def test_against_direct_formulas(self):
        for name, chains in self.traces().items():
            x = D.as_chains(chains)
            s = d_split([list(c) for c in x])
            got = D.summarise(chains)
            want_bulk = d_ess(d_rank_normalise(s))
            self.assertAlmostEqual(got["ess_bulk"], want_bulk, delta=1e-8, msg=name)
            flat = np.concatenate(s)
            tails = []
            for q in (0.05, 0.95):
                cut = np.quantile(flat, q)
                ind = [[float(v <= cut) for v in c] for c in s]
                if len(set(v for c in ind for v in c)) > 1:
                    tails.append(d_ess(ind))
            self.assertAlmostEqual(got["ess_tail"], min(tails), delta=1e-8, msg=name)
            sd = math.sqrt(d_var(list(x.ravel())))
            self.assertAlmostEqual(got["sd"], sd, delta=1e-12, msg=name)
            self.assertAlmostEqual(got["mcse"], sd / math.sqrt(d_ess(s)),
                                   delta=1e-12, msg=name)
            if len(chains) == 1:
                self.assertTrue(math.isnan(got["rhat_bulk"]), name)
                continue
            self.assertAlmostEqual(got["rhat_bulk"], d_rhat(d_rank_normalise(s)),
                                   delta=1e-12, msg=name)
            med = float(np.median(flat))
            folded = [[abs(v - med) for v in c] for c in s]
            self.assertAlmostEqual(got["rhat_tail"],
                                   d_rhat(d_rank_normalise(folded)),
                                   delta=1e-12, msg=name)

    def test_what_each_diagnostic_catches(self):
        rng = np.random.default_rng(8)
        same = [ar1(rng, 2000, 0.6) for _ in range(3)]
        t = {"same": D.summarise(same),
             "shifted": D.summarise([same[0], same[1] + 1.0]),
             "spread": D.summarise([same[0], 3 * same[1]])}
        self.assertLess(t["same"]["rhat_bulk"], 1.01)
        self.assertLess(t["same"]["rhat_tail"], 1.01)
        self.assertGreater(t["shifted"]["rhat_bulk"], 1.05)
        # Equal centres, unequal spread: only the folded R-hat sees it.
        self.assertLess(t["spread"]["rhat_bulk"], 1.02)
        self.assertGreater(t["spread"]["rhat_tail"], 1.1)
        rng = np.random.default_rng(3)
        n = 8000
        iid = D.summarise([rng.normal(size=n)])
        self.assertAlmostEqual(iid["ess_bulk"] / n, 1.0, delta=0.1)
        self.assertAlmostEqual(iid["ess_tail"] / n, 1.0, delta=0.15)
        # AR(1): ESS = n (1 - phi) / (1 + phi); the MCSE follows.
        a = D.summarise([ar1(rng, n, 0.8)])
        self.assertAlmostEqual(a["ess_bulk"] / (n / 9.0), 1.0, delta=0.25)
        self.assertAlmostEqual(a["mcse"] / math.sqrt(1 / 0.36 / (n / 9.0)), 1.0,
                               delta=0.2)

    def test_problems_in_plain_words(self):
        row = dict(chains=2, ess_bulk=150.0, ess_tail=250.0, rhat_bulk=1.02,
                   rhat_tail=1.005)
        self.assertEqual(D.problems(row), ["bulk ESS 150 below 200",
                                           "R-hat 1.020 above 1.01"])
        row.update(ess_bulk=float("nan"), rhat_bulk=float("inf"))
        self.assertEqual(D.problems(row), ["R-hat infinite (a chain never moves)"])
        constant = D.summarise([np.ones(50), np.ones(50)])
        self.assertEqual(D.problems(constant), [])
        self.assertEqual(constant["mcse"], 0.0)
        self.assertTrue(math.isnan(constant["rhat_bulk"]))


class VariationOfInformationTest(unittest.TestCase):

    def sample(self, seed, m=25, n=7):
        out = noisy_partitions(np.random.default_rng(seed), m, n, 0.35, 4)
        out[3] = out[0].max() - out[0]          # a relabelled repeat
        return np.array(out, dtype=np.int32)

    def test_expected_vi_and_credible_ball_by_brute_force(self):
        for seed in (1, 2, 3):
            labels = self.sample(seed)
            m = len(labels)
            evi = [sum(d_vi(a, b) for b in labels) / m for a in labels]
            e = clusters.estimates(labels)
            self.assertAlmostEqual(e["vi_loss"], min(evi), delta=1e-12)
            self.assertAlmostEqual(evi[e["vi"]], min(evi), delta=1e-12)
            dist = sorted(d_vi(labels[e["vi"]], b) for b in labels)
            radius = next(d for k, d in enumerate(dist) if (k + 1) / m >= 0.95)
            self.assertAlmostEqual(e["ball"]["radius"], radius, delta=1e-12)
            self.assertEqual(e["ball"]["inside"],
                             sum(d <= radius + 1e-12 for d in dist))
            self.assertEqual(e["candidates"], len({tuple(np.unique(
                r, return_index=True)[1][np.unique(r, return_inverse=True)[1]])
                for r in labels}))
            for a, b in ((labels[0], labels[5]), (labels[1], labels[2])):
                self.assertAlmostEqual(clusters.vi_distance(a, b), d_vi(a, b),
                                       delta=1e-12)

    def test_full_search_as_before(self):
        """Below the limit of work every distinct partition is a candidate
        and the numbers are those of the full search of earlier versions,
        bit for bit."""
        labels = np.array(noisy_partitions(np.random.default_rng(1), 80, 40,
                                           0.3, 5), dtype=np.int32)
        labels[5] = labels[9]
        labels[11] = labels[9].max() - labels[9]
        e = clusters.estimates(labels)
        self.assertEqual(e["method"], "full")
        self.assertEqual((e["ls"], e["vi"], e["candidates"]), (73, 37, 78))
        self.assertEqual(e["ls_loss"], 0.08707128906249999)
        self.assertEqual(e["vi_loss"], 1.999494580001765)
        self.assertEqual(e["vi_ls"], 1.5519396885624175)
        self.assertEqual(e["ball"], {"radius": 2.4947653755248593,
                                     "inside": 76, "inside_distinct": 74})

    def test_bounded_search(self):
        """Above the limit the candidates are the reference samples and the
        best of the rest by each screened loss; the expected VI, the
        credible ball and the distance between the estimates stay exact,
        the VI estimate is at least as good as the least-squares one, and
        a repeated partition is taken at its first sample."""
        rng = np.random.default_rng(0)
        labels = np.array(noisy_partitions(rng, 240, 24, 0.35, 5),
                          dtype=np.int32)
        labels[200:] = labels[rng.integers(0, 200, 40)]
        m, n = labels.shape
        full = clusters.estimates(labels)
        with mock.patch.object(clusters, "FULL_SEARCH_CELLS", 10 ** 5):
            e = clusters.estimates(labels)
        self.assertEqual((full["method"], e["method"]), ("full", "bounded"))
        self.assertEqual(e["reference"], 20)
        self.assertLess(e["candidates"], 60)
        self.assertEqual(e["distinct"], full["distinct"])
        vi = np.array([[d_vi(a, b) for b in labels] for a in labels])
        evi = vi.mean(axis=1)
        self.assertAlmostEqual(e["vi_loss"], evi[e["vi"]], delta=1e-12)
        self.assertLessEqual(e["vi_loss"], evi[e["ls"]] + 1e-12)
        # Here the bounded search finds what the full one finds, and the
        # two estimates differ.
        self.assertEqual((e["vi"], e["ls"]), (full["vi"], full["ls"]))
        self.assertNotEqual(e["vi"], e["ls"])
        self.assertAlmostEqual(e["vi_ls"], vi[e["vi"], e["ls"]], delta=1e-12)
        dist = np.sort(vi[e["vi"]])
        radius = dist[int(np.ceil(0.95 * m)) - 1]
        self.assertAlmostEqual(e["ball"]["radius"], radius, delta=1e-12)
        self.assertEqual(e["ball"]["inside"], int((dist <= radius + 1e-12).sum()))
        for key in ("vi", "ls"):
            same = [s for s in range(m) if vi[e[key], s] < 1e-12]
            self.assertEqual(e[key], same[0])
        together = (labels[:, :, None] == labels[:, None, :]).astype(float)
        ls = ((together - together.mean(axis=0)) ** 2).sum(axis=(1, 2))
        # The error per pair by its definition: the squared co-clustering
        # shares from the reference samples j (m - 1) / (r - 1), rounded
        # half up.
        picks = [int(Fraction(j * (m - 1), 19) + Fraction(1, 2))
                 for j in range(20)]
        np.testing.assert_array_equal(clusters.reference_samples(m, 20), picks)
        flat = together.reshape(m, -1)
        rowmean = flat @ flat.mean(axis=0)
        c = e["ls"]
        want = (flat[c].sum() - 2 * rowmean[c] + rowmean[picks].mean()) / n ** 2
        self.assertAlmostEqual(e["ls_loss"] / want, 1.0, delta=1e-12)
        self.assertAlmostEqual(e["ls_loss"] / (ls[c] / n ** 2), 1.0, delta=0.1)
        self.assertAlmostEqual(ls[e["ls"]], ls.min(), delta=1e-9)

    def test_profiles(self):
        data = np.array([[1.0, 0.5, 0, 2], [3.0, 1.5, 1, 4], [10.0, 0.0, 2, 0],
                         [12.0, 1.0, 2, 1], [14.0, 2.0, 0, 2], [2.0, 1.0, 1, 3]])
        cols = [("response", 0, "y", []), ("continuous", 1, "age", []),
                ("categorical", 2, "arm", ["a", "b", "c"]),
                ("count", 3, "visits", [])]
        lab = clusters.relabel_by_size(np.array([4, 4, 2, 2, 2, 4]))
        np.testing.assert_array_equal(lab, [1, 1, 2, 2, 2, 1])
        header, rows = clusters.profiles(lab, data, cols)
        self.assertEqual(header, ["cluster", "size", "y_mean", "y_sd", "age_mean",
                                  "age_sd", "arm=a", "arm=b", "arm=c",
                                  "visits_mean"])
        np.testing.assert_allclose(rows[0], [1, 3, 2.0, 1.0, 1.0, 0.5,
                                             1 / 3, 2 / 3, 0, 3.0])
        np.testing.assert_allclose(rows[1], [2, 3, 12.0, 2.0, 1.0, 1.0,
                                             1 / 3, 0, 2 / 3, 1.0])


if __name__ == "__main__":
    unittest.main()
