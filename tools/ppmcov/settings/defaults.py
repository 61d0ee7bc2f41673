"""The prior defaults ppmcov-prepare takes from the scale of the data,
each with the reason printed beside it, and the reasons of the output
periods: how many records and prediction updates they make."""

import math

import numpy as np

from .file import schedule_words
from .labels import PrepareError, fmt

# The within-cluster spread of a response starts at this fraction of its
# sample variance, that of a covariate at COVARIATE_FRACTION of its own; the
# spread of the cluster means (B, cov-B1) at the whole variance.  A tighter
# covariate spread makes a covariate without group structure split the
# data into many small clusters.
WITHIN_FRACTION = 0.25
COVARIATE_FRACTION = 0.5
# Prior variance of the base mean, in units of the sample variance.
BASE_MEAN_SPREAD = 100.0


def _variance(x, name):
    with np.errstate(all="ignore"):
        v = float(np.var(x, ddof=1)) if len(x) > 1 else 0.0
    # The largest default built on the variance is the base mean's prior
    # variance; it must stay a finite number too.
    if not math.isfinite(BASE_MEAN_SPREAD * v):
        raise PrepareError("column '%s': values as large as %g put its sample "
                           "variance beyond the range of double; rescale the "
                           "column" % (name, float(np.abs(x).max())))
    if not v > 0:
        raise PrepareError("column '%s' does not vary: no scale to set its "
                           "priors from (give them with the options named "
                           "like their labels)" % name)
    # The smallest is a quarter of it, which the precisions invert.
    if not math.isfinite(1 / (WITHIN_FRACTION * v)):
        raise PrepareError("column '%s': its sample variance %g is too small "
                           "for priors built on it (their inverses leave the "
                           "range of double); rescale the column" % (name, v))
    return v


def default_settings(d, iterations, similarity):
    """(settings, reasons): settings maps every init.mdp label to its list
    of values; reasons maps labels to the text printed beside them."""
    Y = d["Y"]
    p0 = d["p0"]
    kinds = d["kinds"]
    s, why = {}, {}
    j = p0
    x1 = [Y[:, j + i] for i in range(len(kinds["continuous"]))]
    j += len(x1)
    j += len(kinds["categorical"])
    x4 = [Y[:, j + i] for i in range(len(kinds["count"]))]
    v1 = [_variance(x, nm) for x, nm in zip(x1, kinds["continuous"])]
    if x1:
        s["cov-Vj1"] = [COVARIATE_FRACTION * v for v in v1]
        why["cov-Vj1"] = "within-cluster variance: half of each " \
                         "covariate's sample variance"
        s["cov-mean1"] = [float(np.mean(x)) for x in x1]
        why["cov-mean1"] = "each covariate's sample mean"
        s["cov-B1"] = list(v1)
        why["cov-B1"] = "spread of the cluster means: each covariate's " \
                        "sample variance"
        s["cov-alpha1"] = [1.0] * len(x1)
        why["cov-alpha1"] = "every covariate weighs the same"
    if kinds["categorical"]:
        s["cov-pi2"] = [1.0] * sum(len(d["levels"][c])
                                   for c in kinds["categorical"])
        why["cov-pi2"] = "uniform prior over the levels"
        s["cov-alpha2"] = [1.0] * len(kinds["categorical"])
        why["cov-alpha2"] = "every covariate weighs the same"
    if x4:
        means = [float(np.mean(x)) for x in x4]
        s["cov-a4"] = [1.0] * len(x4)
        s["cov-b4"] = [1.0 / m if m > 0 else 1.0 for m in means]
        why["cov-a4"] = "shape 1: a weak gamma prior of each count's mean"
        why["cov-b4"] = "rate 1 / sample mean: prior mean at each " \
                        "count's sample mean"
        s["cov-alpha4"] = [1.0] * len(x4)
        why["cov-alpha4"] = "every covariate weighs the same"
    niter = iterations
    s.update({"niter": [niter], "m_prior": [1], "B_prior": [1], "S_prior": [1],
              "ndiscard": [niter // 5], "nreinit": [0],
              "npi": [max(1, niter // 1000)],
              "npredupdate": [max(1, niter // 200)], "nprintallpars": [0],
              "verbose": [0], "py": [0], "pyvec": [0]})
    why["ndiscard"] = "burn-in: the first fifth of the iterations"
    resp = [Y[:, i] for i in range(p0)]
    rnames = kinds["response"]
    v0 = [_variance(y, nm) for y, nm in zip(resp, rnames)]
    m0 = [float(np.mean(y)) for y in resp]
    shown = ", ".join(fmt(v) for v in v0)
    if p0 == 1:
        v, m = v0[0], m0[0]
        s.update({"s": [4], "S-init": [WITHIN_FRACTION * v], "q": [4],
                  "R": [WITHIN_FRACTION * v], "B-scale": [1 / WITHIN_FRACTION],
                  "c": [4], "m-init": [m], "aa": [m],
                  "A": [BASE_MEAN_SPREAD * v]})
    else:
        dof = p0 + 2
        diag = np.diag
        s.update({"s": [dof],
                  "S-init": diag([WITHIN_FRACTION * v for v in v0]).ravel().tolist(),
                  "q": [dof],
                  "R-inv": diag([1 / (WITHIN_FRACTION * v) for v in v0]).ravel().tolist(),
                  "B-scale": [1 / WITHIN_FRACTION], "c": [dof],
                  "m-init": list(m0), "aa": list(m0),
                  "A-inv": diag([1 / (BASE_MEAN_SPREAD * v) for v in v0]).ravel().tolist()})
    why["s"] = "degrees of freedom of the cluster covariances: a weak prior " \
               "with a finite mean"
    why["S-init"] = "a quarter of the response's sample variance (%s)" % shown
    why["R" if p0 == 1 else "R-inv"] = \
        "prior mean of S at its start" + ("" if p0 == 1 else " (inverted)")
    why["q"] = why["c"] = "weak prior"
    why["B-scale"] = "B = B-scale x S-init = the sample variance: cluster " \
                     "means spread like the data"
    why["m-init"] = "the response's sample mean"
    why["aa"] = "prior mean of the base mean: the sample mean"
    why["A" if p0 == 1 else "A-inv"] = \
        "prior variance of the base mean: %g x the sample variance%s" \
        % (BASE_MEAN_SPREAD, "" if p0 == 1 else " (inverted)")
    s.update({"alpha-init": [1.0], "a0": [1.0], "b0": [1.0], "k0": [1]})
    why["k0"] = "start with all observations in one cluster"
    s["cov-dahl"] = [1 if similarity == "distance" else 0]
    return s, why


def grid_settings(s, d):
    yi = s.get("yi", [0])[0]
    if not 0 <= yi < d["p0"]:
        raise PrepareError("--yi must lie in 0..%d" % (d["p0"] - 1))
    y = d["Y"][:, yi]
    lo, hi = float(y.min()), float(y.max())
    pad = 0.1 * (hi - lo)
    s.setdefault("ygrid", [lo - pad, hi + pad])
    s.setdefault("ny", [100])
    s.setdefault("yi", [yi])



def prediction_settings(s, d, given):
    """The prediction's settings: its grid over the response's range, and
    both prediction outputs on unless an option (GIVEN) set them."""
    grid_settings(s, d)
    for label in ("py", "pyvec"):
        if label not in given:
            s[label] = [1]

def count_outputs(s, why, given):
    """The reasons of npi and npredupdate: how many trace records and
    prediction updates the run makes.  Both fall only on iterations after
    the burn-in, so their number follows ndiscard as well."""
    run = {k: s[k][0] for k in ("niter", "ndiscard", "nreinit", "npi",
                                "npredupdate")}
    records, updates = schedule_words(run)
    prediction = s["py"][0] == 1 or s["pyvec"][0] == 1
    for label, count, on in (("npi", records, True),
                             ("npredupdate", updates, prediction)):
        head = "given" if label in given else \
            "each multiple of %d after the burn-in" % s[label][0]
        why[label] = "%s: %s" % (head, count) if on else \
            "not used: no prediction (see --predict-at)"
