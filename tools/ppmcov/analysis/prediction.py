"""The posterior predictive of the chains pooled: density and survival
averaged over the update blocks with their pointwise quantiles, and the
median survival time of each covariate vector."""

import numpy as np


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
        # An average file counts as many updates as its chain's blocks
        # hold, as one when the blocks are missing or empty.
        avgs = [(p[key], max(len(p[key + "i"]), 1)
                 if p.get(key + "i") is not None else 1)
                for p in same if p.get(key) is not None]
        allb = np.concatenate(blocks) if blocks else None
        if avgs:
            w = np.array([a[1] for a in avgs], dtype=float)
            out[key] = sum(a[0] * wi for a, wi in zip(avgs, w)) / w.sum()
        elif allb is not None:
            out[key] = allb.mean(axis=0)
        else:
            return None
        out[key + "blocks"] = allb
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


def median_of_curve(y, surv):
    """Where a survival curve on the grid y first falls to 0.5, linearly
    interpolated; nan when it stays above 0.5 on the grid (or starts below
    it)."""
    below = np.nonzero(surv <= 0.5)[0]
    if not len(below) or below[0] == 0:
        return float("nan")
    j = below[0]
    s0, s1 = surv[j - 1], surv[j]
    t = (s0 - 0.5) / (s0 - s1) if s0 != s1 else 0.0
    return float(y[j - 1] + t * (y[j] - y[j - 1]))


def survival_medians(pred, to_time):
    rows = []
    for i in range(len(pred["x"])):
        mid = to_time(median_of_curve(pred["y"], pred["S"][i]))
        lo = hi = float("nan")
        blocks = pred.get("Sblocks")
        if blocks is not None and len(blocks):
            meds = np.array([median_of_curve(pred["y"], b[i]) for b in blocks])
            if np.all(np.isfinite(meds)):
                lo, hi = (to_time(v) for v in np.quantile(meds, [0.05, 0.95]))
        rows.append([i, mid, lo, hi])
    return rows
