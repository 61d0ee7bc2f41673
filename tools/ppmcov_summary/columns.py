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
    levels), 'time', 'event', 'predict' (the labels in vector order) and
    'predict_at' (vector index -> label, for files that label only some
    vectors); None when
    the directory has no columns.txt.  A record that cannot be read raises
    ValueError naming its line."""
    path = os.path.join(directory, NAME)
    if not os.path.isfile(path):
        return None
    out = {"source": None, "columns": [], "time": None, "event": None,
           "predict": []}
    predict = {}
    with open(path, encoding="utf-8", errors="replace") as f:
        for num, line in enumerate(f, 1):
            line = line.rstrip("\r\n")
            if not line.strip() or line.startswith("#"):
                continue
            rec = line.split("\t")
            try:
                _read_record(out, predict, rec)
            except (IndexError, ValueError):
                raise ValueError("%s: line %d: cannot read '%s'"
                                 % (NAME, num, line[:60]))
    out["predict"] = [predict[i] for i in sorted(predict)]
    out["predict_at"] = predict
    return out


def _read_record(out, predict, rec):
    kind = rec[0]
    if kind == "source":
        out["source"] = rec[1]
    elif kind in KINDS:
        out["columns"].append({"kind": kind, "index": int(rec[1]),
                               "name": rec[2], "levels": rec[3:]})
    elif kind == "time":
        if rec[2] not in ("log", "identity"):
            raise ValueError(rec[2])
        out["time"] = {"name": rec[1], "scale": rec[2]}
    elif kind == "event":
        out["event"] = rec[1]
    elif kind == "predict":
        predict[int(rec[1])] = rec[2]
