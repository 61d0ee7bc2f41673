"""ppmcov-check: looks at a working directory before a run.

Reads the settings with the reader of the summary tool, compares them with
"data.mdp", warns about settings that make a run useless (no draws, no
records, priors orders of magnitude off the data's scale) and says what
the run will do and write.  Everything the sampler refuses at start-up is
an error here too, with the same meaning.  Exit status 0: fine; 1: an
error that stops or spoils the run; 3: warnings only.  Notes never change
the status.
"""

import sys

from . import cmdline
from ..analysis.precheck import (Findings, check_responses, check_scale,
                                 check_schedule, check_settings,
                                 check_structure, check_values,
                                 check_weighable, column_names, read_data,
                                 read_prediction, rule_view)
from ..io import parse
from ..settings import domain
from ..settings.file import SettingsError, expected_records, read_settings, \
    schedule_words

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


# ------------------------------------------------------------ command

def check(directory, out):
    f = Findings()
    text = parse.read_text(directory, "init.mdp")
    s = None
    if text is None:
        f.error("%s has no init.mdp" % directory)
    else:
        try:
            s = read_settings(text)
        except SettingsError as e:
            f.error("init.mdp: %s" % e)
    if s is not None and check_structure(s, f):
        check_settings(s, f)
        grids = []
        pred = read_prediction(directory, s, f, grids)
        check_schedule(s, pred, f)
        names, cols = column_names(directory, s)
        data = parse.read_text(directory, "data.mdp")
        if data is None:
            f.error("%s has no data.mdp" % directory)
        else:
            Y = read_data(data, s, f)
            if Y is not None:
                Y = check_values(Y, s, names, f)
                check_responses(Y, s, names, f)
                check_scale(s, Y, names, f)
                if not f.errors:
                    view = rule_view(s)
                    for problem in list(domain.far_responses(
                            view, Y[:, :s["p0"]], s["p0"])) + list(
                            domain.equal_covariates(view, Y[:, s["p0"]:])):
                        f.error("init.mdp: %s" % problem.stated())
                    check_weighable(s, Y[:, s["p0"]:], grids, names, f)
        describe(out, s, cols, pred)
    for e in f.errors:
        out.write("error: %s\n" % e)
    for w in f.warnings:
        out.write("warning: %s\n" % w)
    for note in f.notes:
        out.write("note: %s\n" % note)
    if f.errors:
        return 1
    if f.warnings:
        return 3
    out.write("no problems found\n")
    return 0


def describe(out, s, cols, pred):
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


def main(argv=None):
    ap = cmdline.Parser(
        prog="ppmcov-check",
        description="Check a ppmcov working directory before a run. Exit "
                    "status 0: no problems; 1: errors; 3: warnings only.")
    ap.add_argument("dir", nargs="?", default=".", metavar="DIR")
    a = ap.parse_args(argv)
    return check(a.dir, sys.stdout)
