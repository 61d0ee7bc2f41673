"""Diagnostics and the least-squares partition against direct computations."""

import os
import sys
import unittest

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))

from ppmcov.analysis import ranks, stats  # noqa: E402

from layouts import noisy_partitions  # noqa: E402


def ar1(rng, n, phi):
    x = np.empty(n)
    x[0] = rng.normal() / np.sqrt(1 - phi * phi)
    e = rng.normal(size=n)
    for t in range(1, n):
        x[t] = phi * x[t - 1] + e[t]
    return x


class EssTest(unittest.TestCase):

    def test_iid_and_ar1(self):
        rng = np.random.default_rng(11)
        n = 16000
        self.assertAlmostEqual(stats.ess([rng.normal(size=n)]) / n, 1.0, delta=0.15)
        # AR(1): ESS = n (1 - phi) / (1 + phi).
        for phi in (0.5, 0.9):
            want = n * (1 - phi) / (1 + phi)
            got = stats.ess([ar1(rng, n, phi)])
            self.assertAlmostEqual(got / want, 1.0, delta=0.25, msg=phi)
        chains = [ar1(rng, n, 0.9) for _ in range(4)]
        self.assertAlmostEqual(stats.ess(chains) / (4 * n * 0.1 / 1.9), 1.0,
                               delta=0.3)

    def test_degenerate(self):
        self.assertTrue(np.isnan(stats.ess([np.ones(50)])))
        self.assertTrue(np.isnan(stats.ess([np.arange(3.0)])))


class RhatTest(unittest.TestCase):

    def test_rank_normalisation(self):
        np.testing.assert_array_equal(ranks.rankdata([3, 1, 3, 2]), [3.5, 1, 3.5, 2])
        z = ranks.rank_normalise(np.array([[5.0, 1.0], [2.0, 9.0]]))
        self.assertEqual(z.shape, (2, 2))
        self.assertAlmostEqual(z.sum(), 0.0)
        self.assertAlmostEqual(z[0, 1], -z[1, 1])

    def test_mixing_and_stuck_chains(self):
        rng = np.random.default_rng(5)
        same = [ar1(rng, 1000, 0.5) for _ in range(4)]
        self.assertLess(stats.rhat(same), 1.02)
        shifted = same[:3] + [same[3] + 2.0]
        self.assertGreater(stats.rhat(shifted), 1.1)
        # Equal means but one chain far more spread: only the tail R-hat sees it.
        wide = same[:2] + [5 * same[2], 5 * same[3]]
        self.assertGreater(stats.rhat(wide), 1.05)
        # A chain that drifts within itself is caught by splitting.
        drift = [np.linspace(0, 5, 1000) + rng.normal(size=1000) for _ in range(2)]
        self.assertGreater(stats.rhat(drift), 1.3)
        # Discrete traces with ties (number of clusters).
        k = [rng.integers(3, 6, 500) for _ in range(3)]
        self.assertLess(stats.rhat(k), 1.02)
        self.assertTrue(np.isnan(stats.rhat([np.ones(100), np.ones(100)])))
        self.assertTrue(np.isnan(stats.rhat([rng.normal(size=100)])))


def brute_loss(labels):
    d = (labels[:, :, None] == labels[:, None, :]).astype(float)
    pi = d.mean(axis=0)
    return ((d - pi[None]) ** 2).sum(axis=(1, 2)), pi


class PartitionTest(unittest.TestCase):

    def sample(self, rng, m=40, n=15):
        labels = noisy_partitions(rng, m, n, 0.3, 5)
        labels[1] = labels[0][::-1].copy()
        labels[2] = labels[0].max() - labels[0]      # same partition, relabelled
        return np.array(labels, dtype=np.int32)

    def test_least_squares_matches_direct_loss(self):
        rng = np.random.default_rng(2)
        for trial in range(3):
            labels = self.sample(rng)
            want, _ = brute_loss(labels)
            best, loss, per_pair = stats.least_squares_partition(labels)
            np.testing.assert_allclose(loss, want, atol=1e-8)
            self.assertAlmostEqual(loss[best], want.min())
            self.assertAlmostEqual(per_pair, want.min() / labels.shape[1] ** 2)

    def test_contingency_paths_agree(self):
        rng = np.random.default_rng(4)
        labels = stats.canonical_labels(self.sample(rng, m=10, n=30))
        k = labels.max(axis=1).astype(np.int64) + 1
        fast, fast_ent = stats._pair_sums(labels[0], labels, k)
        chunked, chunked_ent = stats._pair_sums(labels[0], labels, k,
                                                max_elems=1, max_bins=1)
        direct = [((labels[0][:, None] == labels[0][None]) &
                   (b[:, None] == b[None])).sum() for b in labels]
        np.testing.assert_allclose(fast, direct)
        np.testing.assert_allclose(chunked, direct)
        ent = []
        for b in labels:
            cells = {}
            for x, y in zip(labels[0], b):
                cells[(x, y)] = cells.get((x, y), 0) + 1
            ent.append(sum(c * np.log2(c) for c in cells.values()))
        np.testing.assert_allclose(fast_ent, ent)
        np.testing.assert_allclose(chunked_ent, ent)

    def test_coclustering(self):
        rng = np.random.default_rng(6)
        labels = self.sample(rng)
        _, pi = brute_loss(labels)
        np.testing.assert_allclose(stats.coclustering(labels), pi, atol=1e-6)

    def test_canonical_labels(self):
        got = stats.canonical_labels(np.array([[2, 2, 0, 1], [0, 0, 1, 2]]))
        np.testing.assert_array_equal(got, [[0, 0, 1, 2], [0, 0, 1, 2]])

    def test_posterior_nclass(self):
        post = stats.posterior_nclass(np.array([0, 0, 0, 6, 3, 1.0]))
        self.assertAlmostEqual(post["mean"], 3.5)
        self.assertEqual(post["mode"], 3)
        self.assertIsNone(stats.posterior_nclass(np.zeros(4)))


if __name__ == "__main__":
    unittest.main()
