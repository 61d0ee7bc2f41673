"""The sections of ppmcov-summary's report, in text and on the page: the
header, the number of clusters, the total mass, the partition and the
profiles of its clusters, the prediction, the diagnostics, the problems
with the files and the inventory of the output files."""

import os
import textwrap
import time

import numpy as np

from . import comparison
from .page import Report
from ..analysis import clusters, diagnostics, inventory, prediction, stats
from ..io import export, rundata


def chain_name(chain):
    """A chain as the report names it: its directory and starting K."""
    s = chain["settings"]
    if s:
        return "%s (k0 = %d)" % (shown(chain["dir"]), s["k0"])
    return shown(chain["dir"])


def shown(d):
    """A directory as messages show it ("." by its whole path)."""
    return os.path.abspath(d) if d in (".", "./") else d


def _g(v):
    if v is None or (isinstance(v, float) and np.isnan(v)):
        return "NaN"
    if isinstance(v, (int, np.integer)):
        return "%d" % v
    return "%.4g" % v


def nclass_section(rep, chains, names):
    tallies = [stats.k_tally(ch) for ch in chains]
    ok = [(t, n) for (t, _), n in zip(tallies, names) if t is not None]
    sources = sorted(set(src for _, src in tallies if src))
    rep.section("Number of clusters K", "k")
    if not ok:
        rep.add("  par.mdp and pj.mdp missing, malformed or empty")
        return None
    width = max(len(t) for t, _ in ok)
    pooled = np.zeros(width)
    for t, _ in ok:
        pooled[:len(t)] += t
    post = stats.posterior_nclass(pooled)
    per = [stats.posterior_nclass(t) for t, _ in ok]
    header = ["K", "P(K)" if len(ok) == 1 else "pooled"]
    if len(ok) > 1:
        header += ["chain %d" % (i + 1) for i in range(len(ok))]
    rows = []
    for k in range(1, width):
        if pooled[k] == 0:
            continue
        row = ["%d" % k, "%.4f" % post["prob"][k]]
        if len(ok) > 1:
            row += ["%.4f" % (p["prob"][k] if k < len(p["prob"]) else 0.0)
                    for p in per]
        rows.append(row)
    rep.add("  posterior of the number of clusters (%s)" % " and ".join(
        "the records of par.mdp" if s == "par.mdp" else
        "pj.mdp, counts to four significant digits" for s in sources))
    rep.table("k-posterior", header, rows)
    rep.add("  posterior mean %.3f, mode %d, over %s"
            % (post["mean"], post["mode"],
               "%d records" % post["total"] if sources == ["par.mdp"] else
               "%.0f post-burn-in iterations" % post["total"]))
    return {"pooled": post, "per": per, "names": [n for _, n in ok],
            "counts": pooled}


def mass_section(rep, traces, names):
    rep.section("Total mass alpha", "alpha")
    vals = [t["alpha"] for t in traces if t is not None and len(t["alpha"])]
    if not vals:
        rep.add("  par.mdp missing, malformed or empty")
        return
    rows = list(zip(names, traces))
    if len(vals) > 1:
        rows = [("pooled", {"alpha": np.concatenate(vals)})] + rows
    for name, t in rows:
        if t is None or not len(t["alpha"]):
            continue
        a = t["alpha"]
        lo, hi = np.quantile(a, [0.05, 0.95])
        rep.add("  %s: mean %.3f, 90%% interval [%.3f, %.3f], %d records"
                % (name, a.mean(), lo, hi, len(a)))


def _diag_cell(col, v):
    if v is None or not np.isfinite(v):
        return "NaN" if v is None or np.isnan(v) else "%s" % v
    if col.startswith("ess"):
        return "%.0f" % v
    if col.startswith("rhat"):
        return "%.3f" % v
    return "%.4g" % v


def diagnostics_section(rep, rows, warnings, nchains):
    rep.section("Diagnostics", "diagnostics")
    if not rows:
        rep.add("  no traces (par.mdp missing, malformed or empty)")
        return
    rep.add("  mean, sd, Monte Carlo standard error of the mean (mcse), 5% "
            "and 95% quantiles, bulk and tail effective sample size,")
    rep.add("  rank-normalised split R-hat (bulk and folded), over %d "
            "chain(s) of %d draws in all" % (nchains, rows[0][1]["draws"]))
    header = ["quantity"] + export.DIAGNOSTIC_COLUMNS
    rep.table("diagnostics-table", header,
              [[q] + [_diag_cell(c, r[c]) for c in export.DIAGNOSTIC_COLUMNS]
               for q, r in rows])
    if nchains == 1:
        rep.add("  (R-hat needs several chains: give several directories, "
                "e.g. runs started with k0 = 1 and k0 = n)")
    if warnings:
        for w in warnings:
            rep.add(w)
        rep.alert(warnings)
    else:
        rep.add("  no warning: %severy bulk and tail ESS at least %d per "
                "chain" % ("every R-hat at most %.2f and " % diagnostics.RHAT_MAX
                           if nchains > 1 else "",
                           diagnostics.ESS_PER_CHAIN_MIN))


def partition_section(rep, chains, names):
    rep.section("Partition", "partition")
    parts = clusters.pooled_partitions(chains)
    ns = set(p["labels"].shape[1] for p in parts if p is not None)
    if not ns:
        rep.add("  member.mdp missing, malformed or empty")
        return parts, None
    use = parts
    if len(ns) > 1:
        rep.add("  chains differ in the number of observations; using chain 1")
        use = [parts[0]] + [None] * (len(parts) - 1)
    labels, src = clusters.stacked_partitions(use)
    t0 = time.time()
    e = clusters.estimates(labels)
    elapsed = time.time() - t0
    m, n = labels.shape
    out = _estimates(rep, e, labels, src, names)
    b = e["ball"]
    rep.add("  posterior expected variation of information of the VI "
            "estimate %.4f bits;" % e["vi_loss"])
    rep.add("  95%% credible ball around it: radius %.4f bits, holding %d "
            "of the %d sampled partitions (%d distinct)"
            % (b["radius"], b["inside"], m, b["inside_distinct"]))
    rep.add("  VI between the two estimates %.4f bits; least-squares mean "
            "squared error per pair %.4g%s" % (
                e["vi_ls"], e["ls_loss"],
                " (estimated)" if e["method"] == "bounded" else ""))
    for line in search_lines(e, n, m, elapsed):
        rep.add("  " + line)
    if n > clusters.PSM_MAX_N:
        rep.add("  (no psm.txt and no co-clustering heatmap: n = %d above %d)"
                % (n, clusters.PSM_MAX_N))
    return parts, out


def _estimates(rep, e, labels, src, names):
    """The VI and least-squares estimates with the sampled partition each
    one is, for the report and the exports."""
    out = {"labels": labels}
    for key, title in (("vi", "variation of information"),
                       ("ls", "least squares")):
        ci, it = src[e[key]]
        est = labels[e[key]]
        sizes = np.bincount(est)
        sizes = sorted(sizes[sizes > 0], reverse=True)
        rep.add("  %s estimate: %d clusters, sizes %s (chain %d, iteration %d)"
                % (title, len(sizes), " ".join(str(s) for s in sizes),
                   ci + 1, it))
        out[key] = {"estimate": est,
                    "source": "%s, iteration %d" % (names[ci], it)}
    out["vi"]["loss"], out["ls"]["loss"] = e["vi_loss"], e["ls_loss"]
    out["method"] = e["method"]
    return out


def search_lines(e, n, m, elapsed):
    """How the point estimates were searched, for the report."""
    if e["method"] == "full":
        return ["searched among all %d distinct sampled partitions of %d "
                "observations (%d samples), %.1f s" % (e["candidates"], n, m,
                                                       elapsed)]
    text = (
        "searched a bounded candidate set of %d partitions, %.1f s: the full "
        "search among all %d distinct sampled partitions of %d observations "
        "(%d samples) would take %.2g contingency cells, above its limit of "
        "%.2g (or more than %d distinct partitions); every distinct partition "
        "was screened against %d reference samples spread evenly over the "
        "samples, and the reference samples and the %d best by each screened "
        "loss were evaluated against every sample"
        % (e["candidates"], elapsed, e["distinct"], n, m, e["full_cells"],
           clusters.FULL_SEARCH_CELLS, clusters.FULL_SEARCH_DISTINCT,
           e["reference"], e["screened_best"]))
    note = ("(the mean squared error per pair takes the squared co-clustering "
            "shares from the reference samples only, so it is an estimate; "
            "the other numbers of the estimates are exact)")
    return textwrap.wrap(text, 76) + textwrap.wrap(note, 76)


def profile_section(rep, chain, est, cols):
    """Cluster profiles of the VI estimate; returns (header, rows) or None."""
    rep.section("Clusters of the point estimate", "clusters")
    try:
        data = rundata.original_data(chain)
    except rundata.InputError as e:
        rep.add("  " + str(e))
        return None
    if data is None or len(data) != len(est):
        rep.add("  no profiles: data.mdp or init.mdp missing, or n differs "
                "from member.mdp")
        return None
    lab = clusters.relabel_by_size(est)
    header, rows = clusters.profiles(lab, data, cols)
    rep.add("  clusters of the variation-of-information estimate, largest "
            "first: size, mean and sd of each response and continuous")
    rep.add("  covariate, share of each categorical level, mean of each "
            "count covariate")
    rep.table("cluster-profiles", header,
              [[_g(v) for v in r] for r in rows])
    return header, rows, lab


def vector_labels(xs, info, cols, p0):
    """A readable name of each covariate vector: its values named by
    column, after the label columns.txt gives it.  A label that already
    names every covariate with its value (as ppmcov-prepare writes them,
    "age=63, sex=f") is shown alone."""
    names = []
    covs = [c for c in cols if c[0] != "response"]
    for i, xv in enumerate(xs):
        parts, named = [], []
        for j, v in enumerate(xv):
            c = next((c for c in covs if c[1] == p0 + j), None)
            if c is None:
                parts.append("%g" % v)
                continue
            named.append(c[2])
            if c[0] == "categorical" and 0 <= v < len(c[3]) and v == int(v):
                parts.append("%s = %s" % (c[2], c[3][int(v)]))
            else:
                parts.append("%s = %g" % (c[2], v))
        values = ", ".join(parts)
        label = info["predict"].get(i) if info else None
        if label is not None:
            whole = len(named) == len(xv) and \
                all("%s=" % name in label for name in named)
            values = label if whole else "%s (%s)" % (label, values)
        names.append(values)
    return names


def prediction_section(rep, pred, labels, survival, time_scale):
    rep.section("Prediction", "prediction")
    if pred == "never":
        rep.add("  the prediction files hold only zeros: no prediction update "
                "took place (no post-burn-in iteration on npredupdate?)")
        return None
    rep.add("  density grid: %d covariate vector(s), %d grid points, "
            "%d update(s)" % (len(pred["x"]), len(pred["y"]),
                              pred["nupdates"]))
    for i, name in enumerate(labels):
        rep.add("  vector %d: %s" % (i, name))
    if not survival:
        return None
    to_time = np.exp if time_scale == "log" else float
    rows = prediction.survival_medians(pred, lambda v: float(to_time(v)))
    unit = "original time scale" if time_scale == "log" else "response scale"
    rep.add("  median survival time (%s), with a 90%% interval over the "
            "per-update curves:" % unit)
    rep.table("survival-medians", ["vector", "median", "q05", "q95"],
              [[labels[r[0]]] + [_g(v) for v in r[1:]] for r in rows])
    if any(not np.isfinite(r[1]) for r in rows):
        rep.add("  (NaN: the curve does not reach 0.5 on the grid; widen "
                "ygrid in py-init.mdp)")
    return rows


def file_section(rep, chains):
    rep.section("Output files (records present / records of a complete run)",
                "files", folded=True)
    for ci, ch in enumerate(chains):
        if len(chains) > 1:
            rep.add("chain %d:" % (ci + 1))
        names = inventory.inventory(ch)[0]
        w = max([12] + [len(f) for f in names])
        rep.add("  %-*s %9s %9s  %s" % (w, "file", "records", "complete",
                                        "state"))
        for name in names:
            recs = ch["records"].get(name)
            exp = ch["expected"].get(name)
            state = inventory.file_state(ch, name, recs, exp)
            if name == "pj.mdp":
                state = (state + " (records = iterations tallied, to four "
                         "significant digits)").strip()
            if state == "not used":
                rep.add("  %-*s %9s %9s  %s" % (w, name, "", "", state))
                continue
            rep.add("  %-*s %9s %9s  %s" % (
                w, name, "-" if recs is None else recs,
                "-" if exp is None else exp, state))


def _header(rep, chains, names, note, warns, problems):
    rep.add("ppmcov-summary of %d chain(s)" % len(chains))
    for ci, (ch, name) in enumerate(zip(chains, names)):
        s = ch["settings"]
        extra = (": n = %d, p0 = %d, niter = %d, ndiscard = %d, npi = %d"
                 % (s["n"], s["p0"], s["niter"], s["ndiscard"], s["npi"])) \
            if s else ": init.mdp not read"
        rep.add("  chain %d: %s%s" % (ci + 1, name, extra))
    for line in note:
        rep.add(line)
    if warns:
        rep.add("%d warning(s) about convergence: see Diagnostics below"
                % len(warns))
    if problems:
        rep.add("%d problem(s) with the files: see Problems below"
                % len(problems))


def summary_sections(r, note, warns, problems):
    """The sections of the report in their order, into r.rep; what the
    tables and figures of summary/ need goes into r too."""
    chains = r.chains
    rep = r.rep = Report()
    _header(rep, chains, r.names, note, warns, problems)
    r.ncl = nclass_section(rep, chains, r.names)
    mass_section(rep, r.traces, r.names)
    _partition_sections(r)
    _prediction_sections(r)
    diagnostics_section(rep, r.drows, warns, r.nlive)
    r.comparison = comparison.comparison_section(rep, chains)
    problems_section(rep, chains, problems)
    file_section(rep, chains)


def _partition_sections(r):
    """The point estimates, the profiles of the VI estimate's clusters and
    the co-clustering matrix where n allows it."""
    rep, chains = r.rep, r.chains
    r.parts, r.est = partition_section(rep, chains, r.names)
    r.prof = r.pi = None
    if r.est is not None:
        r.prof = profile_section(rep, chains[0], r.est["vi"]["estimate"],
                                 r.cols)
        if r.est["labels"].shape[1] <= clusters.PSM_MAX_N:
            r.pi = stats.coclustering(r.est["labels"])


def _prediction_sections(r):
    """The pooled prediction, the names of its covariate vectors and, for a
    survival time, its medians and the time axis of the figures."""
    rep, chains = r.rep, r.chains
    s0 = chains[0]["settings"] or {}
    r.pred = prediction.pooled_prediction(chains)
    r.time_scale = r.info["time"][1] if r.info and r.info["time"] else None
    survival = bool(s0.get("censoring")) or r.time_scale is not None
    r.labels, r.medians = [], None
    if r.pred is not None:
        xs = r.pred["x"] if r.pred != "never" else []
        r.labels = vector_labels(xs, r.info, r.cols, s0.get("p0", 1))
        r.medians = prediction_section(rep, r.pred, r.labels, survival,
                                       r.time_scale)
        if r.pred == "never":
            r.pred = None
    r.time_axis = np.exp(r.pred["y"]) if r.pred is not None and \
        r.time_scale == "log" else None


def problems_section(rep, chains, problems):
    if problems:
        rep.section("Problems", "problems")
        for ci, m in problems:
            rep.add("  %s%s" % ("chain %d: " % (ci + 1) if len(chains) > 1
                                else "", m))
        rep.alert(["%d problem(s) with the files: see Problems below"
                   % len(problems)])


def written_section(rep, outdir, written):
    rep.section("Written to %s" % outdir, "written", folded=True)
    rep.add("  " + " ".join(written + ["report.txt", "index.html"]))
