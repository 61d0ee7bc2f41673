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
                                 check_schedule, check_settings, check_start,
                                 check_structure, check_values,
                                 check_weighable, column_names, read_data,
                                 read_prediction)
from ..io import parse
from ..report.run_plan import describe
from ..settings.file import SettingsError, read_settings


# ------------------------------------------------------------ command

def check(directory, out):
    f = Findings()
    s = settings(directory, f)
    if s is not None and check_structure(s, f):
        check_settings(s, f)
        grids = []
        pred = read_prediction(directory, s, f, grids)
        check_schedule(s, pred, f)
        names, cols = column_names(directory, s)
        check_data(directory, s, names, grids, f)
        describe(out, s, cols, pred)
    return verdict(f, out)


def settings(directory, f):
    """The settings of DIRECTORY/init.mdp, or None after an error."""
    text = parse.read_text(directory, "init.mdp")
    if text is None:
        f.error("%s has no init.mdp" % directory)
        return None
    try:
        return read_settings(text)
    except SettingsError as e:
        f.error("init.mdp: %s" % e)
        return None


def check_data(directory, s, names, grids, f):
    """data.mdp against the settings; the rules that join the two only
    when each is sound on its own."""
    data = parse.read_text(directory, "data.mdp")
    if data is None:
        f.error("%s has no data.mdp" % directory)
        return
    Y = read_data(data, s, f)
    if Y is None:
        return
    Y = check_values(Y, s, names, f)
    check_responses(Y, s, names, f)
    check_scale(s, Y, names, f)
    if not f.errors:
        check_start(s, Y, f)
        check_weighable(s, Y[:, s["p0"]:], grids, names, f)


def verdict(f, out):
    """Prints the findings; the exit status."""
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


def main(argv=None):
    ap = cmdline.Parser(
        prog="ppmcov-check",
        description="Check a ppmcov working directory before a run. Exit "
                    "status 0: no problems; 1: errors; 3: warnings only.")
    ap.add_argument("dir", nargs="?", default=".", metavar="DIR")
    a = ap.parse_args(argv)
    return check(a.dir, sys.stdout)
