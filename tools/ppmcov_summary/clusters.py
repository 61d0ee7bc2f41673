"""Point estimates of the partition and what they say about the data.

Both estimates are chosen among the sampled partitions, from one table of
pairwise contingency sums over the distinct partitions (stats.pair_tables):

  least squares          Dahl (2006): closest to the co-clustering matrix.
  variation of information
                         Wade and Ghahramani (2018): smallest posterior
                         expected VI, with the 95% credible ball around it.

VI(a, b) = H(a) + H(b) - 2 I(a, b) in bits; with n_k the cluster sizes and
c the contingency counts it equals
  (1/n) [sum_k n_k(a) log2 n_k(a) + sum_k n_k(b) log2 n_k(b) - 2 sum c log2 c].
"""

import numpy as np

from . import stats

CREDIBLE = 0.95


def estimates(labels):
    """labels: samples x n.  Returns a dict with the least-squares and the
    VI estimate (index of a sample each), the expected VI of the VI
    estimate, the credible ball and the number of candidates searched."""
    m, n = labels.shape
    uniq, inverse, counts = stats.unique_partitions(labels)
    u = len(uniq)
    w = counts.astype(float)
    f, g = stats.pair_tables(uniq)
    ls = stats.least_squares_loss(f, counts)
    own = np.diag(g)
    # vi[a, b]: VI between distinct partitions a and b; every distinct
    # sampled partition is a candidate.
    vi = np.maximum((own[:, None] + own[None, :] - 2.0 * g) / n, 0.0)
    evi = vi @ w / m
    vi_s = int(np.argmin(evi[inverse]))
    ls_s = int(np.argmin(ls[inverse]))
    best_u, ls_u = int(inverse[vi_s]), int(inverse[ls_s])
    ball = credible_ball(vi[best_u], w)
    return {"ls": ls_s, "ls_loss": float(ls[ls_u]) / (n * n),
            "vi": vi_s, "vi_loss": float(evi[best_u]),
            "ball": ball, "candidates": u, "distinct": u,
            "samples": m, "vi_ls": float(vi[best_u, ls_u])}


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
