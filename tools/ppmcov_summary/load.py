"""Loading one working directory: every output file present, parsed, with
one message per file that is missing, malformed or unfinished."""

import os

import numpy as np

from . import parse
from .settings import SettingsError, expected_records, read_settings


def _try(chain, name, func, *args):
    """Run one parser; on a malformed file record the message and return
    None, so that everything else is still summarised."""
    text = parse.read_text(chain["dir"], name)
    if text is None:
        return None
    try:
        value, notes = func(text, *args)
    except parse.ParseError as e:
        chain["messages"].append(str(e))
        chain["status"][name] = "malformed"
        return None
    for note in notes:
        chain["messages"].append("%s: %s" % (name, note))
        chain["status"][name] = "unfinished"
    return value


def load_chain(directory):
    chain = {"dir": directory, "messages": [], "status": {}, "records": {},
             "settings": None}
    text = parse.read_text(directory, "init.mdp")
    if text is not None:
        try:
            chain["settings"] = read_settings(text)
        except SettingsError as e:
            chain["messages"].append("init.mdp: %s; run settings unknown" % e)
    s = chain["settings"] or {}
    p0 = s.get("p0")
    rec = chain["records"]

    chain["par"] = _try(chain, "par.mdp", parse.parse_par)
    if chain["par"] is not None:
        rec["par.mdp"] = len(chain["par"]["iter"])
    chain["member"] = _try(chain, "member.mdp", parse.parse_member, s.get("n"))
    _to_original_order(chain, s.get("n"))
    if chain["member"] is not None:
        rec["member.mdp"] = len(chain["member"]["iter"])
    chain["pj"] = _try(chain, "pj.mdp", parse.parse_pj)
    if chain["pj"] is not None:
        rec["pj.mdp"] = int(round(chain["pj"].sum()))
    for name in ("mean.mdp", "S.mdp", "B.mdp"):
        chain[name] = _try(chain, name, parse.parse_series, name, p0)
        if chain[name] is not None:
            rec[name] = len(chain[name]["iter"])
    mu = chain["mu"] = _try(chain, "mu.mdp", parse.parse_mu, p0)
    if mu is not None:
        rec["mu.mdp"] = len(mu["iter"])
    v = _try(chain, "V.mdp", parse.count_V_records)
    if v is not None:
        rec["V.mdp"] = v
    for name in ("mj1.mdp", "pij2.mdp", "aj4.mdp"):
        r = _try(chain, name, parse.count_stat_records, name)
        if r is not None:
            rec[name] = r
    _load_prediction(chain, p0)
    chain["expected"] = expected_records(s) if s else {}
    chain["present"] = [f for f in parse.OUTPUT_FILES
                        if os.path.isfile(os.path.join(directory, f))]
    return chain


def _to_original_order(chain, n):
    """A chain run on reordered data (ppmcov-chains) holds its order in
    order.txt: relabel the per-observation values so that column r is row
    r + 1 of the original data.  Without a usable order.txt the partitions
    are left out, never shown in the chain's own order."""
    chain["order"] = None
    if not os.path.isfile(os.path.join(chain["dir"], "order.txt")):
        return
    if n is None and chain["member"] is not None:
        n = chain["member"]["labels"].shape[1]
    order = _try(chain, "order.txt", parse.parse_order, n)
    if order is None:
        chain["member"] = None
        return
    chain["order"] = order
    mem = chain["member"]
    if mem is not None:
        labels = np.empty_like(mem["labels"])
        labels[:, order] = mem["labels"]
        mem["labels"] = labels


def _load_prediction(chain, p0):
    rec = chain["records"]
    chain["py"] = None
    chain["pyvec"] = None
    y = _try(chain, "py-y.mdp", parse.parse_table, "py-y.mdp", 1)
    x = _try(chain, "py-x.mdp", parse.parse_table, "py-x.mdp")
    for name, t in (("py-y.mdp", y), ("py-x.mdp", x)):
        if t is not None:
            rec[name] = len(t)
    if y is not None and x is not None and len(y) and len(x):
        nx, ny = len(x), len(y)
        py = {"y": y[:, 0], "x": x}
        for name, key in (("py-p.mdp", "p"), ("py-S.mdp", "S")):
            py[key] = _try(chain, name, parse.parse_table, name, ny, nx)
            if py[key] is not None:
                rec[name] = 1
        for name, key in (("py-pi.mdp", "pi"), ("py-Si.mdp", "Si")):
            b = _try(chain, name, parse.parse_blocks, name, nx, ny)
            if b is not None:
                rec[name] = len(b)
                b, _ = parse.drop_final_repeat(b)
            py[key] = b
        if py["p"] is not None or py["pi"] is not None:
            chain["py"] = py
    x = _try(chain, "pyvec-x.mdp", parse.parse_table, "pyvec-x.mdp")
    if x is not None:
        rec["pyvec-x.mdp"] = len(x)
    if x is not None and len(x):
        text = parse.read_text(chain["dir"], "pyvec-y.mdp") or ""
        width = p0
        if width is None:
            rows, _ = parse.logical_rows(text)
            width = len(rows[0]) if rows else 1
        b = _try(chain, "pyvec-y.mdp", parse.parse_blocks, "pyvec-y.mdp",
                 len(x), width)
        if b is not None:
            rec["pyvec-y.mdp"] = len(b)
            b, _ = parse.drop_final_repeat(b)
            chain["pyvec"] = {"x": x, "draws": b}


def has_output(chain):
    return bool(chain["present"])


def trace_table(chain):
    """Columns of the scalar traces at the iterations present in par.mdp and
    every univariate hyperparameter file that was read."""
    par = chain["par"]
    if par is None or len(par["iter"]) == 0:
        return None
    cols = {"iter": par["iter"], "K": par["K"], "alpha": par["alpha"],
            "eta": par["eta"]}
    keep = np.ones(len(par["iter"]), dtype=bool)
    extra = {}
    for name, col in (("mean.mdp", "mean"), ("S.mdp", "S"), ("B.mdp", "B")):
        series = chain.get(name)
        if series is None or series["values"].shape[1] != 1 \
                or len(series["iter"]) == 0:
            continue
        lookup = dict(zip(series["iter"].tolist(),
                          series["values"][:, 0].tolist()))
        keep &= np.array([i in lookup for i in par["iter"].tolist()])
        extra[col] = np.array([lookup.get(i, np.nan)
                               for i in par["iter"].tolist()])
    cols.update(extra)
    return {k: v[keep] for k, v in cols.items()}


def sampled_partitions(chain):
    """Partitions from member.mdp at the iterations of par.mdp: the
    periodic post-burn-in records.  The extra record that the end of a run
    appends (labelled with the number of iterations) is left out unless
    par.mdp is unavailable."""
    mem = chain["member"]
    if mem is None or len(mem["iter"]) == 0:
        return None
    if chain["par"] is not None and len(chain["par"]["iter"]):
        ok = np.isin(mem["iter"], chain["par"]["iter"])
        if ok.any():
            return {"iter": mem["iter"][ok], "labels": mem["labels"][ok]}
    return {"iter": mem["iter"], "labels": mem["labels"]}
