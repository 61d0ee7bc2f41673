"""Every scalar of a run's traces, one column each: the number of clusters,
the total mass and its auxiliary variable from par.mdp, every element of
the base mean and the distinct elements (upper triangle) of the shared
matrices S and B, at the iterations of par.mdp."""

import numpy as np

LABELS = {"K": "number of clusters", "alpha": "total mass",
          "eta": "auxiliary variable of the total-mass update",
          "mean": "base mean", "S": "scale of the cluster covariances' prior",
          "B": "covariance of the cluster means"}


def _element_names(name, width):
    """Column names of one hyperparameter file's record of width values:
    the bare name for a scalar, name_i for a vector, name_i_j (i <= j,
    1-based) for a symmetric matrix."""
    if width == 1:
        return [(name, 0)]
    if name == "mean":
        return [("mean_%d" % (i + 1), i) for i in range(width)]
    p0 = int(round(np.sqrt(width)))
    return [("%s_%d_%d" % (name, i + 1, j + 1), i * p0 + j)
            for i in range(p0) for j in range(i, p0)]


def scalar_traces(chain):
    """{'iter', 'K', 'alpha', 'eta', then the hyperparameter columns} as
    numpy arrays of equal length, or None without par.mdp records.  A
    hyperparameter file that lacks some of par.mdp's iterations is left
    out rather than shortening every trace."""
    par = chain.get("par")
    if par is None or len(par["iter"]) == 0:
        return None
    its = par["iter"].tolist()
    cols = {"iter": par["iter"], "K": par["K"], "alpha": par["alpha"],
            "eta": par["eta"]}
    for fname, name in (("mean.mdp", "mean"), ("S.mdp", "S"), ("B.mdp", "B")):
        series = chain.get(fname)
        if series is None or len(series["iter"]) == 0:
            continue
        row_of = {it: r for r, it in enumerate(series["iter"].tolist())}
        if any(it not in row_of for it in its):
            continue
        rows = np.array([row_of[it] for it in its])
        vals = series["values"][rows]
        for col, k in _element_names(name, vals.shape[1]):
            cols[col] = vals[:, k]
    return cols


def scalar_names(traces):
    """Scalar columns present in any chain, in a stable order."""
    names = []
    for t in traces:
        if t is None:
            continue
        for c in t:
            if c != "iter" and c not in names:
                names.append(c)
    return names


def describe(col):
    base = col.split("_")[0]
    label = LABELS.get(base, col)
    if col == base:
        return label
    idx = col.split("_")[1:]
    return "%s, element %s" % (label, ",".join(idx))
