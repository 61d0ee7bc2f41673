"""The chain directories of a run directory: each chain's copy of the
settings, its data in its own order and its own start, what in a chain
directory is whose (and so may be replaced), and the lock that keeps a
second runner out of the run directory.

Without a seed the sampler's generator starts from fixed seeds, so chains
that differ only in their starting partition soon follow one sample path,
shifted by a few iterations.  Each chain therefore gets its own seed of
the sampler (the setting "seed" of its init.mdp) and, since the model is
exchangeable in the observations, the data in its own order: both drawn
from a generator seeded with --seed (chain 1 keeps the original order),
the order written with the chain as chain-i/order.txt; plus its own start
(k0 = 1, k0 = n, random partitions through member0).  The readers map
every chain back to the original order through order.txt.

Nothing in a chain directory is removed or replaced unless it is
recognisably the output of an earlier ppmcov-chains: the directory holds
the marker file written into each one made here, and only files that
ppmcov-chains, the sampler and ppmcov-summary write.
"""

import errno
import fcntl
import math
import os
import re
import stat
import tempfile

import numpy as np

from . import parse
from ..settings.file import SettingsError, read_settings

# The sampler's console output in each chain directory.
CONSOLE = "console.txt"
SETTINGS_FILES = ("init.mdp", "py-init.mdp", "pyvec-init.mdp", "columns.txt")
ORDER = "order.txt"

MARKER = ".ppmcov-chains"
MARKER_TEXT = ("This chain directory was made by ppmcov-chains; given "
               "--overwrite, ppmcov-chains\nreplaces the files that it, "
               "the sampler and ppmcov-summary wrote here.\n")
LOCK = ".ppmcov-chains.lock"
# The scheduler's scripts: the chains as one job array, and the summary
# as a job that waits for all of them to succeed.  Each is recognised as
# ours by its first lines.
SCRIPT = "chains.slurm"
SUMMARY_SCRIPT = "summary.slurm"
SCRIPT_HEADS = {
    SCRIPT: "#!/bin/bash\n#SBATCH --job-name=ppmcov-chains\n",
    SUMMARY_SCRIPT: "#!/bin/bash\n#SBATCH --job-name=ppmcov-summary\n",
}
# The scheduler's log of each chain's task, and of the summary job (in
# chain-1, beside the summary it writes).
SLURM_LOG = "slurm.out"
SUMMARY_LOG = "slurm-summary.out"
SUMMARY = "summary"
TEMP_PREFIX = ".ppmcov-tmp-"
RUNNER_FILES = frozenset((MARKER, "data.mdp", ORDER, CONSOLE, SLURM_LOG,
                          SUMMARY_LOG) + SETTINGS_FILES)
SAMPLER_FILES = frozenset(parse.OUTPUT_FILES + ["pj.mdp.tmp",
                                                "loglik.mdp.tmp", "state.bin",
                                                "state.bin.tmp"])
# The tables, figures and report of ppmcov-summary in summary/.
_SUMMARY_FILE = re.compile(
    r"(report\.txt|index\.html|coda\d*\.(ind|out)"
    r"|(trace|diagnostics|nclass|partitions|partition|partition_vi|psm"
    r"|clusters|predictive|model_comparison|pareto_k)\.txt"
    r"|(nclass|trace_K|trace_alpha|coclustering"
    r"|predictive_(draws|density|survival)_(\d+|all))\.png)\Z")
KEPT = " (move them away: not even --overwrite removes them)"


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


def set_start(init_text, start, optional=()):
    """init.mdp with its k0 entry (and anything after it) replaced by
    START, an int k0 or a list of member0 labels, followed by the
    optional settings (label, value) that the original gave after it."""
    m = None
    for m in re.finditer(r"(?m)^[ \t]*k0\b", init_text):
        pass
    if m is None:
        raise ChainsError("init.mdp has no k0 entry on a line of its own")
    head = init_text[:m.start()]
    tail = "".join(" %s %d\n" % (label, v) for label, v in optional)
    if isinstance(start, int):
        return head + " k0 %d\n" % start + tail
    # k0 = K, which lies in 2..n-1 and so selects none of the fixed starts.
    k = int(max(start)) + 1
    return head + " k0 %d\n member0 %s\n" % (k, " ".join(map(str, start))) + tail


def random_partition(rng, n):
    """Labels 0..K-1, each used, K drawn from 2..min(n-1, 10)."""
    k = int(rng.integers(2, max(3, min(n - 1, 10) + 1)))
    labels = np.concatenate([np.arange(k), rng.integers(0, k, n - k)])
    rng.shuffle(labels)
    # Number the clusters by first appearance, so that every label 0..K-1
    # is used and the numbering is tidy.
    first = {}
    return [first.setdefault(int(x), len(first)) for x in labels]


def chain_seed(seed, i):
    """The sampler's seed of chain I (0-based): drawn from a generator of its
    own, seeded with SEED and I, so that it leaves the data orders and
    starts of chain_plan as they are."""
    return int(np.random.default_rng([seed, i, 1]).integers(0, 2 ** 31 - 1,
                                                             endpoint=True))


# Optional settings that ppmcov-chains sets for each chain itself.
OWN_SETTINGS = ("seed", "state", "continue")


def chain_settings(init_text, start, optional, seed, keep_state):
    """A chain's init.mdp: START in place of the starting partition, the
    OPTIONAL settings (label, value) of the original but its own SEED, and
    the switch that keeps the run's state when the chain may have to
    continue."""
    kept = [(label, v) for label, v in optional if label not in OWN_SETTINGS]
    return set_start(init_text, start, kept + [("seed", seed)] +
                     ([("state", 1)] if keep_state else []))


def set_niter(init_text, niter, continued):
    """init.mdp with NITER iterations, continuing the saved run when
    CONTINUED."""
    text, found = re.subn(r"(?m)^([ \t]*niter[ \t]+)\S+", r"\g<1>%d" % niter,
                          init_text, count=1)
    if not found:
        raise ChainsError("init.mdp has no niter entry on a line of its own")
    if continued and not re.search(r"(?m)^[ \t]*continue\b", text):
        text += " continue 1\n"
    return text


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


def make_chains(directory, count, seed, overwrite, scripts=(),
                keep_state=False):
    """Makes DIRECTORY/chain-1 .. chain-COUNT, chain i with the sampler seed
    chain_seed(SEED, i - 1); refuses (ChainsError) before touching any of
    them, or the SCRIPTS (paths), when one may not be made.  KEEP_STATE:
    the chains keep their state, to be continued."""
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
    plan = chain_plan(settings["n"], count, seed)
    dirs = [os.path.join(directory, "chain-%d" % i)
            for i in range(1, count + 1)]
    problems = [p for p in [refusal(d, overwrite) for d in dirs] +
                [script_refusal(path) for path in scripts] if p]
    if problems:
        raise ChainsError("\n".join(problems + ["nothing was changed"]))
    copies = {}
    for name in SETTINGS_FILES[1:]:
        src = os.path.join(directory, name)
        if os.path.isfile(src):
            with open(src, "rb") as f:
                copies[name] = f.read()
    for i, (d, (order, start)) in enumerate(zip(dirs, plan)):
        clear(d)
        write_file(d, MARKER, MARKER_TEXT)
        for name, text in copies.items():
            write_file(d, name, text)
        write_file(d, "init.mdp", chain_settings(
            init, start, settings["optional"], chain_seed(seed, i), keep_state))
        write_file(d, "data.mdp",
                   head + "".join(" ".join(rows[r]) + "\n" for r in order))
        write_file(d, ORDER, "".join("%d\n" % (r + 1) for r in order))
    return settings, [(d, start) for d, (_, start) in zip(dirs, plan)]


# ------------------------------------------------------ what is whose

def _is(path, kind):
    """Whether PATH is of KIND (stat.S_ISREG, S_ISDIR), not following a
    symbolic link."""
    try:
        return kind(os.lstat(path).st_mode)
    except FileNotFoundError:
        return False


def _own_name(name):
    return name in RUNNER_FILES or name in SAMPLER_FILES or \
        name.startswith(TEMP_PREFIX)


def survey(d):
    """(ours, foreign): the entries of chain directory D as paths relative
    to D.  Ours are the regular files that ppmcov-chains, the sampler and
    ppmcov-summary write there, and only when D holds the marker that
    ppmcov-chains puts into each chain directory it makes; everything else
    (symbolic links included) is foreign."""
    ours, foreign = [], []
    for name in sorted(os.listdir(d)):
        path = os.path.join(d, name)
        if name == SUMMARY and _is(path, stat.S_ISDIR):
            for f in sorted(os.listdir(path)):
                own = _SUMMARY_FILE.match(f) and \
                    _is(os.path.join(path, f), stat.S_ISREG)
                (ours if own else foreign).append(SUMMARY + "/" + f)
        elif _own_name(name) and _is(path, stat.S_ISREG):
            ours.append(name)
        else:
            foreign.append(name)
    if MARKER not in ours:
        return [], sorted(ours + foreign)
    return ours, foreign


def _names(paths, most=5):
    shown = ", ".join(paths[:most])
    return shown + (", ... (%d in all)" % len(paths) if len(paths) > most
                    else "")


def refusal(d, overwrite):
    """Why chain directory D may not be made, or None."""
    if os.path.islink(d):
        return "%s is a symbolic link; a chain directory must be a " \
               "directory of its own" % d
    if not os.path.lexists(d):
        return None
    if not _is(d, stat.S_ISDIR):
        return "%s exists and is not a directory" % d
    ours, foreign = survey(d)
    if foreign and not ours:
        return "%s was not made by ppmcov-chains (it has no %s file) and " \
               "holds: %s%s" % (d, MARKER, _names(foreign), KEPT)
    if foreign:
        return "%s holds files that ppmcov-chains did not write: %s%s" % (
            d, _names(foreign), KEPT)
    if ours and not overwrite:
        return "%s holds the output of an earlier run; give --overwrite " \
               "to replace it" % d
    return None


def script_refusal(path):
    """Why a scheduler script may not be written to PATH, or None: an
    earlier one of ours is replaced, any other file is kept."""
    if not os.path.lexists(path):
        return None
    head = SCRIPT_HEADS[os.path.basename(path)].encode()
    if _is(path, stat.S_ISREG):
        with open(path, "rb") as f:
            if f.read(len(head)) == head:
                return None
    return "%s was not written by ppmcov-chains%s" % (path, KEPT)


def clear(d):
    """Removes from chain directory D what survey() calls ours (refusal()
    has passed it), or makes D."""
    if not os.path.lexists(d):
        os.mkdir(d)
        return
    for name in survey(d)[0]:
        os.unlink(os.path.join(d, name))
    summary = os.path.join(d, SUMMARY)
    if _is(summary, stat.S_ISDIR) and not os.listdir(summary):
        os.rmdir(summary)


def write_file(d, name, data):
    """DATA (text or bytes) into D/NAME through a temporary file renamed
    over it: NAME never holds a half-written file, and a symbolic link
    there would be replaced, not followed."""
    fd, tmp = tempfile.mkstemp(dir=d, prefix=TEMP_PREFIX)
    try:
        with os.fdopen(fd, "wb") as f:
            os.fchmod(f.fileno(), 0o666 & ~_umask())
            f.write(data.encode("utf-8") if isinstance(data, str) else data)
        os.replace(tmp, os.path.join(d, name))
    except BaseException:
        os.unlink(tmp)
        raise


def _umask():
    mask = os.umask(0o22)
    os.umask(mask)
    return mask


def lock(directory):
    """An advisory lock on DIRECTORY/.ppmcov-chains.lock, held through the
    returned descriptor (and by the samplers, which inherit it) until they
    all end; ChainsError when another runner holds it."""
    path = os.path.join(directory, LOCK)
    try:
        fd = os.open(path, os.O_RDWR | os.O_CREAT | os.O_NOFOLLOW |
                     os.O_CLOEXEC, 0o666)
    except OSError as e:
        raise ChainsError("cannot open the lock file %s: %s" % (
            path, "it is a symbolic link" if e.errno == errno.ELOOP
            else e.strerror))
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except OSError as e:
        os.close(fd)
        raise ChainsError(
            "%s is in use by another ppmcov-chains (or by samplers it "
            "started that still run); nothing was changed" % directory
            if isinstance(e, BlockingIOError) else
            "cannot lock %s: %s" % (path, e.strerror))
    return fd
