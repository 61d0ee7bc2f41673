"""Point estimates of the partition and what they say about the data.

Both estimates are chosen among the sampled partitions, from contingency
sums between the distinct partitions (stats.pair_tables, stats.pair_rows):

  least squares          Dahl (2006): closest to the co-clustering matrix.
  variation of information
                         Wade and Ghahramani (2018): smallest posterior
                         expected VI, with the 95% credible ball around it.

VI(a, b) = H(a) + H(b) - 2 I(a, b) in bits; with n_k the cluster sizes and
c the contingency counts it equals
  (1/n) [sum_k n_k(a) log2 n_k(a) + sum_k n_k(b) log2 n_k(b) - 2 sum c log2 c].

Every pair of distinct partitions costs one contingency cell per
observation, so the full search, with every distinct partition a
candidate, grows with the square of their number.  Above a fixed amount of
work (or of distinct partitions, whose two u x u tables must fit in memory)
the search is bounded instead: every distinct partition is screened
against a few reference samples spread evenly over the pooled samples, and
only the best by each loss, together with the reference samples, are
evaluated against all samples.  No n x n matrix is ever formed.
"""

import numpy as np

from . import stats
from ..io import load

CREDIBLE = 0.95
# Largest full search, in contingency cells (pairs of distinct partitions
# times observations; a cell costs a few nanoseconds): 10,000 observations
# with 1,000 distinct partitions is 5 x 10^9.
FULL_SEARCH_CELLS = 10 ** 10
# Largest number of distinct partitions for the full search: its two
# u x u tables of doubles take 400 MB at 5,000.
FULL_SEARCH_DISTINCT = 5000
# Contingency rows (one distinct partition against all) that the bounded
# search computes at least, whatever the work bound; a third go to the
# reference samples, a third to the best by each screened loss.
BOUNDED_ROWS_MIN = 60


def estimates(labels):
    """labels: samples x n.  Returns a dict with the least-squares and the
    VI estimate (index of a sample each), their losses, the expected VI of
    the VI estimate, the credible ball, the method ("full" or "bounded")
    and the number of candidates searched."""
    m, n = labels.shape
    uniq, inverse, counts = stats.distinct_partitions(labels)
    u = len(uniq)
    if u <= FULL_SEARCH_DISTINCT and u * (u + 1) // 2 * n <= FULL_SEARCH_CELLS:
        return _full_search(*stats.sorted_partitions(uniq, inverse, counts),
                            m, n)
    return _bounded_search(uniq, inverse, counts, m, n)


def _full_search(uniq, inverse, counts, m, n):
    """Every distinct sampled partition is a candidate."""
    u = len(uniq)
    w = counts.astype(float)
    f, g = stats.pair_tables(uniq)
    ls = stats.least_squares_loss(f, counts)
    own = np.diag(g)
    # vi[a, b]: VI between distinct partitions a and b.
    vi = np.maximum((own[:, None] + own[None, :] - 2.0 * g) / n, 0.0)
    evi = vi @ w / m
    vi_s = int(np.argmin(evi[inverse]))
    ls_s = int(np.argmin(ls[inverse]))
    best_u, ls_u = int(inverse[vi_s]), int(inverse[ls_s])
    ball = credible_ball(vi[best_u], w)
    return {"ls": ls_s, "ls_loss": float(ls[ls_u]) / (n * n),
            "vi": vi_s, "vi_loss": float(evi[best_u]),
            "ball": ball, "candidates": u, "distinct": u,
            "samples": m, "vi_ls": float(vi[best_u, ls_u]),
            "method": "full", "cells": u * (u + 1) // 2 * n}


def _bounded_search(uniq, inverse, counts, m, n):
    """A bounded candidate set: the reference samples, and the distinct
    partitions whose losses against the reference samples are smallest,
    each evaluated exactly against every sample.  Among the candidates the
    sample found first wins a tie, as in the full search."""
    u = len(uniq)
    w = counts.astype(float)
    third = max(BOUNDED_ROWS_MIN, FULL_SEARCH_CELLS // (u * n)) // 3
    own_f, own_g = stats.own_sums(uniq)
    first = np.full(u, m)
    np.minimum.at(first, inverse, np.arange(m))

    picks = reference_samples(m, third)
    ref, ref_w = np.unique(inverse[picks], return_counts=True)
    f_ref, g_ref = stats.pair_rows(uniq, ref)
    vi_ref = _vi_rows(ref, g_ref, own_g, n)
    screen_vi = ref_w @ vi_ref / len(picks)
    screen_ls = own_f - 2.0 * (ref_w @ f_ref) / len(picks)
    best = lambda loss: np.argsort(loss, kind="stable")[:third]  # noqa: E731
    extra = np.setdiff1d(np.union1d(best(screen_vi), best(screen_ls)), ref)
    f_ext, g_ext = stats.pair_rows(uniq, extra)

    cand = np.r_[ref, extra]
    order = np.argsort(first[cand], kind="stable")
    cand = cand[order]
    fw = np.r_[f_ref @ w, f_ext @ w][order]
    vi_c = np.vstack([vi_ref, _vi_rows(extra, g_ext, own_g, n)])[order]
    evi = vi_c @ w / m
    ls = own_f[cand] - 2.0 * fw / m + _squared_shares(f_ref, ref_w, w)
    vi_c_best, ls_c_best = int(np.argmin(evi)), int(np.argmin(ls))
    return {"ls": int(first[cand[ls_c_best]]),
            "ls_loss": float(ls[ls_c_best]) / (n * n),
            "vi": int(first[cand[vi_c_best]]),
            "vi_loss": float(evi[vi_c_best]),
            "ball": credible_ball(vi_c[vi_c_best], w),
            "candidates": len(cand), "distinct": u, "samples": m,
            "vi_ls": float(vi_c[vi_c_best, cand[ls_c_best]]),
            "method": "bounded", "reference": len(picks),
            "screened_best": third,
            "cells": (len(ref) + len(extra)) * u * n,
            "full_cells": u * (u + 1) // 2 * n}


def reference_samples(m, r):
    """Positions of r samples spread evenly over m, the first and the last
    among them: j (m - 1) / (r - 1) rounded half up, in whole numbers so
    that no rounding of a quotient moves one; all m when m <= r."""
    if m <= r:
        return np.arange(m)
    if r == 1:
        return np.zeros(1, dtype=int)
    j = np.arange(r, dtype=np.int64)
    return (2 * j * (m - 1) + (r - 1)) // (2 * (r - 1))


def _squared_shares(f_ref, ref_w, w):
    """Estimate of sum_ij pi_ij^2 = the mean over the samples a of
    R(a) = sum_b w_b F(a, b) / M: the mean of R over the reference samples,
    whose rows against every sample are known."""
    return float(ref_w @ (f_ref @ w)) / (ref_w.sum() * w.sum())


def _vi_rows(rows, g_rows, own_g, n):
    """VI between the distinct partitions listed in rows and every
    distinct partition, from their G rows."""
    vi = np.maximum((own_g[rows][:, None] + own_g[None, :] - 2.0 * g_rows)
                    / n, 0.0)
    # A partition's distance to itself is 0, not a rounding error.
    vi[np.arange(len(rows)), rows] = 0.0
    return vi


def credible_ball(dist, weights, level=CREDIBLE):
    """Smallest radius r such that the sampled partitions within VI
    distance r of the estimate hold at least the level's share of the
    samples; with the number of samples (and distinct partitions)
    inside."""
    order = np.argsort(dist, kind="stable")
    cum = np.cumsum(weights[order]) / weights.sum()
    j = int(np.searchsorted(cum, level - 1e-12))
    r = float(dist[order[min(j, len(order) - 1)]])
    inside = dist <= r + 1e-12
    return {"radius": r, "inside": int(weights[inside].sum()),
            "inside_distinct": int(inside.sum())}


def vi_distance(a, b):
    """VI in bits between two label vectors (plain form, for single
    pairs and tests)."""
    n = len(a)
    _, ca = np.unique(a, return_counts=True)
    _, cb = np.unique(b, return_counts=True)
    _, cab = np.unique(np.asarray(a, dtype=np.int64) * (int(np.max(b)) + 1)
                       + np.asarray(b, dtype=np.int64), return_counts=True)
    xl = lambda c: float((c * np.log2(c)).sum())  # noqa: E731
    return max(0.0, (xl(ca) + xl(cb) - 2.0 * xl(cab)) / n)


def relabel_by_size(labels):
    """Clusters numbered 1.. by decreasing size (ties by first member)."""
    sizes = np.bincount(labels)
    first = np.array([np.nonzero(labels == k)[0][0] if sizes[k] else len(labels)
                      for k in range(len(sizes))])
    order = np.lexsort((first, -sizes))
    rank = np.empty(len(sizes), dtype=int)
    rank[order] = np.arange(1, len(sizes) + 1)
    return rank[labels]


def profiles(estimate, data, columns):
    """Cluster profile table of a partition (labels 1.. by size) over the
    data matrix (n x p in model column order) described by columns (a
    list of (kind, index, name, levels)).  Returns (header, rows), one row
    per cluster."""
    ks = np.arange(1, int(estimate.max()) + 1)
    header = ["cluster", "size"]
    for kind, j, name, levels in columns:
        if kind in ("response", "continuous"):
            header += [name + "_mean", name + "_sd"]
        elif kind == "categorical":
            header += ["%s=%s" % (name, lv) for lv in levels]
        elif kind == "count":
            header += [name + "_mean"]
    rows = []
    for k in ks:
        x = data[estimate == k]
        row = [int(k), len(x)]
        for kind, j, name, levels in columns:
            col = x[:, j]
            if kind in ("response", "continuous"):
                row += [float(col.mean()),
                        float(col.std(ddof=1)) if len(col) > 1 else float("nan")]
            elif kind == "categorical":
                row += [float(np.mean(col == c)) for c in range(len(levels))]
            elif kind == "count":
                row += [float(col.mean())]
        rows.append(row)
    return header, rows


# Largest n for the n x n similarity matrix (psm.txt and its heatmap).
PSM_MAX_N = 3000


def pooled_partitions(chains):
    """The sampled partitions of every chain, already in the original
    observation order (the loader maps them through order.txt)."""
    return [load.sampled_partitions(ch) for ch in chains]


def stacked_partitions(parts):
    """The sampled partitions of the chains (None for a chain left out)
    one below the other, with the (chain, iteration) of each row."""
    src, labs = [], []
    for ci, p in enumerate(parts):
        if p is None:
            continue
        labs.append(p["labels"])
        src += [(ci, int(it)) for it in p["iter"]]
    labels = labs[0] if len(labs) == 1 else np.vstack(labs)
    return labels, src
