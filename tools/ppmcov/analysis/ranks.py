"""Ranks of pooled draws and chains cut to equal length: what the
convergence diagnostics and the summary statistics both build on."""

from statistics import NormalDist

import numpy as np


def as_chains(chains):
    """An m x n array of CHAINS (sequences of draws of one scalar), each
    cut to the shortest."""
    n = min(len(c) for c in chains)
    return np.array([np.asarray(c, dtype=float)[:n] for c in chains])


def rankdata(x):
    """Ranks 1..N with ties given their average rank."""
    x = np.asarray(x, dtype=float).ravel()
    order = np.argsort(x, kind="mergesort")
    xs = x[order]
    starts = np.r_[0, np.nonzero(np.diff(xs))[0] + 1]
    ends = np.r_[starts[1:], len(xs)]
    avg = (starts + ends + 1) / 2.0
    ranks = np.empty(len(x))
    ranks[order] = np.repeat(avg, ends - starts)
    return ranks


_STD_NORMAL = NormalDist()


def rank_normalise(x):
    """Normal scores of the pooled ranks: Phi^-1((r - 3/8) / (S + 1/4))."""
    r = rankdata(x)
    u = (r - 0.375) / (len(r) + 0.25)
    return np.array([_STD_NORMAL.inv_cdf(v) for v in u]).reshape(np.shape(x))
