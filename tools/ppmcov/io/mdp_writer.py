"""The files ppmcov-prepare writes into a working directory: the texts of
"init.mdp", "data.mdp", "py-init.mdp" and "pyvec-init.mdp", the values
of the options named like a label, which replace the defaults, and the
writing of the whole set into the directory."""

import math

import numpy as np

from . import columns, outdir, table
from ..settings.labels import (INT_LABELS, MULTI_LABELS, OPTIONAL_LABELS,
                               RUN_LABELS, TAIL_LABELS, UNI_LABELS,
                               PrepareError, exact, fmt, label_shape, num)


def apply_overrides(s, why, given, d):
    """given: label -> option text (numbers separated by commas or
    blanks).  A p0 x p0 matrix may be given by its p0 diagonal values."""
    for label, text in given.items():
        shape, size = label_shape(label, d)
        if shape is None:
            other = {"R": "R-inv", "R-inv": "R", "A": "A-inv", "A-inv": "A"}
            raise PrepareError("--%s does not apply to %d response column(s)%s"
                               % (label, d["p0"],
                                  "; give --%s" % other[label]
                                  if label in other else ""))
        if size == 0:
            raise PrepareError("--%s: the data have no covariate it applies to"
                               % label)
        vals = option_values(label, text)
        if shape == "p0xp0" and len(vals) == d["p0"]:
            vals = np.diag(vals).ravel().tolist()
        if len(vals) != size:
            raise PrepareError("--%s takes %d value(s), got %d"
                               % (label, size, len(vals)))
        s[label] = vals
        why[label] = "given"


def option_values(label, text):
    """The numbers of the option --LABEL (separated by commas, semicolons
    or blanks); whole numbers as ints for the labels read as ints.  inf
    and nan are read, to be refused by name with the other values the
    sampler refuses."""
    toks = text.replace(",", " ").replace(";", " ").split()
    vals = [table.to_number(t, finite=False) for t in toks]
    if not toks or None in vals:
        raise PrepareError("--%s: '%s' is not a list of numbers"
                           % (label, text))
    if label in INT_LABELS:
        if not all(math.isfinite(v) and v == math.floor(v) for v in vals):
            raise PrepareError("--%s takes a whole number, got '%s'"
                               % (label, text))
        vals = [int(v) for v in vals]
    return vals


def init_text(s, d):
    n, p0 = len(d["Y"]), d["p0"]
    kinds = d["kinds"]
    q2 = [len(d["levels"][c]) for c in kinds["categorical"]]
    lines = []

    def put(label, vals, width=None):
        vals = [num(v) for v in vals]
        if width and len(vals) > width:
            lines.append(" %s" % label)
            for i in range(0, len(vals), width):
                lines.append("   " + " ".join(vals[i:i + width]))
        else:
            lines.append((" %s %s" % (label, " ".join(vals))).rstrip())

    put("n", [n])
    put("p", [d["Y"].shape[1]])
    put("p0", [p0])
    put("censoring", [1 if d["event"] is not None else 0])
    put("p1", [len(kinds["continuous"])])
    put("p2", [len(q2)])
    put("q2", q2)
    put("p3", [0])
    put("p4", [len(kinds["count"])])
    put("cov-dahl", s["cov-dahl"])
    if kinds["continuous"]:
        for lab in ("cov-Vj1", "cov-mean1", "cov-B1", "cov-alpha1"):
            put(lab, s[lab])
    if q2:
        pi2 = s["cov-pi2"]
        start = 0
        for j, q in enumerate(q2):
            put("cov-pi2" if j == 0 else "", pi2[start:start + q])
            start += q
        put("cov-alpha2", s["cov-alpha2"])
    if kinds["count"]:
        for lab in ("cov-a4", "cov-b4", "cov-alpha4"):
            put(lab, s[lab])
    for lab in RUN_LABELS:
        put(lab, s[lab])
    for lab, shape in (UNI_LABELS if p0 == 1 else MULTI_LABELS):
        put(lab, s[lab], p0 if shape == "p0xp0" else None)
    for lab, _ in TAIL_LABELS:
        put(lab, s[lab])
    for lab, _ in OPTIONAL_LABELS:
        if lab in s:
            put(lab, s[lab])
    return "\n".join(lines) + "\n"


def data_text(d):
    Y = d["Y"]
    if d["event"] is None:
        body = [" ".join(exact(v) for v in row) for row in Y]
        return " Y \n" + "\n".join(body) + "\n"
    # Censored layout: response, indicator, censoring value, covariates.
    # A censored response starts at its censoring value.
    body = []
    for row, e in zip(Y, d["event"]):
        vals = [row[0], int(e), row[0]] + list(row[1:])
        body.append(" ".join(exact(v) for v in vals))
    return "\n".join(body) + "\n"


def prediction_texts(s, vecs):
    rows = "\n".join(" " + " ".join(exact(v) for v in vec) for vec in vecs)
    py = (" ny %d\n nx %d\n yi %d\n ygrid %s %s\n xgrid\n%s\n"
          % (s["ny"][0], len(vecs), s["yi"][0], fmt(s["ygrid"][0]),
             fmt(s["ygrid"][1]), rows))
    pyvec = " nx %d\n xgrid\n%s\n" % (len(vecs), rows)
    return py, pyvec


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
