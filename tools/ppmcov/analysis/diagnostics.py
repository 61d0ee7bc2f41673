"""Convergence diagnostics of scalar traces after Vehtari, Gelman, Simpson,
Carpenter and Buerkner (2021), "Rank-normalization, folding, and
localization: an improved R-hat for assessing convergence of MCMC".

Every function takes an m x n array: m chains of n draws each (chains of
unequal length are cut to the shortest by as_chains).

  rhat_bulk    split R-hat of the rank-normalised draws
  rhat_tail    split R-hat of the rank-normalised folded draws |x - median|
  ess_bulk     ESS of the rank-normalised split chains
  ess_tail     the smaller ESS of the indicators x <= q05 and x <= q95
               (of the one that varies, for a discrete trace)
  ess_mean     ESS of the split chains themselves, for the MCSE of the mean

Each returns nan where the quantity is undefined (a trace that never
varies, fewer than 4 draws per chain, R-hat of one chain).
"""

import numpy as np

from . import scalars
from .ranks import as_chains, rank_normalise

# Plain-word thresholds from the same paper: R-hat above 1.01 or fewer than
# 100 effective draws per chain mean the summaries are not yet reliable.
RHAT_MAX = 1.01
ESS_PER_CHAIN_MIN = 100

NAN = float("nan")


def split_chains(x):
    """Each chain cut into its first and second half (the middle draw of
    an odd length left out)."""
    m, n = x.shape
    h = n // 2
    return np.vstack([x[:, :h], x[:, n - h:]])


def _autocov(c):
    """Autocovariances at lags 0..n-1 with divisor n, by FFT."""
    n = len(c)
    d = c - c.mean()
    size = 1 << (2 * n - 1).bit_length()
    f = np.fft.rfft(d, size)
    return np.fft.irfft(f * np.conjugate(f), size)[:n] / n


def ess_basic(x):
    """Effective sample size of the chains x (m x n) as they are: the
    autocorrelations combined over chains through the between- and
    within-chain variances, summed in pairs up to the first non-positive
    pair (Geyer's initial positive sequence) and made monotone."""
    m, n = x.shape
    if n < 4 or not np.all(np.isfinite(x)) or np.ptp(x) == 0:
        return NAN
    acov = np.array([_autocov(c) for c in x])
    w = (acov[:, 0] * n / (n - 1.0)).mean()
    var_plus = w * (n - 1.0) / n
    if m > 1:
        var_plus += x.mean(axis=1).var(ddof=1)
    if var_plus <= 0:
        return NAN
    rho = 1.0 - (w - acov.mean(axis=0)) / var_plus
    rho[0] = 1.0
    npairs = n // 2
    pairs = rho[0:2 * npairs:2] + rho[1:2 * npairs:2]
    stop = np.nonzero(pairs <= 0)[0]
    pairs = pairs[:stop[0]] if len(stop) else pairs
    pairs = np.minimum.accumulate(pairs)
    tau = -1.0 + 2.0 * pairs.sum()
    # An antithetic chain could claim more than log10(mn) times its
    # length; the cap keeps the estimate sane.
    tau = max(tau, 1.0 / np.log10(m * n))
    return float(m * n / tau)


def basic_rhat(x):
    m, n = x.shape
    w = x.var(axis=1, ddof=1).mean()
    b = n * x.mean(axis=1).var(ddof=1)
    if not w > 0:
        return float("inf") if b > 0 else NAN
    return float(np.sqrt(((n - 1.0) / n * w + b / n) / w))


def _usable(x, chains_needed=1):
    return (x.shape[0] >= chains_needed and x.shape[1] >= 4
            and np.all(np.isfinite(x)) and np.ptp(x) > 0)


def rhat_bulk(x):
    if not _usable(x, 2):
        return NAN
    return basic_rhat(rank_normalise(split_chains(x)))


def rhat_tail(x):
    if not _usable(x, 2):
        return NAN
    s = split_chains(x)
    folded = np.abs(s - np.median(s))
    if np.ptp(folded) == 0:
        return NAN
    return basic_rhat(rank_normalise(folded))


def ess_bulk(x):
    if not _usable(x):
        return NAN
    return ess_basic(rank_normalise(split_chains(x)))


def ess_mean(x):
    if not _usable(x):
        return NAN
    return ess_basic(split_chains(x))


def _ess_quantile(s, q):
    """ESS of the indicator of the draws at or below their q quantile; nan
    when the indicator never changes (a discrete trace whose extreme value
    is also its quantile)."""
    ind = (s <= np.quantile(s, q)).astype(float)
    if np.ptp(ind) == 0:
        return NAN
    return ess_basic(ind)


def ess_tail(x):
    """The smaller of the 5% and 95% quantile ESS; a tail whose indicator
    never changes tells nothing and is left out."""
    if not _usable(x):
        return NAN
    s = split_chains(x)
    tails = [v for v in (_ess_quantile(s, 0.05), _ess_quantile(s, 0.95))
             if np.isfinite(v)]
    return min(tails) if tails else NAN


def summarise(chains):
    """One row of the diagnostics table for one scalar."""
    x = as_chains(chains)
    flat = x.ravel()
    row = {"draws": int(flat.size), "chains": int(x.shape[0])}
    if flat.size == 0:
        return dict(row, mean=NAN, sd=NAN, mcse=NAN, q05=NAN, q95=NAN,
                    ess_bulk=NAN, ess_tail=NAN, rhat_bulk=NAN, rhat_tail=NAN)
    sd = float(flat.std(ddof=1)) if flat.size > 1 else NAN
    em = ess_mean(x)
    q05, q95 = np.quantile(flat, [0.05, 0.95])
    row.update(mean=float(flat.mean()), sd=sd,
               mcse=sd / np.sqrt(em) if np.isfinite(em) else NAN,
               q05=float(q05), q95=float(q95),
               ess_bulk=ess_bulk(x), ess_tail=ess_tail(x),
               rhat_bulk=rhat_bulk(x), rhat_tail=rhat_tail(x))
    if np.ptp(flat) == 0:
        row["mcse"] = 0.0
    return row


def problems(row):
    """Plain-word reasons why one scalar's summaries cannot be trusted yet
    (empty list when none)."""
    out = []
    need = ESS_PER_CHAIN_MIN * row["chains"]
    for key, label in (("ess_bulk", "bulk"), ("ess_tail", "tail")):
        v = row[key]
        if np.isfinite(v) and v < need:
            out.append("%s ESS %.0f below %d" % (label, v, need))
    vals = [v for v in (row["rhat_bulk"], row["rhat_tail"]) if not np.isnan(v)]
    r = max(vals) if vals else NAN
    if r == float("inf"):
        out.append("R-hat infinite (a chain never moves)")
    elif r > RHAT_MAX:
        out.append("R-hat %.3f above %.2f" % (r, RHAT_MAX))
    return out


def diagnostics_rows(traces, columns):
    live = [t for t in traces if t is not None]
    rows = []
    for c in columns:
        ch = [t[c] for t in live if c in t]
        if ch:
            rows.append((c, summarise(ch)))
    return rows


def _quantity(q):
    """A scalar's column name, with its meaning for the three of par.mdp."""
    return "%s (%s)" % (q, scalars.LABELS[q]) if q in ("K", "alpha", "eta") \
        else q


def warnings_of(rows):
    """Plain-word warnings, one per kind of trouble, naming the
    quantities."""
    slow, apart = [], []
    for q, r in rows:
        probs = problems(r)
        rh = [p for p in probs if p.startswith("R-hat")]
        es = [p.replace(" below %d" % (ESS_PER_CHAIN_MIN *
                                       r["chains"]), "")
              for p in probs if not p.startswith("R-hat")]
        if rh:
            apart.append("%s: %s" % (_quantity(q), rh[0]))
        if es:
            slow.append("%s: %s" % (_quantity(q), ", ".join(es)))
    out = []
    if apart:
        out.append("WARNING: the chains disagree about %s. They have not "
                   "converged to the same distribution; do not trust the "
                   "pooled results yet (run them longer)."
                   % "; ".join(apart))
    if slow:
        out.append("WARNING: too few effective draws (bulk or tail ESS below "
                   "%d per chain) for %s. The chain mixes slowly; run it "
                   "longer (larger niter) before relying on these summaries."
                   % (ESS_PER_CHAIN_MIN, "; ".join(slow)))
    return out
