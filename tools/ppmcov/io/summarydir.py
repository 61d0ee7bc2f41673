"""The summary directory of ppmcov-summary: the arguments that name one
directory twice, a symbolic link where the results would go, and the
tables written there."""

import os

from . import export


def same_directories(dirs):
    """Pairs of arguments that name one directory (the same device and
    inode, whatever the path)."""
    seen, out = {}, []
    for d in dirs:
        try:
            st = os.stat(d)
        except OSError:
            continue
        key = (st.st_dev, st.st_ino)
        if key in seen:
            out.append((seen[key], d))
        else:
            seen[key] = d
    return out


def linked_output(outdir):
    """The summary directory, or the first entry in it, that is a
    symbolic link (None when there is none): writing through it would
    change a file outside the working directory."""
    if os.path.islink(outdir):
        return outdir
    try:
        names = sorted(os.listdir(outdir))
    except OSError:
        return None
    return next((os.path.join(outdir, f) for f in names
                 if os.path.islink(os.path.join(outdir, f))), None)


def write_exports(r):
    """The tables of summary/; returns their names."""
    path = lambda f: os.path.join(r.outdir, f)  # noqa: E731
    written = []
    if r.nlive:
        export.write_trace(path("trace.txt"), r.traces, r.names, r.columns)
        written.append("trace.txt")
        written += [s + ".ind " + s + ".out" for s in
                    export.write_coda(r.outdir, r.traces, r.names, r.columns)]
        export.write_diagnostics(path("diagnostics.txt"), r.drows, r.nlive)
        written.append("diagnostics.txt")
    if r.ncl is not None:
        export.write_nclass(path("nclass.txt"), r.ncl["pooled"]["prob"],
                            r.ncl["counts"])
        written.append("nclass.txt")
    est = r.est
    if est is not None:
        n = est["labels"].shape[1]
        export.write_partitions(path("partitions.txt"),
                                [p if p is not None and p["labels"].shape[1] == n
                                 else None for p in r.parts], r.names, n)
        for name, key, kind in (("partition.txt", "ls", "least squares"),
                                ("partition_vi.txt", "vi", "vi")):
            export.write_partition(path(name), est[key]["estimate"],
                                   est[key]["source"], est[key]["loss"], kind,
                                   est["method"] == "bounded")
        written += ["partitions.txt", "partition.txt", "partition_vi.txt"]
        if r.pi is not None:
            export.write_psm(path("psm.txt"), r.pi)
            written.append("psm.txt")
    if r.prof is not None:
        export.write_profiles(path("clusters.txt"), r.prof[0], r.prof[1],
                              "clusters of the variation-of-information "
                              "estimate (partition_vi.txt), numbered by "
                              "decreasing size")
        written.append("clusters.txt")
    if r.pred is not None:
        export.write_predictive(path("predictive.txt"), r.pred, r.time_axis,
                                r.cols, (r.chains[0]["settings"] or {})
                                .get("p0", 1))
        written.append("predictive.txt")
    if r.comparison is not None:
        written += export.write_comparison(r.outdir, r.comparison["results"],
                                           r.names)
    if r.medians is not None:
        export.write_medians(path("survival_medians.txt"), r.medians,
                             "original time scale" if r.time_scale == "log"
                             else "response scale")
        written.append("survival_medians.txt")
    return written
