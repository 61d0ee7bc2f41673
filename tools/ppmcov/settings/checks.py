"""The checks ppmcov-prepare makes before it writes anything: the settings
the sampler would refuse at start-up or that stop its first iteration on
these data, and the covariate vectors to predict at that no cluster can
be weighed for.  Both look at the values as written, rounded to their
printed digits, as the sampler will read them."""

from . import domain
from .labels import INT_LABELS, OPTIONAL_LABELS, PrepareError, exact, fmt, num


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
