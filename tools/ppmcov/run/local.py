"""The chains of a working directory run on this machine: at most a
number at a time, each in its chain directory, with a progress line per
chain.

With --until-converged the chains run in blocks of niter iterations.
After each block the summary's own checks decide: every R-hat at most
1.01, every bulk and tail ESS at least 100 per chain.  Until they pass, or
--max-iterations is reached, every chain continues from the state the
sampler kept ("state 1", then "continue 1" with a larger niter), so no
draw is lost and each chain's files are those of one run of its final
length.
"""

import os
import re
import signal
import time

from . import runner
from ..analysis import diagnostics, scalars
from ..io import load, parse
from ..io.chaindir import set_niter, write_file


_MARK = re.compile(r"(\d+):(\d+)\s")
_ROW = re.compile(r"(?m)^\s*(\d+)\s+(\d+)\(")


def _tail(path, size):
    try:
        with open(path, "rb") as f:
            f.seek(max(0, os.path.getsize(path) - size))
            return f.read().decode("ascii", "replace")
    except OSError:
        return ""


def progress_of(console, directory):
    """(iteration, K) reached so far: the later of the last progress mark
    (or row of the detailed report) in the end of the console text
    CONSOLE, which the sampler writes in blocks, and the last complete
    record of DIRECTORY/par.mdp."""
    found = list(_MARK.finditer(console)) or list(_ROW.finditer(console))
    got = [(int(found[-1].group(1)), int(found[-1].group(2)))] if found else []
    lines = _tail(os.path.join(directory, "par.mdp"), 256).split("\n")[:-1]
    last = lines[-1].split() if lines else []
    if len(last) == 4 and parse.is_int_token(last[0]) \
            and parse.is_int_token(last[3]):
        got.append((int(last[0]), int(last[3])))
    return max(got) if got else None


class Chain(runner.Sampler):
    def __init__(self, directory, niter, first=0):
        super().__init__(directory, append=first > 0)
        self.niter, self.first = niter, first

    def state(self):
        if self.rc == 0:
            return "finished"
        if self.stopped:
            return "stopped"
        if self.rc < 0:
            return "FAILED (ended by %s)" % signal.Signals(-self.rc).name
        return "FAILED (exit status %d)" % self.rc

    def line(self):
        name = os.path.basename(self.dir)
        if self.proc is None:
            return "%-9s waiting" % name
        if self.rc is not None:
            return "%-9s %s in %.1f s" % (name, self.state(),
                                         self.ended - self.started)
        got = progress_of(self.streams["stdout"].text()[-4096:], self.dir)
        if got is None:
            return "%-9s started" % name
        it, k = got
        spent = time.time() - self.started
        done = it - self.first
        left = spent / done * (self.niter - it) if done > 0 else float("nan")
        return "%-9s iteration %d of %d, K = %d, about %s left" % (
            name, it, self.niter, k, _duration(left))

    def failure(self):
        """Why the chain failed, from the output the runner kept: its
        console.txt may be on a full disk and hold nothing."""
        text = "%s %s\n" % (self.dir, self.state())
        err, out = self.lines("stderr", 10), self.lines("stdout", 3)
        for what, lines in (("error", err), ("output", out)):
            if lines:
                text += "  its last lines of standard %s:\n" % what + \
                    "".join("    %s\n" % l for l in lines)
        if not err and not out:
            text += "  it wrote nothing\n"
        if self.console.error:
            text += "  (%s could not be written: %s)\n" % (
                self.console.path, self.console.error)
        return text


def default_jobs(count):
    """Chains run at once without -j: all COUNT of them, at most one per
    processor this command may use (its affinity, which a batch system or
    taskset may narrow)."""
    try:
        cpus = len(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        cpus = os.cpu_count() or 1
    return max(1, min(count, cpus))


def _duration(sec):
    if sec != sec:
        return "?"
    if sec < 90:
        return "%d s" % round(sec)
    return "%d min" % round(sec / 60)


def run_chains(chains, exe, jobs, out, keep_fds=()):
    """Runs at most JOBS chains at once; returns True when all finished
    with exit status 0.  A stop signal (Ctrl-C, SIGTERM, SIGHUP) ends every
    chain and raises runner.Stopped."""
    tty = out.isatty()
    shown, announced = [0], set()

    def show(final=False):
        lines = [c.line() for c in chains]
        if tty:
            if shown[0]:
                out.write("\x1b[%dF" % shown[0])
            out.write("".join("\x1b[2K%s\n" % l for l in lines))
            shown[0] = len(lines)
        else:
            for c in chains:
                if c.proc is not None and c.dir not in announced:
                    announced.add(c.dir)
                    out.write("%s started\n" % os.path.basename(c.dir))
            if final:
                out.write("".join("%s\n" % l for l in lines))
        out.flush()

    try:
        runner.run_all(chains, exe, jobs, show, keep_fds)
    except runner.Stopped:
        try:
            show(final=True)
            out.write("stopped: every chain was ended; the files hold the "
                      "records written so far\n")
            out.flush()
        except OSError:
            pass  # the terminal is gone after a hang-up
        raise
    show(final=True)
    return all(c.rc == 0 for c in chains)


def run_block(paths, niter, first, exe, jobs, out, err, held):
    """Every chain from iteration FIRST to NITER; None when all finished,
    else the exit status."""
    chains = [Chain(d, niter, first) for d in paths]
    try:
        ok = run_chains(chains, exe, jobs, out, keep_fds=(held,))
    except runner.RunError as e:
        err.write("ppmcov-chains: %s\n" % e)
        return 1
    if not ok:
        out.flush()
        err.write("".join("ppmcov-chains: " + c.failure()
                          for c in chains if c.rc not in (0, None)))
        return 1
    return None


def unconverged(paths):
    """Why the chains in PATHS have not converged by the summary's own
    checks of every scalar (R-hat, bulk and tail ESS), or [] when they
    have."""
    traces = [scalars.scalar_traces(load.load_chain(d)) for d in paths]
    if any(t is None for t in traces):
        return ["a chain has no draws to judge yet"]
    rows = diagnostics.diagnostics_rows(traces, scalars.scalar_names(traces))
    if not rows:
        return ["no draws to judge yet"]
    # Fewer draws than the effective ones asked for cannot pass, also where
    # too few leave an ESS undefined, which the warnings pass over.
    need = diagnostics.ESS_PER_CHAIN_MIN * len(paths)
    draws = min(r["draws"] for _, r in rows)
    if draws < need:
        return ["%d draws in all, fewer than the %d effective ones asked for"
                % (draws, need)]
    return ["%s: %s" % (q, "; ".join(diagnostics.problems(r)))
            for q, r in rows if diagnostics.problems(r)]


def until_converged(a, settings, paths, exe, jobs, out, err, held):
    """Blocks of niter iterations, each chain continuing from its saved
    state, until unconverged() finds nothing or the chains reach
    --max-iterations; None when they ran, else the exit status."""
    block = settings["niter"]
    most = a.max_iterations if a.max_iterations is not None else 10 * block
    if block < 1 or most < block:
        err.write("ppmcov-chains: --until-converged needs niter >= 1 and "
                  "--max-iterations >= niter (niter = %d, --max-iterations "
                  "= %d)\n" % (block, most))
        return 1
    done, started = 0, time.time()
    while True:
        total = min(done + block, most)
        if done > 0:
            for d in paths:
                with open(os.path.join(d, "init.mdp")) as f:
                    text = f.read()
                write_file(d, "init.mdp", set_niter(text, total, True))
        rc = run_block(paths, total, done, exe, jobs, out, err, held)
        if rc is not None:
            return rc
        done = total
        why = unconverged(paths)
        spent = _duration(time.time() - started)
        if not why:
            out.write("converged after %d iterations per chain (%s): every "
                      "R-hat at most %.2f, bulk and tail ESS at least %d per "
                      "chain\n" % (done, spent, diagnostics.RHAT_MAX,
                                   diagnostics.ESS_PER_CHAIN_MIN))
            return None
        if done >= most:
            out.write("NOT converged after %d iterations per chain, the most "
                      "allowed by --max-iterations (%s):\n" % (done, spent))
            out.write("".join("  %s\n" % w for w in why))
            return None
        out.write("after %d iterations per chain (%s) not yet converged: "
                  "%s\n  continuing to %d\n"
                  % (done, spent, ", ".join(why),
                     min(done + block, most)))
        out.flush()
