"""ppmcov-prepare: a working directory for ppmcov from a data table.

Reads the table, gives each named column its role, maps categorical levels
to codes 0..q-1, and writes "data.mdp", "init.mdp", the prediction
settings files and columns.txt.  Every prior default follows the scale of
the data and is printed with its reason; an option named like the label
(--S-init, --cov-B1, ...) replaces it.  Settings the sampler would refuse
at start-up are refused here, before anything is written, and the files
go into the directory as one set (io/mdp_writer.write_directory).
"""

import argparse
import os
import re
import sys

from . import cmdline, fatal
from ..io import columns, outdir, table
from ..io.mdp_writer import (apply_overrides, data_text, init_text,
                             option_values, prediction_texts, write_directory)
from ..io.model_data import build_data, model_names, prediction_vectors
from ..settings import domain
from ..settings.checks import check_settings, check_vectors
from ..settings.defaults import (count_outputs, default_settings,
                                 prediction_settings)
from ..settings.labels import ALL_LABELS, SETTINGS, PrepareError, num


def parser():
    ap = cmdline.Parser(
        prog="ppmcov-prepare",
        description="Make a ppmcov working directory (data.mdp, init.mdp, "
                    "prediction settings, columns.txt) from a table with a "
                    "header row. Prior defaults follow the scale of the data; "
                    "each can be replaced by the option named like its label "
                    "in init.mdp (values separated by commas; a response "
                    "matrix may be given by its diagonal). Every default is "
                    "printed with its reason.")
    ap.add_argument("data", metavar="DATA.csv",
                    help="comma-, tab- or whitespace-separated table with a "
                         "header row")
    ap.add_argument("-o", "--output", required=True, metavar="DIR",
                    help="working directory to write (made if missing)")
    ap.add_argument("--overwrite", action="store_true",
                    help="replace the settings files (init.mdp, data.mdp, "
                         "columns.txt, the prediction settings) of an "
                         "earlier ppmcov-prepare in DIR; a directory that "
                         "holds run results is refused all the same")
    ap.add_argument("--response", metavar="COL[,COL...]",
                    help="response column(s)")
    ap.add_argument("--continuous", metavar="COL[,COL...]",
                    help="continuous covariate(s): numbers, each modelled as "
                         "normal within a cluster")
    ap.add_argument("--categorical", metavar="COL[,COL...]",
                    help="levels become codes 0..q-1 (numeric order, else "
                         "alphabetical); the map goes to DIR/columns.txt")
    ap.add_argument("--count", metavar="COL[,COL...]",
                    help="non-negative whole numbers")
    ap.add_argument("--time", metavar="COL",
                    help="survival time (right-censored response)")
    ap.add_argument("--event", metavar="COL",
                    help="1 = event observed, 0 = censored at the time (or "
                         "TRUE/FALSE); a column of only 1 and 2 is read as R "
                         "reads it: 2 = event, 1 = censored")
    ap.add_argument("--event-values", metavar="EVENT,CENSORED",
                    help="the two values of the --event column, the one "
                         "for an observed event first (such as dead,alive)")
    ap.add_argument("--log-time", action="store_true",
                    help="model the logarithm of the time")
    ap.add_argument("--log-response", action="store_true",
                    help="model the natural logarithm of every --response "
                         "column (values must be positive), for a skewed "
                         "response that is not a survival time; results are "
                         "on the log scale, named log(COL)")
    ap.add_argument("--similarity", choices=["model", "distance"],
                    default="model",
                    help="how covariates make observations alike: model, "
                         "the weighted predictive of each covariate within "
                         "a cluster (default); distance, Dahl's similarity "
                         "of the covariate distances")
    ap.add_argument("--iterations", type=_whole_number, default=5000,
                    metavar="N",
                    help="number of Gibbs iterations (default 5000)")
    ap.add_argument("--predict-at", metavar="X.csv",
                    help="table of covariate values (columns named like the "
                         "covariates): predictive density, survival and draws "
                         "at each row, on a grid over the response's range")
    ap.add_argument("--drop-missing", action="store_true",
                    help="leave out rows with a missing value in a used "
                         "column (otherwise they are an error)")
    for title, rows in SETTINGS:
        group = ap.add_argument_group("settings: %s" % title)
        for label, uni, multi, text in rows:
            group.add_argument("--" + label, dest="set:" + label,
                               metavar="V", help="%s [%s]" % (
                                   text, _shape_help(uni, multi)))
    return ap


_SHAPES = {"1": "a number", "int": "a whole number", "2": "two numbers",
           "p0": "one per response",
           "p0xp0": "a matrix of the responses, row by row, or its diagonal",
           "p1": "one per continuous covariate",
           "p2": "one per categorical covariate",
           "p4": "one per count covariate",
           "levels": "one per level of every categorical covariate"}


def _shape_help(uni, multi):
    """How many values an option takes, in words, with one response and
    with several."""
    if uni == multi:
        return _SHAPES[uni]
    if multi is None:
        return "%s, with one response only" % _SHAPES[uni]
    if uni is None:
        return "%s, with several responses only" % _SHAPES[multi]
    return "%s with one response, %s with several" % (_SHAPES[uni],
                                                       _SHAPES[multi])


def _whole_number(text):
    """--iterations: a whole number in ASCII digits."""
    if not re.fullmatch(r"\s*[+-]?[0-9]+\s*", text):
        raise argparse.ArgumentTypeError("'%s' is not a whole number" % text)
    return int(text)


def prepare(a, out=sys.stdout):
    if not 1 <= a.iterations <= domain.INT_MAX:
        raise PrepareError("--iterations %d: must lie in 1..%d, the sampler's "
                           "range" % (a.iterations, domain.INT_MAX))
    d = build_data(table.read_table(a.data), a, out)
    given = {k[4:]: v for k, v in vars(a).items()
             if k.startswith("set:") and v is not None}
    s, why = settings_of(a, d, given)
    vecs = labels = None
    if a.predict_at:
        vecs, labels = prediction_vectors(a.predict_at, d)
        prediction_settings(s, d, given)
    check_settings(s, why, given, d, vecs is not None)
    if vecs is not None:
        check_vectors(a.predict_at, vecs, s, d)
    count_outputs(s, why, given)
    files = directory_files(a, d, s, vecs, labels)
    replaced, removed = write_directory(a, files)
    report(out, a, d, s, why, sorted(set(files) - {columns.NAME})
           + [columns.NAME])
    if replaced or removed:
        out.write("--overwrite: replaced %s%s\n"
                  % (", ".join(replaced) or "nothing",
                     "; removed %s, left from the earlier settings"
                     % ", ".join(removed) if removed else ""))
    return 0


def settings_of(a, d, given):
    """(settings, reasons): the defaults for these data, with the options
    GIVEN (label -> text) in their place."""
    iterations = a.iterations
    if "niter" in given:
        # --niter is --iterations under its label: the periods follow it.
        iterations = option_values("niter", given["niter"])[0]
    s, why = default_settings(d, iterations, a.similarity)
    apply_overrides(s, why, given, d)
    return s, why


def directory_files(a, d, s, vecs, labels):
    """Name -> text of every file the working directory gets."""
    files = {"data.mdp": data_text(d), "init.mdp": init_text(s, d)}
    if vecs is not None:
        files["py-init.mdp"], files["pyvec-init.mdp"] = \
            prediction_texts(s, vecs)
    survival = (a.time, a.log_time, a.event) if a.time else None
    files[columns.NAME] = columns.columns_text(
        os.path.abspath(a.data), model_names(d), d["levels"], survival,
        labels or ())
    return files


def report(out, a, d, s, why, written):
    n, p = d["Y"].shape
    out.write("%s: %d rows, %d column(s) in the model\n" % (a.data, n, p))
    for kind in columns.KINDS:
        for name in d["kinds"][kind]:
            extra = ""
            if kind == "categorical":
                extra = " (levels %s)" % ", ".join(
                    "%s=%d" % (lv, k) for k, lv in enumerate(d["levels"][name]))
            if kind == "response" and d["event"] is not None:
                extra = " (%ssurvival time, %d of %d censored)" % (
                    "log " if d["log_time"] else "",
                    int((d["event"] == 0).sum()), n)
            if kind == "response" and d["log_response"]:
                extra = " (modelled as log(%s))" % name
            out.write("  %-11s %s%s\n" % (kind, name, extra))
    if d["event"] is not None:
        out.write("  %-11s %s: %s\n" % ("event", a.event, d["event_coding"]))
    out.write("settings (replace any with --LABEL VALUES):\n")
    for label in ALL_LABELS:
        if label in why:
            vals = " ".join(num(v) for v in s[label])
            out.write("  %-12s %-24s %s\n" % (label, vals, why[label]))
    out.write("wrote %s into %s\n" % (", ".join(written), a.output))


def _main(argv):
    a = parser().parse_args(argv)
    try:
        return prepare(a)
    except (PrepareError, table.TableError, outdir.OutputError) as e:
        sys.stderr.write("ppmcov-prepare: %s\n" % e)
        return 1


def main(argv=None):
    return fatal.run_main("ppmcov-prepare", _main, argv)
