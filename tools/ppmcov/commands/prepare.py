"""ppmcov-prepare: a working directory for ppmcov from a data table.

Reads the table, gives each named column its role, maps categorical levels
to codes 0..q-1, and writes "data.mdp", "init.mdp", the prediction
settings files and columns.txt.  Every prior default follows the scale of
the data and is printed with its reason; an option named like the label
(--S-init, --cov-B1, ...) replaces it.  Settings the sampler would refuse
at start-up are refused here, before anything is written, and the files
go into the directory as one set (see write_directory).
"""

import argparse
import math
import os
import re
import sys

import numpy as np

from . import cmdline, fatal
from ..io import columns, outdir, table
from ..io.mdp_writer import (apply_overrides, data_text, exact, init_text,
                             option_values, prediction_texts)
from ..settings import domain, file as settings
from ..settings.defaults import default_settings, grid_settings
from ..settings.labels import (ALL_LABELS, INT_LABELS, OPTIONAL_LABELS,
                               SETTINGS, PrepareError, fmt, num)


# ------------------------------------------------------------ the data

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


# ------------------------------------------------------------ defaults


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



def parser():
    ap = cmdline.Parser(
        prog="ppmcov-prepare",
        description="Make a ppmcov working directory (data.mdp, init.mdp, "
                    "prediction settings, columns.txt) from a table with a "
                    "header row. Prior defaults follow the scale of the data; "
                    "each can be replaced by the option named like its label "
                    "in init.mdp (values separated by commas; a response "
                    "matrix may be given by its diagonal). Every default is "
                    "printed with its reason.")
    ap.add_argument("data", metavar="DATA.csv",
                    help="comma-, tab- or whitespace-separated table with a "
                         "header row")
    ap.add_argument("-o", "--output", required=True, metavar="DIR",
                    help="working directory to write (made if missing)")
    ap.add_argument("--overwrite", action="store_true",
                    help="replace the settings files (init.mdp, data.mdp, "
                         "columns.txt, the prediction settings) of an "
                         "earlier ppmcov-prepare in DIR; a directory that "
                         "holds run results is refused all the same")
    ap.add_argument("--response", metavar="COL[,COL...]",
                    help="response column(s)")
    ap.add_argument("--continuous", metavar="COL[,COL...]",
                    help="continuous covariate(s): numbers, each modelled as "
                         "normal within a cluster")
    ap.add_argument("--categorical", metavar="COL[,COL...]",
                    help="levels become codes 0..q-1 (numeric order, else "
                         "alphabetical); the map goes to DIR/columns.txt")
    ap.add_argument("--count", metavar="COL[,COL...]",
                    help="non-negative whole numbers")
    ap.add_argument("--time", metavar="COL",
                    help="survival time (right-censored response)")
    ap.add_argument("--event", metavar="COL",
                    help="1 = event observed, 0 = censored at the time (or "
                         "TRUE/FALSE); a column of only 1 and 2 is read as R "
                         "reads it: 2 = event, 1 = censored")
    ap.add_argument("--event-values", metavar="EVENT,CENSORED",
                    help="the two values of the --event column, the one "
                         "for an observed event first (such as dead,alive)")
    ap.add_argument("--log-time", action="store_true",
                    help="model the logarithm of the time")
    ap.add_argument("--log-response", action="store_true",
                    help="model the natural logarithm of every --response "
                         "column (values must be positive), for a skewed "
                         "response that is not a survival time; results are "
                         "on the log scale, named log(COL)")
    ap.add_argument("--similarity", choices=["model", "distance"],
                    default="model",
                    help="how covariates make observations alike: model, "
                         "the weighted predictive of each covariate within "
                         "a cluster (default); distance, Dahl's similarity "
                         "of the covariate distances")
    ap.add_argument("--iterations", type=_whole_number, default=5000,
                    metavar="N",
                    help="number of Gibbs iterations (default 5000)")
    ap.add_argument("--predict-at", metavar="X.csv",
                    help="table of covariate values (columns named like the "
                         "covariates): predictive density, survival and draws "
                         "at each row, on a grid over the response's range")
    ap.add_argument("--drop-missing", action="store_true",
                    help="leave out rows with a missing value in a used "
                         "column (otherwise they are an error)")
    for title, rows in SETTINGS:
        group = ap.add_argument_group("settings: %s" % title)
        for label, uni, multi, text in rows:
            group.add_argument("--" + label, dest="set:" + label,
                               metavar="V", help="%s [%s]" % (
                                   text, _shape_help(uni, multi)))
    return ap


_SHAPES = {"1": "a number", "int": "a whole number", "2": "two numbers",
           "p0": "one per response",
           "p0xp0": "a matrix of the responses, row by row, or its diagonal",
           "p1": "one per continuous covariate",
           "p2": "one per categorical covariate",
           "p4": "one per count covariate",
           "levels": "one per level of every categorical covariate"}


def _shape_help(uni, multi):
    """How many values an option takes, in words, with one response and
    with several."""
    if uni == multi:
        return _SHAPES[uni]
    if multi is None:
        return "%s, with one response only" % _SHAPES[uni]
    if uni is None:
        return "%s, with several responses only" % _SHAPES[multi]
    return "%s with one response, %s with several" % (_SHAPES[uni],
                                                       _SHAPES[multi])


def _whole_number(text):
    """--iterations: a whole number in ASCII digits."""
    if not re.fullmatch(r"\s*[+-]?[0-9]+\s*", text):
        raise argparse.ArgumentTypeError("'%s' is not a whole number" % text)
    return int(text)


def _read_back(v):
    """A value as the sampler reads it from the text prepare writes."""
    return v if isinstance(v, int) else float(fmt(v))


def check_settings(s, why, given, d, prediction):
    """Refuses settings the sampler would refuse at start-up, or that stop
    its first iteration on these data, checked on the values as written
    (rounded to their printed digits), naming the option that sets
    them."""
    n = len(d["Y"])
    written = {label: [_read_back(v) for v in vals]
               for label, vals in s.items()}
    for label, _ in OPTIONAL_LABELS:
        if label in given and s[label] not in ([0], [1]):
            raise PrepareError("--%s %s: must be 0 (off) or 1 (on)"
                               % (label, given[label]))
    if written["k0"][0] not in (1, n, -2):
        raise PrepareError("--k0 %d: prepare writes no member0 labels, so k0 "
                           "must be 1 (one cluster), n = %d (singletons) or -2 "
                           "(two alternating clusters)" % (s["k0"][0], n))
    problem = domain.first_problem(written, n, d["p0"], INT_LABELS, prediction)
    if problem is None:
        problem = next(domain.far_responses(written, d["Y"][:, :d["p0"]],
                                            d["p0"]), None)
    same = next(domain.equal_covariates(written, d["Y"][:, d["p0"]:]), None)
    if problem is None and same is not None:
        raise PrepareError("--similarity distance: %s" % same.why)
    if problem is None:
        return
    label = problem.label
    values = " ".join(num(v) for v in s[label])
    if label in given:
        rounded = any(a != b and not (a != a and b != b)
                      for a, b in zip(written[label], s[label]))
        raise PrepareError("--%s %s: %s%s" % (
            label, given[label], problem.text(),
            " (as written, to 6 significant digits: %s)" % values
            if rounded else ""))
    raise PrepareError("%s %s (the default: %s): %s; give --%s"
                       % (label, values, why.get(label, "from the data"),
                          problem.text(), label))


def check_vectors(path, vecs, s, d):
    """Refuses a covariate vector whose covariate similarity leaves the
    range of double, as the sampler does: no cluster can be weighed for
    it.  The similarity's settings are taken as written."""
    written = {label: [_read_back(v) for v in vals]
               for label, vals in s.items()}
    bad = domain.unweighable(vecs, written, d["Y"][:, d["p0"]:],
                             written["cov-dahl"][0] == 1)
    if bad:
        i, j, why = bad
        name = [n for k, n in d["roles"] if k != "response"][j]
        raise PrepareError("%s: row %d, column '%s' = %s: %s; the sampler "
                           "refuses such a covariate vector"
                           % (path, i + 1, name, exact(vecs[i][j]), why))


def prepare(a, out=sys.stdout):
    if not 1 <= a.iterations <= domain.INT_MAX:
        raise PrepareError("--iterations %d: must lie in 1..%d, the sampler's "
                           "range" % (a.iterations, domain.INT_MAX))
    tab = table.read_table(a.data)
    d = build_data(tab, a, out)
    given = {k[4:]: v for k, v in vars(a).items()
             if k.startswith("set:") and v is not None}
    iterations = a.iterations
    if "niter" in given:
        # --niter is --iterations under its label: the periods follow it.
        iterations = option_values("niter", given["niter"])[0]
    s, why = default_settings(d, iterations, a.similarity)
    apply_overrides(s, why, given, d)
    vecs = labels = None
    if a.predict_at:
        vecs, labels = prediction_vectors(a.predict_at, d)
        grid_settings(s, d)
        if "py" not in given:
            s["py"] = [1]
        if "pyvec" not in given:
            s["pyvec"] = [1]
    check_settings(s, why, given, d, vecs is not None)
    if vecs is not None:
        check_vectors(a.predict_at, vecs, s, d)
    count_outputs(s, why, given)
    files = {"data.mdp": data_text(d), "init.mdp": init_text(s, d)}
    if vecs is not None:
        files["py-init.mdp"], files["pyvec-init.mdp"] = \
            prediction_texts(s, vecs)
    survival = (a.time, a.log_time, a.event) if a.time else None
    files[columns.NAME] = columns.columns_text(
        os.path.abspath(a.data), model_names(d), d["levels"], survival,
        labels or ())
    replaced, removed = write_directory(a, files)
    report(out, a, d, s, why, sorted(set(files) - {columns.NAME})
           + [columns.NAME])
    if replaced or removed:
        out.write("--overwrite: replaced %s%s\n"
                  % (", ".join(replaced) or "nothing",
                     "; removed %s, left from the earlier settings"
                     % ", ".join(removed) if removed else ""))
    return 0


def count_outputs(s, why, given):
    """The reasons of npi and npredupdate: how many trace records and
    prediction updates the run makes.  Both fall only on iterations after
    the burn-in, so their number follows ndiscard as well."""
    run = {k: s[k][0] for k in ("niter", "ndiscard", "nreinit", "npi",
                                "npredupdate")}
    records, updates = settings.schedule_words(run)
    prediction = s["py"][0] == 1 or s["pyvec"][0] == 1
    for label, count, on in (("npi", records, True),
                             ("npredupdate", updates, prediction)):
        head = "given" if label in given else \
            "each multiple of %d after the burn-in" % s[label][0]
        why[label] = "%s: %s" % (head, count) if on else \
            "not used: no prediction (see --predict-at)"


# Every file ppmcov-prepare writes into a working directory.
OWN_FILES = ("data.mdp", "init.mdp", "py-init.mdp", "pyvec-init.mdp",
             columns.NAME)


def write_directory(a, files):
    """Writes FILES into the directory -o, after deciding for the whole
    set: (names replaced, names removed).  Without --overwrite an existing
    file of prepare's is refused; with it the earlier set is replaced as
    a whole, so a prediction file the new settings do not write goes.  A
    directory that holds run results is refused either way: the new
    settings would not match them, and they are not prepare's to remove."""
    d = a.output
    try:
        exists = outdir.check_directory(d)
    except outdir.OutputError as e:
        raise PrepareError("-o %s" % e)
    found = []
    if exists:
        results = outdir.run_results(d)
        if results:
            raise PrepareError("%s holds the results of an earlier run (%s), "
                               "which new settings would not match: remove "
                               "them or prepare another directory; nothing "
                               "was written" % (d, ", ".join(results)))
        inputs = [a.data] + ([a.predict_at] if a.predict_at else [])
        found = outdir.existing(d, OWN_FILES, inputs)
    if found and not a.overwrite:
        raise PrepareError("%s already holds %s: give --overwrite to replace "
                           "them; nothing was written" % (d, ", ".join(found)))
    removed = [name for name in found if name not in files]
    try:
        outdir.write_set(d, files, removed)
    except outdir.OutputError as e:
        raise PrepareError("-o %s" % e)
    return [name for name in found if name in files], removed


def report(out, a, d, s, why, written):
    n, p = d["Y"].shape
    out.write("%s: %d rows, %d column(s) in the model\n" % (a.data, n, p))
    for kind in columns.KINDS:
        for name in d["kinds"][kind]:
            extra = ""
            if kind == "categorical":
                extra = " (levels %s)" % ", ".join(
                    "%s=%d" % (lv, k) for k, lv in enumerate(d["levels"][name]))
            if kind == "response" and d["event"] is not None:
                extra = " (%ssurvival time, %d of %d censored)" % (
                    "log " if d["log_time"] else "",
                    int((d["event"] == 0).sum()), n)
            if kind == "response" and d["log_response"]:
                extra = " (modelled as log(%s))" % name
            out.write("  %-11s %s%s\n" % (kind, name, extra))
    if d["event"] is not None:
        out.write("  %-11s %s: %s\n" % ("event", a.event, d["event_coding"]))
    out.write("settings (replace any with --LABEL VALUES):\n")
    for label in ALL_LABELS:
        if label in why:
            vals = " ".join(num(v) for v in s[label])
            out.write("  %-12s %-24s %s\n" % (label, vals, why[label]))
    out.write("wrote %s into %s\n" % (", ".join(written), a.output))


def _main(argv):
    a = parser().parse_args(argv)
    try:
        return prepare(a)
    except (PrepareError, table.TableError, outdir.OutputError) as e:
        sys.stderr.write("ppmcov-prepare: %s\n" % e)
        return 1


def main(argv=None):
    return fatal.run_main("ppmcov-prepare", _main, argv)
