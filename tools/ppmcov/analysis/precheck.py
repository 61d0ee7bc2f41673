"""The checks of a working directory before a run: "data.mdp" against
the settings of "init.mdp", the settings the sampler refuses at start-up,
those that make a run useless (no draws, no records, priors orders of
magnitude off the data's scale) and the prediction settings.  Each check
adds what it finds to a Findings, as an error, a warning or a note.
"""

import re

import numpy as np

from ..io import columns, parse
from ..settings import domain
from ..settings.file import INT_MAX, SettingsError, _reader, schedule, \
    to_double

# A prior this many times larger or smaller than the data's variance is
# reported (two orders of magnitude).
SCALE_FACTOR = 100.0


class Findings:
    def __init__(self):
        self.errors, self.warnings, self.notes = [], [], []

    def note(self, text):
        self.notes.append(text)

    def error(self, text):
        self.errors.append(text)

    def warn(self, text):
        self.warnings.append(text)


# ------------------------------------------------------------ data.mdp

def read_data(text, s, f):
    """The data rows as an n x (p or p + 2) array, or None after an
    error.  Only what the program reads is used; the rest is reported."""
    n, p = s["n"], s["p"]
    censored = s["censoring"] != 0
    width = p + 2 if censored else p
    if not censored:
        text = re.sub(r"^\s*Y(?=\s)", "", text, count=1)
    rows, where = [], []
    for k, line in enumerate(text.split("\n"), start=1):
        toks = line.split()
        if not toks:
            continue
        vals = []
        for t in toks:
            # A number as the sampler reads one (Python's float would also
            # take "1_000" and digits of other scripts).
            v = to_double(t)
            if v is not None:
                vals.append(v)
            else:
                f.error("data.mdp line %d: '%s' is not a number (data.mdp "
                        "holds numbers only%s; make it with ppmcov-prepare)"
                        % (k, t[:20], "" if censored else ", after the label Y"))
                return None
        rows.append(vals)
        where.append(k)
    flat = [v for r in rows for v in r]
    if len(flat) < n * width:
        f.error("data.mdp holds %d values; n = %d rows of %d %s need %d"
                % (len(flat), n, width, "(response, indicator, censoring "
                   "value, covariates)" if censored else "(p)", n * width))
        return None
    bad = [(i, len(r)) for i, r in enumerate(rows[:n]) if len(r) != width]
    if bad:
        i, w = bad[0]
        f.error("data.mdp line %d holds %d values, a row needs %d: the "
                "values are read by position, so every later row is shifted"
                % (where[i], w, width))
        return None
    if len(flat) > n * width:
        f.warn("data.mdp holds %d rows but n = %d: the program reads the "
               "first %d rows only and never looks at the rest"
               % (len(rows), n, n))
    return np.array(rows[:n], dtype=float)


def column_names(directory, s):
    """Name of each data-row column, from columns.txt when it exists."""
    cols = columns.read_columns(directory)
    names = ["column %d" % j for j in range(s["p"])]
    if cols:
        for c in cols["columns"]:
            if c["index"] < len(names):
                names[c["index"]] = "'%s'" % c["name"]
    return names, cols


def cell(i, j, names):
    """Observation i and data column j as the sampler's own messages name
    them, both counted from 0, with the column's name when it is known."""
    col = "column %d" % j
    if names[j] != col:
        col += " " + names[j]
    return "observation %d, %s (both counted from 0)" % (i, col)


def covariate_ok(x, kind, q=None):
    """Which values of the covariate column x the sampler takes for its
    kind: continuous values finite, categorical codes whole numbers
    0..q-1, counts whole numbers 0..2,147,483,647."""
    x = np.asarray(x, dtype=float)
    with np.errstate(invalid="ignore"):
        if kind == "continuous":
            return np.isfinite(x)
        whole = x == np.floor(x)
        if kind == "categorical":
            return whole & (x >= 0) & (x < q)
        return whole & (x >= 0) & (x <= INT_MAX)


def covariate_rule(kind, q=None):
    if kind == "continuous":
        return "is not a finite number"
    if kind == "categorical":
        return "is not a level code 0..%d (q2 = %d)" % (q - 1, q)
    return "is not a count (a whole number 0..%d)" % INT_MAX


def covariate_kinds(s):
    """(kind, levels) of each covariate column, in data-row order."""
    return ([("continuous", None)] * s["p1"] +
            [("categorical", q) for q in s["q2"]] + [("count", None)] * s["p4"])


def covariate_faults(X, s):
    """(row, covariate column, value, rule) of the first refused value of
    each covariate column of X."""
    out = []
    for j, (kind, q) in enumerate(covariate_kinds(s)):
        bad = np.flatnonzero(~covariate_ok(X[:, j], kind, q))
        if len(bad):
            out.append((bad[0], j, X[bad[0], j], covariate_rule(kind, q)))
    return out


def check_values(Y, s, names, f):
    """Responses finite, covariates by the rules of their kind, censoring
    indicators 0 or 1 and the censoring values of censored rows finite."""
    p0 = s["p0"]
    if s["censoring"] != 0:
        d, c = Y[:, 1], Y[:, 2]
        bad = np.flatnonzero((d != 0) & (d != 1))
        if len(bad):
            f.error("data.mdp observation %d (counted from 0): censoring "
                    "indicator %g, must be 1 (observed) or 0 (censored)"
                    % (bad[0], d[bad[0]]))
        bad = np.flatnonzero((d == 0) & ~np.isfinite(c))
        if len(bad):
            f.error("data.mdp observation %d (counted from 0): censoring "
                    "value %g, must be a finite number" % (bad[0], c[bad[0]]))
        Y = np.column_stack([Y[:, :1], Y[:, 3:]])
    bad = np.argwhere(~np.isfinite(Y[:, :p0]))
    if len(bad):
        i, j = bad[0]
        f.error("data.mdp %s: %g is not a finite number"
                % (cell(i, j, names), Y[i, j]))
    for i, j, v, rule in covariate_faults(Y[:, p0:], s):
        f.error("data.mdp %s: %g %s" % (cell(i, p0 + j, names), v, rule))
    return Y


def check_responses(Y, s, names, f):
    """Response columns that are linearly dependent (two identical ones,
    say) give every cluster a singular covariance: the sampler stops in a
    matrix factorisation during the run."""
    p0 = s["p0"]
    R = Y[:, :p0]
    if p0 < 2 or len(R) <= p0 or not np.isfinite(R).all():
        return
    C = R - R.mean(axis=0)
    if np.linalg.matrix_rank(C) == p0:
        return
    same = [(a, b) for a in range(p0) for b in range(a + 1, p0)
            if np.linalg.matrix_rank(C[:, [a, b]]) < 2]
    which = ("%s and %s are proportional (the one a multiple of the other "
             "plus a constant)" % (names[same[0][0]], names[same[0][1]])
             if same else "the response columns are linearly dependent")
    f.error("data.mdp: %s, so the cluster covariances are singular and the "
            "sampler fails in a matrix factorisation during the run; drop "
            "the repeated response" % which)


# ------------------------------------------------------------ settings

def check_structure(s, f):
    """The column counts and the starting partition; the program refuses
    these at start-up, named here in full."""
    total = s["p0"] + s["p1"] + s["p2"] + s["p3"] + s["p4"]
    ok = True
    if s["n"] < 1 or s["p0"] < 1:
        f.error("init.mdp: n = %d and p0 = %d must be at least 1"
                % (s["n"], s["p0"]))
        ok = False
    if s["p3"] > 0:
        f.error("init.mdp: p3 = %d, ordinal covariates are not supported"
                % s["p3"])
        ok = False
    if s["n"] >= INT_MAX:
        f.error("init.mdp: n = %d is too large: the sampler cannot index "
                "its n + 1 cluster slots" % s["n"])
        ok = False
    for j, q in enumerate(s["q2"]):
        if not 1 <= q < INT_MAX:
            f.error("init.mdp: q2[%d] = %d, a categorical covariate needs 1 "
                    "to %d levels" % (j, q, INT_MAX - 1))
            ok = False
    if total != s["p"]:
        f.error("init.mdp: p = %d, but p0 + p1 + p2 + p3 + p4 = %d + %d + %d "
                "+ %d + %d = %d" % (s["p"], s["p0"], s["p1"], s["p2"],
                                    s["p3"], s["p4"], total))
        ok = False
    if s["censoring"] not in (0, 1) or (s["censoring"] == 1 and s["p0"] != 1):
        f.error("init.mdp: censoring = %d needs to be 0, or 1 with p0 = 1 "
                "(p0 = %d)" % (s["censoring"], s["p0"]))
        ok = False
    if s["k0"] not in (1, s["n"], -2):
        m = s.get("member0")
        if m is None:
            f.error("init.mdp: k0 = %d asks for %d member0 labels, which "
                    "are not all there" % (s["k0"], s["n"]))
        elif min(m) < 0 or max(m) > s["n"] - 1:
            f.error("init.mdp: member0 label %d is not a cluster number "
                    "0..%d" % (next(x for x in m if not 0 <= x < s["n"]),
                               s["n"] - 1))
        elif sorted(set(m)) != list(range(max(m) + 1)):
            f.error("init.mdp: the member0 labels must use every cluster "
                    "number 0..K-1 (found %s)"
                    % " ".join(str(x) for x in sorted(set(m))[:12]))
    return ok


def rule_view(s):
    """The settings as the sampler's rules take them: label -> list of
    values, the level weights of all categorical covariates in one list."""
    view = {}
    for key, v in s.items():
        if key == "cov-pi2":
            view[key] = [x for row in v for x in row]
        elif isinstance(v, list):
            view[key] = v
        elif isinstance(v, (int, float)):
            view[key] = [v]
    view["alpha-init"] = [s["alpha_init"]]
    return view


def check_optional(s, f):
    """The switches after the initial partition take 0 (off) or 1 (on), the
    seed a whole number from 0 up."""
    for label, value in s["optional"]:
        if label == "seed":
            if value < 0:
                f.error("init.mdp: seed = %d, need a whole number from 0 to "
                        "2147483647" % value)
        elif value not in (0, 1):
            f.error("init.mdp: %s = %d, need 0 (off) or 1 (on)"
                    % (label, value))


def check_settings(s, f):
    """Every setting the sampler refuses at start-up, in its reading
    order."""
    for problem in domain.problems(rule_view(s), s["n"], s["p0"]):
        f.error("init.mdp: %s" % problem.stated())
    check_optional(s, f)
    if s["cov-dahl"] == 1:
        f.note("cov-dahl = 1: the distance-based similarity defines a joint "
               "prior over partitions only when all pairwise distances "
               "between the covariate vectors are equal; with unequal "
               "distances the chain's conditionals belong to no joint "
               "distribution, so in general the run targets no posterior")


def check_schedule(s, pred, f):
    out, post, updates = schedule(s)
    if s["ndiscard"] >= s["niter"]:
        f.warn("ndiscard = %d >= niter = %d: no iteration gets past the "
               "burn-in, so the run records no draws (only the final state)"
               % (s["ndiscard"], s["niter"]))
    elif not out:
        f.warn("npi = %d: no post-burn-in iteration falls on the trace "
               "period, so par.mdp, S.mdp, mean.mdp get no record"
               % s["npi"])
    if pred and not updates and s["ndiscard"] < s["niter"]:
        f.warn("npredupdate = %d: no post-burn-in iteration falls on the "
               "prediction period, so the prediction files hold only zeros"
               % s["npredupdate"])


def _inverse_diag(vals, p0):
    try:
        return np.diag(np.linalg.inv(domain.matrix(vals, p0)))
    except np.linalg.LinAlgError:
        return np.full(p0, np.nan)


def _priors(s, b, p0):
    """The prior variances to hold against the data's, by label, and a
    hint for the common mix-ups."""
    if p0 == 1:
        priors = {"S-init": [s["S-init"][0]], "R": [s["R"][0]],
                  "B (B-scale x S-init)": [b * s["S-init"][0]],
                  "A": [s["A"][0]]}
        hint = {"R": "the program expects R itself with one response, not "
                     "its inverse",
                "A": "the program expects the prior variance A itself with "
                     "one response, not the precision"}
    else:
        S = np.diag(domain.matrix(s["S-init"], p0))
        priors = {"S-init": S, "R = (R-inv)^-1": _inverse_diag(s["R-inv"], p0),
                  "B (B-scale x S-init)": b * S,
                  "A = (A-inv)^-1": _inverse_diag(s["A-inv"], p0)}
        hint = {"R = (R-inv)^-1": "was R given where R-inv is expected?",
                "A = (A-inv)^-1": "was A given where A-inv is expected?"}
    return priors, hint


def check_scale(s, Y, names, f):
    """Priors against the data's variances: R and A (and their inverses
    given in the other form) are the common mix-up."""
    p0 = s["p0"]
    resp = Y[:, :p0]
    with np.errstate(all="ignore"):
        var = resp.var(axis=0, ddof=1) if len(resp) > 1 else np.zeros(p0)
        priors, hint = _priors(s, s["B-scale"][0], p0)
    for label, vals in priors.items():
        for j in range(p0):
            v, ref = float(vals[j]), float(var[j])
            if not ref > 0:
                continue
            # A base-mean variance far above the data's is the usual weak
            # prior; only a far smaller one is suspicious.
            low_only = label.startswith("A")
            # A value outside the domain is an error of check_settings.
            if not (np.isfinite(v) and v > 0):
                continue
            ratio = v / ref
            if ratio < 1 / SCALE_FACTOR or (ratio > SCALE_FACTOR
                                              and not low_only):
                f.warn("%s for %s is %.3g, %s times the sample variance %.3g "
                       "of that column%s" % (
                           label, names[j], v, _times(ratio), ref,
                           "; " + hint[label] if label in hint else ""))
    for j in range(s["p1"]):
        x = Y[:, p0 + j]
        with np.errstate(all="ignore"):
            ref = float(x.var(ddof=1)) if len(x) > 1 else 0.0
        for lab in ("cov-Vj1", "cov-B1"):
            v = s[lab][j]
            if ref > 0 and np.isfinite(ref) and v > 0 and \
                    not (1 / SCALE_FACTOR <= v / ref <= SCALE_FACTOR):
                f.warn("%s for %s is %.3g, %s times its sample variance %.3g"
                       % (lab, names[p0 + j], v, _times(v / ref), ref))


def _times(r):
    # A ratio whose inverse leaves the range of double (a subnormal prior
    # against an ordinary variance) is shown as it stands.
    with np.errstate(divide="ignore", over="ignore"):
        inverse = np.float64(1) / np.float64(r)
    if r >= 0.01 or not np.isfinite(inverse):
        return "%.2g" % r
    return "1/%.3g" % inverse


# ------------------------------------------------------------ prediction

def read_prediction(directory, s, f, grids=None):
    """(ny, nx) of py-init.mdp and nx of pyvec-init.mdp, when switched on;
    grids (a list) gets (file name, covariate vectors) of each."""
    got = {}
    for key, name in (("py", "py-init.mdp"), ("pyvec", "pyvec-init.mdp")):
        if s[key] != 1:
            continue
        text = parse.read_text(directory, name)
        if text is None:
            f.error("%s = 1 but %s is missing" % (key, name))
            continue
        scan_int, scan_doubles, _ = _reader(text)
        width = s["p"] - s["p0"]
        try:
            if key == "py":
                ny, nx = scan_int(" ny "), scan_int(" nx ")
                grid = {"ny": [ny], "yi": [scan_int(" yi ")],
                        "ygrid": scan_doubles(" ygrid ", 2)}
                bad = list(domain.prediction_problems(grid, s["p0"]))
                for problem in bad:
                    f.error("%s: %s" % (name, problem.stated()))
                if ny < 1:
                    continue
            else:
                nx = scan_int(" nx ")
            if nx < 1:
                f.error("%s: nx = %d must be at least 1" % (name, nx))
                continue
            got[key] = (ny if key == "py" else s["p0"], nx)
            X = np.array(scan_doubles(" xgrid ", nx * width)).reshape(nx, width)
            if grids is not None:
                grids.append((name, X))
            for i, j, v, rule in covariate_faults(X, s):
                f.error("%s: xgrid row %d, column %d = %g %s (both counted "
                        "from 0)" % (name, i, j, v, rule))
        except SettingsError as e:
            f.error("%s: %s" % (name, e))
    return got


def check_start(s, Y, f):
    """Settings that these data make the sampler's first iteration fail:
    a response too far from the starting base mean for any cluster to
    weigh it, and the distance-based similarity without two observations
    whose covariates differ."""
    view = rule_view(s)
    for problem in list(domain.far_responses(
            view, Y[:, :s["p0"]], s["p0"])) + list(
            domain.equal_covariates(view, Y[:, s["p0"]:])):
        f.error("init.mdp: %s" % problem.stated())


def check_weighable(s, X, grids, names, f):
    """Covariate vectors whose covariate similarity leaves the range of
    double: the sampler refuses such a prediction vector at start-up,
    and an observation such as that fits no cluster in the first
    iteration.  Looked at only when every setting and value is sound."""
    dahl = s["cov-dahl"] == 1
    for name, rows in grids:
        bad = domain.unweighable(rows, s, X, dahl)
        if bad:
            i, j, why = bad
            f.error("%s: xgrid row %d, column %d = %g: %s (both counted "
                    "from 0)" % (name, i, j, rows[i][j], why))
    bad = domain.unweighable(X, s, X, dahl)
    if bad:
        i, j, why = bad
        f.error("data.mdp %s: %g: %s, so no cluster can be weighed for "
                "this observation and the sampler fails in its first "
                "iteration" % (cell(i, s["p0"] + j, names), X[i][j], why))
