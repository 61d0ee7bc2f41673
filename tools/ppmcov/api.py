"""ppmcov.fit: a table in, the posterior out, through the commands.

fit() writes the table, runs ppmcov-prepare and ppmcov-chains as commands
(the ones beside this package: tools/ of the source tree, or bin/ of an
installed tree; else those on PATH) and reads what they wrote.  The
defaults and the checks live in the commands, once: this module only
translates the columns' roles into their options and reads their files.
"""

import csv
import math
import os
import shutil
import subprocess
import sys
import tempfile

import numpy as np

from .analysis import compare, diagnostics, scalars, stats
from .run import runner
from .settings.labels import ALL_LABELS
from .io import load

# PSIS-LOO needs every draw of every observation's log-likelihood; it is
# kept while the matrix stays modest (a record about every sixth
# iteration, some 20 bytes a value).
LOGLIK_DRAWS_MAX = 5e6


class PpmcovError(Exception):
    """A command refused the fit or failed; the message is the command's
    own (its standard error)."""


# ------------------------------------------------------------ the table

def _columns(table):
    """Column name -> 1-d numpy array of a pandas DataFrame or of a dict of
    arrays or lists."""
    if hasattr(table, "columns") and hasattr(table, "to_numpy"):
        return {str(c): table[c].to_numpy() for c in table.columns}
    if isinstance(table, dict):
        return {str(k): np.asarray(v) for k, v in table.items()}
    raise PpmcovError("ppmcov.fit: the table must be a pandas DataFrame or a "
                      "dict of columns (numpy arrays or lists), not %s"
                      % type(table).__name__)


def _names(value):
    if value is None:
        return []
    return [value] if isinstance(value, str) else list(value)


def _cell(v):
    """One value as the table's text: numbers exactly (the shortest text
    that reads back to the same double), logicals as TRUE/FALSE, a missing
    value as NA (which ppmcov-prepare refuses naming its row)."""
    if v is None or type(v).__name__ in ("NAType", "NaTType"):
        return "NA"  # None, and pandas' missing values
    if isinstance(v, (bool, np.bool_)):
        return "TRUE" if v else "FALSE"
    if isinstance(v, (float, np.floating)):
        return "NA" if math.isnan(v) else repr(float(v))
    if isinstance(v, (int, np.integer)):
        return str(int(v))
    return str(v)


def _write_table(path, columns, names, what):
    missing = [n for n in names if n not in columns]
    if missing:
        raise PpmcovError("ppmcov.fit: %s has no column %s"
                          % (what, ", ".join("'%s'" % n for n in missing)))
    lengths = sorted(set(len(columns[n]) for n in names))
    if len(lengths) > 1:
        raise PpmcovError("ppmcov.fit: the columns of %s differ in length (%s)"
                          % (what, ", ".join("'%s' %d" % (n, len(columns[n]))
                                             for n in names)))
    with open(path, "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(names)
        for r in range(lengths[0] if lengths else 0):
            w.writerow([_cell(columns[n][r]) for n in names])
    return lengths[0] if lengths else 0


# ------------------------------------------------------------ the commands

def _command(name):
    """The companion command NAME of this package's tree."""
    home = runner.PACKAGE_PARENT
    for path in (os.path.join(home, name),
                 os.path.join(home, "..", "..", "..", "bin", name)):
        if os.path.isfile(path) and os.access(path, os.X_OK):
            return os.path.normpath(path)
    return name


def _run(name, args):
    """Runs the command NAME with ARGS; its standard output.  A failure
    raises PpmcovError with the command's message."""
    try:
        r = subprocess.run([_command(name)] + [str(a) for a in args],
                           stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, text=True)
    except OSError as e:
        raise PpmcovError("ppmcov.fit: cannot run %s: %s" % (name, e))
    if r.returncode != 0:
        said = r.stderr.strip()
        raise PpmcovError(said or "%s ended with exit status %d"
                          % (name, r.returncode))
    if r.stderr:
        sys.stderr.write(r.stderr)
    return r.stdout


def _setting_option(label):
    """--LABEL for a prior setting named by its label in init.mdp; a
    Python name with '_' for '-' (alpha_init) is taken for the label."""
    if label not in ALL_LABELS and \
            label.replace("_", "-") in ALL_LABELS:
        label = label.replace("_", "-")
    return "--" + label


def _setting_value(v):
    if isinstance(v, (list, tuple, np.ndarray)):
        return ",".join(_cell(x) for x in np.ravel(v))
    return _cell(v)


def fit(table, response=None, continuous=None, categorical=None, count=None,
        time=None, event=None, chains=4, iterations=5000, seed=1,
        similarity="model", log_time=False, dir=None, **settings):
    """Runs the chains of the model of TABLE and returns a Fit.

    TABLE is a pandas DataFrame or a dict of columns (numpy arrays or
    lists).  RESPONSE names the response column (or a list of several);
    a right-censored survival time is TIME with EVENT (1 = event, 0 =
    censored; TRUE/FALSE, or R's 1/2 with 2 = event), LOG_TIME models its
    logarithm.  CONTINUOUS, CATEGORICAL and COUNT name the covariates.
    CHAINS chains of ITERATIONS iterations each are run with data orders
    and sampler seeds drawn from SEED; SIMILARITY is "model" or "distance".
    Further keywords replace prior settings by their label in init.mdp
    (S_prior=0, alpha_init=2 for alpha-init; a vector as a list).

    The run is kept in DIR (a new temporary directory by default, removed
    again when the fit fails): the table (data.csv) and run/, the
    directory of ppmcov-chains.  The
    log-likelihood files are switched on, the whole matrix while n times
    the records stays modest, so that loo(), waic() and lpml() need
    nothing more.  A command that refuses the fit raises PpmcovError
    with its message."""
    given = dict(response=response, continuous=continuous,
                 categorical=categorical, count=count, time=time,
                 event=event, chains=chains, iterations=iterations,
                 seed=seed, similarity=similarity, log_time=log_time,
                 settings=settings)
    made = dir is None
    directory = tempfile.mkdtemp(prefix="ppmcov-") if made else dir
    try:
        return _fit(table, given, directory, None)
    except PpmcovError:
        if made:
            shutil.rmtree(directory, ignore_errors=True)
        raise


def _roles(given):
    return {"response": _names(given["response"]),
            "time": _names(given["time"]), "event": _names(given["event"]),
            "continuous": _names(given["continuous"]),
            "categorical": _names(given["categorical"]),
            "count": _names(given["count"])}


def _fit(table, given, directory, newdata):
    roles = _roles(given)
    columns = _columns(table)
    used = list(dict.fromkeys(n for r in roles.values() for n in r))
    directory = os.path.abspath(directory)
    os.makedirs(directory, exist_ok=True)
    data = os.path.join(directory, "data.csv")
    n = _write_table(data, columns, used, "the table")
    run = os.path.join(directory, "run")
    args = [data, "-o", run]
    for role in ("response", "time", "event", "continuous", "categorical",
                 "count"):
        if roles[role]:
            args += ["--" + role, ",".join(roles[role])]
    if given["log_time"]:
        args.append("--log-time")
    args += ["--iterations", given["iterations"], "--similarity",
             given["similarity"]]
    for label, value in given["settings"].items():
        args += [_setting_option(label), _setting_value(value)]
    args += ["--loglik", "1"]
    if n * given["chains"] * given["iterations"] / 6 <= LOGLIK_DRAWS_MAX:
        args += ["--loglik-draws", "1"]
    if newdata is not None:
        at = os.path.join(directory, "predict-at.csv")
        covariates = roles["continuous"] + roles["categorical"] + \
            roles["count"]
        _write_table(at, _columns(newdata), covariates, "newdata")
        args += ["--predict-at", at]
    _run("ppmcov-prepare", args)
    _run("ppmcov-chains", [run, "--chains", given["chains"], "--seed",
                           given["seed"], "--no-plots"])
    return Fit(directory, given, table)


# ------------------------------------------------------------ the fit

def _summary_table(path):
    """A table of the summary: '#' lines, a header row, then rows; column
    name -> numpy array (numbers where every value is one)."""
    with open(path) as f:
        rows = [line.split() for line in f if not line.startswith("#")]
    out = {}
    for j, name in enumerate(rows[0]):
        values = [r[j] for r in rows[1:]]
        try:
            out[name] = np.array(values, dtype=float)
        except ValueError:
            out[name] = np.array(values)
    return out


class Fit:
    """The chains of one fit, read from the files the commands wrote.

    dir          the fit's directory; run: the directory of ppmcov-chains;
                 chain_dirs: run/chain-1 ..; summary_dir: the summary's
    draws        scalar name (K, alpha, eta, mean, S, B or their elements
                 mean_1, S_1_2, ...) -> chains x draws array, each chain
                 cut to the shortest
    partitions   draws x n cluster labels in data order, the chains one
                 after the other (partition_chain: each row's chain, from 1)
    report       the summary's report (report.txt)"""

    def __init__(self, directory, given, table):
        self.dir = directory
        self.run = os.path.join(directory, "run")
        self.chain_dirs = sorted(
            (os.path.join(self.run, d) for d in os.listdir(self.run)
             if d.startswith("chain-") and d[6:].isdigit()),
            key=lambda d: int(os.path.basename(d)[6:]))
        self.summary_dir = os.path.join(self.chain_dirs[0], "summary")
        self._given, self._table = given, table
        self._predictions = {}
        self._chains = [load.load_chain(d) for d in self.chain_dirs]
        traces = [scalars.scalar_traces(c) for c in self._chains]
        live = [t for t in traces if t is not None]
        length = min(len(t["iter"]) for t in live) if live else 0
        self.draws = {name: np.array([t[name][:length] for t in live])
                      for name in scalars.scalar_names(live)
                      if all(name in t for t in live)}
        parts = [load.sampled_partitions(c)["labels"] for c in self._chains]
        self.partitions = np.vstack(parts)
        self.partition_chain = np.repeat(np.arange(1, len(parts) + 1),
                                         [len(p) for p in parts])
        with open(os.path.join(self.summary_dir, "report.txt")) as f:
            self.report = f.read()

    def __repr__(self):
        return "<ppmcov.Fit of %d chain(s), %d draws in all, in %s>" % (
            len(self.chain_dirs), len(self.partitions), self.dir)

    def psm(self):
        """The posterior similarity matrix (n x n): the share of sampled
        partitions that put observations i and j in one cluster."""
        return stats.coclustering(self.partitions).astype(float)

    def point_estimate(self, kind="vi"):
        """The point estimate of the partition, as the summary chose it
        (one label per observation, data order): "vi", the sampled
        partition of smallest posterior expected variation of information
        (the one the report describes), or "ls", least squares (Dahl
        2006)."""
        files = {"vi": "partition_vi.txt", "ls": "partition.txt"}
        if kind.lower() not in files:
            raise ValueError('point_estimate: kind is "vi" or "ls", not %r'
                             % (kind,))
        path = os.path.join(self.summary_dir, files[kind.lower()])
        if not os.path.exists(path):
            raise PpmcovError("ppmcov: the summary holds no %s estimate "
                              "(%s)" % (kind.upper(), path))
        t = _summary_table(path)
        labels = np.empty(len(t["obs"]), dtype=int)
        labels[t["obs"].astype(int)] = t["cluster"].astype(int)
        return labels

    def diagnostics(self):
        """Scalar name -> the summary's diagnostics of its draws (mean, sd,
        mcse, q05, q95, ess_bulk, ess_tail, rhat_bulk, rhat_tail, ...)."""
        return {name: diagnostics.summarise(list(d))
                for name, d in self.draws.items()}

    def predict(self, newdata=None, type="density"):
        """Prediction at the covariates of NEWDATA (a DataFrame or dict of
        the covariate columns).  The sampler forms predictions during the
        run, so the chains are run again, with the same settings and seed
        and the rows of NEWDATA as prediction points (in a new directory
        inside this fit's); without NEWDATA the fit's own prediction
        points are used.

        type="density" or "survival": dict with 'row' (the row of
        NEWDATA, from 0), the covariates, 'y' (the grid over the
        response), the curve (averaged over the prediction updates of all
        chains) and its pointwise 'q05' and 'q95'.  type="draws": an array
        draws x rows x responses of posterior predictive draws, the chains
        one after the other."""
        if type not in ("density", "survival", "draws"):
            raise ValueError('predict: type is "density", "survival" or '
                             '"draws", not %r' % (type,))
        target = self
        if newdata is not None:
            target = self._predicted(newdata)
        if type == "draws":
            blocks = [c["pyvec"]["draws"] for c in target._chains
                      if c.get("pyvec") is not None]
            if not blocks:
                raise PpmcovError("ppmcov: the fit holds no predictive "
                                  "draws; give newdata")
            return np.concatenate(blocks)
        path = os.path.join(target.summary_dir, "predictive.txt")
        if not os.path.exists(path):
            raise PpmcovError("ppmcov: the fit holds no prediction; give "
                              "newdata")
        t = _summary_table(path)
        out = {"row": t.pop("x_index").astype(int)}
        curves = ("density", "survival")
        for name, values in t.items():
            if not name.startswith(curves):
                out[name] = values
        out[type] = t[type]
        out["q05"], out["q95"] = t[type + "_q05"], t[type + "_q95"]
        return out

    def _predicted(self, newdata):
        """The fit run again with the rows of NEWDATA as prediction points,
        in DIR/predict-1, predict-2, ...; once for equal NEWDATA."""
        cols = _columns(newdata)
        key = tuple((name, tuple(_cell(v) for v in cols[name]))
                    for name in sorted(cols))
        if key not in self._predictions:
            k = len(self._predictions) + 1
            while os.path.exists(os.path.join(self.dir, "predict-%d" % k)):
                k += 1
            self._predictions[key] = _fit(
                self._table, self._given,
                os.path.join(self.dir, "predict-%d" % k), newdata)
        return self._predictions[key]

    # -------------------------------------------------- model comparison

    def _comparison(self):
        """LPML and WAIC of every chain's running summaries pooled, and
        PSIS-LOO of their matrices, as ppmcov-summary reports them."""
        summ = [compare.chain_summaries(c) for c in self._chains]
        mats = [compare.chain_matrix(c) for c in self._chains]
        live = [i for i, s in enumerate(summ) if s is not None]
        if not live:
            raise PpmcovError("ppmcov: the run holds no log-likelihood "
                              "(loglik.mdp)")
        if len(live) == 1:
            return compare.comparison(summ[live[0]], mats[live[0]])
        return compare.pooled_comparison([summ[i] for i in live],
                                         [mats[i] for i in live])

    def lpml(self):
        """The log pseudo-marginal likelihood of the pooled chains:
        {'lpml', 'lpml_se', 'draws', 'n'}."""
        c = self._comparison()
        return {k: c[k] for k in ("lpml", "lpml_se", "draws", "n")}

    def waic(self):
        """WAIC of the pooled chains: {'elpd_waic', 'p_waic', 'waic', each
        with its '_se', 'draws', 'n', 'p_waic_large' (observations whose
        pointwise p_waic exceeds 0.4)}."""
        c = self._comparison()
        return {k: c[k] for k in ("elpd_waic", "elpd_waic_se", "p_waic",
                                  "p_waic_se", "waic", "waic_se", "draws",
                                  "n", "p_waic_large")}

    def loo(self):
        """PSIS-LOO of the pooled matrix: {'elpd_loo', 'p_loo', 'looic',
        each with its '_se', 'pointwise_elpd', 'pareto_k', 'draws', 'n'}."""
        c = self._comparison()
        if "pareto_k" not in c:
            raise PpmcovError("ppmcov: PSIS-LOO needs every chain's "
                              "loglik-draws.mdp (loglik-draws 1)")
        return {k: c[k] for k in ("elpd_loo", "elpd_loo_se", "p_loo",
                                  "p_loo_se", "looic", "looic_se",
                                  "pointwise_elpd", "pareto_k", "draws", "n")}
