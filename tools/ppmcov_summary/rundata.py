"""The inputs of a run, as far as the summary needs them: the data matrix of
data.mdp, the column descriptions of columns.txt (written by
ppmcov-prepare), the observation order of order.txt (written by
ppmcov-chains) and the settings files as label/value records for
comparing chains."""

import os

import numpy as np

from . import parse


class InputError(Exception):
    pass


def _tokens_to_floats(tokens, name):
    try:
        return np.array([float(t) for t in tokens], dtype=float)
    except ValueError as e:
        raise InputError("%s: %s" % (name, e))


def read_data(directory, s):
    """The n x p data matrix in model column order (responses, continuous,
    categorical, count covariates); for a censored layout the indicator and
    the censoring value are dropped from the row.  None when data.mdp is
    missing; InputError when it holds fewer values than init.mdp needs."""
    text = parse.read_text(directory, "data.mdp")
    if text is None or s is None:
        return None
    toks = text.split()
    n, p = s["n"], s["p"]
    if s.get("censoring", 0) != 0:
        width = p + 2
        vals = _tokens_to_floats(toks[:n * width], "data.mdp")
        if len(vals) < n * width:
            raise InputError("data.mdp: %d values, expected %d"
                             % (len(vals), n * width))
        rows = vals.reshape(n, width)
        return np.column_stack([rows[:, 0], rows[:, 3:]])
    if toks and toks[0] == "Y":
        toks = toks[1:]
    vals = _tokens_to_floats(toks[:n * p], "data.mdp")
    if len(vals) < n * p:
        raise InputError("data.mdp: %d values, expected %d" % (len(vals), n * p))
    return vals.reshape(n, p)


def read_order(directory, n):
    """0-based positions in the original data of the chain's observations
    (from order.txt), or None when the chain keeps the original order."""
    text = parse.read_text(directory, "order.txt")
    if text is None:
        return None
    try:
        rows = [int(t) for t in text.split()]
    except ValueError:
        raise InputError("order.txt: not a list of row numbers")
    if len(rows) != n or sorted(rows) != list(range(1, n + 1)):
        raise InputError("order.txt: expected the row numbers 1..%d once each"
                         % n)
    return np.array(rows) - 1


def rows_to_original(rows, order):
    """Data rows indexed by chain observation, put back into the original
    data order."""
    if order is None:
        return rows
    out = np.empty_like(rows)
    out[order] = rows
    return out


def labels_to_original(labels, order):
    """A samples x n label matrix with columns by chain observation, its
    columns put back into the original data order."""
    if order is None:
        return labels
    out = np.empty_like(labels)
    out[:, order] = labels
    return out


def read_columns(directory):
    """columns.txt as a dict: 'columns' [(kind, J, name, levels)] in column
    order, 'time' (name, 'log' or 'identity') or None, 'event' name or
    None, 'predict' {I: label}, 'source' path or None.  None without the
    file."""
    path = os.path.join(directory, "columns.txt")
    if not os.path.isfile(path):
        return None
    with open(path, encoding="utf-8", errors="replace") as f:
        lines = f.read().split("\n")
    out = {"columns": [], "time": None, "event": None, "predict": {},
           "source": None}
    for num, line in enumerate(lines, 1):
        if not line.strip() or line.startswith("#"):
            continue
        f = line.rstrip("\r").split("\t")
        kind = f[0]
        try:
            if kind in ("response", "continuous", "count"):
                out["columns"].append((kind, int(f[1]), f[2], []))
            elif kind == "categorical":
                out["columns"].append((kind, int(f[1]), f[2], f[3:]))
            elif kind == "time":
                if f[2] not in ("log", "identity"):
                    raise ValueError(f[2])
                out["time"] = (f[1], f[2])
            elif kind == "event":
                out["event"] = f[1]
            elif kind == "predict":
                out["predict"][int(f[1])] = f[2]
            elif kind == "source":
                out["source"] = f[1]
        except (IndexError, ValueError):
            raise InputError("columns.txt: line %d: cannot read '%s'"
                             % (num, line[:60]))
    out["columns"].sort(key=lambda c: c[1])
    return out


def default_columns(s):
    """Column descriptions from init.mdp alone: y1.., x1.. (continuous),
    c1.. (categorical, levels by code), z1.. (count)."""
    cols, j = [], 0
    for kind, count, stem in (("response", s["p0"], "y"),
                              ("continuous", s["p1"], "x"),
                              ("categorical", s["p2"], "c"),
                              ("count", s["p4"], "z")):
        for i in range(count):
            levels = []
            if kind == "categorical":
                levels = [str(v) for v in range(s["q2"][i])]
            name = stem if count == 1 and kind == "response" else "%s%d" % (stem, i + 1)
            cols.append((kind, j, name, levels))
            j += 1
    return cols


def settings_records(text):
    """A settings file as {label: [values]}: every non-numeric token starts
    a label, the numbers after it are its values (a row without a label
    continues the previous one)."""
    recs, label = {}, ""
    for tok in text.split():
        try:
            v = float(tok)
        except ValueError:
            label = tok
            recs.setdefault(label, [])
            continue
        recs.setdefault(label, []).append(v)
    return recs
