"""Model comparison from the pointwise log-likelihood that the sampler
records (loglik.mdp, loglik-draws.mdp): LPML, WAIC and PSIS-LOO, per chain
and pooled.

Per observation i, over the draws l_1 .. l_S of its log-likelihood:
  lpd_i       = log (1/S) sum_s exp(l_s)            (log mean likelihood)
  log CPO_i   = -log (1/S) sum_s exp(-l_s)          (conditional predictive
                                                     ordinate, harmonic mean)
  p_waic_i    = the variance of l_s (divisor S - 1)
  elpd_waic_i = lpd_i - p_waic_i
and LPML = sum_i log CPO_i (Geisser and Eddy 1979), WAIC = -2 sum_i
elpd_waic_i (Watanabe 2010; Vehtari, Gelman and Gabry 2017).  The
standard error of a sum of pointwise terms x_i is sqrt(n) times their
standard deviation (divisor n - 1).

PSIS-LOO (Vehtari, Simpson, Gelman, Yao and Gabry 2024, "Pareto smoothed
importance sampling", J. Mach. Learn. Res. 25(72)): the importance ratios
1/p(y_i | theta_s) of leaving observation i out have their M largest
values, M = ceil(min(S/5, 3 sqrt(S))) (relative efficiency 1), replaced by
the expected order statistics of a generalised Pareto distribution fitted
to them (Zhang and Stephens 2009, with the weakly informative prior of
the paper's Appendix C), then truncated at the largest raw ratio.  The
fitted shape k is the diagnostic: above 0.7 the estimate of that
observation cannot be trusted.
"""

import math

import numpy as np

# Pareto k above this: the importance sampling estimate is unreliable.
K_BAD = 0.7
# Rows of the diagnostic table, as the loo package shows them.
K_CLASSES = (("(-Inf, 0.5]", "good", -np.inf, 0.5),
             ("(0.5, 0.7]", "ok", 0.5, K_BAD),
             ("(0.7, 1]", "bad", K_BAD, 1.0),
             ("(1, Inf)", "very bad", 1.0, np.inf))


def logsumexp(x, axis=None):
    x = np.asarray(x, dtype=float)
    m = np.max(x, axis=axis, keepdims=True)
    m = np.where(np.isfinite(m), m, 0.0)
    out = np.log(np.sum(np.exp(x - m), axis=axis, keepdims=True)) + m
    return out.squeeze() if axis is None else np.squeeze(out, axis=axis)


# ------------------------------------------------ per-observation summaries

def summaries_of_matrix(ll):
    """The running summaries of loglik.mdp computed from a draws x n
    matrix: {'draws', 'lik', 'inv', 'mean', 'var'}."""
    ll = np.asarray(ll, dtype=float)
    S = ll.shape[0]
    return {"draws": S,
            "lik": logsumexp(ll, axis=0) - math.log(S),
            "inv": logsumexp(-ll, axis=0) - math.log(S),
            "mean": ll.mean(axis=0),
            "var": ll.var(axis=0, ddof=1) if S > 1 else np.zeros(ll.shape[1])}


def pool_summaries(parts):
    """Summaries of several chains (each with its number of draws) as
    those of all their draws together: the logs of the mean likelihoods
    weighted by the draws, the variances by the parallel form of
    Welford's update (Chan, Golub and LeVeque 1979)."""
    S = np.array([p["draws"] for p in parts], dtype=float)
    total = S.sum()
    logw = np.log(S)[:, None]
    lik = logsumexp(np.array([p["lik"] for p in parts]) + logw, axis=0)
    inv = logsumexp(np.array([p["inv"] for p in parts]) + logw, axis=0)
    means = np.array([p["mean"] for p in parts])
    mean = (S[:, None] * means).sum(axis=0) / total
    m2 = sum((s - 1) * p["var"] for s, p in zip(S, parts)) + \
        (S[:, None] * (means - mean) ** 2).sum(axis=0)
    return {"draws": int(total), "lik": lik - math.log(total),
            "inv": inv - math.log(total), "mean": mean,
            "var": m2 / (total - 1) if total > 1 else np.zeros_like(mean)}


def _total(x):
    """(sum, standard error) of pointwise terms."""
    x = np.asarray(x, dtype=float)
    n = len(x)
    se = math.sqrt(n * x.var(ddof=1)) if n > 1 else float("nan")
    return float(x.sum()), se


def criteria(summ):
    """LPML and WAIC, each with its standard error, from the summaries."""
    lpml, lpml_se = _total(-summ["inv"])
    elpd, elpd_se = _total(summ["lik"] - summ["var"])
    p, p_se = _total(summ["var"])
    return {"draws": summ["draws"], "n": len(summ["lik"]),
            "lpml": lpml, "lpml_se": lpml_se,
            "elpd_waic": elpd, "elpd_waic_se": elpd_se,
            "p_waic": p, "p_waic_se": p_se,
            "waic": -2 * elpd, "waic_se": 2 * elpd_se,
            # Vehtari, Gelman and Gabry (2017): WAIC is unreliable when a
            # pointwise p_waic exceeds 0.4.
            "p_waic_large": np.flatnonzero(summ["var"] > 0.4)}


def chain_summaries(chain):
    """The per-observation summaries of a chain (as load.load_chain reads
    it): its loglik.mdp, else those of its matrix; None without either."""
    if chain.get("loglik") is not None:
        return chain["loglik"]
    m = chain_matrix(chain)
    return summaries_of_matrix(m) if m is not None else None


def chain_matrix(chain):
    """A chain's loglik-draws.mdp matrix (draws x n), None without
    records."""
    m = chain.get("loglik_draws")
    return m["ll"] if m is not None and len(m["ll"]) else None


def comparison(summ, ll):
    """LPML and WAIC of the summaries, PSIS-LOO of the matrix (when
    given), in one dict."""
    out = criteria(summ) if summ is not None else {}
    if ll is not None and len(ll):
        out.update(psis_loo(ll))
    return out


def pooled_comparison(summ, mats):
    """The comparison of several chains' draws together (SUMM: their
    summaries; MATS: their matrices, None where a chain has none): PSIS-LOO
    only when every chain has its matrix."""
    return comparison(pool_summaries(summ),
                      np.vstack(mats) if all(m is not None for m in mats)
                      else None)


# ------------------------------------------------------------ PSIS-LOO

def tail_length(S, r_eff=1.0):
    return int(math.ceil(min(0.2 * S, 3 * math.sqrt(S / r_eff))))


def gpd_fit(x):
    """Shape k and scale sigma of a generalised Pareto distribution for the
    sorted exceedances x > 0 (Zhang and Stephens 2009: the posterior mean
    of theta = -k/sigma over a grid of M = 30 + floor(sqrt(N)) points,
    the profile likelihood as its weights), k then shrunk towards 0.5 as
    if 10 further observations had k = 0.5."""
    x = np.asarray(x, dtype=float)
    N = len(x)
    prior = 3.0
    M = 30 + int(math.floor(math.sqrt(N)))
    j = np.arange(1, M + 1, dtype=float)
    xstar = x[int(math.floor(N / 4.0 + 0.5)) - 1]       # first quartile
    theta = 1.0 / x[-1] + (1.0 - np.sqrt(M / (j - 0.5))) / prior / xstar
    # Profile log-likelihood N (log(-theta / k) - k - 1), k = mean log(1 - theta x).
    a = -theta
    kk = np.log1p(np.outer(a, x)).mean(axis=1)
    l_theta = N * (np.log(a / kk) - kk - 1.0)
    w = np.exp(l_theta - logsumexp(l_theta))
    theta_hat = float(np.sum(theta * w))
    k = float(np.mean(np.log1p(-theta_hat * x)))
    sigma = -k / theta_hat
    k = k * N / (N + 10.0) + 10.0 * 0.5 / (N + 10.0)
    if math.isnan(k):
        k = float("inf")
    return k, sigma


def psis(log_ratios, r_eff=1.0):
    """(smoothed log weights, normalised to sum 1 on the exp scale; Pareto
    k) of one observation's log importance ratios."""
    r = np.asarray(log_ratios, dtype=float)
    S = len(r)
    M = tail_length(S, r_eff)
    top = r.max()
    lw = r - top                      # the largest raw weight is 1
    k = float("inf")
    if M >= 5:
        order = np.argsort(lw, kind="mergesort")
        tail = order[S - M:]
        lw_tail = lw[tail]
        if abs(lw_tail[-1] - lw_tail[0]) >= np.finfo(float).eps / 100:
            cutoff = lw[order[S - M - 1]]
            exp_cut = math.exp(cutoff)
            k, sigma = gpd_fit(np.exp(lw_tail) - exp_cut)
            if math.isfinite(k):
                p = (np.arange(1, M + 1) - 0.5) / M
                with np.errstate(all="ignore"):
                    q = sigma * np.expm1(-k * np.log1p(-p)) / k + exp_cut
                lw[tail] = np.log(q)
    lw = np.minimum(lw, 0.0) + top
    return lw - logsumexp(lw), k


def psis_loo(ll):
    """PSIS-LOO of a draws x n log-likelihood matrix: totals with standard
    errors and the pointwise values, Pareto k included."""
    ll = np.asarray(ll, dtype=float)
    S, n = ll.shape
    elpd_i, k_i = np.empty(n), np.empty(n)
    for i in range(n):
        lw, k_i[i] = psis(-ll[:, i])
        elpd_i[i] = logsumexp(lw + ll[:, i])
    lpd_i = logsumexp(ll, axis=0) - math.log(S)
    elpd, elpd_se = _total(elpd_i)
    p, p_se = _total(lpd_i - elpd_i)
    return {"draws": S, "n": n, "elpd_loo": elpd, "elpd_loo_se": elpd_se,
            "p_loo": p, "p_loo_se": p_se, "looic": -2 * elpd,
            "looic_se": 2 * elpd_se, "pointwise_elpd": elpd_i,
            "pareto_k": k_i}


def k_table(k):
    """(interval, label, count, share) of the Pareto k values per class."""
    k = np.asarray(k, dtype=float)
    rows = []
    for interval, label, lo, hi in K_CLASSES:
        c = int(np.sum((k > lo) & (k <= hi)))
        rows.append((interval, label, c, c / len(k) if len(k) else 0.0))
    return rows
