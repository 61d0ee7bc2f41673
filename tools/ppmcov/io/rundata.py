"""The inputs of a run, as far as the summary needs them: the data matrix of
data.mdp, the column descriptions of columns.txt (written by
ppmcov-prepare), data rows put back into the original observation order
(the loader reads order.txt) and the settings files as label/value records for
comparing chains."""


import numpy as np

from . import columns, parse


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


def rows_to_original(rows, order):
    """Data rows indexed by chain observation, put back into the original
    data order."""
    if order is None:
        return rows
    out = np.empty_like(rows)
    out[order] = rows
    return out


def original_data(chain):
    """read_data of a loaded chain, its rows put back into the original
    data order; None when data.mdp or init.mdp is missing."""
    data = read_data(chain["dir"], chain["settings"])
    return None if data is None else rows_to_original(data, chain["order"])


def read_columns(directory):
    """columns.txt as a dict: 'columns' [(kind, J, name, levels)] in column
    order, 'time' (name, 'log' or 'identity') or None, 'event' name or
    None, 'predict' {I: label}, 'source' path or None.  None without the
    file."""
    try:
        c = columns.read_columns(directory)
    except ValueError as e:
        raise InputError(str(e))
    if c is None:
        return None
    cols = sorted(((d["kind"], d["index"], d["name"], d["levels"])
                   for d in c["columns"]), key=lambda x: x[1])
    time = c["time"] and (c["time"]["name"], c["time"]["scale"])
    return {"columns": cols, "time": time, "event": c["event"],
            "predict": c["predict_at"], "source": c["source"]}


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


def column_info(chain):
    """(columns.txt contents or None, column descriptions)."""
    info = None
    try:
        info = read_columns(chain["dir"])
    except InputError as e:
        chain["messages"].append(str(e))
    s = chain["settings"]
    cols = info["columns"] if info and info["columns"] else \
        (default_columns(s) if s else [])
    return info, cols
