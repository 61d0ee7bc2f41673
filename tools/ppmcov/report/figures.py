"""The figures of ppmcov-summary, each also placed in its report section.
The plotting module is imported only when figures are made, so that the
report and the tables need no matplotlib."""

import os

import numpy as np

from .sections import vector_labels


def make_plots(r):
    """The figures, each also placed in its report section; returns their
    names."""
    from . import plots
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
    _draws_plots(r, fig, plots, path)
    return files


def _draws_plots(r, fig, plots, path):
    """The predictive draws of each covariate vector, pooled over the
    chains whose vectors agree with the first's."""
    pred = r.pred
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
