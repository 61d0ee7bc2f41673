"""ppmcov-summary: report, exports and plots for one or more working
directories of ppmcov."""

import os
import sys
import textwrap
import time
from types import SimpleNamespace

import numpy as np

from . import cmdline
from ..analysis import clusters, compare, diagnostics, inventory, pooling, \
    prediction, scalars, stats
from ..analysis.diagnostics import diagnostics_rows, warnings_of
from ..io import export, load, rundata
from ..report.page import Report
from ..settings.file import schedule


def _chain_name(chain):
    s = chain["settings"]
    if s:
        return "%s (k0 = %d)" % (_shown(chain["dir"]), s["k0"])
    return _shown(chain["dir"])


def _shown(d):
    return os.path.abspath(d) if d in (".", "./") else d


def _g(v):
    if v is None or (isinstance(v, float) and np.isnan(v)):
        return "NaN"
    if isinstance(v, (int, np.integer)):
        return "%d" % v
    return "%.4g" % v


# ------------------------------------------------------------ refusals


def no_draw_message(chain):
    s = chain["settings"]
    if s and not schedule(s)[0]:
        return ("%s: the run records no post-burn-in draw (ndiscard %d, "
                "niter %d, npi %d): nothing to summarise; run it with niter "
                "above ndiscard + npi" % (_shown(chain["dir"]), s["ndiscard"],
                                          s["niter"], s["npi"]))
    why = "; ".join(chain["messages"])
    return ("%s: no post-burn-in draw recorded yet: nothing to summarise%s"
            % (_shown(chain["dir"]), " (%s)" % why if why else ""))


# ------------------------------------------------------------ sections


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
    src, labs = [], []
    for ci, p in enumerate(use):
        if p is None:
            continue
        labs.append(p["labels"])
        src += [(ci, int(it)) for it in p["iter"]]
    labels = labs[0] if len(labs) == 1 else np.vstack(labs)
    t0 = time.time()
    e = clusters.estimates(labels)
    elapsed = time.time() - t0
    m, n = labels.shape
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


def _column_info(chain):
    """(columns.txt contents or None, column descriptions)."""
    info = None
    try:
        info = rundata.read_columns(chain["dir"])
    except rundata.InputError as e:
        chain["messages"].append(str(e))
    s = chain["settings"]
    cols = info["columns"] if info and info["columns"] else \
        (rundata.default_columns(s) if s else [])
    return info, cols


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


# ------------------------------------------------------ model comparison

# Rows of the comparison table: (label, key of the estimate, of its SE).
COMPARISON_ROWS = (("LPML", "lpml", "lpml_se"),
                   ("elpd_waic", "elpd_waic", "elpd_waic_se"),
                   ("p_waic", "p_waic", "p_waic_se"),
                   ("WAIC", "waic", "waic_se"),
                   ("elpd_loo", "elpd_loo", "elpd_loo_se"),
                   ("p_loo", "p_loo", "p_loo_se"),
                   ("LOOIC", "looic", "looic_se"))


def _estimate_cell(res, key, se_key):
    if key not in res:
        return "-"
    return "%.2f (%.2f)" % (res[key], res[se_key])


def _observations(idx, limit=20):
    shown = ", ".join("%d" % i for i in idx[:limit])
    return shown + (", ... (%d in all)" % len(idx) if len(idx) > limit else "")


def comparison_section(rep, chains, names):
    """LPML, WAIC and PSIS-LOO of every chain with log-likelihood output,
    and of all of them pooled; returns what the exports need, or None when
    no chain recorded its log-likelihood."""
    summ = [compare.chain_summaries(ch) for ch in chains]
    mats = [compare.chain_matrix(ch) for ch in chains]
    live = [i for i, s in enumerate(summ) if s is not None]
    on = any(ch["settings"] and (ch["settings"].get("loglik") or
                                 ch["settings"].get("loglik-draws"))
             for ch in chains)
    if not live and not on:
        return None
    rep.section("Model comparison", "comparison")
    if not live:
        rep.add("  loglik.mdp and loglik-draws.mdp missing, malformed, "
                "damaged or empty (see Problems and Output files)")
        return None
    ns = set(len(summ[i]["lik"]) for i in live)
    if len(ns) > 1:
        rep.add("  chains differ in the number of observations; using chain "
                "%d" % (live[0] + 1))
        live = live[:1]
    per = [(i, compare.comparison(summ[i], mats[i])) for i in live]
    results = per
    pooled = None
    if len(live) > 1:
        pooled = compare.pooled_comparison([summ[i] for i in live],
                                           [mats[i] for i in live])
        results = [(None, pooled)] + per
    rep.add("  from the log-likelihood of every observation given its "
            "cluster's parameters, at the recorded iterations")
    draws = "%d draws" % results[0][1]["draws"] if len(results) == 1 else \
        "; ".join("%s: %d draws" % ("pooled" if i is None else
                                    "chain %d" % (i + 1), r["draws"])
                  for i, r in results)
    rep.add("  (%s); estimate (standard error); higher LPML and elpd, lower "
            "WAIC and LOOIC are better" % draws)
    header = ["criterion"] + ["pooled" if i is None else
                              ("chain %d" % (i + 1) if len(chains) > 1
                               else "estimate") for i, _ in results]
    rows = [[label] + [_estimate_cell(r, key, se) for _, r in results]
            for label, key, se in COMPARISON_ROWS]
    rep.table("comparison-table", header, rows)
    main = results[0][1]
    if "pareto_k" not in main:
        rep.add("  (PSIS-LOO needs the whole matrix: loglik-draws 1 in "
                "init.mdp%s)" % (", in every chain" if len(live) > 1 else ""))
    else:
        k = main["pareto_k"]
        rep.add("  Pareto k diagnostic of PSIS-LOO%s:"
                % (" (pooled draws)" if pooled is not None else ""))
        rep.table("pareto-k", ["k", "", "count", "share"],
                  [[a, b, "%d" % c, "%.1f%%" % (100 * s)]
                   for a, b, c, s in compare.k_table(k)])
        bad = np.flatnonzero(k > compare.K_BAD)
        if len(bad):
            rep.add("WARNING: Pareto k above %.1f for observation(s) %s "
                    "(counted from 0, in the order of the data): PSIS-LOO "
                    "cannot be trusted for them; such observations are "
                    "usually outliers or influential, and elpd_loo is then "
                    "too optimistic." % (compare.K_BAD, _observations(bad)))
    large = main.get("p_waic_large", [])
    if len(large):
        rep.add("WARNING: the variance of the log-likelihood (p_waic) exceeds "
                "0.4 for observation(s) %s (counted from 0): WAIC is "
                "unreliable; prefer PSIS-LOO." % _observations(large))
    return {"results": [("pooled" if i is None else "chain %d" % (i + 1), r)
                        for i, r in results]}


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


# ------------------------------------------------------------ the run

def same_directories(dirs):
    """Pairs of arguments that name one directory (the same device and
    inode, whatever the path)."""
    seen, out = {}, []
    for d in dirs:
        try:
            st = os.stat(d)
        except OSError:
            continue
        key = (st.st_dev, st.st_ino)
        if key in seen:
            out.append((seen[key], d))
        else:
            seen[key] = d
    return out


def run(dirs, plots=True, out=sys.stdout, err=sys.stderr, force=False):
    same = same_directories(dirs)
    if same:
        for a, b in same:
            err.write("ppmcov-summary: %s and %s are the same directory: a "
                      "chain pooled with itself would make R-hat and the "
                      "effective sample sizes meaningless; give each chain "
                      "once\n" % (a, b))
        return 2
    chains = [load.load_chain(d) for d in dirs]
    damaged = [(ch, m) for ch in chains for m in ch["damage"]]
    if damaged:
        for ch, m in damaged:
            err.write("ppmcov-summary: %s: %s\n" % (_shown(ch["dir"]), m))
        err.write("ppmcov-summary: no sound summary is possible from damaged "
                  "draws; mend or rerun the chain\n")
        return 2
    if not any(load.has_output(ch) for ch in chains):
        err.write("ppmcov-summary: no ppmcov output files in %s (looked for "
                  "par.mdp, member.mdp, pj.mdp, ...)\n" % ", ".join(dirs))
        return 2
    empty = [ch for ch in chains if load.has_output(ch) and
             inventory.recorded_draws(ch) == 0]
    if empty:
        for ch in empty:
            err.write("ppmcov-summary: %s\n" % no_draw_message(ch))
        return 2
    if len(chains) > 1:
        diffs = pooling.differences(chains)
        if len(diffs) > 10:
            diffs = diffs[:10] + ["... and %d more differences"
                                  % (len(diffs) - 10)]
        if diffs and not force:
            err.write("ppmcov-summary: the chains are not pooled, they do not "
                      "sample the same posterior:\n")
            for d in diffs:
                err.write("  %s\n" % d)
            err.write("  summarising each alone (--force pools them anyway)\n")
            note = ["NOT POOLED with the other chains given, because:"] + \
                ["  " + d for d in diffs]
            rc = 0
            for ch in chains:
                rc = max(rc, summarise([ch], plots, out, note, err))
            return rc
        if diffs:
            return summarise(chains, plots, out,
                             ["POOLED ON REQUEST (--force) although:"] +
                             ["  " + d for d in diffs], err)
    return summarise(chains, plots, out, [], err)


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


def linked_output(outdir):
    """The summary directory, or the first entry in it, that is a
    symbolic link (None when there is none): writing through it would
    change a file outside the working directory."""
    if os.path.islink(outdir):
        return outdir
    try:
        names = sorted(os.listdir(outdir))
    except OSError:
        return None
    return next((os.path.join(outdir, f) for f in names
                 if os.path.islink(os.path.join(outdir, f))), None)


def summarise(chains, plots, out, note, err=sys.stderr):
    """Report, exports and figures of chains that are pooled, into the
    first one's summary/ directory."""
    for ch in chains:
        if not load.has_output(ch):
            ch["messages"].append("no ppmcov output files in this directory")
    r = SimpleNamespace(chains=chains, outdir=os.path.join(chains[0]["dir"],
                                                           "summary"))
    link = linked_output(r.outdir)
    if link:
        err.write("ppmcov-summary: %s is a symbolic link: the results "
                         "would be written where it points, outside the "
                         "working directory; remove the link (nothing was "
                         "written)\n" % link)
        return 1
    try:
        os.makedirs(r.outdir, exist_ok=True)
    except OSError as e:
        err.write("ppmcov-summary: cannot make the directory %s for "
                         "the results: %s\n" % (r.outdir, e.strerror or e))
        return 1
    r.names = [_chain_name(ch) for ch in chains]
    r.traces = [scalars.scalar_traces(ch) for ch in chains]
    r.columns = scalars.scalar_names(r.traces)
    r.drows = diagnostics_rows(r.traces, r.columns)
    r.nlive = len([t for t in r.traces if t is not None])
    warns = warnings_of(r.drows)
    r.info, r.cols = _column_info(chains[0])
    s0 = chains[0]["settings"] or {}
    problems = inventory.problems(chains)

    rep = r.rep = Report()
    _header(rep, chains, r.names, note, warns, problems)
    r.ncl = nclass_section(rep, chains, r.names)
    mass_section(rep, r.traces, r.names)
    r.parts, r.est = partition_section(rep, chains, r.names)
    r.prof = r.pi = None
    if r.est is not None:
        r.prof = profile_section(rep, chains[0], r.est["vi"]["estimate"],
                                 r.cols)
        if r.est["labels"].shape[1] <= clusters.PSM_MAX_N:
            r.pi = stats.coclustering(r.est["labels"])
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
    diagnostics_section(rep, r.drows, warns, r.nlive)
    r.comparison = comparison_section(rep, chains, r.names)
    if problems:
        rep.section("Problems", "problems")
        for ci, m in problems:
            rep.add("  %s%s" % ("chain %d: " % (ci + 1) if len(chains) > 1
                                else "", m))
        rep.alert(["%d problem(s) with the files: see Problems below"
                   % len(problems)])
    file_section(rep, chains)

    written = write_exports(r)
    if plots:
        written += make_plots(r)
    rep.section("Written to %s" % r.outdir, "written", folded=True)
    rep.add("  " + " ".join(written + ["report.txt", "index.html"]))
    text = rep.text()
    with open(os.path.join(r.outdir, "report.txt"), "w") as f:
        f.write(text)
    with open(os.path.join(r.outdir, "index.html"), "w", encoding="utf-8") as f:
        f.write(rep.html(r.outdir, "ppmcov summary: " + ", ".join(r.names)))
    out.write(text)
    return 0


def write_exports(r):
    """The tables of summary/; returns their names."""
    path = lambda f: os.path.join(r.outdir, f)  # noqa: E731
    written = []
    if r.nlive:
        export.write_trace(path("trace.txt"), r.traces, r.names, r.columns)
        written.append("trace.txt")
        written += [s + ".ind " + s + ".out" for s in
                    export.write_coda(r.outdir, r.traces, r.names, r.columns)]
        export.write_diagnostics(path("diagnostics.txt"), r.drows, r.nlive)
        written.append("diagnostics.txt")
    if r.ncl is not None:
        export.write_nclass(path("nclass.txt"), r.ncl["pooled"]["prob"],
                            r.ncl["counts"])
        written.append("nclass.txt")
    est = r.est
    if est is not None:
        n = est["labels"].shape[1]
        export.write_partitions(path("partitions.txt"),
                                [p if p is not None and p["labels"].shape[1] == n
                                 else None for p in r.parts], r.names, n)
        for name, key, kind in (("partition.txt", "ls", "least squares"),
                                ("partition_vi.txt", "vi", "vi")):
            export.write_partition(path(name), est[key]["estimate"],
                                   est[key]["source"], est[key]["loss"], kind,
                                   est["method"] == "bounded")
        written += ["partitions.txt", "partition.txt", "partition_vi.txt"]
        if n <= clusters.PSM_MAX_N:
            export.write_psm(path("psm.txt"), r.pi)
            written.append("psm.txt")
    if r.prof is not None:
        export.write_profiles(path("clusters.txt"), r.prof[0], r.prof[1],
                              "clusters of the variation-of-information "
                              "estimate (partition_vi.txt), numbered by "
                              "decreasing size")
        written.append("clusters.txt")
    if r.pred is not None:
        export.write_predictive(path("predictive.txt"), r.pred, r.time_axis,
                                r.cols, (r.chains[0]["settings"] or {})
                                .get("p0", 1))
        written.append("predictive.txt")
    if r.comparison is not None:
        written += export.write_comparison(r.outdir, r.comparison["results"],
                                           r.names)
    if r.medians is not None:
        export.write_medians(path("survival_medians.txt"), r.medians,
                             "original time scale" if r.time_scale == "log"
                             else "response scale")
        written.append("survival_medians.txt")
    return written


def make_plots(r):
    """The figures, each also placed in its report section; returns their
    names."""
    from ..report import plots
    files = []
    path = lambda f: os.path.join(r.outdir, f)  # noqa: E731

    def fig(section, filename, caption):
        files.append(filename)
        r.rep.figure(section, filename, caption)

    ncl, traces, names, pred = r.ncl, r.traces, r.names, r.pred
    if ncl is not None:
        probs = ncl["per"] if len(ncl["per"]) > 1 else [ncl["pooled"]]
        fig("k", plots.nclass_plot(path("nclass.png"),
                                   [p["prob"] for p in probs], ncl["names"]),
            "posterior of the number of clusters")
    if r.nlive:
        fig("k", plots.trace_plot(path("trace_K.png"), traces, names, "K",
                                  "number of clusters K",
                                  "Trace of the number of clusters"),
            "trace of the number of clusters")
        fig("alpha", plots.trace_plot(path("trace_alpha.png"), traces, names,
                                      "alpha", "total mass alpha",
                                      "Trace of the total mass"),
            "trace of the total mass")
    if r.pi is not None:
        fig("partition", plots.coclustering_plot(
            path("coclustering.png"), r.pi, r.est["vi"]["estimate"]),
            "posterior co-clustering, ordered by the VI estimate")
    if pred is not None:
        _prediction_plots(r, fig, plots, path)
    draws = [ch["pyvec"] for ch in r.chains if ch["pyvec"] is not None]
    if draws:
        first = draws[0]
        same = [d["draws"] for d in draws if d["x"].shape == first["x"].shape
                and np.allclose(d["x"], first["x"])
                and d["draws"].shape[2] == first["draws"].shape[2]]
        alld = np.concatenate(same)
        if len(alld) and np.any(alld):
            s0 = r.chains[0]["settings"] or {}
            same_x = pred is not None and pred["x"].shape == first["x"].shape \
                and np.allclose(pred["x"], first["x"])
            dl = vector_labels(first["x"], r.info if same_x else None, r.cols,
                               s0.get("p0", 1))
            for i in range(len(first["x"])):
                fig("prediction", plots.draws_plot(
                    path("predictive_draws_%d.png" % i), alld[:, i, :], dl[i]),
                    "predictive draws, vector %d" % i)
    return files


def _prediction_plots(r, fig, plots, path):
    pred, labels, time_axis = r.pred, r.labels, r.time_axis
    tname = r.info["time"][0] if r.info and r.info["time"] else "time"
    logt = time_axis is not None
    responses = [c[2] for c in r.cols if c[0] == "response"]
    yname = responses[0] if len(responses) == 1 else "response y"
    sx = time_axis if logt else pred["y"]
    sxlabel = "%s (original scale, log axis)" % tname if logt else yname
    sylabel = "P(%s > t)" % tname if logt else "P(Y > y)"
    dxlabel = "log(%s)" % tname if logt else yname
    nx = len(pred["x"])
    fig("prediction", plots.overlay_plot(
        path("predictive_density_all.png"), pred["y"],
        [(pred["p"][i], pred["p05"][i], pred["p95"][i]) for i in range(nx)],
        labels, "predictive density", "Posterior predictive densities",
        dxlabel),
        "predictive densities of every covariate vector")
    fig("prediction", plots.overlay_plot(
        path("predictive_survival_all.png"), sx,
        [(pred["S"][i], pred["S05"][i], pred["S95"][i]) for i in range(nx)],
        labels, sylabel, "Posterior predictive survival", sxlabel, logx=logt),
        "predictive survival of every covariate vector")
    for i in range(nx):
        fig("prediction", plots.band_plot(
            path("predictive_density_%d.png" % i), pred["y"], pred["p"][i],
            pred["p05"][i], pred["p95"][i], labels[i], "predictive density",
            "Posterior predictive density", xlabel=dxlabel),
            "predictive density, vector %d" % i)
        fig("prediction", plots.band_plot(
            path("predictive_survival_%d.png" % i), sx, pred["S"][i],
            pred["S05"][i], pred["S95"][i], labels[i], sylabel,
            "Posterior predictive survival function", xlabel=sxlabel,
            logx=logt),
            "predictive survival, vector %d" % i)


def main(argv=None):
    ap = cmdline.Parser(
        prog="ppmcov-summary",
        description="Summarise the output files of one or more ppmcov "
                    "working directories (several directories = several "
                    "chains of the same model). Results go to the first "
                    "directory's summary/ subdirectory.")
    ap.add_argument("dirs", nargs="*", default=["."], metavar="DIR",
                    help="working directory of a run (default: .)")
    ap.add_argument("--no-plots", action="store_true",
                    help="write the report and the tables only (no figures)")
    ap.add_argument("--force", action="store_true",
                    help="pool the chains even when their data or settings "
                         "differ")
    a = ap.parse_args(argv)
    return run(a.dirs, plots=not a.no_plots, force=a.force)
