"""DIR/columns.txt: which column of the data table each column of a data
row of "data.mdp" came from, the levels behind the categorical codes, and a
label for every prediction covariate vector.

UTF-8 text, one record per line, tab-separated fields, '#' lines are
comments.  Records:
  source      PATH
  response    J  NAME
  continuous  J  NAME
  categorical J  NAME  LEVEL0  LEVEL1 ...   (levels in code order)
  count       J  NAME
  time        NAME  log|identity            (survival data)
  event       NAME
  predict     I  LABEL                      (covariate vector I, 0-based)
J is the 0-based column of the data row: responses first, then
continuous, categorical and count covariates.
"""

import os

NAME = "columns.txt"
KINDS = ("response", "continuous", "categorical", "count")


def write_columns(directory, source, roles, levels, survival=None,
                  predict_labels=()):
    """roles: list of (kind, name) in data-row order; levels: name -> list
    of level strings; survival: (time name, log?, event name) or None."""
    lines = ["# columns of data.mdp, written by ppmcov-prepare",
             "source\t%s" % source]
    for j, (kind, name) in enumerate(roles):
        rec = [kind, str(j), name]
        if kind == "categorical":
            rec += levels[name]
        lines.append("\t".join(rec))
    if survival is not None:
        time, log, event = survival
        lines.append("time\t%s\t%s" % (time, "log" if log else "identity"))
        lines.append("event\t%s" % event)
    for i, label in enumerate(predict_labels):
        lines.append("predict\t%d\t%s" % (i, label))
    with open(os.path.join(directory, NAME), "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")


def read_columns(directory):
    """A dict with 'source', 'columns' (list of dicts kind, index, name and
    levels), 'time', 'event', 'predict' (list of labels); None when the
    directory has no columns.txt."""
    path = os.path.join(directory, NAME)
    if not os.path.isfile(path):
        return None
    out = {"source": None, "columns": [], "time": None, "event": None,
           "predict": []}
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            rec = line.split("\t")
            kind = rec[0]
            if kind == "source":
                out["source"] = rec[1]
            elif kind in KINDS:
                out["columns"].append({"kind": kind, "index": int(rec[1]),
                                       "name": rec[2], "levels": rec[3:]})
            elif kind == "time":
                out["time"] = {"name": rec[1], "scale": rec[2]}
            elif kind == "event":
                out["event"] = rec[1]
            elif kind == "predict":
                out["predict"].append(rec[2])
    return out
