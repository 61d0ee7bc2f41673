"""The values of the settings in "init.mdp" and "py-init.mdp" that the
sampler accepts: the checks it makes at start-up, in its reading order.

Settings are given as a dict label -> list of values, a p0 x p0 matrix
row by row and the level weights of every categorical covariate in one
list.  first_problem() names the first setting the sampler would refuse.
"""

import math

import numpy as np

INT_MIN, INT_MAX = -2 ** 31, 2 ** 31 - 1

POSITIVE = "must be a positive, finite number"
FINITE = "must be a finite number"
WEIGHT = "must be a non-negative, finite number"
_TESTS = {POSITIVE: lambda v: v > 0 and math.isfinite(v),
          FINITE: math.isfinite,
          WEIGHT: lambda v: v >= 0 and math.isfinite(v)}

# Covariate settings and the rule of each of their entries.
COVARIATE_RULES = [("cov-Vj1", POSITIVE), ("cov-mean1", FINITE),
                   ("cov-B1", POSITIVE), ("cov-alpha1", WEIGHT),
                   ("cov-pi2", POSITIVE), ("cov-alpha2", WEIGHT),
                   ("cov-a4", POSITIVE), ("cov-b4", POSITIVE),
                   ("cov-alpha4", WEIGHT)]


class Problem(Exception):
    """A setting the sampler refuses: label, and why."""

    def __init__(self, label, why):
        Exception.__init__(self, "%s: %s" % (label, why))
        self.label, self.why = label, why


def _each(s, label, rule):
    for v in s.get(label, ()):
        if not _TESTS[rule](v):
            raise Problem(label, rule)


def _whole(s, labels):
    for label in labels:
        for v in s.get(label, ()):
            if not INT_MIN <= v <= INT_MAX:
                raise Problem(label, "lies beyond the sampler's whole numbers "
                                     "(%d to %d)" % (INT_MIN, INT_MAX))


def _matrix(vals, p0):
    return np.array(vals, dtype=float).reshape(p0, p0)


def _symmetric(label, a):
    if not (np.isfinite(a).all() and (a == a.T).all()):
        raise Problem(label, "must be a symmetric matrix of finite numbers")


def _definite(label, a):
    _symmetric(label, a)
    try:
        np.linalg.cholesky(a)
    except np.linalg.LinAlgError:
        raise Problem(label, "must be positive definite")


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


def _run(s, n, p0):
    if s["niter"][0] < 0:
        raise Problem("niter", "the number of iterations cannot be negative")
    dof = s["s"][0]
    if p0 >= 2 and dof < p0:
        raise Problem("s", "the cluster covariances need s >= p0 = %d degrees "
                           "of freedom" % p0)
    if p0 == 1 and dof <= 0:
        raise Problem("s", "the cluster variances need s > 0 degrees of "
                           "freedom")
    if dof + n > INT_MAX:
        raise Problem("s", "s + n degrees of freedom exceed %d" % INT_MAX)


def _q(s, n):
    if s["S_prior"][0] != 0:
        q = s["q"][0]
        if q < 0:
            raise Problem("q", "with S_prior on the prior of S needs q >= 0")
        if q + s["s"][0] * n > INT_MAX:
            raise Problem("q", "q + s n degrees of freedom exceed %d" % INT_MAX)


def _c(s, n, p0):
    if s["B_prior"][0] != 0:
        c, least = s["c"][0], max(p0 - 1, 1)
        if c < least:
            raise Problem("c", "with B_prior on the prior of B needs c >= %d"
                          % least)
        if c + n > INT_MAX:
            raise Problem("c", "c + n degrees of freedom exceed %d" % INT_MAX)


def _response_uni(s, n):
    S, R, b, A = s["S-init"][0], s["R"][0], s["B-scale"][0], s["A"][0]
    _each(s, "S-init", POSITIVE)
    _q(s, n)
    if s["S_prior"][0] != 0 or s["B_prior"][0] != 0:
        _each(s, "R", POSITIVE)
    _each(s, "B-scale", POSITIVE)
    if not _TESTS[POSITIVE](b * S):
        raise Problem("B-scale", "B = B-scale x S-init = %g %s" % (b * S,
                                                                   POSITIVE))
    _c(s, n, 1)
    if s["B_prior"][0] != 0 and not _TESTS[POSITIVE](b / (1 / R)):
        raise Problem("B-scale", "C = B-scale x R = %g %s" % (b / (1 / R),
                                                              POSITIVE))
    _each(s, "m-init", FINITE)
    if s["m_prior"][0] != 0:
        _each(s, "aa", FINITE)
        # An infinite prior variance is a flat prior of the base mean.
        if not A > 0:
            raise Problem("A", "must be a positive number (inf: a flat prior)")


def _response_multi(s, n, p0):
    S = _matrix(s["S-init"], p0)
    _definite("S-init", S)
    _q(s, n)
    R_inv = _matrix(s["R-inv"], p0)
    _symmetric("R-inv", R_inv)
    _each(s, "B-scale", POSITIVE)
    b = s["B-scale"][0]
    try:
        _definite("B-scale", b * S)
    except Problem as e:
        raise Problem("B-scale", "B = B-scale x S-init " + e.why)
    _c(s, n, p0)
    _definite("R-inv", R_inv)
    if s["B_prior"][0] != 0 and not np.isfinite(b * np.linalg.inv(R_inv)).all():
        raise Problem("B-scale", "C = B-scale x the inverse of R-inv must be "
                                 "finite")
    _each(s, "m-init", FINITE)
    if s["m_prior"][0] != 0:
        _each(s, "aa", FINITE)
        A_inv = _matrix(s["A-inv"], p0)
        _symmetric("A-inv", A_inv)
        if not semi_definite(A_inv):
            raise Problem("A-inv", "must be positive semi-definite")


def _mass(s):
    _each(s, "alpha-init", WEIGHT)
    if not (s["a0"][0] > 0 and math.isfinite(s["a0"][0])):
        raise Problem("a0", "the shape of the prior of alpha must be a "
                            "positive, finite number")
    _each(s, "b0", POSITIVE)


def _prediction(s, p0):
    if s["ny"][0] < 1:
        raise Problem("ny", "must be at least 1")
    if p0 >= 2 and not 0 <= s["yi"][0] < p0:
        raise Problem("yi", "must lie in 0..%d" % (p0 - 1))
    lo, hi = s["ygrid"]
    if not (math.isfinite(lo) and math.isfinite(hi) and math.isfinite(hi - lo)):
        raise Problem("ygrid", "the ends of the grid must be finite numbers")


def first_problem(s, n, p0, int_labels, prediction=False):
    """The first setting of s (in the sampler's reading order) that the
    sampler would refuse, as a Problem, or None.  int_labels: the labels
    read as whole numbers; prediction: whether py-init.mdp is read."""
    # Products and inverses may overflow: the checks see the infinities.
    with np.errstate(all="ignore"):
        try:
            for label, rule in COVARIATE_RULES:
                _each(s, label, rule)
            _whole(s, int_labels)
            _run(s, n, p0)
            if p0 == 1:
                _response_uni(s, n)
            else:
                _response_multi(s, n, p0)
            _mass(s)
            if prediction:
                _prediction(s, p0)
        except Problem as e:
            return e
    return None
