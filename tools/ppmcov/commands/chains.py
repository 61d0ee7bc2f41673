"""ppmcov-chains: several chains of one prepared working directory, run
side by side, then summarised; or the scripts of a Slurm job array that
runs them on a cluster.

Each chain gets its own seed, data order and start (io/chaindir.py).
With --until-converged they run in blocks until the summary's own checks
pass (run/local.py).  The run directory is locked for the runner's whole
life, and nothing in a chain directory is removed or replaced unless it
is recognisably the output of an earlier ppmcov-chains.
"""

import argparse
import os
import re
import sys

from . import cmdline
from ..io.chaindir import (SCRIPT, SUMMARY_SCRIPT, ChainsError, chain_seed,
                           lock, make_chains)
from ..run import runner
from ..run.local import default_jobs, run_block, until_converged
from ..run.slurm import on_cluster, slurm_mem, slurm_time

DEFAULT_SEED = 1


def describe_start(start, n):
    if isinstance(start, int):
        return "k0 = 1 (one cluster)" if start == 1 else \
            "k0 = n (all apart)" if start == n else "k0 = %d" % start
    return "random partition into %d clusters" % (max(start) + 1)


# ------------------------------------------------------ command

def parser():
    ap = cmdline.Parser(
        prog="ppmcov-chains",
        description="Run several chains of a working directory side by side "
                    "in DIR/chain-1 .. DIR/chain-N, each with the data in its "
                    "own order and its own starting partition, then summarise "
                    "them with ppmcov-summary.")
    ap.add_argument("dir", nargs="?", default=".", metavar="DIR",
                    help="working directory with init.mdp and data.mdp "
                         "(default: .)")
    ap.add_argument("--chains", type=int, required=True, metavar="N")
    ap.add_argument("-j", "--jobs", type=int, metavar="J",
                    help="chains run at once (default: N, at most the number "
                         "of processors this command may use)")
    ap.add_argument("--seed", type=int, default=DEFAULT_SEED,
                    help="seed of the data orders and random starts "
                         "(default %d)" % DEFAULT_SEED)
    ap.add_argument("--ppmcov", metavar="PATH",
                    help="sampler to run (default: the one installed beside "
                         "this command, else the newest build*/ppmcov of the "
                         "source tree, else ppmcov on PATH)")
    ap.add_argument("--overwrite", action="store_true",
                    help="replace the files of an earlier run in the chain "
                         "directories (files it did not write are never "
                         "removed)")
    ap.add_argument("--slurm", action="store_true",
                    help="write DIR/chains.slurm, a job-array script for the "
                         "Slurm scheduler, and DIR/summary.slurm, the "
                         "summary's job, instead of running")
    ap.add_argument("--submit", action="store_true",
                    help="with --slurm: submit both, the summary to start "
                         "when every chain has succeeded")
    ap.add_argument("--time", type=slurm_time, metavar="LIMIT",
                    help="with --slurm: time limit of each job (minutes, "
                         "H:MM:SS or D-HH:MM:SS)")
    ap.add_argument("--mem", type=slurm_mem, metavar="SIZE",
                    help="with --slurm: memory of each job (such as 2000M "
                         "or 4G)")
    ap.add_argument("--cpus-per-task", type=_positive, metavar="C",
                    help="with --slurm: processors of each chain's task")
    ap.add_argument("--until-converged", action="store_true",
                    help="run the chains in blocks of niter iterations, each "
                         "continuing the last, until the summary's checks "
                         "pass (every R-hat at most 1.01, bulk and tail ESS "
                         "at least 100 per chain) or --max-iterations is "
                         "reached")
    ap.add_argument("--max-iterations", type=int, metavar="M",
                    help="with --until-converged: most iterations per chain "
                         "(default: 10 times niter)")
    ap.add_argument("--no-summary", action="store_true",
                    help="do not run ppmcov-summary afterwards")
    ap.add_argument("--no-plots", action="store_true",
                    help="passed on to ppmcov-summary")
    return ap


def _positive(text):
    if not re.fullmatch(r"[0-9]+", text) or int(text) < 1:
        raise argparse.ArgumentTypeError("'%s' is not a positive whole "
                                         "number" % text)
    return int(text)


def main(argv=None, out=sys.stdout):
    a = parser().parse_args(argv)
    try:
        with runner.stop_signals():
            return _main(a, out, sys.stderr)
    except runner.Stopped as e:
        try:
            sys.stderr.write("ppmcov-chains: stopped by %s\n" % e)
        except OSError:
            pass
        return 128 + e.signum


def _main(a, out, err):
    refused = refusal(a)
    if refused is not None:
        err.write("ppmcov-chains: %s\n" % refused)
        return 1
    try:
        held = lock(a.dir)
    except ChainsError as e:
        err.write("ppmcov-chains: %s\n" % e)
        return 1
    try:
        return _locked(a, out, err, held)
    finally:
        os.close(held)


def refusal(a):
    """Why the options given do not go together, or None."""
    if a.chains < 1 or (a.jobs is not None and a.jobs < 1):
        return "--chains and -j take a positive number"
    if a.seed < 0:
        return "--seed takes a number from 0 up"
    asked = [o for o, v in (("--submit", a.submit), ("--time", a.time),
                            ("--mem", a.mem),
                            ("--cpus-per-task", a.cpus_per_task)) if v]
    if asked and not a.slurm:
        return "%s go%s with --slurm" % (", ".join(asked),
                                         "es" if len(asked) == 1 else "")
    if a.max_iterations is not None and not a.until_converged:
        return "--max-iterations goes with --until-converged"
    if a.until_converged and a.slurm:
        return "--until-converged runs the chains itself, block by block; " \
            "it does not go with --slurm"
    if not os.path.isdir(a.dir):
        return "%s is not a directory" % a.dir
    return None


def say_sampler(exe, out, err, named):
    """Names the sampler and its version.  A checked build is slower, which
    the user should know before hours of chains: a warning says so when
    ppmcov-chains chose it itself (NAMED: the user named it, with --ppmcov
    or $PPMCOV, and the version line already says what it is)."""
    version = runner.sampler_version(exe)
    out.write("sampler: %s%s\n" % (exe, ", " + version if version else ""))
    if runner.is_checked(version) and not named:
        err.write("ppmcov-chains: warning: %s is a checked build: it checks "
                  "the member lists after every move and runs slower, with "
                  "the same results; build the normal one (cmake -S . -B "
                  "build && cmake --build build --target ppmcov) or give "
                  "--ppmcov PATH\n" % exe)


def _locked(a, out, err, held):
    """The run, in the locked directory."""
    found = _sampler(a, err)
    if found is None:
        return 1
    exe, cluster = found
    summary = None
    if a.slurm and not a.no_summary:
        summary = runner.companion("ppmcov-summary")
        if summary is None:
            err.write("ppmcov-chains: cannot find the ppmcov-summary command "
                      "for the summary job; install the companion commands "
                      "or give --no-summary\n")
            return 1
    made = _make_chains(a, summary, err)
    if made is None:
        return 1
    settings, dirs = made
    _announce(a, out, err, exe, settings["n"], dirs)
    if a.slurm:
        return on_cluster(a, out, err, dirs, exe, summary,
                          from_build=not (a.ppmcov or cluster))
    return _run_here(a, settings, [d for d, _ in dirs], exe, out, err, held)


def _sampler(a, err):
    """(the sampler to run, the installed one when it is that for a
    cluster), or None after a message."""
    cluster = a.slurm and not a.ppmcov and runner.installed_sampler()
    exe = a.ppmcov or cluster or runner.find_sampler()
    if exe is None:
        err.write("ppmcov-chains: cannot find the ppmcov program; build it "
                  "or give --ppmcov PATH\n")
        return None
    # Each sampler runs in its chain directory: a path given relative to
    # here must not be looked up there.
    return (os.path.abspath(exe) if os.sep in exe else exe), cluster


def _make_chains(a, summary, err):
    """(settings, chain directories with their starts), or None after a
    message."""
    scripts = [os.path.join(a.dir, SCRIPT)] + \
        ([os.path.join(a.dir, SUMMARY_SCRIPT)] if summary else []) \
        if a.slurm else []
    try:
        return make_chains(a.dir, a.chains, a.seed, a.overwrite, scripts,
                           keep_state=a.until_converged)
    except ChainsError as e:
        err.write("".join("ppmcov-chains: %s\n" % l
                          for l in str(e).split("\n")))
    except OSError as e:
        err.write("ppmcov-chains: %s: %s\n" % (e.filename or a.dir,
                                               e.strerror or e))
    return None


def _announce(a, out, err, exe, n, dirs):
    say_sampler(exe, out, err, named=bool(a.ppmcov or
                                          os.environ.get("PPMCOV")))
    out.write("%d chain(s) of %s, data orders drawn with seed %d "
              "(set with --seed), as are the sampler seeds:\n"
              % (len(dirs), a.dir, a.seed))
    for i, (d, start) in enumerate(dirs):
        out.write("  %s: %s, %s, sampler seed %d\n"
                  % (d, "original order" if i == 0 else "permuted order",
                     describe_start(start, n), chain_seed(a.seed, i)))


def _run_here(a, settings, paths, exe, out, err, held):
    """The chains run on this machine, then the summary."""
    jobs = min(a.jobs, len(paths)) if a.jobs else default_jobs(len(paths))
    out.write("running %d at a time (set with -j)\n" % jobs)
    if a.until_converged:
        rc = until_converged(a, settings, paths, exe, jobs, out, err, held)
    else:
        rc = run_block(paths, settings["niter"], 0, exe, jobs, out, err, held)
    if rc is not None:
        return rc
    if a.no_summary:
        return 0
    from .summary import main as summary_main
    args = paths + (["--no-plots"] if a.no_plots else [])
    out.flush()
    return summary_main(args)
