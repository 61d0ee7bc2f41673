"""Exports: whitespace tables with '#' comment lines only at the top and
one header row, readable by R's read.table(header = TRUE), numpy.loadtxt
and pandas; missing values are written as NaN.  The CODA pair follows the
CODA layout (an index of name, first and last line; a chain of iteration
and value), which has neither comments nor a header."""

import os

import numpy as np


def _fmt(v):
    if isinstance(v, (int, np.integer)):
        return "%d" % v
    if v is None or (isinstance(v, float) and np.isnan(v)):
        return "NaN"
    return "%.6g" % v


def write_table(path, comments, header, rows):
    """rows: iterable of sequences of numbers."""
    with open(path, "w") as f:
        for c in comments:
            f.write("# %s\n" % c)
        f.write(" ".join(header) + "\n")
        for r in rows:
            f.write(" ".join(_fmt(v) for v in r) + "\n")


def write_matrix(path, comments, header, mat, fmt="%d"):
    """A numeric matrix, written quickly."""
    with open(path, "w") as f:
        for c in comments:
            f.write("# %s\n" % c)
        f.write(" ".join(header) + "\n")
        if mat.size and fmt == "%d":
            # Faster than savetxt on the 10^7 labels of a large run.
            for row in mat.tolist():
                f.write(" ".join(map(str, row)))
                f.write("\n")
        elif mat.size:
            np.savetxt(f, mat, fmt=fmt, delimiter=" ")


TRACE_COLUMNS = ["iter", "K", "alpha", "eta", "mean", "S", "B"]


def write_trace(path, traces, names):
    """traces: one column dict per chain (None for a chain without par.mdp)."""
    present = [c for c in TRACE_COLUMNS
               if any(t is not None and c in t for t in traces)]
    comments = ["scalar traces, one row per recorded iteration",
                "K = number of clusters, alpha = total mass, "
                "eta = auxiliary variable of the total-mass update"]
    if "mean" in present:
        comments.append("mean, S, B = base mean, scale of the cluster "
                        "variances' prior, variance of the cluster means")
    comments += ["chain %d: %s" % (i + 1, n) for i, n in enumerate(names)]
    rows = []
    for ci, t in enumerate(traces):
        if t is None:
            continue
        for r in range(len(t["iter"])):
            rows.append([ci + 1] + [_cell(t, c, r) for c in present])
    write_table(path, comments, ["chain"] + present, rows)


def _cell(t, col, r):
    if col not in t:
        return float("nan")
    v = t[col][r]
    return int(v) if col in ("iter", "K") else float(v)


def write_partitions(path, parts, names, n):
    comments = ["sampled partitions, one per row, one cluster label per "
                "observation (columns obs0 .. obs%d in data order, labels "
                "as in member.mdp)" % (n - 1)]
    mats = []
    for ci, p in enumerate(parts):
        if p is None:
            continue
        comments.append("chain %d: %s, rows %d..%d, iterations %d..%d"
                        % (ci + 1, names[ci], sum(len(m) for m in mats) + 1,
                           sum(len(m) for m in mats) + len(p["iter"]),
                           p["iter"][0], p["iter"][-1]))
        mats.append(p["labels"])
    write_matrix(path, comments, ["obs%d" % i for i in range(n)],
                 np.vstack(mats) if mats else np.zeros((0, n), dtype=int))


def write_partition(path, labels, source, loss):
    sizes = np.bincount(labels)
    comments = ["least-squares partition: the sampled partition closest in "
                "squared error to the posterior co-clustering matrix",
                "taken from %s; mean squared error per pair %.4g"
                % (source, loss),
                "obs = observation index (0-based, data order), cluster = "
                "its label, size = size of its cluster"]
    rows = [[i, int(l), int(sizes[l])] for i, l in enumerate(labels)]
    write_table(path, comments, ["obs", "cluster", "size"], rows)


def write_nclass(path, prob, counts):
    comments = ["posterior of the number of clusters K from pj.mdp "
                "(count = post-burn-in iterations that ended with K clusters)"]
    rows = [[k, float(counts[k]), float(prob[k])] for k in range(1, len(prob))
            if counts[k] > 0]
    write_table(path, comments, ["K", "count", "prob"], rows)


def write_predictive(path, pred):
    """pred: dict with x (nx x px), y (ny), p, S (nx x ny) and the pointwise
    quantiles p05, p95, S05, S95 (nx x ny, NaN when no update blocks)."""
    px = pred["x"].shape[1]
    header = ["x_index"] + ["x%d" % (j + 1) for j in range(px)] + \
        ["y", "density", "density_q05", "density_q95",
         "survival", "survival_q05", "survival_q95"]
    comments = ["posterior predictive density and survival function "
                "P(Y > y) at each covariate vector (x_index = row of "
                "py-x.mdp, 0-based)",
                "density, survival = averages over %d prediction update(s); "
                "_q05, _q95 = pointwise 5%% and 95%% quantiles over the "
                "updates" % pred["nupdates"]]
    rows = []
    for i in range(len(pred["x"])):
        for j, yv in enumerate(pred["y"]):
            rows.append([i] + [float(v) for v in pred["x"][i]] +
                        [float(yv)] +
                        [float(pred[k][i][j]) for k in
                         ("p", "p05", "p95", "S", "S05", "S95")])
    write_table(path, comments, header, rows)


def write_coda(dirname, traces, names):
    """One index/chain pair per chain: coda.ind/coda.out for the first,
    coda<c>.ind/coda<c>.out for chain c >= 2."""
    written = []
    for ci, t in enumerate(traces):
        if t is None:
            continue
        stem = "coda" if ci == 0 else "coda%d" % (ci + 1)
        cols = [c for c in TRACE_COLUMNS[1:] if c in t]
        nrec = len(t["iter"])
        with open(os.path.join(dirname, stem + ".ind"), "w") as ind, \
                open(os.path.join(dirname, stem + ".out"), "w") as out:
            for k, c in enumerate(cols):
                ind.write("%s %d %d\n" % (c, k * nrec + 1, (k + 1) * nrec))
                for it, v in zip(t["iter"], t[c]):
                    out.write("%d %s\n" % (it, _fmt(float(v))))
        written.append(stem)
    return written
