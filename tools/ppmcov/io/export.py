"""Exports: whitespace tables with '#' comment lines only at the top and
one header row, readable by R's read.table(header = TRUE), numpy.loadtxt
and pandas; missing values are written as NaN.  The CODA pair follows the
CODA layout (an index of name, first and last line; a chain of iteration
and value), which has neither comments nor a header."""

import os
import re

import numpy as np

from . import columns


def _fmt(v):
    if isinstance(v, str):
        return v
    if isinstance(v, (int, np.integer)):
        return "%d" % v
    if v is None or (isinstance(v, float) and np.isnan(v)):
        return "NaN"
    return "%.6g" % v


def _head(f, comments, header):
    """The '#' comment lines and the header row that start every table.
    User text keeps the layout: a line break in a comment is escaped as
    in columns.txt, and blanks inside a column name become '_', so that
    each name stays one field of the header row."""
    for c in comments:
        f.write("# %s\n" % re.sub(r"[\\\r\n]", lambda m: columns.escape(
            m.group(0)), c))
    f.write(" ".join(re.sub(r"\s", "_", h) for h in header) + "\n")


def write_table(path, comments, header, rows):
    """rows: iterable of sequences of numbers."""
    with open(path, "w") as f:
        _head(f, comments, header)
        for r in rows:
            f.write(" ".join(_fmt(v) for v in r) + "\n")


def write_matrix(path, comments, header, mat, fmt="%d"):
    """A numeric matrix, written quickly."""
    with open(path, "w") as f:
        _head(f, comments, header)
        if mat.size and fmt == "%d":
            # Faster than savetxt on the 10^7 labels of a large run.
            for row in mat.tolist():
                f.write(" ".join(map(str, row)))
                f.write("\n")
        elif mat.size:
            np.savetxt(f, mat, fmt=fmt, delimiter=" ")


def write_trace(path, traces, names, columns):
    """traces: one column dict per chain (None for a chain without
    par.mdp); columns: the scalar columns to write, after iter."""
    comments = ["scalar traces, one row per recorded iteration",
                "K = number of clusters, alpha = total mass, "
                "eta = auxiliary variable of the total-mass update",
                "mean, S, B = base mean, scale of the cluster covariances' "
                "prior, covariance of the cluster means (mean_i, S_i_j, B_i_j: "
                "their elements, 1-based, i <= j, with several responses)"]
    comments += ["chain %d: %s" % (i + 1, n) for i, n in enumerate(names)]
    rows = []
    for ci, t in enumerate(traces):
        if t is None:
            continue
        for r in range(len(t["iter"])):
            rows.append([ci + 1] + [_cell(t, c, r) for c in ["iter"] + columns])
    write_table(path, comments, ["chain", "iter"] + columns, rows)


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


def write_partition(path, labels, source, loss, kind="least squares",
                    estimated=False):
    sizes = np.bincount(labels)
    if kind == "least squares":
        what = ("least-squares partition: the sampled partition closest in "
                "squared error to the posterior co-clustering matrix",
                "mean squared error per pair %.4g%s"
                % (loss, " (estimated)" if estimated else ""))
    else:
        what = ("variation-of-information partition: the sampled partition "
                "with the smallest posterior expected variation of "
                "information (bits)", "expected VI %.4g" % loss)
    comments = [what[0], "taken from %s; %s" % (source, what[1]),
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


def covariate_headers(px, cols, p0):
    """The header of each of the px covariate columns of a prediction
    table, named as in columns.txt (blanks made '_', so that the header
    stays one word per column; x1, x2, ... where no name is known), and a
    comment naming the levels of each categorical one by its codes."""
    names, legend = [], []
    for j in range(px):
        c = next((c for c in cols if c[0] != "response" and c[1] == p0 + j),
                 None)
        name = "_".join(c[2].split()) if c is not None and c[2].split() \
            else "x%d" % (j + 1)
        # A name that repeats a column of the table would be ambiguous.
        if name in names or name in _PREDICTIVE_COLUMNS:
            name = "x%d" % (j + 1)
        names.append(name)
        if c is not None and c[0] == "categorical" and c[3]:
            legend.append("%s: %s" % (name, ", ".join(
                "%d = %s" % (k, " ".join(v.split()) or "''")
                for k, v in enumerate(c[3]))))
    return names, (["level codes of the categorical covariates: " +
                    "; ".join(legend)] if legend else [])


_PREDICTIVE_COLUMNS = ("x_index", "y", "time", "density", "density_q05",
                       "density_q95", "survival", "survival_q05",
                       "survival_q95")


def write_predictive(path, pred, time=None, cols=(), p0=1):
    """pred: dict with x (nx x px), y (ny), p, S (nx x ny) and the pointwise
    quantiles p05, p95, S05, S95 (nx x ny, NaN when no update blocks);
    cols: the column descriptions of columns.txt, which name the
    covariates."""
    px = pred["x"].shape[1]
    xnames, legend = covariate_headers(px, cols, p0)
    header = ["x_index"] + xnames + \
        ["y"] + (["time"] if time is not None else []) + \
        ["density", "density_q05", "density_q95",
         "survival", "survival_q05", "survival_q95"]
    comments = ["posterior predictive density and survival function "
                "P(Y > y) at each covariate vector (x_index = row of "
                "py-x.mdp, 0-based)",
                "density, survival = averages over %d prediction update(s); "
                "_q05, _q95 = pointwise 5%% and 95%% quantiles over the "
                "updates" % pred["nupdates"]] + legend
    if time is not None:
        comments.append("time = exp(y), the survival time on its original "
                        "scale (the response is its logarithm)")
    rows = []
    for i in range(len(pred["x"])):
        for j, yv in enumerate(pred["y"]):
            rows.append([i] + [float(v) for v in pred["x"][i]] +
                        [float(yv)] +
                        ([float(time[j])] if time is not None else []) +
                        [float(pred[k][i][j]) for k in
                         ("p", "p05", "p95", "S", "S05", "S95")])
    write_table(path, comments, header, rows)


def write_coda(dirname, traces, names, columns):
    """One index/chain pair per chain: coda.ind/coda.out for the first,
    coda<c>.ind/coda<c>.out for chain c >= 2."""
    written = []
    for ci, t in enumerate(traces):
        if t is None:
            continue
        stem = "coda" if ci == 0 else "coda%d" % (ci + 1)
        cols = [c for c in columns if c in t]
        nrec = len(t["iter"])
        with open(os.path.join(dirname, stem + ".ind"), "w") as ind, \
                open(os.path.join(dirname, stem + ".out"), "w") as out:
            for k, c in enumerate(cols):
                ind.write("%s %d %d\n" % (c, k * nrec + 1, (k + 1) * nrec))
                for it, v in zip(t["iter"], t[c]):
                    out.write("%d %s\n" % (it, _fmt(float(v))))
        written.append(stem)
    return written


DIAGNOSTIC_COLUMNS = ["mean", "sd", "mcse", "q05", "q95", "ess_bulk",
                      "ess_tail", "rhat_bulk", "rhat_tail"]


def write_diagnostics(path, rows, nchains):
    """rows: (quantity, diagnostics row) pairs."""
    comments = ["one row per scalar over %d chain(s): mean, sd, Monte Carlo "
                "standard error of the mean, 5%% and 95%% quantiles, bulk and "
                "tail effective sample size, rank-normalised split R-hat "
                "(bulk and folded; NaN with one chain)" % nchains]
    write_table(path, comments, ["quantity"] + DIAGNOSTIC_COLUMNS,
                [[q] + [r[c] for c in DIAGNOSTIC_COLUMNS] for q, r in rows])


def write_psm(path, pi):
    """The posterior similarity matrix, one row per observation."""
    n = len(pi)
    with open(path, "w") as f:
        _head(f, ["posterior similarity: entry (i, j) = share of the sampled "
                  "partitions that put observations i and j together"],
              ["obs%d" % i for i in range(n)])
        fmt = " ".join(["%.4g"] * n) + "\n"
        for row in pi.astype(float):
            f.write(fmt % tuple(row))


def write_profiles(path, header, rows, comment):
    write_table(path, [comment], header, rows)


def write_medians(path, rows, scale):
    comments = ["median survival time of each covariate vector: from the "
                "averaged curve, and the 5%% and 95%% quantiles of the "
                "medians of the per-update curves (%s); NaN = beyond the "
                "grid" % scale]
    write_table(path, comments, ["x_index", "median", "median_q05",
                                 "median_q95"], rows)


def write_comparison(outdir, results, names):
    """model_comparison.txt (one row per chain and criterion) and, with
    PSIS-LOO, pareto_k.txt (one row per observation); returns their
    names."""
    crit = ("lpml", "elpd_waic", "p_waic", "waic", "elpd_loo", "p_loo",
            "looic")
    comments = ["model comparison from the pointwise log-likelihood: LPML, "
                "WAIC and PSIS-LOO with standard errors",
                "source: pooled = every chain's draws together"]
    comments += ["chain %d: %s" % (i + 1, n) for i, n in enumerate(names)]
    rows = [[src.replace(" ", "_"), c, r[c], r[c + "_se"], r["draws"]]
            for src, r in results for c in crit if c in r]
    write_table(os.path.join(outdir, "model_comparison.txt"), comments,
                ["source", "criterion", "estimate", "se", "draws"], rows)
    written = ["model_comparison.txt"]
    loo = [(src, r) for src, r in results if "pareto_k" in r]
    if loo:
        n = len(loo[0][1]["pareto_k"])
        header = ["obs"] + ["k_" + src.replace(" ", "_") for src, _ in loo]
        write_table(os.path.join(outdir, "pareto_k.txt"),
                    ["Pareto k of PSIS-LOO per observation (0-based, data "
                     "order); above 0.7 the estimate is unreliable"], header,
                    [[i] + [float(r["pareto_k"][i]) for _, r in loo]
                     for i in range(n)])
        written.append("pareto_k.txt")
    return written
