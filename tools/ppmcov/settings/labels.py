"""The settings of "init.mdp" and "py-init.mdp" that ppmcov-prepare sets:
the table of labels with the shape of their values, the groups of labels
in the order the file holds them, and how a setting's value is written.
"""


class PrepareError(Exception):
    """A data table or a setting that a working directory cannot be made
    from; the message names the column or the option."""


# The settings a user may set, one option --LABEL each, in the order
# init.mdp (and py-init.mdp, the last group) holds them: (label, shape with
# one response, shape with several, what it sets).  The shape says how
# many values the label takes: a number ("1"), a whole number ("int"), two
# numbers ("2"), one per response ("p0"), a response matrix ("p0xp0"), one
# per covariate of a kind ("p1", "p2", "p4") or one per level of every
# categorical covariate ("levels"); None where the label is not read.
SETTINGS = [
    ("covariate similarity", [
        ("cov-Vj1", "p1", "p1", "within-cluster variance of each continuous "
         "covariate"),
        ("cov-mean1", "p1", "p1", "prior mean of a cluster's mean of each "
         "continuous covariate"),
        ("cov-B1", "p1", "p1", "prior variance of that cluster mean"),
        ("cov-alpha1", "p1", "p1", "weight of each continuous covariate in "
         "the similarity"),
        ("cov-pi2", "levels", "levels", "prior weight of each level of the "
         "categorical covariates (the levels of the first, then of the "
         "next...)"),
        ("cov-alpha2", "p2", "p2", "weight of each categorical covariate"),
        ("cov-a4", "p4", "p4", "shape of the gamma prior of a cluster's mean "
         "of each count covariate"),
        ("cov-b4", "p4", "p4", "rate of that gamma prior"),
        ("cov-alpha4", "p4", "p4", "weight of each count covariate"),
    ]),
    ("the run", [
        ("niter", "int", "int", "number of iterations (the same as "
         "--iterations, and the periods below follow it)"),
        ("m_prior", "int", "int", "1: sample the base mean m; 0: keep it at "
         "m-init"),
        ("B_prior", "int", "int", "1: sample B, the prior covariance of the "
         "cluster means; 0: keep it"),
        ("S_prior", "int", "int", "1: sample S, the scale of the prior of "
         "the cluster covariances; 0: keep it"),
        ("ndiscard", "int", "int", "burn-in: iterations left out after the "
         "start and after each restart"),
        ("nreinit", "int", "int", "restart the chain from its starting "
         "partition every nreinit iterations (0: never)"),
        ("npi", "int", "int", "trace period: a record every npi-th iteration "
         "after the burn-in"),
        ("npredupdate", "int", "int", "prediction period: an update every "
         "npredupdate-th iteration after the burn-in"),
        ("nprintallpars", "int", "int", "read and not used"),
        ("verbose", "int", "int", "console report: -1 none, 0 or 1 short, 2 "
         "a table per iteration"),
        ("py", "int", "int", "1: predictive densities on a grid (py-init.mdp, "
         "see --predict-at)"),
        ("pyvec", "int", "int", "1: predictive draws (pyvec-init.mdp)"),
        ("s", "int", "int", "degrees of freedom of the prior of the cluster "
         "covariances"),
    ]),
    ("the response", [
        ("S-init", "1", "p0xp0", "starting value of S, the scale of the "
         "prior of the cluster covariances"),
        ("q", "int", "int", "degrees of freedom of the prior of S"),
        ("R", "1", None, "prior mean of S"),
        ("R-inv", None, "p0xp0", "inverse of the prior mean of S"),
        ("B-scale", "1", "1", "B starts at B-scale x S-init; the scale of "
         "the prior of B is B-scale x R"),
        ("c", "int", "int", "degrees of freedom of the prior of B"),
        ("m-init", "1", "p0", "starting value of the base mean m"),
        ("aa", "1", "p0", "prior mean of the base mean"),
        ("A", "1", None, "prior variance of the base mean"),
        ("A-inv", None, "p0xp0", "prior precision of the base mean"),
    ]),
    ("total mass and start", [
        ("alpha-init", "1", "1", "starting total mass alpha of the "
         "partition prior"),
        ("a0", "1", "1", "shape of the gamma prior of alpha"),
        ("b0", "1", "1", "rate of the gamma prior of alpha"),
        ("k0", "int", "int", "starting partition: 1 one cluster, n all "
         "apart, -2 two clusters taking turns"),
    ]),
    ("model comparison (written after k0, only when given)", [
        ("loglik", "int", "int", "1: per-observation summaries of the "
         "log-likelihood for LPML and WAIC (loglik.mdp)"),
        ("loglik-draws", "int", "int", "1: every draw of every "
         "observation's log-likelihood, for PSIS-LOO (loglik-draws.mdp)"),
    ]),
    ("the prediction grid (py-init.mdp, with --predict-at)", [
        ("ny", "int", "int", "number of grid points"),
        ("yi", "int", "int", "the response (counted from 0) whose density "
         "is drawn on the grid"),
        ("ygrid", "2", "2", "the two ends of the grid (default: the "
         "response's range widened by a tenth at each end)"),
    ]),
]


def _group(title, multi):
    rows = dict(SETTINGS)[title]
    return [(l, m if multi else u) for l, u, m, _ in rows
            if (m if multi else u) is not None]


COVARIATE_LABELS = _group("covariate similarity", False)
RUN_LABELS = [l for l, _ in _group("the run", False)]
UNI_LABELS = _group("the response", False)
MULTI_LABELS = _group("the response", True)
TAIL_LABELS = _group("total mass and start", False)
# The switches the sampler reads after the initial partition; left out
# unless given, so that a file without them is written as before.
OPTIONAL_LABELS = _group(SETTINGS[-2][0], False)
GRID_LABELS = _group(SETTINGS[-1][0], False)
RESPONSE_LABELS = [row[0] for row in dict(SETTINGS)["the response"]]
ALL_LABELS = [row[0] for _, rows in SETTINGS for row in rows]
# The labels read as whole numbers, in reading order.
INT_LABELS = [row[0] for _, rows in SETTINGS for row in rows
              if row[1] == "int"]



def fmt(v):
    """A number to 6 significant digits, as the settings files hold it."""
    return "%.6g" % v


def num(v):
    """A setting's value as written: whole numbers as such."""
    return "%d" % v if isinstance(v, int) else fmt(v)


def exact(v):
    """Shortest text that reads back as the same double."""
    t = repr(float(v))
    return t[:-2] if t.endswith(".0") else t


def label_shape(label, d):
    p0, kinds = d["p0"], d["kinds"]
    shapes = dict(COVARIATE_LABELS + TAIL_LABELS + OPTIONAL_LABELS
                  + GRID_LABELS + (UNI_LABELS if p0 == 1 else MULTI_LABELS))
    shape = shapes.get(label, "int" if label in RUN_LABELS else None)
    sizes = {"1": 1, "int": 1, "2": 2, "p0": p0, "p0xp0": p0 * p0,
             "p1": len(kinds["continuous"]), "p2": len(kinds["categorical"]),
             "p4": len(kinds["count"]),
             "levels": sum(len(d["levels"][c]) for c in kinds["categorical"])}
    return shape, sizes.get(shape)
