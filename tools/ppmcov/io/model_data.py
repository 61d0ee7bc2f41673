"""The model's data from a data table: the columns' roles, the rows used,
categorical levels and their codes, the event coding of a survival time,
numeric and log columns, and the covariate vectors to predict at."""

import math

import numpy as np

from . import columns, table
from ..settings import domain
from ..settings.labels import PrepareError


def _names(arg):
    return [c.strip() for c in arg.split(",") if c.strip()] if arg else []


def categorical_levels(values):
    """(levels, codes, merged, numeric) of a categorical column's values.
    When every value is a number the levels are numbers: spellings of one
    number (1, 1.0, 01) are one level, named by its first spelling in the
    table, and the codes follow the numeric order; merged maps such a
    level to all its spellings.  Otherwise the levels are the texts, coded
    in alphabetical order (as R orders a factor's levels)."""
    nums = {v: table.to_number(v) for v in set(values)}
    numeric = all(x is not None for x in nums.values())
    key = nums.get if numeric else (lambda v: v)
    first = {}
    for v in values:
        first.setdefault(key(v), v)
    order = sorted(first)
    code = {k: j for j, k in enumerate(order)}
    spellings = {}
    for v in nums:
        spellings.setdefault(key(v), []).append(v)
    merged = {first[k]: sorted(s) for k, s in spellings.items() if len(s) > 1}
    return ([first[k] for k in order], [code[key(v)] for v in values],
            merged, numeric)


def level_code(levels, numeric, raw):
    """The code of the field RAW among LEVELS, compared as numbers when the
    levels are numbers; None when it is none of them."""
    key = table.to_number if numeric else (lambda v: v)
    wanted = key(raw)
    return next((k for k, lv in enumerate(levels)
                 if wanted is not None and key(lv) == wanted), None)


def _role_list(a):
    roles = []
    if a.time:
        roles.append(("response", a.time))
    roles += [("response", c) for c in _names(a.response)]
    roles += [("continuous", c) for c in _names(a.continuous)]
    roles += [("categorical", c) for c in _names(a.categorical)]
    roles += [("count", c) for c in _names(a.count)]
    return roles


def select_rows(tab, used, drop_missing, out):
    """Rows without a missing value in a used column; without
    drop_missing the first missing value is an error."""
    idx = [tab.index(c) for c in used]
    keep, dropped = [], []
    for r, (row, line) in enumerate(zip(tab.rows, tab.lines)):
        miss = [c for c, j in zip(used, idx) if table.is_missing(row[j])]
        if not miss:
            keep.append(r)
        elif drop_missing:
            dropped.append(r)
        else:
            raise PrepareError("%s: missing value in row %d (line %d), column "
                               "'%s'; leave such rows out with --drop-missing"
                               % (tab.path, r + 1, line, miss[0]))
    if dropped:
        out.write("left out %d row(s) with a missing value: rows %s\n"
                  % (len(dropped), _row_list(dropped)))
    if not keep:
        raise PrepareError("%s: no row left without a missing value" % tab.path)
    return keep


def _row_list(rows, most=10):
    shown = ", ".join(str(r + 1) for r in rows[:most])
    return shown + (", ..." if len(rows) > most else "")


def _where(path, r, line, name):
    return "%s: row %d (line %d), column '%s'" % (path, r + 1, line, name)


def field_value(raw, kind, where):
    """The number in a field of a continuous, count or response column."""
    v = table.to_number(raw)
    if v is None:
        raise PrepareError("%s: '%s' is not a number" % (where, raw))
    if kind == "count" and (v < 0 or v != math.floor(v)):
        raise PrepareError("%s: a count must be a non-negative whole number, "
                           "found '%s'" % (where, raw))
    if kind == "count" and v > domain.INT_MAX:
        raise PrepareError("%s: a count must be at most %d (the sampler "
                           "counts in whole numbers of that range), found "
                           "'%s'" % (where, domain.INT_MAX, raw))
    return v


def numeric_column(tab, name, rows, kind):
    j = tab.index(name)
    return np.array([field_value(tab.rows[r][j], kind,
                                 _where(tab.path, r, tab.lines[r], name))
                     for r in rows], dtype=float)


# R's Surv() reads a status column of only 1 and 2 as 1 = censored,
# 2 = event; tables written from R often keep that coding.
R_CODING = ("2", "1")


def _same_value(raw, wanted):
    """Whether the field RAW is the indicator value WANTED: compared as
    numbers when both are numbers (2 and 2.0 are one value), else as
    texts."""
    a, b = table.to_number(raw), table.to_number(wanted)
    return a == b if a is not None and b is not None else raw == wanted


def event_coding(values, given):
    """(event value, censored value, how the coding was chosen) of an
    event column holding VALUES; GIVEN is the text of --event-values or
    None.  None for the coding when the values are 1/0 (or TRUE/FALSE)."""
    if given is not None:
        parts = [v.strip() for v in given.split(",")]
        if len(parts) != 2 or not all(parts) or _same_value(*parts):
            raise PrepareError("--event-values takes two different values, "
                               "EVENT,CENSORED, got '%s'" % given)
        return parts[0], parts[1], "given with --event-values"
    nums = set(table.to_number(v) for v in values)
    if nums == {1.0, 2.0}:
        return R_CODING + ("the column holds only 1 and 2: R's coding for "
                           "Surv(); give --event-values for another",)
    return None


def event_column(tab, name, rows, given=None):
    """The indicators (1 = event observed, 0 = censored) of the event
    column NAME and a sentence on how its values were read."""
    j = tab.index(name)
    values = [tab.rows[r][j].strip() for r in rows]
    coding = event_coding(values, given)
    out = []
    for r, v in zip(rows, values):
        where = _where(tab.path, r, tab.lines[r], name)
        if coding is None:
            code = {"TRUE": 1.0, "FALSE": 0.0}.get(v.upper(),
                                                   table.to_number(v))
            if code not in (0.0, 1.0):
                raise PrepareError("%s: the event indicator must be 1 (event "
                                   "observed) or 0 (censored), found '%s'; "
                                   "give --event-values EVENT,CENSORED for "
                                   "another coding" % (where, v))
        elif _same_value(v, coding[0]) or _same_value(v, coding[1]):
            code = 1.0 if _same_value(v, coding[0]) else 0.0
        else:
            raise PrepareError("%s: the event indicator must be %s (event "
                               "observed) or %s (censored), found '%s'"
                               % (where, coding[0], coding[1], v))
        out.append(code)
    how = "1 = event observed, 0 = censored" if coding is None else \
        "%s = event observed, %s = censored (%s)" % coding
    return np.array(out), how


def build_data(tab, a, out):
    """Columns of the model's data row and what is needed to describe
    them: a dict with roles, the matrix, levels, censoring."""
    roles = _role_list(a)
    if not any(k == "response" for k, _ in roles):
        raise PrepareError("name the response column(s) with --response COL "
                           "(or --time COL --event COL for survival data)")
    if a.time and (a.response or not a.event):
        raise PrepareError("survival data take one response: give --time COL "
                           "and --event COL and no --response")
    if a.event and not a.time:
        raise PrepareError("--event needs --time")
    if a.event_values and not a.event:
        raise PrepareError("--event-values needs --event")
    names = [n for _, n in roles]
    dup = sorted(set(n for n in names if names.count(n) > 1))
    if dup:
        raise PrepareError("column '%s' is given more than one role" % dup[0])
    used = names + ([a.event] if a.event else [])
    rows = select_rows(tab, used, a.drop_missing, out)
    cols, levels, numeric = [], {}, {}
    for kind, name in roles:
        if kind == "categorical":
            raw = [tab.rows[r][tab.index(name)].strip() for r in rows]
            levels[name], codes, merged, numeric[name] = \
                categorical_levels(raw)
            for lv, spellings in sorted(merged.items()):
                out.write("column '%s': %s are one number, the level %s\n"
                          % (name, ", ".join(spellings), lv))
            cols.append(np.array(codes, dtype=float))
        else:
            cols.append(numeric_column(tab, name, rows, kind))
    d = {"roles": roles, "levels": levels, "numeric_levels": numeric,
         "rows": rows, "Y": np.column_stack(cols), "event": None,
         "log_time": a.log_time, "log_response": a.log_response}
    if a.log_response:
        if a.time:
            raise PrepareError("--log-response takes the logarithm of "
                               "--response columns; for a survival time "
                               "give --log-time")
        for j, (kind, name) in enumerate(roles):
            if kind == "response":
                d["Y"][:, j] = log_column(tab, rows, d["Y"][:, j], name,
                                          "a value", "--log-response")
    if a.time:
        if a.log_time:
            d["Y"][:, 0] = log_column(tab, rows, d["Y"][:, 0], a.time,
                                      "a time", "--log-time")
        d["event"], d["event_coding"] = event_column(tab, a.event, rows,
                                                     a.event_values)
    d["p0"] = sum(1 for k, _ in roles if k == "response")
    d["kinds"] = {k: [n for kk, n in roles if kk == k]
                  for k in columns.KINDS}
    check_responses(d)
    return d


def log_column(tab, rows, x, name, what, option):
    """The natural logarithm of the values X of column NAME, which must all
    be positive."""
    if (x <= 0).any():
        r = rows[int(np.argmax(x <= 0))]
        raise PrepareError("%s: row %d (line %d), column '%s': %s must be "
                           "positive for %s" % (tab.path, r + 1, tab.lines[r],
                                                name, what, option))
    return np.log(x)


def model_names(d):
    """The roles as columns.txt records them: a response modelled on the
    log scale is named log(NAME), so that every table and figure of the
    summary says which scale it shows."""
    return [(k, "log(%s)" % n if k == "response" and d["log_response"]
             else n) for k, n in d["roles"]]


def check_responses(d):
    """Response columns that are linear functions of each other leave the
    cluster covariances singular: the sampler soon stops in a Cholesky
    factorisation.  With fewer rows than responses every set is dependent
    and the prior keeps the covariances regular, so that case is left."""
    p0, names = d["p0"], d["kinds"]["response"]
    Y = d["Y"][:, :p0]
    if p0 < 2 or len(Y) <= p0:
        return
    with np.errstate(all="ignore"):
        Z = Y - Y.mean(axis=0)
        Z = Z / np.abs(Z).max(axis=0)
    if not np.isfinite(Z).all() or np.linalg.matrix_rank(Z) == p0:
        return
    for i in range(p0):
        for j in range(i + 1, p0):
            if np.linalg.matrix_rank(Z[:, [i, j]]) < 2:
                raise PrepareError("response columns '%s' and '%s' are "
                                   "exactly collinear (one is a linear "
                                   "function of the other): the cluster "
                                   "covariances would be singular; keep one "
                                   "of them" % (names[i], names[j]))
    raise PrepareError("response columns %s are linearly dependent: the "
                       "cluster covariances would be singular; leave one out"
                       % ", ".join("'%s'" % n for n in names))


def prediction_vectors(path, d):
    """Covariate vectors (in data-row order) and a label for each, from a
    table whose columns are named like the covariates."""
    tab = table.read_table(path)
    covs = [(k, n) for k, n in d["roles"] if k != "response"]
    if not covs:
        raise PrepareError("--predict-at: the model has no covariates")
    vecs, labels = [], []
    for r, (row, line) in enumerate(zip(tab.rows, tab.lines)):
        vec, lab = [], []
        for kind, name in covs:
            raw = row[tab.index(name)].strip()
            where = _where(path, r, line, name)
            if kind == "categorical":
                levels = d["levels"][name]
                code = level_code(levels, d["numeric_levels"][name], raw)
                if code is None:
                    raise PrepareError("%s: '%s' is not one of the levels %s"
                                       % (where, raw, ", ".join(levels)))
                vec.append(float(code))
            else:
                vec.append(field_value(raw, kind, where))
            lab.append("%s=%s" % (name, raw))
        vecs.append(vec)
        labels.append(", ".join(lab))
    if not vecs:
        raise PrepareError("%s: no covariate vectors" % path)
    return vecs, labels
