"""Whether several chains sample the same posterior: same data (each
chain's observations put back into the original order through its
order.txt) and the same settings, apart from those that only set the
starting partition, the seed, the run length, the keeping of the state,
what the console shows or which log-likelihood files are written."""

import numpy as np

from ..io import parse, rundata

# init.mdp labels whose values may differ between chains of one model.
FREE_SETTINGS = {"k0", "member0", "niter", "ndiscard", "verbose",
                 "nprintallpars", "loglik", "loglik-draws", "seed", "state",
                 "continue"}
SETTINGS_FILES = ("init.mdp", "py-init.mdp", "pyvec-init.mdp")


def _show(values, limit=4):
    v = ", ".join("%g" % x for x in values[:limit])
    return v + (", ..." if len(values) > limit else "")


def _settings_differences(a, b, name, ci):
    ta, tb = parse.read_text(a, name), parse.read_text(b, name)
    if ta is None and tb is None:
        return []
    if ta is None or tb is None:
        return ["%s: present in chain %d only" % (name, 1 if tb is None else ci)]
    ra, rb = rundata.settings_records(ta), rundata.settings_records(tb)
    out = []
    for label in list(ra) + [l for l in rb if l not in ra]:
        if name == "init.mdp" and label in FREE_SETTINGS:
            continue
        va, vb = ra.get(label), rb.get(label)
        if va != vb:
            out.append("%s: '%s' is %s in chain 1 but %s in chain %d"
                       % (name, label, "missing" if va is None else _show(va),
                          "missing" if vb is None else _show(vb), ci))
    return out


def _data(chain):
    try:
        return rundata.original_data(chain)
    except rundata.InputError:
        return None


def differences(chains):
    """Plain-word list of what keeps the chains from being pooled (empty
    when they may be)."""
    first = chains[0]
    out = []
    d0 = _data(first) if first["settings"] else None
    for ci, ch in enumerate(chains[1:], 2):
        out += _settings_differences(first["dir"], ch["dir"], "init.mdp", ci)
        for name in SETTINGS_FILES[1:]:
            out += _settings_differences(first["dir"], ch["dir"], name, ci)
        if first["settings"] and ch["settings"] and \
                first["settings"]["n"] == ch["settings"]["n"]:
            d = _data(ch)
            if d0 is not None and d is not None and \
                    (d.shape != d0.shape or not np.array_equal(d, d0)):
                out.append("data.mdp: the data of chain %d differ from those "
                           "of chain 1 (compared in the original order)" % ci)
    return out
