"""Convergence diagnostics and the partition point estimate, in numpy.

ess()    effective sample size from the autocorrelations pooled over chains,
         truncated by Geyer's initial monotone sequence.
rhat()   rank-normalised split R-hat (Vehtari, Gelman, Simpson, Carpenter and
         Buerkner 2021): the larger of the bulk and the folded (tail) value.
least_squares_partition()
         Dahl's (2006) least-squares clustering among the sampled partitions,
         without forming an n x n matrix per partition.
"""

import hashlib

import numpy as np

from .diagnostics import ess_basic, rhat_bulk, rhat_tail
from .ranks import as_chains


def ess(chains):
    """Effective sample size of one or more chains of one scalar, as they
    are (not split); chains of unequal length are cut to the shortest.
    nan when the trace does not vary or is shorter than 4."""
    return ess_basic(as_chains(chains))


def rhat(chains):
    """Rank-normalised split R-hat of several chains of one scalar, the
    larger of the bulk and the folded value; chains of unequal length are
    cut to the shortest.  nan with fewer than two chains, fewer than 4
    draws each, or a trace that never varies."""
    x = as_chains(chains)
    vals = [v for v in (rhat_bulk(x), rhat_tail(x)) if not np.isnan(v)]
    return max(vals) if vals else float("nan")


# ------------------------------------------------------ partitions

def canonical_labels(labels):
    """Relabel every partition by order of first appearance, so that equal
    partitions have equal rows."""
    out = np.empty_like(labels)
    for r, row in enumerate(labels):
        _, first, inv = np.unique(row, return_index=True, return_inverse=True)
        rank = np.empty(len(first), dtype=labels.dtype)
        rank[np.argsort(first)] = np.arange(len(first), dtype=labels.dtype)
        out[r] = rank[inv]
    return out


def _pair_sums(a, others, k_others, max_elems=1 << 21, max_bins=1 << 24):
    """For partition a (labels 0..Ka-1) and each partition b in others, two
    sums over the Ka x Kb contingency table of counts c: the sum of c^2,
    which is the number of ordered pairs (i, j) that both put together,
    and the sum of c log2 c, from which the variation of information
    follows."""
    n = len(a)
    ka = int(a.max()) + 1 if n else 0
    sq = np.zeros(len(others))
    ent = np.zeros(len(others))
    xlogx = np.zeros(n + 1)
    xlogx[1:] = np.arange(1, n + 1) * np.log2(np.arange(1, n + 1))
    kmax = int(k_others.max()) if len(k_others) else 1
    rows = max(1, min(max_elems // max(n, 1), max_bins // max(ka * kmax, 1)))
    for s in range(0, len(others), rows):
        blk = others[s:s + rows]
        kb = k_others[s:s + rows].astype(np.int64)
        offs = np.r_[0, np.cumsum(kb)[:-1]]
        total = int(kb.sum())
        if ka * total > max_bins * 4:
            for j, row in enumerate(blk):
                _, cnt = np.unique(a.astype(np.int64) * kb[j] + row.astype(np.int64),
                                   return_counts=True)
                sq[s + j] = float(np.dot(cnt, cnt))
                ent[s + j] = float(xlogx[cnt].sum())
            continue
        dt = np.int32 if ka * total < 2 ** 31 else np.int64
        codes = (blk.astype(dt) + offs[:, None].astype(dt))
        codes += a.astype(dt)[None, :] * dt(total)
        cnt = np.bincount(codes.ravel(), minlength=ka * total)
        sqc = (cnt.astype(float) ** 2).reshape(ka, total).sum(axis=0)
        entc = xlogx[cnt].reshape(ka, total).sum(axis=0)
        if total:
            sq[s:s + len(blk)] = np.add.reduceat(sqc, offs)
            ent[s:s + len(blk)] = np.add.reduceat(entc, offs)
    return sq, ent


def distinct_partitions(labels):
    """The distinct partitions among the samples, in order of first
    appearance: (their rows in canonical labels, index of each sample's
    row, number of samples per row).  Rows are told apart by a digest of
    their bytes (checked against the row kept), so no second copy of the
    samples is made; when every sample is distinct the rows are the
    canonical labels themselves."""
    canon = canonical_labels(labels)
    first, inverse = [], np.empty(len(canon), dtype=np.int64)
    seen = {}
    for r, row in enumerate(canon):
        key = hashlib.blake2b(row.tobytes(), digest_size=16).digest()
        same = seen.setdefault(key, [])
        j = next((j for j in same if np.array_equal(canon[first[j]], row)),
                 None)
        if j is None:
            j = len(first)
            first.append(r)
            same.append(j)
        inverse[r] = j
    counts = np.bincount(inverse, minlength=len(first))
    uniq = canon if len(first) == len(canon) else canon[first]
    return uniq, inverse, counts


def unique_partitions(labels):
    """The distinct partitions among the samples: (uniq rows in canonical
    labels, sorted as numpy's unique sorts rows, index of each sample's
    row, number of samples per row)."""
    return sorted_partitions(*distinct_partitions(labels))


def sorted_partitions(uniq, inverse, counts):
    """The distinct partitions of distinct_partitions() in the order of
    numpy's unique over rows."""
    rows, pick, back = np.unique(uniq, axis=0, return_index=True,
                                 return_inverse=True)
    return rows, np.asarray(back).ravel()[inverse], counts[pick]


def own_sums(uniq):
    """For every distinct partition, the two sums of its contingency table
    with itself: the sum of squared cluster sizes and the sum of
    n_k log2 n_k."""
    n = uniq.shape[1]
    xlogx = np.zeros(n + 1)
    xlogx[1:] = np.arange(1, n + 1) * np.log2(np.arange(1, n + 1))
    sq, ent = np.zeros(len(uniq)), np.zeros(len(uniq))
    for a, row in enumerate(uniq):
        size = np.bincount(row)
        sq[a] = float(np.dot(size, size))
        ent[a] = float(xlogx[size].sum())
    return sq, ent


def pair_rows(uniq, rows):
    """F and G (see pair_tables) of the distinct partitions listed in rows
    against every distinct partition: two arrays of len(rows) x u."""
    k = uniq.max(axis=1).astype(np.int64) + 1
    f = np.zeros((len(rows), len(uniq)))
    g = np.zeros((len(rows), len(uniq)))
    for r, a in enumerate(rows):
        f[r], g[r] = _pair_sums(uniq[a], uniq, k)
    return f, g


def pair_tables(uniq):
    """For every two distinct partitions a, b: F[a, b] = sum of squared
    counts and G[a, b] = sum of c log2 c over their contingency table."""
    u = len(uniq)
    k = uniq.max(axis=1).astype(np.int64) + 1
    f = np.zeros((u, u))
    g = np.zeros((u, u))
    for a in range(u):
        f[a, a:], g[a, a:] = _pair_sums(uniq[a], uniq[a:], k[a:])
        f[a:, a] = f[a, a:]
        g[a:, a] = g[a, a:]
    return f, g


def least_squares_loss(f, counts):
    """Squared error of every distinct partition to the co-clustering
    matrix pi (mean of the samples' indicator matrices delta):
      sum_ij (delta_ij(c) - pi_ij)^2
        = sum_k n_k(c)^2 - (2/M) sum_m F(c, m) + sum_ij pi_ij^2."""
    w = counts.astype(float)
    m = w.sum()
    return np.diag(f) - 2.0 * (f @ w) / m + w @ f @ w / (m * m)


def least_squares_partition(labels):
    """Dahl's least-squares clustering among sampled partitions, without
    forming an n x n matrix per partition; identical partitions are
    evaluated once.

    Returns (index of the chosen sample, loss per sample, mean squared
    error per pair of the chosen one)."""
    m, n = labels.shape
    uniq, inverse, counts = unique_partitions(labels)
    f, _ = pair_tables(uniq)
    loss = least_squares_loss(f, counts)[inverse]
    best = int(np.argmin(loss))
    return best, loss, float(loss[best]) / (n * n)


def coclustering(labels):
    """Posterior co-clustering matrix (n x n, float32) of the sampled
    partitions: the share of samples that put i and j together.  Each
    distinct partition adds its indicator matrix once, times its number
    of samples; comparing labels costs n^2 per partition, where a product
    of indicator matrices would cost n^2 K."""
    m, n = labels.shape
    uniq, _, counts = unique_partitions(labels)
    acc = np.zeros((n, n), dtype=np.uint32)
    for lab, w in zip(uniq, counts):
        together = lab[:, None] == lab[None, :]
        if w == 1:
            np.add(acc, together, out=acc, casting="unsafe")
        else:
            acc += together.astype(np.uint32) * np.uint32(w)
    return (acc / np.float32(m)).astype(np.float32)


def posterior_nclass(counts):
    """Probabilities, mean and mode of the number of clusters from the
    tally of pj.mdp."""
    total = counts.sum()
    if total <= 0:
        return None
    prob = counts / total
    ks = np.arange(len(counts))
    return {"prob": prob, "mean": float((ks * prob).sum()),
            "mode": int(np.argmax(prob)), "total": float(total)}


def k_tally(chain):
    """(counts[k] of the draws with k clusters, where they come from): the
    records of par.mdp, which are exact; pj.mdp, whose counts keep four
    significant digits, only without them."""
    par = chain["par"]
    if par is not None and len(par["K"]):
        return np.bincount(par["K"]).astype(float), "par.mdp"
    if chain["pj"] is not None and chain["pj"].sum() > 0:
        return chain["pj"], "pj.mdp"
    return None, None
