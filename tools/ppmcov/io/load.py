"""Loading one working directory: every output file present, parsed, with
one message per file that is missing, malformed or unfinished."""

import os

import numpy as np

from . import parse
from ..settings.file import Schedule, SettingsError, expected_records, \
    read_settings

# The files of one output step, in the order the sampler appends to them:
# the partition's files first, then the parameters' (par.mdp ...).  The
# end of a run appends once more to the first group only.
STEP_ORDER = ["mu.mdp", "V.mdp", "member.mdp", "mj1.mdp", "pij2.mdp",
              "aj4.mdp", "par.mdp", "mean.mdp", "S.mdp", "B.mdp"]
PARTITION_FILES = STEP_ORDER[:6]
# Damage to these leaves no sound summary: the draws come from them.
DRAW_FILES = ("par.mdp", "member.mdp")
# Iteration records of the parsed files, by file name.
ITERATED = (("par.mdp", "par"), ("member.mdp", "member"),
            ("mean.mdp", "mean.mdp"), ("S.mdp", "S.mdp"), ("B.mdp", "B.mdp"),
            ("mu.mdp", "mu"), ("loglik-draws.mdp", "loglik_draws"))


def _try(chain, name, func, *args):
    """Run one parser; on a malformed file record the message and return
    None, so that everything else is still summarised."""
    text = parse.read_text(chain["dir"], name)
    if text is None:
        return None
    try:
        value, notes = func(text, *args)
    except parse.ParseError as e:
        chain["messages"].append(str(e))
        chain["status"][name] = "malformed"
        return None
    for note in notes:
        chain["messages"].append("%s: %s" % (name, note))
        chain["status"][name] = "unfinished"
    return value


def load_chain(directory):
    chain = {"dir": directory, "messages": [], "status": {}, "records": {},
             "settings": None, "damage": []}
    text = parse.read_text(directory, "init.mdp")
    if text is not None:
        try:
            chain["settings"] = read_settings(text)
        except SettingsError as e:
            chain["messages"].append("init.mdp: %s; run settings unknown" % e)
    s = chain["settings"] or {}
    p0 = s.get("p0")
    rec = chain["records"]

    chain["par"] = _try(chain, "par.mdp", parse.parse_par)
    if chain["par"] is not None:
        rec["par.mdp"] = len(chain["par"]["iter"])
    chain["member"] = _try(chain, "member.mdp", parse.parse_member, s.get("n"))
    _to_original_order(chain, s.get("n"))
    if chain["member"] is not None:
        rec["member.mdp"] = len(chain["member"]["iter"])
    chain["pj"] = _try(chain, "pj.mdp", parse.parse_pj)
    if chain["pj"] is not None:
        rec["pj.mdp"] = int(round(chain["pj"].sum()))
    for name in ("mean.mdp", "S.mdp", "B.mdp"):
        chain[name] = _try(chain, name, parse.parse_series, name, p0)
        if chain[name] is not None:
            rec[name] = len(chain[name]["iter"])
    mu = chain["mu"] = _try(chain, "mu.mdp", parse.parse_mu, p0)
    if mu is not None:
        rec["mu.mdp"] = len(mu["iter"])
    v = _try(chain, "V.mdp", parse.count_V_records)
    if v is not None:
        rec["V.mdp"] = v
    for name in ("mj1.mdp", "pij2.mdp", "aj4.mdp"):
        r = _try(chain, name, parse.count_stat_records, name)
        if r is not None:
            rec[name] = r
    _load_prediction(chain, p0)
    _load_loglik(chain, s.get("n"))
    chain["expected"] = expected_records(s) if s else {}
    chain["present"] = [f for f in parse.OUTPUT_FILES
                        if os.path.isfile(os.path.join(directory, f))]
    sched = Schedule(s) if s else None
    for name, key in ITERATED:
        if chain[key] is not None:
            _check_iterations(chain, name, key, sched)
    _check_loglik(chain, sched)
    _check_K(chain, s.get("n"))
    _check_counts(chain)
    _check_tally(chain, sched)
    return chain


def _damaged(chain, name, key, why):
    """A file whose records cannot be trusted is left out and named; for
    the files of the draws the summary is refused."""
    msg = "%s: %s" % (name, why)
    chain["messages"].append(msg)
    chain["status"][name] = "damaged"
    if name in DRAW_FILES:
        chain["damage"].append(msg)
    if key is not None:
        chain[key] = None


def _check_iterations(chain, name, key, sched):
    """Iterations must rise from record to record (a file appended twice
    goes back at the join, reordered records go back somewhere) and, with
    the settings known, be iterations the run records.  The last record of
    the partition's files may be the one the end of a run appends."""
    it = np.asarray(chain[key]["iter"], dtype=np.int64)
    back = np.flatnonzero(np.diff(it) <= 0)
    if len(back):
        r = back[0] + 1
        _damaged(chain, name, key, "record %d (iteration %d) follows "
                 "iteration %d: iterations repeat or go backwards, so "
                 "records were appended twice or reordered" % (
                     r + 1, it[r], it[r - 1]))
        return
    if sched is None or not len(it):
        return
    s = chain["settings"]
    ok = sched.draws(it, s["npi"])
    if name in PARTITION_FILES:
        ok[-1] = True
    off = np.flatnonzero(~ok)
    if len(off):
        r = off[0]
        _damaged(chain, name, key, "record %d holds iteration %d, which a run "
                 "with these settings (niter %d, ndiscard %d, nreinit %d, npi "
                 "%d) never records: the file is damaged or comes from "
                 "another run" % (r + 1, it[r], s["niter"], s["ndiscard"],
                                  s["nreinit"], s["npi"]))


# Largest number of clusters believed without knowing n (neither init.mdp
# nor member.mdp read): the tally of K is an array indexed by K.
K_LIMIT = 10 ** 6


def _check_K(chain, n):
    """Every record of par.mdp has 1 <= K <= n clusters."""
    par = chain["par"]
    if par is None or not len(par["K"]):
        return
    if n is None and chain["member"] is not None:
        n = chain["member"]["labels"].shape[1]
    bad = np.flatnonzero((par["K"] < 1) | (par["K"] > (n or K_LIMIT)))
    if len(bad):
        r = bad[0]
        _damaged(chain, "par.mdp", "par", "record %d (iteration %d): K = %d "
                 "is not a number of clusters 1..%s" % (
                     r + 1, par["iter"][r], par["K"][r],
                     n if n else "n"))


def _check_counts(chain):
    """One output step appends a record to each file in STEP_ORDER, and
    the end of a run one more to the partition's files: read in that
    order the record counts never rise, and the first exceeds the last by
    at most one.  Anything else is a file cut short, appended twice or
    left from another run."""
    rec, exp = chain["records"], chain["expected"]
    used = [f for f in STEP_ORDER if f in rec and
            (exp.get(f, 0) > 0 if exp else rec[f] > 0)]
    counts = [rec[f] for f in used]
    if not counts or (all(a >= b for a, b in zip(counts, counts[1:]))
                      and counts[0] - counts[-1] <= 1):
        return
    values, freq = np.unique(counts, return_counts=True)
    common = values[freq.argmax()]
    odd = [f for f in used if abs(rec[f] - common) > 1] or used
    for f in odd:
        chain["status"][f] = "disagrees"
    chain["messages"].append(
        "record counts disagree between the files (one output step appends "
        "one record to each): %s; %s cut short, appended twice or left from "
        "another run" % (", ".join("%s %d" % (f, rec[f]) for f in used),
                         " and ".join(odd) + (" is" if len(odd) == 1
                                              else " are")))


def _rounding(counts):
    """Half a unit of the last of the four significant digits that
    "%5.3e" keeps, per entry of pj.mdp."""
    c = np.asarray(counts, dtype=float)
    out = np.zeros_like(c)
    pos = c > 0
    out[pos] = 0.5 * 10.0 ** (np.floor(np.log10(c[pos])) - 3)
    return out


def _check_tally(chain, sched):
    """pj.mdp holds the tally of K over every post-burn-in iteration with
    four significant digits: a cross-check of par.mdp within that
    rounding, never a source of counts."""
    pj, par = chain["pj"], chain["par"]
    if pj is None:
        return
    tol = _rounding(pj)
    notes = []
    if par is not None and len(par["K"]):
        seen = np.bincount(par["K"], minlength=len(pj))
        short = np.flatnonzero(pj + tol < seen[:len(pj)])
        if len(seen) > len(pj) or len(short):
            k = short[0] if len(short) else len(pj)
            notes.append("it counts fewer iterations with K = %d than "
                         "par.mdp has records with that K" % k)
    total, slack = pj.sum(), tol.sum() + 0.5
    if sched is not None:
        full = chain["expected"].get("pj.mdp", 0)
        chain["status"]["pj.mdp"] = "complete" if abs(total - full) <= slack \
            else ("incomplete" if total < full else "more than a complete run")
        if par is not None and len(par["iter"]):
            # A running chain may be read between par.mdp and pj.mdp.
            its = par["iter"][-2:]
            want = [sched.tallied(int(t)) for t in its] + \
                ([0] if len(its) == 1 else [])
            if not any(abs(total - w) <= slack for w in want):
                notes.append("it tallies %.0f post-burn-in iterations, but "
                             "the settings give %d up to iteration %d, the "
                             "last of par.mdp" % (total, want[-1],
                                                  its[-1]))
    for n in notes:
        chain["messages"].append("pj.mdp: %s (beyond its rounding to four "
                                 "significant digits); the posterior of K "
                                 "is taken from par.mdp" % n)
        chain["status"]["pj.mdp"] = "disagrees"


def _to_original_order(chain, n):
    """A chain run on reordered data (ppmcov-chains) holds its order in
    order.txt: relabel the per-observation values so that column r is row
    r + 1 of the original data.  Without a usable order.txt the partitions
    are left out, never shown in the chain's own order."""
    chain["order"] = None
    if not os.path.isfile(os.path.join(chain["dir"], "order.txt")):
        return
    if n is None and chain["member"] is not None:
        n = chain["member"]["labels"].shape[1]
    order = _try(chain, "order.txt", parse.parse_order, n)
    if order is None:
        chain["member"] = None
        return
    chain["order"] = order
    mem = chain["member"]
    if mem is not None:
        labels = np.empty_like(mem["labels"])
        labels[:, order] = mem["labels"]
        mem["labels"] = labels


def _load_prediction(chain, p0):
    rec = chain["records"]
    chain["py"] = None
    chain["pyvec"] = None
    y = _try(chain, "py-y.mdp", parse.parse_table, "py-y.mdp", 1)
    x = _try(chain, "py-x.mdp", parse.parse_table, "py-x.mdp")
    for name, t in (("py-y.mdp", y), ("py-x.mdp", x)):
        if t is not None:
            rec[name] = len(t)
    if y is not None and x is not None and len(y) and len(x):
        nx, ny = len(x), len(y)
        py = {"y": y[:, 0], "x": x}
        for name, key in (("py-p.mdp", "p"), ("py-S.mdp", "S")):
            py[key] = _try(chain, name, parse.parse_table, name, ny, nx)
            if py[key] is not None:
                rec[name] = 1
        for name, key in (("py-pi.mdp", "pi"), ("py-Si.mdp", "Si")):
            b = _try(chain, name, parse.parse_blocks, name, nx, ny)
            if b is not None:
                rec[name] = len(b)
                b, _ = parse.drop_final_repeat(b)
            py[key] = b
        for avg, blocks in (("py-p.mdp", "py-pi.mdp"),
                            ("py-S.mdp", "py-Si.mdp")):
            if not os.path.isfile(os.path.join(chain["dir"], avg)) and \
                    os.path.isfile(os.path.join(chain["dir"], blocks)):
                chain["messages"].append("%s: missing; the average is taken "
                                         "over the updates in %s"
                                         % (avg, blocks))
                chain["status"][avg] = "missing"
        _check_prediction_range(chain, py)
        if py["p"] is not None or py["pi"] is not None:
            chain["py"] = py
    else:
        _prediction_without_grid(chain, y, x)
    x = _try(chain, "pyvec-x.mdp", parse.parse_table, "pyvec-x.mdp")
    if x is not None:
        rec["pyvec-x.mdp"] = len(x)
    elif os.path.isfile(os.path.join(chain["dir"], "pyvec-y.mdp")) and \
            not os.path.isfile(os.path.join(chain["dir"], "pyvec-x.mdp")):
        chain["messages"].append("pyvec-x.mdp: missing, so pyvec-y.mdp "
                                 "cannot be read")
        chain["status"]["pyvec-x.mdp"] = "missing"
    if x is not None and len(x):
        text = parse.read_text(chain["dir"], "pyvec-y.mdp") or ""
        width = p0
        if width is None:
            rows, _ = parse.logical_rows(text)
            width = len(rows[0]) if rows else 1
        b = _try(chain, "pyvec-y.mdp", parse.parse_blocks, "pyvec-y.mdp",
                 len(x), width)
        if b is not None:
            rec["pyvec-y.mdp"] = len(b)
            b, _ = parse.drop_final_repeat(b)
            chain["pyvec"] = {"x": x, "draws": b}


# The prediction files by what they hold: densities are never negative,
# survival probabilities lie in [0, 1], both up to the rounding of the
# sums they come from (ROUNDING).
PREDICTION_RANGES = (("py-p.mdp", "p", "a density", 0.0, np.inf),
                     ("py-pi.mdp", "pi", "a density", 0.0, np.inf),
                     ("py-S.mdp", "S", "a survival probability", 0.0, 1.0),
                     ("py-Si.mdp", "Si", "a survival probability", 0.0, 1.0))


ROUNDING = 1e-9


def _check_prediction_range(chain, py):
    for name, key, what, lo, hi in PREDICTION_RANGES:
        v = py[key]
        if v is None:
            continue
        bad = np.flatnonzero(~((v >= lo - ROUNDING) & (v <= hi + ROUNDING)))
        if len(bad):
            _damaged(chain, name, None, "%g is not %s (the file is damaged)"
                     % (v.ravel()[bad[0]], what))
            py[key] = None


def _prediction_without_grid(chain, y, x):
    """Prediction files present without the grid (py-y.mdp) or the
    covariate vectors (py-x.mdp) they are read by: named, not dropped
    silently."""
    found = [f for f in ("py-p.mdp", "py-S.mdp", "py-pi.mdp", "py-Si.mdp")
             if os.path.isfile(os.path.join(chain["dir"], f))]
    if not found:
        return
    for name, t in (("py-y.mdp", y), ("py-x.mdp", x)):
        present = os.path.isfile(os.path.join(chain["dir"], name))
        # A file present but unreadable is named by its parser.
        if not present or (t is not None and not len(t)):
            chain["messages"].append(
                "%s: %s, so %s cannot be read" % (
                    name, "empty" if present else "missing",
                    ", ".join(found)))
            chain["status"][name] = "malformed" if present else "missing"


def _load_loglik(chain, n):
    """The log-likelihood summaries and matrix, their observations put
    into the original data order like the partitions."""
    rec, order = chain["records"], chain["order"]
    summ = chain["loglik"] = _try(chain, "loglik.mdp", parse.parse_loglik, n)
    if summ is not None:
        rec["loglik.mdp"] = summ["draws"]
    draws = chain["loglik_draws"] = _try(chain, "loglik-draws.mdp",
                                         parse.parse_loglik_draws, n)
    if draws is not None:
        rec["loglik-draws.mdp"] = len(draws["iter"])
    if order is None:
        return
    for key in ("lik", "inv", "mean", "var") if summ is not None else ():
        if len(summ[key]) == len(order):
            out = np.empty_like(summ[key])
            out[order] = summ[key]
            summ[key] = out
    if draws is not None and draws["ll"].shape[1] == len(order):
        ll = np.empty_like(draws["ll"])
        ll[:, order] = draws["ll"]
        draws["ll"] = ll


def _check_loglik(chain, sched):
    """The summaries count the trace records up to their iteration, which
    is one of them; any other count comes from another run."""
    summ = chain["loglik"]
    if summ is None or sched is None:
        return
    s = chain["settings"]
    t = summ["iter"]
    want = sched.count(t + 1, s["npi"]) if sched.is_draw(t, s["npi"]) else None
    if want != summ["draws"]:
        _damaged(chain, "loglik.mdp", "loglik",
                 "%d draws up to iteration %d, which a run with these "
                 "settings (niter %d, ndiscard %d, nreinit %d, npi %d) %s: the "
                 "file is damaged or comes from another run" % (
                     summ["draws"], t, s["niter"], s["ndiscard"],
                     s["nreinit"], s["npi"],
                     "never records" if want is None else
                     "records %d times" % want))


def has_output(chain):
    return bool(chain["present"])


def trace_table(chain):
    """Columns of the scalar traces at the iterations present in par.mdp and
    every univariate hyperparameter file that was read."""
    par = chain["par"]
    if par is None or len(par["iter"]) == 0:
        return None
    cols = {"iter": par["iter"], "K": par["K"], "alpha": par["alpha"],
            "eta": par["eta"]}
    keep = np.ones(len(par["iter"]), dtype=bool)
    extra = {}
    for name, col in (("mean.mdp", "mean"), ("S.mdp", "S"), ("B.mdp", "B")):
        series = chain.get(name)
        if series is None or series["values"].shape[1] != 1 \
                or len(series["iter"]) == 0:
            continue
        lookup = dict(zip(series["iter"].tolist(),
                          series["values"][:, 0].tolist()))
        keep &= np.array([i in lookup for i in par["iter"].tolist()])
        extra[col] = np.array([lookup.get(i, np.nan)
                               for i in par["iter"].tolist()])
    cols.update(extra)
    return {k: v[keep] for k, v in cols.items()}


def sampled_partitions(chain):
    """Partitions from member.mdp at the iterations of par.mdp: the
    periodic post-burn-in records.  The extra record that the end of a run
    appends (labelled with the number of iterations) is left out unless
    par.mdp is unavailable."""
    mem = chain["member"]
    if mem is None or len(mem["iter"]) == 0:
        return None
    if chain["par"] is not None and len(chain["par"]["iter"]):
        ok = np.isin(mem["iter"], chain["par"]["iter"])
        if ok.any():
            return {"iter": mem["iter"][ok], "labels": _rows(mem["labels"], ok)}
    return {"iter": mem["iter"], "labels": mem["labels"]}


def _rows(mat, ok):
    """The rows of mat where ok holds; a view, not a copy, when they are
    consecutive (every record but the end-of-run one), since a large run's
    partitions take hundreds of megabytes."""
    at = np.flatnonzero(ok)
    if at[-1] - at[0] + 1 == len(at):
        return mat[at[0]:at[-1] + 1]
    return mat[ok]
