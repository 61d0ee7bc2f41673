"""ppmcov-chains: several chains of one prepared working directory, run
side by side, then summarised.

The sampler's seeds are fixed, so chains that differ only in their
starting partition soon follow one sample path, shifted by a few
iterations.  The model is exchangeable in the observations: each chain
therefore gets the data in its own order, a permutation drawn from a
seeded generator (chain 1 keeps the original order), written with the
chain as chain-i/order.txt, plus its own start (k0 = 1, k0 = n, random
partitions through member0).  The readers map every chain back to the
original order through order.txt.
"""

import argparse
import math
import os
import re
import shutil
import signal
import subprocess
import sys
import time

import numpy as np

from . import parse, runner
from .settings import SettingsError, read_settings

SETTINGS_FILES = ("init.mdp", "py-init.mdp", "pyvec-init.mdp", "columns.txt")
ORDER = "order.txt"
CONSOLE = "console.txt"
DEFAULT_SEED = 1


class ChainsError(Exception):
    pass


# ------------------------------------------------------ making the chains

def data_rows(text, settings):
    """The n rows of data.mdp as lists of their number texts, and the
    label line that leads them (empty in the censored layout)."""
    n, p = settings["n"], settings["p"]
    censored = settings["censoring"] != 0
    head = ""
    if not censored:
        m = re.match(r"\s*Y\s", text)
        if not m:
            raise ChainsError("data.mdp does not start with the label Y")
        head, text = " Y \n", text[m.end():]
    width = p + 2 if censored else p
    toks = text.split()
    if len(toks) < n * width:
        raise ChainsError("data.mdp holds %d values, n = %d rows of %d need "
                          "%d (run ppmcov-check)" % (len(toks), n, width,
                                                     n * width))
    return head, [toks[i * width:(i + 1) * width] for i in range(n)]


def set_start(init_text, start):
    """init.mdp with its k0 entry (and anything after it) replaced by
    START: an int k0, or a list of member0 labels."""
    m = None
    for m in re.finditer(r"(?m)^[ \t]*k0\b", init_text):
        pass
    if m is None:
        raise ChainsError("init.mdp has no k0 entry on a line of its own")
    head = init_text[:m.start()]
    if isinstance(start, int):
        return head + " k0 %d\n" % start
    # k0 = K, which lies in 2..n-1 and so selects none of the fixed starts.
    k = int(max(start)) + 1
    return head + " k0 %d\n member0 %s\n" % (k, " ".join(map(str, start)))


def random_partition(rng, n):
    """Labels 0..K-1, each used, K drawn from 2..min(n-1, 10)."""
    k = int(rng.integers(2, max(3, min(n - 1, 10) + 1)))
    labels = np.concatenate([np.arange(k), rng.integers(0, k, n - k)])
    rng.shuffle(labels)
    # Number the clusters by first appearance, so that every label 0..K-1
    # is used and the numbering is tidy.
    first = {}
    return [first.setdefault(int(x), len(first)) for x in labels]


def chain_plan(n, count, seed):
    """(order, start) of each chain: order is the 0-based original row of
    each of the chain's observations."""
    plan, seen = [], set()
    for i in range(count):
        rng = np.random.default_rng([seed, i])
        order = np.arange(n)
        # With few observations a draw may repeat an earlier chain's order
        # (the original one included), which would repeat its path: draw
        # again while another order is left.
        for _ in range(100 if i > 0 else 0):
            order = rng.permutation(n)
            if tuple(order) not in seen or len(seen) >= math.factorial(min(n, 20)):
                break
        seen.add(tuple(order))
        if i == 0 or n < 3:
            start = 1 if i % 2 == 0 else n
        elif i == 1:
            start = n
        else:
            start = random_partition(rng, n)
        plan.append((order, start))
    return plan


def make_chains(directory, count, seed, overwrite):
    init = parse.read_text(directory, "init.mdp")
    data = parse.read_text(directory, "data.mdp")
    if init is None or data is None:
        raise ChainsError("%s needs init.mdp and data.mdp (make them with "
                          "ppmcov-prepare)" % directory)
    try:
        settings = read_settings(init)
    except SettingsError as e:
        raise ChainsError("init.mdp: %s" % e)
    head, rows = data_rows(data, settings)
    n = settings["n"]
    dirs = []
    for i, (order, start) in enumerate(chain_plan(n, count, seed), start=1):
        d = os.path.join(directory, "chain-%d" % i)
        if os.path.exists(os.path.join(d, "par.mdp")) and not overwrite:
            raise ChainsError("%s holds the output of an earlier run; give "
                              "--overwrite to replace it" % d)
        if os.path.isdir(d):
            shutil.rmtree(d)
        os.makedirs(d)
        for name in SETTINGS_FILES[1:]:
            src = os.path.join(directory, name)
            if os.path.isfile(src):
                shutil.copy(src, d)
        with open(os.path.join(d, "init.mdp"), "w") as f:
            f.write(set_start(init, start))
        with open(os.path.join(d, "data.mdp"), "w") as f:
            f.write(head + "".join(" ".join(rows[r]) + "\n" for r in order))
        with open(os.path.join(d, ORDER), "w") as f:
            f.write("".join("%d\n" % (r + 1) for r in order))
        dirs.append((d, start))
    return settings, dirs


def describe_start(start, n):
    if isinstance(start, int):
        return "k0 = 1 (one cluster)" if start == 1 else \
            "k0 = n (all apart)" if start == n else "k0 = %d" % start
    return "random partition into %d clusters" % (max(start) + 1)


# ------------------------------------------------------ running them

_MARK = re.compile(r"(\d+):(\d+)\s")
_ROW = re.compile(r"(?m)^\s*(\d+)\s+(\d+)\(")


def _tail(path, size=4096):
    try:
        with open(path, "rb") as f:
            f.seek(max(0, os.path.getsize(path) - size))
            return f.read().decode("ascii", "replace")
    except OSError:
        return ""


def progress_of(directory):
    """(iteration, K) reached so far: the later of the console's last
    progress mark (or row of the detailed report), which reaches the file
    in blocks, and the last complete record of par.mdp."""
    tail = _tail(os.path.join(directory, CONSOLE))
    found = list(_MARK.finditer(tail)) or list(_ROW.finditer(tail))
    got = [(int(found[-1].group(1)), int(found[-1].group(2)))] if found else []
    lines = _tail(os.path.join(directory, "par.mdp"), 256).split("\n")[:-1]
    last = lines[-1].split() if lines else []
    if len(last) == 4 and parse.is_int_token(last[0]) \
            and parse.is_int_token(last[3]):
        got.append((int(last[0]), int(last[3])))
    return max(got) if got else None


class Chain:
    def __init__(self, directory, niter):
        self.dir, self.niter = directory, niter
        self.proc = self.console = None
        self.started = self.ended = None
        self.rc = None

    def start(self, exe):
        self.console = open(os.path.join(self.dir, CONSOLE), "wb")
        # A session of its own: Ctrl-C reaches this runner, which stops
        # every chain itself and then reports.
        self.proc = subprocess.Popen([exe], cwd=self.dir, stdout=self.console,
                                     stderr=subprocess.STDOUT,
                                     stdin=subprocess.DEVNULL,
                                     start_new_session=True)
        self.started = time.time()

    def poll(self):
        if self.proc is not None and self.rc is None:
            rc = self.proc.poll()
            if rc is not None:
                self.rc, self.ended = rc, time.time()
                self.console.close()
        return self.rc

    def stop(self):
        if self.proc is not None and self.rc is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
            self.poll()

    def line(self):
        name = os.path.basename(self.dir)
        if self.proc is None:
            return "%-9s waiting" % name
        if self.rc is not None:
            state = "finished" if self.rc == 0 else \
                "FAILED (exit status %d, see %s)" % (
                    self.rc, os.path.join(self.dir, CONSOLE))
            return "%-9s %s in %.1f s" % (name, state, self.ended - self.started)
        got = progress_of(self.dir)
        if got is None:
            return "%-9s started" % name
        it, k = got
        spent = time.time() - self.started
        left = spent / it * (self.niter - it) if it > 0 else float("nan")
        return "%-9s iteration %d of %d, K = %d, about %s left" % (
            name, it, self.niter, k, _duration(left))


def _duration(sec):
    if sec != sec:
        return "?"
    if sec < 90:
        return "%d s" % round(sec)
    return "%d min" % round(sec / 60)


def run_chains(chains, exe, jobs, out):
    """Runs at most JOBS chains at once; returns True when all finished
    with exit status 0.  On Ctrl-C every chain is stopped."""
    tty = out.isatty()
    shown = [0]

    def show(final=False):
        lines = [c.line() for c in chains]
        if tty:
            if shown[0]:
                out.write("\x1b[%dF" % shown[0])
            out.write("".join("\x1b[2K%s\n" % l for l in lines))
            shown[0] = len(lines)
        elif final:
            out.write("".join("%s\n" % l for l in lines))
        out.flush()

    def interrupted(signum, frame):
        raise KeyboardInterrupt

    old = signal.signal(signal.SIGTERM, interrupted)
    try:
        pending = list(chains)
        while True:
            running = [c for c in chains if c.proc and c.poll() is None]
            while pending and len(running) < jobs:
                c = pending.pop(0)
                c.start(exe)
                running.append(c)
                if not tty:
                    out.write("%s started\n" % os.path.basename(c.dir))
            show()
            if not running and not pending:
                break
            time.sleep(0.5)
    except KeyboardInterrupt:
        for c in chains:
            c.stop()
        show(final=True)
        out.write("stopped: every chain was ended; the files hold the "
                  "records written so far\n")
        raise
    finally:
        signal.signal(signal.SIGTERM, old)
    show(final=True)
    return all(c.rc == 0 for c in chains)


# ------------------------------------------------------ the cluster script

def slurm_script(directory, dirs, exe):
    path = os.path.join(directory, "chains.slurm")
    with open(path, "w") as f:
        f.write("#!/bin/bash\n"
                "#SBATCH --job-name=ppmcov-chains\n"
                "#SBATCH --array=1-%d\n"
                "#SBATCH --ntasks=1\n"
                "# One chain per array task; when all have finished run\n"
                "#   ppmcov-summary %s\n"
                "cd %s/chain-\"$SLURM_ARRAY_TASK_ID\" && exec %s > %s 2>&1\n"
                % (len(dirs), " ".join(d for d, _ in dirs),
                   _quote(os.path.abspath(directory)), _quote(exe), CONSOLE))
    return path


def _quote(s):
    return "'" + s.replace("'", "'\\''") + "'" if re.search(r"[^\w@%+=:,./-]", s) \
        else s


# ------------------------------------------------------ command

def parser():
    ap = argparse.ArgumentParser(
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
                         "of processors)")
    ap.add_argument("--seed", type=int, default=DEFAULT_SEED,
                    help="seed of the data orders and random starts "
                         "(default %d)" % DEFAULT_SEED)
    ap.add_argument("--ppmcov", metavar="PATH",
                    help="sampler to run (default: the one installed beside "
                         "this command, else the newest build*/ppmcov of the "
                         "source tree, else ppmcov on PATH)")
    ap.add_argument("--overwrite", action="store_true",
                    help="replace chain directories that hold output")
    ap.add_argument("--slurm", action="store_true",
                    help="write DIR/chains.slurm, a job-array script for the "
                         "Slurm scheduler, instead of running")
    ap.add_argument("--no-summary", action="store_true",
                    help="do not run ppmcov-summary afterwards")
    ap.add_argument("--no-plots", action="store_true",
                    help="passed on to ppmcov-summary")
    return ap


def main(argv=None, out=sys.stdout):
    a = parser().parse_args(argv)
    err = sys.stderr
    if a.chains < 1 or (a.jobs is not None and a.jobs < 1):
        err.write("ppmcov-chains: --chains and -j take a positive number\n")
        return 1
    exe = a.ppmcov or runner.find_sampler()
    if exe is None:
        err.write("ppmcov-chains: cannot find the ppmcov program; build it "
                  "or give --ppmcov PATH\n")
        return 1
    try:
        settings, dirs = make_chains(a.dir, a.chains, a.seed, a.overwrite)
    except (ChainsError, OSError) as e:
        err.write("ppmcov-chains: %s\n" % e)
        return 1
    n = settings["n"]
    out.write("%d chain(s) of %s with %s, data orders drawn with seed %d "
              "(set with --seed):\n" % (len(dirs), a.dir, exe, a.seed))
    for d, start in dirs:
        out.write("  %s: %s, %s\n" % (d, "original order" if d == dirs[0][0]
                                      else "permuted order",
                                      describe_start(start, n)))
    if a.slurm:
        path = slurm_script(a.dir, dirs, os.path.abspath(exe))
        out.write("wrote %s: submit it with  sbatch %s\n" % (path, path))
        return 0
    jobs = min(a.jobs or os.cpu_count() or 1, len(dirs))
    chains = [Chain(d, settings["niter"]) for d, _ in dirs]
    try:
        ok = run_chains(chains, exe, jobs, out)
    except KeyboardInterrupt:
        return 130
    if not ok:
        err.write("ppmcov-chains: a chain failed; its console is in its "
                  "directory\n")
        return 1
    if a.no_summary:
        return 0
    from . import cli
    args = [d for d, _ in dirs] + (["--no-plots"] if a.no_plots else [])
    out.flush()
    return cli.main(args)
