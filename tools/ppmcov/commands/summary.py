"""ppmcov-summary: report, exports and plots for one or more working
directories of ppmcov."""

import os
import sys
from types import SimpleNamespace

from . import cmdline
from ..analysis import inventory, pooling, scalars
from ..analysis.diagnostics import diagnostics_rows, warnings_of
from ..io import load, rundata, summarydir
from ..report import figures, sections
from ..settings.file import schedule


def no_draw_message(chain):
    s = chain["settings"]
    if s and not schedule(s)[0]:
        return ("%s: the run records no post-burn-in draw (ndiscard %d, "
                "niter %d, npi %d): nothing to summarise; run it with niter "
                "above ndiscard + npi" % (sections.shown(chain["dir"]),
                                          s["ndiscard"], s["niter"], s["npi"]))
    why = "; ".join(chain["messages"])
    return ("%s: no post-burn-in draw recorded yet: nothing to summarise%s"
            % (sections.shown(chain["dir"]), " (%s)" % why if why else ""))


def run(dirs, plots=True, out=sys.stdout, err=sys.stderr, force=False):
    same = summarydir.same_directories(dirs)
    for a, b in same:
        err.write("ppmcov-summary: %s and %s are the same directory: a "
                  "chain pooled with itself would make R-hat and the "
                  "effective sample sizes meaningless; give each chain "
                  "once\n" % (a, b))
    if same:
        return 2
    chains = [load.load_chain(d) for d in dirs]
    if refused(chains, dirs, err):
        return 2
    diffs = differences(chains)
    if diffs and not force:
        err.write("ppmcov-summary: the chains are not pooled, they do not "
                  "sample the same posterior:\n")
        for d in diffs:
            err.write("  %s\n" % d)
        err.write("  summarising each alone (--force pools them anyway)\n")
        note = ["NOT POOLED with the other chains given, because:"] + \
            ["  " + d for d in diffs]
        return max(summarise([ch], plots, out, note, err) for ch in chains)
    note = ["POOLED ON REQUEST (--force) although:"] + \
        ["  " + d for d in diffs] if diffs else []
    return summarise(chains, plots, out, note, err)


def refused(chains, dirs, err):
    """Whether nothing can be summarised (damaged draws, no output, a
    chain without draws), after saying why."""
    damaged = [(ch, m) for ch in chains for m in ch["damage"]]
    for ch, m in damaged:
        err.write("ppmcov-summary: %s: %s\n" % (sections.shown(ch["dir"]), m))
    if damaged:
        err.write("ppmcov-summary: no sound summary is possible from damaged "
                  "draws; mend or rerun the chain\n")
        return True
    if not any(load.has_output(ch) for ch in chains):
        err.write("ppmcov-summary: no ppmcov output files in %s (looked for "
                  "par.mdp, member.mdp, pj.mdp, ...)\n" % ", ".join(dirs))
        return True
    empty = [ch for ch in chains if load.has_output(ch) and
             inventory.recorded_draws(ch) == 0]
    for ch in empty:
        err.write("ppmcov-summary: %s\n" % no_draw_message(ch))
    return bool(empty)


def differences(chains):
    """Why the chains do not sample one posterior, the first ten."""
    diffs = pooling.differences(chains) if len(chains) > 1 else []
    if len(diffs) > 10:
        diffs = diffs[:10] + ["... and %d more differences"
                              % (len(diffs) - 10)]
    return diffs


def summarise(chains, plots, out, note, err=sys.stderr):
    """Report, exports and figures of chains that are pooled, into the
    first one's summary/ directory."""
    for ch in chains:
        if not load.has_output(ch):
            ch["messages"].append("no ppmcov output files in this directory")
    r = SimpleNamespace(chains=chains, outdir=os.path.join(chains[0]["dir"],
                                                           "summary"))
    link = summarydir.linked_output(r.outdir)
    if link:
        err.write("ppmcov-summary: %s is a symbolic link: the results "
                  "would be written where it points, outside the working "
                  "directory; remove the link (nothing was written)\n" % link)
        return 1
    try:
        os.makedirs(r.outdir, exist_ok=True)
    except OSError as e:
        err.write("ppmcov-summary: cannot make the directory %s for the "
                  "results: %s\n" % (r.outdir, e.strerror or e))
        return 1
    r.names = [sections.chain_name(ch) for ch in chains]
    r.traces = [scalars.scalar_traces(ch) for ch in chains]
    r.columns = scalars.scalar_names(r.traces)
    r.drows = diagnostics_rows(r.traces, r.columns)
    r.nlive = len([t for t in r.traces if t is not None])
    r.info, r.cols = rundata.column_info(chains[0])
    sections.summary_sections(r, note, warnings_of(r.drows),
                              inventory.problems(chains))
    written = summarydir.write_exports(r)
    if plots:
        written += figures.make_plots(r)
    sections.written_section(r.rep, r.outdir, written)
    text = r.rep.text()
    with open(os.path.join(r.outdir, "report.txt"), "w") as f:
        f.write(text)
    with open(os.path.join(r.outdir, "index.html"), "w", encoding="utf-8") as f:
        f.write(r.rep.html(r.outdir, "ppmcov summary: " + ", ".join(r.names)))
    out.write(text)
    return 0


def main(argv=None):
    ap = cmdline.Parser(
        prog="ppmcov-summary",
        description="Summarise the output files of one or more ppmcov "
                    "working directories (several directories = several "
                    "chains of the same model). Results go to the first "
                    "directory's summary/ subdirectory.")
    ap.add_argument("dirs", nargs="*", default=["."], metavar="DIR",
                    help="working directory of a run (default: .)")
    ap.add_argument("--no-plots", action="store_true",
                    help="write the report and the tables only (no figures)")
    ap.add_argument("--force", action="store_true",
                    help="pool the chains even when their data or settings "
                         "differ")
    a = ap.parse_args(argv)
    return run(a.dirs, plots=not a.no_plots, force=a.force)
