"""What a run of a working directory will do and write, as ppmcov-check
describes it: the data's columns, the similarity and the schedule, the
generator's seed and state, the records at the end and the disk space of
the prediction and log-likelihood files."""

from ..settings.file import expected_records, schedule_words


# Characters one "%5.3e " value takes in the prediction files.
VALUE_BYTES = 10
# About the characters of one log-likelihood value in loglik-draws.mdp
# (the shortest exact digits, a sign and a blank).
LOGLIK_BYTES = 20


def _size(nbytes):
    for unit in ("bytes", "kB", "MB", "GB"):
        if nbytes < 1000 or unit == "GB":
            return ("%d %s" if unit == "bytes" else "%.1f %s") % (nbytes, unit)
        nbytes /= 1000.0


def describe(out, s, cols, pred):
    """The data, the run's schedule and generator, and what it writes."""
    out.write("n = %d observations, p = %d columns: %d response(s), %d "
              "continuous, %d categorical (levels %s), %d count covariate(s)%s\n"
              % (s["n"], s["p"], s["p0"], s["p1"], s["p2"],
                 " ".join(map(str, s["q2"])) or "-", s["p4"],
                 ", right-censored response" if s["censoring"] else ""))
    if cols:
        for c in cols["columns"]:
            out.write("  column %d: %-11s %s\n" % (c["index"], c["kind"],
                                                   c["name"]))
    out.write("%s similarity; %d iterations, burn-in %d, trace every %d, "
              "start k0 = %d\n" % ("distance-based" if s["cov-dahl"] == 1
                                   else "model-based", s["niter"],
                                   s["ndiscard"], s["npi"], s["k0"]))
    records, updates = schedule_words(s)
    out.write("after the burn-in: %s%s\n" % (records, ", " + updates
                                              if pred else ""))
    out.write("generator: %s%s\n" % (
        "seed %d" % s["seed"] if s.get("seed") is not None
        else "the fixed seeds (no seed given)",
        "; continues the run saved in state.bin" if s.get("continue")
        else "; keeps its state in state.bin" if s.get("state") else ""))
    exp = expected_records(s)
    out.write("records at the end of the run: %s\n" % ", ".join(
        "%s %d" % (k, v) for k, v in exp.items() if v))
    sizes(out, s, pred, exp)


def sizes(out, s, pred, exp):
    """The disk space of the files that grow with every prediction update
    or record, from EXP, the records at the end of the run."""
    total = 0
    for key, files in (("py", ("py-pi.mdp", "py-Si.mdp")),
                       ("pyvec", ("pyvec-y.mdp",))):
        if key in pred:
            width, nx = pred[key]
            for name in files:
                size = exp.get(name, 0) * nx * width * VALUE_BYTES
                total += size
                out.write("  %s: %d blocks of %d x %d values, about %s\n"
                          % (name, exp.get(name, 0), nx, width, _size(size)))
    if pred:
        out.write("disk space of the per-update prediction files: about %s\n"
                  % _size(total))
    rows = exp.get("loglik-draws.mdp", 0)
    if rows:
        out.write("loglik-draws.mdp: %d rows of %d log-likelihood values, "
                  "about %s\n" % (rows, s["n"],
                                  _size(rows * s["n"] * LOGLIK_BYTES)))
