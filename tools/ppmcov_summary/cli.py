"""ppmcov-summary: report, exports and plots for one or more working
directories of ppmcov."""

import argparse
import os
import sys
import time

import numpy as np

from . import export, load, parse, stats

ESS_MIN = 100
RHAT_MAX = 1.05
HEATMAP_MAX_N = 3000


def _chain_name(chain):
    s = chain["settings"]
    if s:
        return "%s (k0 = %d)" % (_shown(chain["dir"]), s["k0"])
    return _shown(chain["dir"])


def _shown(d):
    return os.path.abspath(d) if d in (".", "./") else d


def _fmt_num(v, digits=3):
    return "NaN" if v is None or not np.isfinite(v) else "%.*f" % (digits, v)


class Report:
    def __init__(self):
        self.lines = []

    def add(self, text=""):
        self.lines.append(text)

    def section(self, title):
        self.add()
        self.add(title)
        self.add("-" * len(title))

    def text(self):
        return "\n".join(self.lines) + "\n"


def file_table(rep, chains):
    rep.section("Output files (records present / records of a complete run)")
    for ci, ch in enumerate(chains):
        if len(chains) > 1:
            rep.add("chain %d:" % (ci + 1))
        rep.add("  %-12s %9s %9s  %s" % ("file", "records", "complete", "state"))
        for name in ch["present"]:
            recs = ch["records"].get(name)
            exp = ch["expected"].get(name)
            state = ch["status"].get(name, "")
            if not state:
                if recs is None:
                    state = "" if name not in ch["expected"] else "not read"
                elif exp is not None and recs < exp:
                    state = "incomplete"
                elif exp is not None and recs == exp:
                    state = "complete"
            if name == "pj.mdp":
                state = (state + " (records = iterations tallied)").strip()
            rep.add("  %-12s %9s %9s  %s" % (
                name, "-" if recs is None else recs,
                "-" if exp is None else exp, state))


def nclass_section(rep, chains, names):
    tallies = [ch["pj"] for ch in chains]
    ok = [(t, n) for t, n in zip(tallies, names)
          if t is not None and t.sum() > 0]
    if not ok:
        rep.add("number of clusters: pj.mdp missing, malformed or empty")
        return None
    width = max(len(t) for t, _ in ok)
    pooled = np.zeros(width)
    for t, _ in ok:
        pooled[:len(t)] += t
    rep.section("Number of clusters K (from pj.mdp)")
    post = stats.posterior_nclass(pooled)
    per = [stats.posterior_nclass(t) for t, _ in ok]
    head = "  %4s %10s" % ("K", "P(K)" if len(ok) == 1 else "pooled")
    if len(ok) > 1:
        head += "".join(" %9s" % ("chain %d" % (i + 1)) for i in range(len(ok)))
    rep.add(head)
    for k in range(1, width):
        if pooled[k] == 0:
            continue
        line = "  %4d %10.4f" % (k, post["prob"][k])
        if len(ok) > 1:
            line += "".join(" %9.4f" % (p["prob"][k] if k < len(p["prob"])
                                        else 0.0) for p in per)
        rep.add(line)
    rep.add("  posterior mean %.3f, mode %d, over %d post-burn-in iterations"
            % (post["mean"], post["mode"], post["total"]))
    return {"pooled": post, "per": per, "names": [n for _, n in ok],
            "counts": pooled}


def mass_section(rep, traces, names):
    rep.section("Total mass alpha (from par.mdp)")
    vals = [t["alpha"] for t in traces if t is not None and len(t["alpha"])]
    if not vals:
        rep.add("  par.mdp missing, malformed or empty")
        return
    rows = list(zip(names, [t for t in traces]))
    if len(vals) > 1:
        rows = [("pooled", {"alpha": np.concatenate(vals)})] + rows
    for name, t in rows:
        if t is None or not len(t["alpha"]):
            continue
        a = t["alpha"]
        lo, hi = np.quantile(a, [0.05, 0.95])
        rep.add("  %s: mean %.3f, 90%% interval [%.3f, %.3f], %d records"
                % (name, a.mean(), lo, hi, len(a)))


def convergence_section(rep, traces, names):
    rep.section("Effective sample size and R-hat")
    warnings = []
    live = [(t, n) for t, n in zip(traces, names) if t is not None]
    if not live:
        rep.add("  no traces (par.mdp missing, malformed or empty)")
        return warnings
    for col, label in (("K", "number of clusters"), ("alpha", "total mass")):
        for t, name in live:
            e = stats.ess([t[col]])
            rep.add("  ESS of the %s: %s of %d records (%s)"
                    % (label, _fmt_num(e, 1), len(t[col]), name))
            if np.isfinite(e) and e < ESS_MIN:
                warnings.append(
                    "WARNING: the trace of the %s in %s is worth only %.0f "
                    "independent draws (fewer than %d): the chain mixes "
                    "slowly; run it longer (larger niter) before relying "
                    "on these summaries."
                    % (label, name, e, ESS_MIN))
            elif not np.isfinite(e):
                rep.add("    (the %s never changes or has fewer than 4 records:"
                        " no ESS)" % label)
        if len(live) > 1:
            chains = [t[col] for t, _ in live]
            e = stats.ess(chains)
            r = stats.rhat(chains)
            rep.add("  ESS of the %s: %s (all chains)" % (label, _fmt_num(e, 1)))
            rep.add("  R-hat of the %s: %s (all chains)" % (label, _fmt_num(r, 3)))
            if np.isfinite(r) and r > RHAT_MAX:
                warnings.append(
                    "WARNING: the chains disagree about the %s (R-hat %.3f "
                    "above %.2f): they have not converged to the same "
                    "distribution; do not trust the pooled results yet."
                    % (label, r, RHAT_MAX))
            elif not np.isfinite(r):
                rep.add("    (R-hat not defined: the %s does not vary or the "
                        "chains are too short)" % label)
    if len(live) == 1:
        rep.add("  (R-hat needs several chains: give several directories, "
                "e.g. runs started with k0 = 1 and k0 = n)")
    for w in warnings:
        rep.add(w)
    return warnings


def partition_section(rep, chains, names):
    rep.section("Point estimate of the partition (least squares, member.mdp)")
    parts = [load.sampled_partitions(ch) for ch in chains]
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
    labels = np.vstack(labs)
    t0 = time.time()
    best, _, loss = stats.least_squares_partition(labels)
    elapsed = time.time() - t0
    ci, it = src[best]
    est = labels[best]
    sizes = np.bincount(est)
    rep.add("  chosen among %d sampled partitions of %d observations: "
            "chain %d, iteration %d" % (len(labels), labels.shape[1],
                                        ci + 1, it))
    rep.add("  %d clusters; sizes (largest first): %s"
            % (int((sizes > 0).sum()),
               " ".join(str(s) for s in sorted(sizes[sizes > 0], reverse=True))))
    rep.add("  mean squared error per pair to the co-clustering matrix %.4g "
            "(%.1f s)" % (loss, elapsed))
    return parts, {"labels": labels, "estimate": est, "loss": loss,
                   "source": "%s, iteration %d" % (names[ci], it)}


def pooled_prediction(chains):
    """Averaged density and survival and pointwise quantiles over all
    update blocks of the chains whose grids agree with the first."""
    preds = [ch["py"] for ch in chains if ch["py"] is not None]
    if not preds:
        return None
    first = preds[0]
    same = [p for p in preds if p["y"].shape == first["y"].shape
            and np.allclose(p["y"], first["y"]) and p["x"].shape == first["x"].shape
            and np.allclose(p["x"], first["x"])]
    out = {"x": first["x"], "y": first["y"], "nupdates": 0}
    for key, qkey in (("p", "p"), ("S", "S")):
        blocks = [p[key + "i"] for p in same if p.get(key + "i") is not None]
        avgs = [(p[key], len(p[key + "i"]) if p.get(key + "i") is not None
                 else 1) for p in same if p.get(key) is not None]
        allb = np.concatenate(blocks) if blocks else None
        if avgs:
            w = np.array([a[1] for a in avgs], dtype=float)
            out[key] = sum(a[0] * wi for a, wi in zip(avgs, w)) / w.sum()
        elif allb is not None:
            out[key] = allb.mean(axis=0)
        else:
            return None
        if allb is not None and len(allb):
            q = np.quantile(allb, [0.05, 0.95], axis=0)
            out[qkey + "05"], out[qkey + "95"] = q[0], q[1]
            out["nupdates"] = len(allb)
        else:
            nan = np.full(out[key].shape, np.nan)
            out[qkey + "05"], out[qkey + "95"] = nan, nan
    if not np.any(out["p"]) and not np.any(out["S"]):
        return "never"
    return out


def run(dirs, plots=True, out=sys.stdout, err=sys.stderr):
    chains = [load.load_chain(d) for d in dirs]
    if not any(load.has_output(ch) for ch in chains):
        err.write("ppmcov-summary: no ppmcov output files in %s (looked for "
                  "par.mdp, member.mdp, pj.mdp, ...)\n" % ", ".join(dirs))
        return 2
    for ch in chains:
        if not load.has_output(ch):
            ch["messages"].append("no ppmcov output files in this directory")
    outdir = os.path.join(dirs[0], "summary")
    os.makedirs(outdir, exist_ok=True)
    names = [_chain_name(ch) for ch in chains]
    traces = [load.trace_table(ch) for ch in chains]
    written = []

    rep = Report()
    rep.add("ppmcov-summary of %d chain(s)" % len(chains))
    for ci, (ch, name) in enumerate(zip(chains, names)):
        s = ch["settings"]
        extra = (": n = %d, p0 = %d, niter = %d, ndiscard = %d, npi = %d"
                 % (s["n"], s["p0"], s["niter"], s["ndiscard"], s["npi"])) \
            if s else ": init.mdp not read"
        rep.add("  chain %d: %s%s" % (ci + 1, name, extra))
    problems = [(ci, m) for ci, ch in enumerate(chains) for m in ch["messages"]]
    for f in parse.OUTPUT_FILES[:3]:
        for ci, ch in enumerate(chains):
            if load.has_output(ch) and f not in ch["present"]:
                problems.append((ci, "%s: missing" % f))
    if problems:
        rep.section("Problems")
        for ci, m in problems:
            rep.add("  %s%s" % ("chain %d: " % (ci + 1) if len(chains) > 1
                                else "", m))
    file_table(rep, chains)
    ncl = nclass_section(rep, chains, names)
    mass_section(rep, traces, names)
    convergence_section(rep, traces, names)
    parts, est = partition_section(rep, chains, names)
    pred = pooled_prediction(chains)
    if pred == "never":
        rep.section("Prediction")
        rep.add("  the prediction files hold only zeros: no prediction update "
                "took place (no post-burn-in iteration on npredupdate?)")
        pred = None
    elif pred is not None:
        rep.section("Prediction")
        rep.add("  density grid: %d covariate vector(s), %d grid points, "
                "%d update(s)" % (len(pred["x"]), len(pred["y"]),
                                  pred["nupdates"]))

    # Exports.
    if any(t is not None for t in traces):
        export.write_trace(os.path.join(outdir, "trace.txt"), traces, names)
        written.append("trace.txt")
        written += [s + ".ind " + s + ".out"
                    for s in export.write_coda(outdir, traces, names)]
    if ncl is not None:
        export.write_nclass(os.path.join(outdir, "nclass.txt"),
                            ncl["pooled"]["prob"], ncl["counts"])
        written.append("nclass.txt")
    if est is not None:
        n = est["labels"].shape[1]
        export.write_partitions(os.path.join(outdir, "partitions.txt"),
                                [p if p is not None and p["labels"].shape[1] == n
                                 else None for p in parts], names, n)
        export.write_partition(os.path.join(outdir, "partition.txt"),
                               est["estimate"], est["source"], est["loss"])
        written += ["partitions.txt", "partition.txt"]
    if pred is not None:
        export.write_predictive(os.path.join(outdir, "predictive.txt"), pred)
        written.append("predictive.txt")

    if plots:
        written += make_plots(rep, outdir, chains, traces, names, ncl, est, pred)

    rep.section("Written to %s" % outdir)
    rep.add("  " + " ".join(written + ["report.txt"]))
    text = rep.text()
    with open(os.path.join(outdir, "report.txt"), "w") as f:
        f.write(text)
    out.write(text)
    return 0


def make_plots(rep, outdir, chains, traces, names, ncl, est, pred):
    from . import plots
    files = []
    path = lambda f: os.path.join(outdir, f)  # noqa: E731
    if any(t is not None for t in traces):
        files.append(plots.trace_plot(path("trace_K.png"), traces, names, "K",
                                      "number of clusters K",
                                      "Trace of the number of clusters"))
        files.append(plots.trace_plot(path("trace_alpha.png"), traces, names,
                                      "alpha", "total mass alpha",
                                      "Trace of the total mass"))
    if ncl is not None:
        probs = ncl["per"] if len(ncl["per"]) > 1 else [ncl["pooled"]]
        files.append(plots.nclass_plot(path("nclass.png"),
                                       [p["prob"] for p in probs],
                                       ncl["names"]))
    if est is not None:
        n = est["labels"].shape[1]
        if n > HEATMAP_MAX_N:
            rep.add("note: co-clustering heatmap skipped (n = %d above %d)"
                    % (n, HEATMAP_MAX_N))
        else:
            pi = stats.coclustering(est["labels"])
            files.append(plots.coclustering_plot(path("coclustering.png"), pi,
                                                 est["estimate"]))
    if pred is not None:
        for i, xv in enumerate(pred["x"]):
            files.append(plots.band_plot(
                path("predictive_density_%d.png" % i), pred["y"], pred["p"][i],
                pred["p05"][i], pred["p95"][i], xv, "predictive density",
                "Posterior predictive density"))
            files.append(plots.band_plot(
                path("predictive_survival_%d.png" % i), pred["y"],
                pred["S"][i], pred["S05"][i], pred["S95"][i], xv,
                "P(Y > y)", "Posterior predictive survival function"))
    draws = [ch["pyvec"] for ch in chains if ch["pyvec"] is not None]
    if draws:
        first = draws[0]
        same = [d["draws"] for d in draws if d["x"].shape == first["x"].shape
                and np.allclose(d["x"], first["x"])
                and d["draws"].shape[2] == first["draws"].shape[2]]
        alld = np.concatenate(same)
        if len(alld) and np.any(alld):
            for i, xv in enumerate(first["x"]):
                files.append(plots.draws_plot(path("predictive_draws_%d.png" % i),
                                              alld[:, i, :], xv))
    return files


def main(argv=None):
    ap = argparse.ArgumentParser(
        prog="ppmcov-summary",
        description="Summarise the output files of one or more ppmcov "
                    "working directories (several directories = several "
                    "chains of the same model). Results go to the first "
                    "directory's summary/ subdirectory.")
    ap.add_argument("dirs", nargs="*", default=["."], metavar="DIR",
                    help="working directory of a run (default: .)")
    ap.add_argument("--no-plots", action="store_true",
                    help="write the report and the tables only")
    a = ap.parse_args(argv)
    return run(a.dirs, plots=not a.no_plots)
