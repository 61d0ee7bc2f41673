"""Writers of the ppmcov output layouts, for building test directories by
hand: the same formats and line wrapping as the sampler's files; and
samples of partitions for the estimators' tests."""

import os

import numpy as np


def noisy_partitions(rng, m, n, flip, nlabels):
    """m partitions of n observations scattered around one base partition
    of 3 clusters: each label is redrawn among nlabels with chance flip.
    Labels 0..K-1 by increasing old label, so no cluster number is unused."""
    base = rng.integers(0, 3, n)
    out = []
    for _ in range(m):
        lab = base.copy()
        redraw = rng.random(n) < flip
        lab[redraw] = rng.integers(0, nlabels, redraw.sum())
        out.append(np.unique(lab, return_inverse=True)[1])
    return out


def row_array(values):
    """One row of the trace-file table writer: "%5.3e " per value, "\\n\\t"
    before every column j with j mod 10 = 9, "\\n" at the end."""
    out = []
    for j, v in enumerate(values):
        if j % 10 == 9:
            out.append("\n\t")
        out.append("%5.3e " % v)
    return "".join(out) + "\n"


def row_matrix(values):
    """One row of the prediction-file writer: ten values on the first line,
    eleven on every continuation line."""
    out, c = [], 0
    for v in values:
        c += 1
        if c > 10:
            out.append("\n\t")
            c = 0
        out.append("%5.3e " % v)
    return "".join(out) + "\n"


def par_record(it, alpha, eta, k):
    return "%4d  %6.3f %6.3f %4d\n" % (it, alpha, eta, k)


def member_record(it, labels):
    k = int(max(labels)) + 1 if len(labels) else 0
    return " %4d" % it + " %4d \t" % k + "".join(" %3d" % l for l in labels) + "\n"


def pj_text(counts, max_nclass):
    flat = np.zeros(10 * max_nclass)
    flat[:min(len(counts), len(flat))] = counts[:len(flat)]
    return "".join(row_array(flat[r * max_nclass:(r + 1) * max_nclass])
                   for r in range(10))


def mean_uni(it, v):
    return "%4d \t" % it + "%6.3f" % v


def scale_uni(it, v):
    return "%4d \t" % it + "%6.3f " % v


def mean_multi(it, vec):
    return "%4d \t" % it + row_array(vec)


def matrix_multi(it, mat):
    return "%4d \t" % it + "".join(row_array(r) for r in mat)


def mu_uni(it, sizes, means):
    return "".join(" %4d" % it + "\t %4d \t" % s + "%4.2f " % m
                   for s, m in zip(sizes, means)) + "\n"


def mu_multi(it, sizes, means):
    return "".join(" %4d" % it + "\t %4d \t" % s + row_array(m)
                   for s, m in zip(sizes, means)) + "\n"


def V_uni(it, sizes, vals):
    return "".join("\n %4d" % it + "\t %4d\n" % s + "%4.2f " % v
                   for s, v in zip(sizes, vals))


def stat_record(it, rows):
    k = len(rows)
    return "\n %4d %4d " % (it, k) + "".join(row_array(r) for r in rows)


def table(mat):
    return "".join(row_matrix(r) for r in mat)


def write(directory, name, text):
    with open(os.path.join(directory, name), "w") as f:
        f.write(text)


def synthetic_run(directory, n=40, records=30, seed=1, groups=3, start=100,
                  step=10, ny=0, nx=2, p0=1):
    """A small complete run: traces, partitions, tally and, with ny > 0,
    prediction files with one repeated block at the end."""
    rng = np.random.default_rng(seed)
    truth = np.arange(n) % groups
    its = [start + step * r for r in range(records)]
    par, mem, mean, S = [], [], [], []
    tally = np.zeros(n + 1)
    for it in its:
        lab = truth.copy()
        flip = rng.random(n) < 0.05
        lab[flip] = groups
        _, lab = np.unique(lab, return_inverse=True)
        k = int(lab.max()) + 1
        tally[k] += step
        par.append(par_record(it, rng.gamma(2.0, 0.5), rng.random(), k))
        mem.append(member_record(it, lab))
        mean.append(mean_uni(it, rng.normal()))
        S.append(scale_uni(it, rng.gamma(3.0, 0.2)))
    mem.append(member_record(its[-1] + step, lab))
    write(directory, "par.mdp", "".join(par))
    write(directory, "member.mdp", "".join(mem))
    write(directory, "mean.mdp", "".join(mean))
    write(directory, "S.mdp", "".join(S))
    write(directory, "B.mdp", "")
    mx = int(np.nonzero(tally)[0].max())
    write(directory, "pj.mdp", pj_text(tally, mx))
    if ny:
        y = np.linspace(-3, 3, ny)
        x = rng.normal(size=(nx, 2))
        write(directory, "py-y.mdp", table(y[:, None]))
        write(directory, "py-x.mdp", table(x))
        blocks = []
        for r in range(records // 2):
            c = rng.normal(scale=0.2, size=nx)
            dens = np.exp(-0.5 * (y[None, :] - c[:, None]) ** 2) / np.sqrt(2 * np.pi)
            blocks.append(dens)
        blocks.append(blocks[-1])
        b = np.array(blocks)
        write(directory, "py-pi.mdp", "".join(table(m) for m in b))
        write(directory, "py-Si.mdp", "".join(table(1 - m.cumsum(axis=1) / m.sum(axis=1, keepdims=True)) for m in b))
        write(directory, "py-p.mdp", table(b[:-1].mean(axis=0)))
        write(directory, "py-S.mdp", table((1 - b[:-1].cumsum(axis=2) / b[:-1].sum(axis=2, keepdims=True)).mean(axis=0)))
        draws = rng.normal(size=(records // 2, nx, p0))
        draws = np.concatenate([draws, draws[-1:]])
        write(directory, "pyvec-x.mdp", table(x))
        write(directory, "pyvec-y.mdp", "".join(row_array(d) for blk in draws for d in blk))
    return truth


def large_run(directory, n, records, groups=8, flip=0.01, seed=1, start=100,
              step=10):
    """par.mdp, member.mdp (with the end-of-run record) and pj.mdp of a
    run with many observations: groups base clusters, each record moving
    a share flip of the observations to a random cluster (one more than
    groups) and numbering the clusters afresh.  Returns the base labels."""
    rng = np.random.default_rng(seed)
    base = rng.integers(0, groups, n)
    field = np.array([" %3d" % k for k in range(groups + 1)])
    tally = np.zeros(groups + 2)
    its = [start + step * r for r in range(records + 1)]
    with open(os.path.join(directory, "member.mdp"), "w") as mem, \
            open(os.path.join(directory, "par.mdp"), "w") as par:
        for r, it in enumerate(its):
            lab = base.copy()
            moved = rng.random(n) < flip
            lab[moved] = rng.integers(0, groups + 1, int(moved.sum()))
            _, lab = np.unique(lab, return_inverse=True)
            lab = rng.permutation(int(lab.max()) + 1)[lab]
            k = int(lab.max()) + 1
            mem.write(" %4d" % it + " %4d \t" % k + "".join(field[lab]) + "\n")
            if r < records:
                par.write(par_record(it, 1.0, 0.5, k))
                tally[k] += step
    write(directory, "pj.mdp", pj_text(tally, int(np.nonzero(tally)[0].max())))
    return base
