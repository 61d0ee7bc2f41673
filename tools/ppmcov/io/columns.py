"""DIR/columns.txt: which column of the data table each column of a data
row of "data.mdp" came from, the levels behind the categorical codes, and a
label for every prediction covariate vector.

UTF-8 text, one record per line, tab-separated fields, '#' lines are
comments.  Records:
  format      2                             (fields are escaped, below)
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

Names, levels and labels come from the user's table and may hold any
character.  In a file that starts with the record "format 2" every field
is escaped: a backslash is written as \\, a tab as \t, a line feed as \n
and a carriage return as \r.  Files without that record were written
before the escapes and are read as they stand.
"""

import os
import re

NAME = "columns.txt"
KINDS = ("response", "continuous", "categorical", "count")
FORMAT = "2"

_ESCAPES = {"\\": "\\\\", "\t": "\\t", "\n": "\\n", "\r": "\\r"}
_UNESCAPES = {v[1]: k for k, v in _ESCAPES.items()}


def escape(text):
    return re.sub(r"[\\\t\n\r]", lambda m: _ESCAPES[m.group(0)], text)


def unescape(text):
    """The inverse of escape; a backslash before any other character
    stays as it stands."""
    return re.sub(r"\\([\\tnr])", lambda m: _UNESCAPES[m.group(1)], text)


def columns_text(source, roles, levels, survival=None, predict_labels=()):
    """The text of columns.txt.  roles: list of (kind, name) in data-row
    order; levels: name -> list of level strings; survival: (time name,
    log?, event name) or None."""
    records = [["format", FORMAT], ["source", source]]
    for j, (kind, name) in enumerate(roles):
        records.append([kind, str(j), name]
                       + (levels[name] if kind == "categorical" else []))
    if survival is not None:
        time, log, event = survival
        records.append(["time", time, "log" if log else "identity"])
        records.append(["event", event])
    for i, label in enumerate(predict_labels):
        records.append(["predict", str(i), label])
    lines = ["# columns of data.mdp, written by ppmcov-prepare"]
    lines += ["\t".join(escape(f) for f in rec) for rec in records]
    return "\n".join(lines) + "\n"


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
    escaped = False
    with open(path, encoding="utf-8", errors="replace", newline="\n") as f:
        for num, line in enumerate(f, 1):
            line = line.rstrip("\r\n")
            if not line.strip() or line.startswith("#"):
                continue
            rec = line.split("\t")
            if rec[0] == "format":
                escaped = True
                continue
            if escaped:
                rec = [unescape(field) for field in rec]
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
