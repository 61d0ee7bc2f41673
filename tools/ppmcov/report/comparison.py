"""The model comparison section of ppmcov-summary's report: LPML, WAIC and
PSIS-LOO per chain and pooled, with the Pareto k diagnostics."""

import numpy as np

from ..analysis import compare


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


def comparison_section(rep, chains):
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
    _criteria_table(rep, results, len(chains))
    _reliability(rep, results[0][1], len(live), pooled is not None)
    return {"results": [("pooled" if i is None else "chain %d" % (i + 1), r)
                        for i, r in results]}


def _criteria_table(rep, results, nchains):
    """The criteria of each chain and pooled, estimate (standard error)."""
    rep.add("  from the log-likelihood of every observation given its "
            "cluster's parameters, at the recorded iterations")
    draws = "%d draws" % results[0][1]["draws"] if len(results) == 1 else \
        "; ".join("%s: %d draws" % ("pooled" if i is None else
                                    "chain %d" % (i + 1), r["draws"])
                  for i, r in results)
    rep.add("  (%s); estimate (standard error); higher LPML and elpd, lower "
            "WAIC and LOOIC are better" % draws)
    header = ["criterion"] + ["pooled" if i is None else
                              ("chain %d" % (i + 1) if nchains > 1
                               else "estimate") for i, _ in results]
    rows = [[label] + [_estimate_cell(r, key, se) for _, r in results]
            for label, key, se in COMPARISON_ROWS]
    rep.table("comparison-table", header, rows)


def _reliability(rep, main, nlive, pooled):
    """The Pareto k diagnostics of PSIS-LOO and the warnings where PSIS-LOO
    or WAIC cannot be trusted, for MAIN, the first column of the table."""
    if "pareto_k" not in main:
        rep.add("  (PSIS-LOO needs the whole matrix: loglik-draws 1 in "
                "init.mdp%s)" % (", in every chain" if nlive > 1 else ""))
    else:
        k = main["pareto_k"]
        rep.add("  Pareto k diagnostic of PSIS-LOO%s:"
                % (" (pooled draws)" if pooled else ""))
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
