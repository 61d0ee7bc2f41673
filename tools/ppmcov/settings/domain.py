"""The values of the settings in "init.mdp" and "py-init.mdp" that the
sampler accepts: the checks it makes at start-up, in its reading order,
for ppmcov-prepare (which refuses to write such a setting) and
ppmcov-check (which names every one of them).

Settings are given as a dict label -> list of values, a p0 x p0 matrix
row by row and the level weights of every categorical covariate in one
list.  problems() yields each setting the sampler would refuse, as a
Problem; first_problem() the first of them.
"""

import numpy as np

INT_MIN, INT_MAX = -2 ** 31, 2 ** 31 - 1

POSITIVE = "must be a positive, finite number"
FINITE = "must be a finite number"
WEIGHT = "must be a non-negative, finite number"
_TESTS = {POSITIVE: lambda v: v > 0 and np.isfinite(v),
          FINITE: np.isfinite,
          WEIGHT: lambda v: v >= 0 and np.isfinite(v)}

# Covariate settings and the rule of each of their entries.
COVARIATE_RULES = [("cov-Vj1", POSITIVE), ("cov-mean1", FINITE),
                   ("cov-B1", POSITIVE), ("cov-alpha1", WEIGHT),
                   ("cov-pi2", POSITIVE), ("cov-alpha2", WEIGHT),
                   ("cov-a4", POSITIVE), ("cov-b4", POSITIVE),
                   ("cov-alpha4", WEIGHT)]


class Problem(Exception):
    """A setting the sampler refuses.  label: the setting to change; why:
    the rule it breaks; value: the value that breaks it (a number, a
    matrix or the values of the setting); entry: its index when the
    setting holds one value per covariate or response; quantity: the name
    of a value derived from the setting (B = B-scale times S-init, say),
    None for the setting itself."""

    def __init__(self, label, why, value=None, entry=None, quantity=None):
        Exception.__init__(self, "%s: %s" % (label, why))
        self.label, self.why, self.value = label, why, value
        self.entry, self.quantity = entry, quantity

    def text(self):
        """The rule, with a derived quantity and its value in front."""
        if self.quantity is None:
            return self.why
        return "%s = %s %s" % (self.quantity, value_text(self.value),
                               self.why)

    def stated(self):
        """The setting (or the derived quantity), its value and the rule:
        "S-init = -1 must be ...", "s = 0, the cluster variances ..."."""
        name = self.quantity or (self.label if self.entry is None else
                                 "%s[%d]" % (self.label, self.entry))
        verb = self.why.startswith(("must", "is ", "lies"))
        return "%s = %s%s %s" % (name, value_text(self.value),
                                 "" if verb else ",", self.why)


def value_text(v):
    """A value as the messages show it: a matrix row by row, [a b; c d]."""
    a = np.asarray(v, dtype=float)
    if a.ndim == 2:
        return "[%s]" % "; ".join(" ".join("%g" % x for x in row) for row in a)
    if a.ndim == 1:
        return " ".join("%g" % x for x in a)
    return "%g" % a


def _each(s, label, rule):
    vals = s.get(label, ())
    for j, v in enumerate(vals):
        if not _TESTS[rule](v):
            yield Problem(label, rule, v, entry=j if len(vals) > 1 or
                          label.startswith("cov-") else None)
            return


def _whole(s, labels):
    for label in labels:
        for v in s.get(label, ()):
            if not INT_MIN <= v <= INT_MAX:
                yield Problem(label, "lies beyond the sampler's whole numbers "
                                     "(%d to %d)" % (INT_MIN, INT_MAX), v)
                break


def matrix(vals, p0):
    """A p0 x p0 matrix setting, given row by row."""
    return np.array(vals, dtype=float).reshape(p0, p0)


def _symmetric(a):
    return bool(np.isfinite(a).all() and (a == a.T).all())


def _factorises(a, inverse_too):
    """Whether the sampler's Cholesky factorisation of a succeeds, and with
    inverse_too that of its inverse as well (a scale kept with the factor
    of its inverse)."""
    try:
        np.linalg.cholesky(a)
        if inverse_too:
            inv = np.linalg.inv(a)
            if not np.isfinite(inv).all():
                return False
            np.linalg.cholesky((inv + inv.T) / 2)
        return True
    except np.linalg.LinAlgError:
        return False


def _scale_matrix(label, a, inverse_too, quantity=None):
    """A covariance or precision setting: symmetric with finite entries,
    and positive definite as the sampler factorises it."""
    if not _symmetric(a):
        yield Problem(label, "must be a symmetric matrix of finite numbers", a,
                      quantity=quantity)
    elif not _factorises(a, inverse_too):
        yield Problem(label, "must be positive definite", a, quantity=quantity)


def semi_definite(a):
    """Cholesky factorisation with diagonal pivoting, as the sampler
    checks A-inv: a pivot below -tol, or a zero pivot whose remaining rows
    are not zero, shows a direction of negative curvature."""
    w = np.array(a, dtype=float)
    p0 = len(w)
    tol = 1e-12 * np.abs(w).max() * p0
    for k in range(p0):
        best = k + int(np.argmax(np.diag(w)[k:]))
        w[[k, best]] = w[[best, k]]
        w[:, [k, best]] = w[:, [best, k]]
        d = w[k, k]
        if d <= tol:
            return bool((np.abs(w[k:, k:]) <= tol).all())
        w[k + 1:, k + 1:] -= np.outer(w[k + 1:, k], w[k, k + 1:]) / d
    return True


def _one(s, label):
    return s[label][0]


def _run(s, n, p0):
    if _one(s, "niter") < 0:
        yield Problem("niter", "the number of iterations cannot be negative",
                      _one(s, "niter"))
    dof = _one(s, "s")
    if p0 >= 2 and dof < p0:
        yield Problem("s", "the cluster covariances need s >= p0 = %d degrees "
                           "of freedom" % p0, dof)
    if p0 == 1 and dof <= 0:
        yield Problem("s", "the cluster variances need s > 0 degrees of "
                           "freedom", dof)
    if dof + n > INT_MAX:
        yield Problem("s", "s + n degrees of freedom exceed %d" % INT_MAX, dof)


def _q(s, n):
    if _one(s, "S_prior") != 0:
        q = _one(s, "q")
        if q < 0:
            yield Problem("q", "with S_prior on the prior of S needs q >= 0",
                          q)
        if q + _one(s, "s") * n > INT_MAX:
            yield Problem("q", "q + s n degrees of freedom exceed %d"
                          % INT_MAX, q)


def _c(s, n, p0):
    if _one(s, "B_prior") != 0:
        c, least = _one(s, "c"), max(p0 - 1, 1)
        if c < least:
            yield Problem("c", "with B_prior on the prior of B needs c >= %d"
                          % least, c)
        if c + n > INT_MAX:
            yield Problem("c", "c + n degrees of freedom exceed %d" % INT_MAX,
                          c)


def _reciprocal(label, v, quantity=None):
    """A variance so small that its inverse leaves the range of double
    passes the sampler's start-up and turns the first draws into
    not-a-number."""
    if np.isfinite(v) and v > 0 and not np.isfinite(np.float64(1) / v):
        yield Problem(label, "is so small that its inverse leaves the range "
                             "of double: the sampler's first iteration fails",
                      v, quantity=quantity)


def _response_uni(s, n):
    S, R = np.float64(_one(s, "S-init")), np.float64(_one(s, "R"))
    b, A = np.float64(_one(s, "B-scale")), np.float64(_one(s, "A"))
    bad = list(_each(s, "S-init", POSITIVE))
    yield from bad
    if not bad:
        yield from _reciprocal("S-init", S)
    yield from _q(s, n)
    if _one(s, "S_prior") != 0 or _one(s, "B_prior") != 0:
        yield from _each(s, "R", POSITIVE)
    bad = list(_each(s, "B-scale", POSITIVE))
    yield from bad
    if not bad and _TESTS[POSITIVE](S):
        B = b * S
        if not _TESTS[POSITIVE](B):
            yield Problem("B-scale", POSITIVE, B,
                          quantity="B = B-scale times S-init")
        else:
            yield from _reciprocal("B-scale", B, "B = B-scale times S-init")
    yield from _c(s, n, 1)
    if _one(s, "B_prior") != 0 and not bad and _TESTS[POSITIVE](R):
        C = b / (np.float64(1) / R)
        if not _TESTS[POSITIVE](C):
            yield Problem("B-scale", POSITIVE, C,
                          quantity="C = B-scale times R")
    yield from _each(s, "m-init", FINITE)
    if _one(s, "m_prior") != 0:
        yield from _each(s, "aa", FINITE)
        # An infinite prior variance is a flat prior of the base mean.
        if not A > 0:
            yield Problem("A", "must be a positive number (inf: a flat prior)",
                          A)
        else:
            yield from _reciprocal("A", A)


def _response_multi(s, n, p0):
    S = matrix(s["S-init"], p0)
    bad = list(_scale_matrix("S-init", S, True))
    yield from bad
    yield from _q(s, n)
    R_inv = matrix(s["R-inv"], p0)
    r_bad = not _symmetric(R_inv)
    if r_bad:
        yield Problem("R-inv", "must be a symmetric matrix of finite numbers",
                      R_inv)
    b_bad = list(_each(s, "B-scale", POSITIVE))
    yield from b_bad
    b = np.float64(_one(s, "B-scale"))
    if not (bad or b_bad):
        yield from _scale_matrix("B-scale", b * S, True,
                                 "B = B-scale times S-init")
    yield from _c(s, n, p0)
    if not r_bad:
        r = list(_scale_matrix("R-inv", R_inv, False))
        yield from r
        if not (r or b_bad) and _one(s, "B_prior") != 0:
            C = b * np.linalg.inv(R_inv)
            if not np.isfinite(C).all():
                yield Problem("B-scale", "must be a symmetric matrix of finite "
                              "numbers", C, quantity="C = B-scale times the "
                              "inverse of R-inv")
    yield from _each(s, "m-init", FINITE)
    if _one(s, "m_prior") != 0:
        yield from _each(s, "aa", FINITE)
        A_inv = matrix(s["A-inv"], p0)
        if not _symmetric(A_inv):
            yield Problem("A-inv", "must be a symmetric matrix of finite "
                                   "numbers", A_inv)
        elif not semi_definite(A_inv):
            yield Problem("A-inv", "must be positive semi-definite", A_inv)


def _mass(s):
    yield from _each(s, "alpha-init", WEIGHT)
    yield from _each(s, "a0", POSITIVE)
    yield from _each(s, "b0", POSITIVE)


def prediction_problems(s, p0):
    """ny, yi and ygrid of py-init.mdp."""
    if _one(s, "ny") < 1:
        yield Problem("ny", "must be at least 1", _one(s, "ny"))
    if p0 >= 2 and not 0 <= _one(s, "yi") < p0:
        yield Problem("yi", "must lie in 0..%d" % (p0 - 1), _one(s, "yi"))
    lo, hi = (np.float64(v) for v in s["ygrid"])
    if not np.isfinite([lo, hi, hi - lo]).all():
        yield Problem("ygrid", "the ends of the grid must be finite numbers",
                      [lo, hi])


def problems(s, n, p0, int_labels=(), prediction=False):
    """Every setting of s the sampler would refuse, as Problems in its
    reading order; int_labels: the labels read as whole numbers;
    prediction: whether py-init.mdp is read.  A setting that depends on
    a refused one is not looked at."""
    # Products and inverses may overflow: the checks see the infinities.
    with np.errstate(all="ignore"):
        for label, rule in COVARIATE_RULES:
            yield from _each(s, label, rule)
        yield from _whole(s, int_labels)
        yield from _run(s, n, p0)
        if p0 == 1:
            yield from _response_uni(s, n)
        else:
            yield from _response_multi(s, n, p0)
        yield from _mass(s)
        if prediction:
            yield from prediction_problems(s, p0)


def first_problem(s, n, p0, int_labels, prediction=False):
    """The first setting of s (in the sampler's reading order) that the
    sampler would refuse, as a Problem, or None."""
    return next(problems(s, n, p0, int_labels, prediction), None)


# ------------------------------------------------------------ covariates

def _log_normal_density(y, m, sd):
    """The log density of N(m, sd^2) at y, in the sampler's order of
    operations."""
    dev = y - m
    return np.float64(-0.9189385332046727) - np.log(sd) - dev * dev / \
        (np.float64(2.0) * sd * sd)


def _empty_cluster_overflow(x, s):
    """The first continuous covariate at which the log similarity of a new
    cluster (the prior's statistics: cov-mean1, cov-Vj1 + cov-B1) leaves
    the range of double, or None."""
    c = np.float64(0)
    for j in range(len(s.get("cov-mean1", ()))):
        sd = np.sqrt(np.float64(s["cov-Vj1"][j]) + np.float64(s["cov-B1"][j]))
        c += np.float64(s["cov-alpha1"][j]) * _log_normal_density(
            np.float64(x[j]), np.float64(s["cov-mean1"][j]), sd)
        if not np.isfinite(c):
            return j
    return None


def _distances(x, X, p1, p2, p4):
    """The distance-based similarity's distances of the covariate row x
    to each row of X, summed column by column as the sampler sums them."""
    x = np.asarray(x, dtype=float)
    d = np.zeros(len(X))
    for j in range(p1 + p2 + p4):
        if p1 <= j < p1 + p2:
            d += np.where(X[:, j] != x[j], 10.0, 0.0)
        else:
            diff = x[j] - X[:, j]
            d += diff * diff
    return d


def _distance_overflow(x, X, dstar, p1, p2, p4):
    """The covariate with the largest difference to an observation when
    the terms (dstar - distance)^4 of x against the data rows X sum beyond
    the range of double, or None."""
    if np.isfinite(np.sum((dstar - _distances(x, X, p1, p2, p4)) ** 4)):
        return None
    diffs = np.abs(X - np.asarray(x, dtype=float))
    return int(np.unravel_index(np.nanargmax(diffs), diffs.shape)[1]) \
        if np.isfinite(diffs).any() else 0


def _sizes(s):
    return (len(s.get("cov-mean1", ())), len(s.get("cov-alpha2", ())),
            len(s.get("cov-alpha4", ())))


def largest_distance(s, X):
    """The largest pairwise distance of the data's covariate rows X, which
    bounds the distance-based similarity (a not-a-number distance never
    counts)."""
    p1, p2, p4 = _sizes(s)
    X = np.asarray(X, dtype=float).reshape(len(X), p1 + p2 + p4)
    largest = 0.0
    with np.errstate(all="ignore"):
        for a in range(1, len(X)):
            d = _distances(X[a], X[:a], p1, p2, p4)
            d = d[d > largest]
            if len(d):
                largest = float(d.max())
    return largest


def equal_covariates(s, X):
    """The distance-based similarity weighs observations by their distance
    below a bound set by the data; with every distance 0 the sampler
    refuses it at start-up."""
    if s["cov-dahl"][0] == 1 and largest_distance(s, X) == 0:
        yield Problem("cov-dahl", "the distance-based similarity needs at "
                      "least two observations whose covariates differ "
                      "(every pairwise covariate distance is 0)", 1)


def unweighable(rows, s, X, dahl):
    """(row, covariate column, why) of the first covariate vector of rows
    whose covariate similarity leaves the range of double, so that no
    cluster can be weighed for it, or None.  rows and X (the data's
    covariate rows) in data-row order without the responses; s holds
    the similarity's settings (cov-mean1, cov-Vj1, cov-B1, cov-alpha1);
    dahl: the distance-based similarity."""
    p1, p2, p4 = _sizes(s)
    with np.errstate(all="ignore"):
        X = np.asarray(X, dtype=float).reshape(len(X), p1 + p2 + p4)
        dstar = np.float64(1.01) * largest_distance(s, X) if dahl else None
        for i, x in enumerate(rows):
            if dahl:
                j = _distance_overflow(x, X, dstar, p1, p2, p4)
                why = "the data (in the distance-based similarity, cov-dahl 1)"
            else:
                j = _empty_cluster_overflow(x, s)
                why = None if j is None else \
                    "cov-mean1[%d]=%g (with cov-Vj1 + cov-B1 = %g)" % (
                        j, s["cov-mean1"][j], s["cov-Vj1"][j] + s["cov-B1"][j])
            if j is not None:
                return i, j, "a covariate this far from %s puts the covariate " \
                             "similarity beyond the range of double" % why
    return None


def far_responses(s, R, p0):
    """Problems of m-init against the responses R (n x p0): a response so
    far from the starting base mean, in units of the starting covariances
    S-init + B, that its squared distance leaves the range of double
    fits no cluster, and the sampler's first iteration fails."""
    with np.errstate(all="ignore"):
        S = np.diag(matrix(s["S-init"], p0)) if p0 > 1 else \
            np.array(s["S-init"], dtype=float)
        spread = S + np.float64(s["B-scale"][0]) * S
        for j in range(p0):
            m = np.float64(s["m-init"][j])
            dev = np.asarray(R[:, j], dtype=float) - m
            bad = np.flatnonzero(~np.isfinite(dev * dev / (2 * spread[j])))
            if len(bad):
                yield Problem("m-init", "is so far from the response %g of "
                              "observation %d (counted from 0) that no "
                              "cluster can weigh it: the sampler's first "
                              "iteration fails" % (R[bad[0], j], bad[0]), m,
                              entry=j if p0 > 1 else None)
                return
