"""PNG figures, one per file, drawn with matplotlib's Agg backend."""

import functools
import os
import textwrap

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
from matplotlib.ticker import MaxNLocator  # noqa: E402


def plain_text(plot):
    """Draw a figure with every text taken literally: level, column and
    directory names may hold '$', which must never start mathtext (an
    unbalanced '$...$' would stop the figure, a balanced one be drawn as
    math).  Set per figure so that a caller's own matplotlib settings are
    left as they were."""
    @functools.wraps(plot)
    def drawn(*args, **kw):
        with matplotlib.rc_context({"text.parse_math": False,
                                    "text.usetex": False}):
            return plot(*args, **kw)
    return drawn


def _save(fig, path):
    fig.tight_layout()
    # "tight" keeps a legend placed beside the axes inside the picture.
    fig.savefig(path, dpi=100, bbox_inches="tight")
    plt.close(fig)
    return os.path.basename(path)


def _wrapped(text, width):
    """TEXT broken into lines of at most WIDTH characters: a title or a
    legend entry naming a covariate vector can be long, and matplotlib
    never breaks a line itself (the figure would cut it)."""
    return "\n".join(textwrap.wrap(text, width, break_long_words=True,
                                    break_on_hyphens=False)) or text


@plain_text
def trace_plot(path, traces, names, column, ylabel, title):
    fig, ax = plt.subplots(figsize=(8, 4))
    for t, name in zip(traces, names):
        if t is None:
            continue
        style = {"drawstyle": "steps-post"} if column == "K" else {}
        ax.plot(t["iter"], t[column], lw=0.8, label=name, **style)
    ax.set_xlabel("iteration")
    ax.set_ylabel(ylabel)
    ax.set_title(title)
    if column == "K":
        ax.yaxis.set_major_locator(MaxNLocator(integer=True))
    if len([t for t in traces if t is not None]) > 1:
        ax.legend(fontsize="small")
    return _save(fig, path)


@plain_text
def nclass_plot(path, probs, names):
    """Bar chart of the posterior of the number of clusters; bars side by
    side when there are several chains."""
    fig, ax = plt.subplots(figsize=(7, 4))
    kmax = max(int(np.nonzero(p)[0].max()) for p in probs)
    ks = np.arange(1, kmax + 1)
    width = 0.8 / len(probs)
    for c, (p, name) in enumerate(zip(probs, names)):
        vals = np.array([p[k] if k < len(p) else 0.0 for k in ks])
        ax.bar(ks + (c - (len(probs) - 1) / 2.0) * width, vals, width,
               label=name)
    ax.set_xlabel("number of clusters K")
    ax.set_ylabel("posterior probability")
    ax.set_title("Posterior of the number of clusters")
    ax.xaxis.set_major_locator(MaxNLocator(integer=True))
    if len(ks) <= 30:
        ax.set_xticks(ks)
    if len(probs) > 1:
        ax.legend(fontsize="small")
    return _save(fig, path)


@plain_text
def coclustering_plot(path, pi, estimate):
    """Heatmap of the co-clustering matrix, observations ordered by their
    cluster in the point estimate (largest cluster first)."""
    sizes = np.bincount(estimate)
    rank = np.argsort(np.argsort(-sizes, kind="stable"), kind="stable")
    order = np.lexsort((np.arange(len(estimate)), rank[estimate]))
    fig, ax = plt.subplots(figsize=(6.5, 5.5))
    im = ax.imshow(pi[np.ix_(order, order)], vmin=0, vmax=1, cmap="viridis",
                   interpolation="nearest")
    edges = np.cumsum(np.sort(sizes)[::-1])[:-1] - 0.5
    for e in edges:
        ax.axhline(e, color="white", lw=0.5)
        ax.axvline(e, color="white", lw=0.5)
    ax.set_xlabel("observation (ordered by point-estimate cluster)")
    ax.set_ylabel("observation (ordered by point-estimate cluster)")
    ax.set_title("Posterior co-clustering probability")
    fig.colorbar(im, ax=ax, label="P(i and j in the same cluster)")
    return _save(fig, path)


@plain_text
def band_plot(path, y, mid, lo, hi, xvec, ylabel, title, xlabel="response y",
              logx=False):
    fig, ax = plt.subplots(figsize=(7, 4))
    if lo is not None and np.all(np.isfinite(lo)):
        ax.fill_between(y, lo, hi, alpha=0.3, label="90% pointwise band")
    ax.plot(y, mid, lw=1.5, label="posterior mean")
    ax.set_xlabel(xlabel)
    ax.set_ylabel(ylabel)
    if logx:
        ax.set_xscale("log")
    ax.set_title(_wrapped("%s at %s" % (title, xvec), 70), fontsize="medium")
    ax.legend(fontsize="small")
    return _save(fig, path)


@plain_text
def draws_plot(path, draws, label):
    """Histogram of the predictive draws at one covariate vector, one panel
    per response column."""
    p0 = draws.shape[1]
    fig, axes = plt.subplots(1, p0, figsize=(4 + 3 * min(p0, 4), 4),
                             squeeze=False)
    for j, ax in enumerate(axes[0]):
        ax.hist(draws[:, j], bins=min(50, max(10, len(draws) // 10)),
                density=True, color="gray", edgecolor="white")
        ax.set_xlabel("response" if p0 == 1 else "response %d" % (j + 1))
        ax.set_ylabel("density")
    fig.suptitle(_wrapped("Predictive draws at %s, %d draws"
                          % (label, len(draws)), 30 + 25 * min(p0, 4)))
    return _save(fig, path)


@plain_text
def overlay_plot(path, y, curves, names, ylabel, title, xlabel, logx=False):
    """Every covariate vector's curve with its 90% band in one figure;
    curves: (mid, lo, hi) per vector, lo and hi may be None."""
    fig, ax = plt.subplots(figsize=(8, 4.5))
    for (mid, lo, hi), name in zip(curves, names):
        line, = ax.plot(y, mid, lw=1.5, label=_wrapped(name, 40))
        if lo is not None and np.all(np.isfinite(lo)):
            ax.fill_between(y, lo, hi, alpha=0.2, color=line.get_color())
    ax.set_xlabel(xlabel)
    ax.set_ylabel(ylabel)
    if logx:
        ax.set_xscale("log")
    ax.set_title(title + " (bands: pointwise 90%)")
    # Beside the axes, where it covers no curve.
    ax.legend(fontsize="small", loc="upper left", bbox_to_anchor=(1.02, 1),
              borderaxespad=0)
    return _save(fig, path)
