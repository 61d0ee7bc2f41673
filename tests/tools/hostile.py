#!/usr/bin/python3
"""Hostile inputs for the companion commands, generated from a seed.

Three classes of cases, taken in turn until the time budget is spent:

pipeline  a generated table (odd numbers, odd level names, missing and
          extra fields, odd separators) and generated option values go
          through ppmcov-prepare, ppmcov-check, a short run of the sampler
          and ppmcov-summary;
settings  a directory prepare made, with a value of init.mdp, py-init.mdp
          or data.mdp replaced by a hostile one, goes through
          ppmcov-check and the sampler: check refuses (exit 1) what the
          sampler refuses at start-up, and the sampler what check
          refuses, but for the findings check makes ahead of a failure
          during the run (RUN_TIME_ERRORS); a run that fails at an
          iteration the sampler names is counted apart;
damage    a finished run, damaged (records doubled, reordered, cut short,
          non-numbers, negative counts, missing or empty files, the same
          directory twice, a summary/ that links elsewhere), goes through
          ppmcov-summary: exit 2 where no sound summary is possible, else
          every damaged file named.

Every case asserts: no traceback and no "unexpected error" on any stream,
an exit status of its class with a message beside every refusal, nothing
changed outside the directory the command may write (the sandbox is
hashed before and after), and no probability outside [0, 1] in what the
summary writes.  Case i of seed s draws from its own generator, so
`hostile.py --seed s --case i` repeats it alone.

Usage: hostile.py [--seed N] [--seconds S] [--case I] [--sampler PATH]
                  [--keep DIR] [--verbose]
Exit status 0: no fault found; 1: faults (listed on standard error).
"""

import argparse
import csv
import hashlib
import io
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
TOOLS = os.path.join(ROOT, "tools")
sys.path.insert(0, TOOLS)

from ppmcov.io import columns  # noqa: E402
from ppmcov.io import mdp_writer  # noqa: E402
from ppmcov.commands import prepare as _prepare  # noqa: E402

# The files ppmcov-prepare writes into a directory.
OWN_FILES = set(mdp_writer.OWN_FILES)

# Limits of one case: a command that runs longer has hung.
COMMAND_SECONDS = 60
SAMPLER_SECONDS = 30
# The sampler's runs are cut to this many iterations.
SHORT_RUN = 40

TRACE_FILES = ["par.mdp", "member.mdp", "mu.mdp", "V.mdp", "mean.mdp",
               "S.mdp", "B.mdp", "mj1.mdp", "pij2.mdp", "aj4.mdp"]
OUTPUT_FILES = TRACE_FILES + ["pj.mdp", "py-pi.mdp", "py-Si.mdp",
                              "pyvec-y.mdp", "py-p.mdp", "py-S.mdp",
                              "py-x.mdp", "py-y.mdp", "pyvec-x.mdp"]
# The files the draws come from: damage there leaves no sound summary.
DRAW_FILES = ("par.mdp", "member.mdp")
# Findings of ppmcov-check that foresee a failure during the run, not a
# refusal at start-up: a short run may finish before it.
RUN_TIME_ERRORS = ("fails in a matrix factorisation during the run",
                   "fails in its first iteration", "first iteration fails")


class Fault(Exception):
    """A broken promise of a command: what, and the evidence."""


# ------------------------------------------------------------ values

# Numbers as tables and users write them, the valid and the hostile.
NUMBERS = ["0", "1", "-1", "2.5", "1e308", "-1e308", "1.7976931348623157e308",
           "5e-324", "1e-310", "1e400", "-0", "nan", "NaN", "inf", "-inf",
           "Infinity", "NA", "", " ", "1_000", "\u0661\u0662", "0x10", "1e",
           "+3", ".5", "5.", "--1", "\uff11", "1,5", "2147483647",
           "2147483648", "-2147483649", "99999999999", "3.0", "01", "1.0",
           "TRUE", "abc", "1 2", "\t7"]
# Level names: ordinary words and user text that breaks naive writers.
LEVELS = ["red", "green", "blue", "a b", "tab\there", "new\nline", "$x$",
          "lv$\\frac{a$", "lv\\1", "lv1", "", "NA", "1", "1.0", "01", "2",
          "\u00e9t\u00e9", "nul\0byte", '"quoted"', "comma,inside", "  pad  ",
          "#hash", "x" * 300, "$", "$$", "\\", "<b>html</b>", "&amp;",
          "semi;colon", "\r", "\u202eright-to-left"]
# Option values for the settings options.
OPTION_VALUES = ["-1", "0", "1", "nan", "inf", "-inf", "1e308", "1e-320",
                 "2147483647", "2147483648", "-2147483649", "3.5", "1,2",
                 "1,0,0,1", "abc", "", "1e400", "0.25", "4", "100", "-0",
                 "1;2;3", "1 1", "7e-300"]


def pick(rng, seq):
    return seq[rng.randrange(len(seq))]


def normal_number(rng):
    return "%.6g" % rng.gauss(0, 3)


def hostile_number(rng, p=0.08):
    return pick(rng, NUMBERS) if rng.random() < p else normal_number(rng)


# ------------------------------------------------------------ sandbox

def tree(path, skip=()):
    """relative path -> content hash (or link target, or "dir") of every
    entry under path; entries under a name in skip are left out."""
    out = {}
    if not os.path.lexists(path):
        return out
    for top, dirs, files in os.walk(path):
        rel_top = os.path.relpath(top, path)
        # Python's bytecode caches come and go with whoever imports the
        # package: they are no change of a file.
        dirs[:] = [d for d in dirs if d != "__pycache__" and
                   os.path.normpath(os.path.join(rel_top, d)) not in skip]
        for name in dirs + files:
            full = os.path.join(top, name)
            rel = os.path.normpath(os.path.join(rel_top, name))
            if rel in skip:
                continue
            if os.path.islink(full):
                out[rel] = "link " + os.readlink(full)
            elif os.path.isdir(full):
                out[rel] = "dir"
            elif os.path.isfile(full):
                with open(full, "rb") as f:
                    out[rel] = hashlib.sha256(f.read()).hexdigest()
            else:
                out[rel] = "other"
    return out


def changed(before, after):
    return sorted(k for k in set(before) | set(after)
                  if before.get(k) != after.get(k))


# The parts of the repository the commands read from: the package and
# the examples.  (Other tests running beside the harness write elsewhere
# in the tree.)
SOURCES = ("tools", "examples")


def source_tree():
    return {d: tree(os.path.join(ROOT, d)) for d in SOURCES}


class Sandbox:
    """A scratch directory: work/ for the cases, outside/ for files that
    links in work/ point to and that no command may change."""

    def __init__(self, keep=None):
        self.root = keep or tempfile.mkdtemp(prefix="ppmcov-hostile-")
        self.kept = bool(keep)
        os.makedirs(self.root, exist_ok=True)
        self.outside = os.path.join(self.root, "outside")
        self.bases = os.path.join(self.root, "bases")
        self.mpl = os.path.join(self.root, "mpl")
        for d in (self.outside, self.bases, self.mpl):
            os.makedirs(d, exist_ok=True)
        with open(os.path.join(self.outside, "victim.txt"), "w") as f:
            f.write("a file of the user's\n")
        os.makedirs(os.path.join(self.outside, "dir"), exist_ok=True)
        self.env = dict(os.environ, PYTHONDONTWRITEBYTECODE="1",
                        MPLBACKEND="Agg", MPLCONFIGDIR=self.mpl)

    def fresh(self, i):
        w = os.path.join(self.root, "case-%d" % i)
        shutil.rmtree(w, ignore_errors=True)
        os.makedirs(w)
        return w

    def protected(self):
        """Everything but the case directories and matplotlib's cache."""
        return tree(self.outside), tree(self.bases)

    def close(self):
        if not self.kept:
            shutil.rmtree(self.root, ignore_errors=True)


# ------------------------------------------------------------ commands

class Result:
    def __init__(self, argv, rc, out, err):
        self.argv, self.rc, self.out, self.err = argv, rc, out, err

    def __str__(self):
        return "%s -> %s\n--- stdout\n%s\n--- stderr\n%s" % (
            " ".join(repr(a) for a in self.argv), self.rc, self.out[-1500:],
            self.err[-1500:])


def run(argv, cwd, env, seconds):
    try:
        r = subprocess.run(argv, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           timeout=seconds)
    except subprocess.TimeoutExpired:
        raise Fault("%s did not finish within %d s" % (argv, seconds))
    return Result(argv, r.returncode, r.stdout.decode("utf-8", "replace"),
                  r.stderr.decode("utf-8", "replace"))


def no_traceback(r, name):
    """A traceback, or the catch-all's line about an unforeseen error,
    on either stream is a fault."""
    for stream in (r.out, r.err):
        if "Traceback" in stream or "unexpected error" in stream:
            raise Fault("%s ended in a traceback\n%s" % (name, r))


def tool(box, name, args, cwd):
    r = run([os.path.join(TOOLS, name)] + list(args), cwd, box.env,
            COMMAND_SECONDS)
    no_traceback(r, name)
    return r


def expect(r, statuses, what):
    if r.rc not in statuses:
        raise Fault("%s: exit status %d, expected %s\n%s"
                    % (what, r.rc, " or ".join(map(str, statuses)), r))
    if r.rc != 0 and not r.err.strip() and not re.search(
            r"^(error|warning): ", r.out, re.M):
        raise Fault("%s: exit status %d without a message\n%s"
                    % (what, r.rc, r))


def sampler(box, d):
    r = run([box.sampler], d, box.env, SAMPLER_SECONDS)
    if r.rc not in (0, 1):
        raise Fault("the sampler ended with status %d (a crash)\n%s"
                    % (r.rc, r))
    # The sampler writes its messages to standard output.
    if r.rc == 1 and "error" not in (r.err + r.out).lower():
        raise Fault("the sampler failed without a message\n%s" % r)
    return r


def shorten(d, iterations=SHORT_RUN):
    """Cuts the run of the settings in d to a few iterations: niter,
    and the burn-in and periods with it."""
    path = os.path.join(d, "init.mdp")
    with open(path) as f:
        text = f.read()
    m = re.search(r"^ niter (-?\d+)$", text, re.M)
    if not m:
        return
    niter = min(int(m.group(1)), iterations)
    for label, value in (("niter", niter), ("ndiscard", niter // 4),
                         ("npi", 1), ("npredupdate", 1)):
        text = re.sub(r"^ %s -?\d+$" % label, " %s %d" % (label, value),
                      text, count=1, flags=re.M)
    with open(path, "w") as f:
        f.write(text)


# ------------------------------------------------------------ summary output

def probabilities(summary_dir, report):
    """(where, value) of every probability the summary wrote: P(K) in
    the report and nclass.txt, the posterior similarities, the level
    shares of the cluster profiles and the predictive survival."""
    found = []

    def table(name):
        path = os.path.join(summary_dir, name)
        if not os.path.isfile(path):
            return None, []
        with open(path, encoding="utf-8", errors="replace") as f:
            lines = [l for l in f.read().split("\n") if l and l[0] != "#"]
        if not lines:
            return None, []
        return lines[0].split(" "), [l.split(" ") for l in lines[1:]]

    def column(name, pred):
        head, rows = table(name)
        if head is None:
            return
        for j, h in enumerate(head):
            if pred(h):
                for k, row in enumerate(rows):
                    if j < len(row):
                        found.append(("%s row %d %s" % (name, k + 1, h),
                                      row[j]))

    column("nclass.txt", lambda h: h == "prob")
    column("predictive.txt", lambda h: h.startswith("survival"))
    # The level shares of the profiles follow the cluster's number and
    # size and a mean and sd of each response and continuous covariate;
    # found by position, since a column name may hold any character.
    cols = columns.read_columns(os.path.dirname(summary_dir))
    if cols:
        kinds = [c["kind"] for c in cols["columns"]]
        first = 2 + 2 * sum(k in ("response", "continuous") for k in kinds)
        shares = sum(len(c["levels"]) for c in cols["columns"]
                     if c["kind"] == "categorical")
        head, rows = table("clusters.txt")
        for k, row in enumerate(rows):
            found += [("clusters.txt row %d, level share" % (k + 1), v)
                      for v in row[first:first + shares]]
    head, rows = table("psm.txt")
    for k, row in enumerate(rows):
        found += [("psm.txt row %d" % (k + 1), v) for v in row]
    block = re.search(r"^  K   P\(K\)\n((?:  \S+ +\S+\n)+)", report, re.M)
    if block:
        for line in block.group(1).split("\n")[:-1]:
            found.append(("report P(K = %s)" % line.split()[0],
                          line.split()[1]))
    return found


def check_probabilities(summary_dir, report):
    for where, text in probabilities(summary_dir, report):
        try:
            v = float(text)
        except ValueError:
            raise Fault("%s: '%s' is not a probability" % (where, text))
        # A quantile over no prediction updates is NaN by design.
        if v != v and "_q" in where:
            continue
        # The sampler's sums may leave [0, 1] by their rounding.
        if not -1e-9 <= v <= 1 + 1e-9:
            raise Fault("%s: %s is not a probability in [0, 1]"
                        % (where, text))


def summarise(box, dirs, cwd, plots):
    args = ([] if plots else ["--no-plots"]) + list(dirs)
    r = tool(box, "ppmcov-summary", args, cwd)
    return r


# ------------------------------------------------------------ tables

def csv_text(rng, header, rows, mild=False):
    """The table in one of the layouts users have: comma-, tab- or
    blank-separated, sometimes with CRLF ends, a BOM or a row-name
    column."""
    sep = pick(rng, [",", ",", "\t", " ", ";"])
    buf = io.StringIO()
    if sep in ",\t;":
        w = csv.writer(buf, delimiter=sep, lineterminator="\n",
                       quoting=pick(rng, [csv.QUOTE_MINIMAL, csv.QUOTE_ALL]))
        w.writerow(header)
        for row in rows:
            w.writerow(row)
        text = buf.getvalue()
    else:
        def field(v):
            if v == "" or any(c.isspace() or c == '"' for c in v):
                return '"%s"' % v.replace('"', '\\"')
            return v
        text = "".join(" ".join(field(v) for v in row) + "\n"
                       for row in [header] + rows)
    if rng.random() < 0.1:
        text = text.replace("\n", "\r\n")
    if rng.random() < 0.05:
        text = "\ufeff" + text
    if rng.random() < 0.05 and rows and not mild:
        # A damaged table: a line cut short or one field too many.
        lines = text.split("\n")
        k = rng.randrange(1, len(lines))
        lines[k] = lines[k][:rng.randrange(len(lines[k]) + 1)] \
            if rng.random() < 0.5 else lines[k] + sep + "9"
        text = "\n".join(lines)
    return text


def gen_column(rng, kind, n, p_bad, mild=False):
    if kind == "categorical":
        pool = [pick(rng, LEVELS if rng.random() < 0.5 and not mild
                     else LEVELS[:8])
                for _ in range(rng.randint(1, 4))]
        return [pick(rng, pool) for _ in range(n)]
    if kind == "count":
        return [pick(rng, NUMBERS) if rng.random() < p_bad
                else str(rng.randint(0, 9)) for _ in range(n)]
    if kind == "constant":
        return ["1.5"] * n
    return [hostile_number(rng, p_bad) for _ in range(n)]


def gen_table(rng, mild=False):
    """(header, rows, roles) of a generated table: roles maps kind ->
    column names given for it.  A mild table has ordinary values and
    names, to reach the sampler and the summary more often."""
    n = pick(rng, [5, 8, 12, 20, 30] if mild else [0, 1, 2, 3, 5, 8, 12, 20])
    p_bad = 0 if mild else pick(rng, [0, 0, 0.02, 0.1])
    cols, roles = [], {"response": [], "continuous": [], "categorical": [],
                       "count": []}
    names = iter(["y", "y2", "y3", "x", "x2", "g", "g2", "k", "extra",
                  "$y$", "lv$\\frac{a$", "tab\tname", "", "y"])
    for kind, most in (("response", 3), ("continuous", 2),
                       ("categorical", 2), ("count", 1)):
        for _ in range(rng.randint(1 if kind == "response" else 0, most)):
            name = next(names, "z%d" % len(cols))
            if rng.random() < 0.05 and not mild:
                name = pick(rng, ["$y$", "lv$\\frac{a$", "tab\tname", "",
                                  "a,b", "new\nname", "y"])
            gen = "constant" if rng.random() < 0.03 and not mild else kind
            values = gen_column(rng, gen, n, p_bad, mild)
            if kind == "response" and cols and rng.random() < 0.1 and \
                    not mild:
                # A response repeated: collinear columns.
                values = list(cols[0][1])
            cols.append((name, values))
            roles[kind].append(name)
    if rng.random() < 0.3:
        cols.append(("unused", [pick(rng, LEVELS) for _ in range(n)]))
    header = [c for c, _ in cols]
    rows = [[v[i] for _, v in cols] for i in range(n)]
    return header, rows, roles


def gen_options(rng, roles, header, mild=False):
    args = []
    for kind in ("response", "continuous", "categorical", "count"):
        names = roles[kind]
        if not names:
            continue
        if rng.random() < 0.04 and not mild:
            names = names + [pick(rng, header + ["nosuch"])]
        args += ["--" + kind, ",".join(names)]
    if rng.random() < 0.05 and roles["response"]:
        args += ["--time", roles["response"][0], "--event",
                 pick(rng, header)]
        if rng.random() < 0.5:
            args.append("--log-time")
    args += ["--iterations", pick(rng, ["20", "40", "60", "100"]
                                  if rng.random() > 0.1 or mild else
                                  ["0", "-5", "1e3", "99999999999",
                                   "2147483647", "abc", ""])]
    for _ in range(pick(rng, [0, 0, 1] if mild else [0, 0, 1, 1, 2, 3])):
        label = pick(rng, _prepare.ALL_LABELS)
        args += ["--" + label, pick(rng, OPTION_VALUES)]
    if rng.random() < 0.3:
        args.append("--drop-missing")
    if rng.random() < 0.2:
        args += ["--similarity", pick(rng, ["distance", "model"])]
    return args


def prediction_table(rng, header, rows, roles, path):
    covs = roles["continuous"] + roles["categorical"] + roles["count"]
    if not covs:
        return False
    out = []
    for _ in range(rng.randint(1, 3)):
        out.append([pick(rng, [r[header.index(c)] for r in rows] or ["0"])
                    if rng.random() > 0.1 else pick(rng, NUMBERS + LEVELS)
                    for c in covs])
    with open(path, "w", newline="") as f:
        f.write(csv_text(rng, covs, out))
    return True


# The -o directories a user may give: new, reused, or a trap.
def gen_output(rng, box, w, mild=False):
    out = os.path.join(w, "out")
    how = "new" if mild else pick(rng, ["new"] * 6 + ["existing empty", "earlier settings",
                                   "link data.mdp out", "link dir out",
                                   "a file", "under a file", "dangling link",
                                   "table inside", "run results"])
    if how == "existing empty":
        os.makedirs(out)
    elif how in ("earlier settings", "run results", "link data.mdp out"):
        os.makedirs(out)
        for name in ("init.mdp", "data.mdp", "columns.txt"):
            with open(os.path.join(out, name), "w") as f:
                f.write("an earlier %s\n" % name)
        if how == "run results":
            with open(os.path.join(out, "par.mdp"), "w") as f:
                f.write("  1   0.5  0.1    2\n")
        if how == "link data.mdp out":
            os.remove(os.path.join(out, "data.mdp"))
            os.symlink(os.path.join(box.outside, "victim.txt"),
                       os.path.join(out, "data.mdp"))
    elif how == "link dir out":
        # -o names the directory through a link: the directory it points
        # to is the one to write.
        os.makedirs(os.path.join(w, "linked"))
        os.symlink(os.path.join(w, "linked"), out)
    elif how == "a file":
        with open(out, "w") as f:
            f.write("a file of the user's\n")
    elif how == "under a file":
        with open(os.path.join(w, "plain"), "w") as f:
            f.write("a file of the user's\n")
        out = os.path.join(w, "plain", "out")
    elif how == "dangling link":
        os.symlink(os.path.join(w, "nowhere"), out)
    elif how == "table inside":
        os.makedirs(out)
    return out, how


# ------------------------------------------------------------ case classes

def case_pipeline(rng, box, w):
    mild = rng.random() < 0.4
    header, rows, roles = gen_table(rng, mild)
    out, how = gen_output(rng, box, w, mild)
    table_path = os.path.join(out if how == "table inside" else w,
                              "data.mdp" if how == "table inside"
                              else "table.csv")
    with open(table_path, "w", newline="") as f:
        f.write(csv_text(rng, header, rows, mild))
    args = [table_path, "-o", out] + gen_options(rng, roles, header, mild)
    if rng.random() < 0.25 and prediction_table(
            rng, header, rows, roles, os.path.join(w, "at.csv")):
        args += ["--predict-at", os.path.join(w, "at.csv")]
    if rng.random() < 0.3:
        args.append("--overwrite")
    target = os.path.realpath(out)
    before = tree(w)
    r = tool(box, "ppmcov-prepare", args, w)
    if r.rc == 2 and "usage:" in r.err:
        return "prepare: usage"
    expect(r, (0, 1), "ppmcov-prepare")
    after = tree(w)
    diff = changed(before, after)
    if r.rc == 1:
        if diff:
            raise Fault("ppmcov-prepare refused but changed %s\n%s"
                        % (diff, r))
        return "prepare: refused"
    inside = os.path.relpath(target, w)
    foreign = [p for p in diff if os.path.dirname(p) != inside
               and p != inside]
    foreign += [p for p in diff if os.path.dirname(p) == inside
                and os.path.basename(p) not in OWN_FILES]
    if foreign:
        raise Fault("ppmcov-prepare changed files it does not write: %s\n%s"
                    % (foreign, r))
    if "--overwrite" not in args:
        replaced = [p for p in diff if p in before and before[p] != "dir"]
        if replaced:
            raise Fault("ppmcov-prepare replaced %s without --overwrite\n%s"
                        % (replaced, r))
    c = tool(box, "ppmcov-check", [target], w)
    expect(c, (0, 3), "ppmcov-check of a directory ppmcov-prepare wrote")
    shorten(target)
    s = sampler(box, target)
    if s.rc != 0:
        raise Fault("the sampler refused what ppmcov-prepare wrote and "
                    "ppmcov-check passed\n%s\n%s" % (c, s))
    plots = rng.random() < 0.15
    m = summarise(box, [target], w, plots)
    expect(m, (0, 2), "ppmcov-summary of a complete run")
    if m.rc == 0:
        check_probabilities(os.path.join(target, "summary"), m.out)
    return "pipeline: ran"


# Level names of the base runs: user text that naive writers break.
BASE_LEVELS = ["lv$\\frac{a$", "$x$", "c\td\ne"]


def settings_base(box, name, rng):
    """A prepared directory, made once per name and copied per case."""
    d = os.path.join(box.bases, "settings-" + name)
    if os.path.isdir(d):
        return d
    rows = [["%.4g" % rng.gauss(0, 1), "%.4g" % rng.gauss(0, 2),
             "%.4g" % rng.gauss(1, 1), pick(rng, BASE_LEVELS),
             str(rng.randint(0, 6)), str(rng.randint(0, 1))]
            for _ in range(12)]
    path = os.path.join(box.bases, name + ".csv")
    with open(path, "w", newline="") as f:
        w = csv.writer(f, lineterminator="\n")
        w.writerows([["y", "y2", "x", "g", "k", "e"]] + rows)
    at = os.path.join(box.bases, "at.csv")
    with open(at, "w", newline="") as f:
        w = csv.writer(f, lineterminator="\n")
        w.writerows([["x", "g", "k"], ["0.5", BASE_LEVELS[0], "2"],
                     ["-1", BASE_LEVELS[2], "0"]])
    args = {"uni": ["--response", "y", "--continuous", "x",
                    "--categorical", "g", "--count", "k", "--predict-at", at],
            "bi": ["--response", "y,y2", "--continuous", "x",
                   "--categorical", "g", "--predict-at", at],
            "cens": ["--time", "y2", "--event", "e", "--continuous", "x",
                     "--categorical", "g", "--count", "k"]}[name]
    r = tool(box, "ppmcov-prepare", [path, "-o", d, "--iterations",
                                     str(SHORT_RUN)] + args, box.bases)
    if r.rc != 0:
        raise Fault("the base directory %s was not made\n%s" % (name, r))
    return d


# A value of a settings file: a token after a label, or a number.
_TOKEN = re.compile(r"(?<=\s)[^\s]+(?=\s)")


def mutate_text(rng, text, hostile):
    toks = list(_TOKEN.finditer(" " + text + " "))
    numeric = [m for m in toks if re.match(r"[-+.0-9]", m.group())]
    if not numeric:
        return text
    m = pick(rng, numeric)
    start, end = m.start() - 1, m.end() - 1
    return text[:start] + hostile + text[end:]


SETTING_VALUES = ["-1", "0", "1", "2", "nan", "inf", "-inf", "1e308",
                  "-1e308", "1e-320", "5e-324", "2147483647", "2147483648",
                  "-2147483648", "1.5", "abc", "1e", "0.0001", "1e30",
                  "1e-30", "3", "-0", "4.9e-324", "1e155", "1e-155",
                  "1_000", "\u0661\u0662", "0x10", "+.5", "infinity"]


def case_settings(rng, box, w):
    base = settings_base(box, pick(rng, ["uni", "bi", "cens"]), rng)
    d = os.path.join(w, "run")
    shutil.copytree(base, d, symlinks=True)
    shorten(d)
    names = [n for n in ("init.mdp", "init.mdp", "init.mdp", "py-init.mdp",
                         "data.mdp") if os.path.exists(os.path.join(d, n))]
    edits = []
    for _ in range(pick(rng, [1, 1, 1, 2])):
        name = pick(rng, names)
        path = os.path.join(d, name)
        with open(path) as f:
            text = f.read()
        new = mutate_text(rng, text, pick(rng, SETTING_VALUES))
        # niter stays short: the sampler must finish within its limit.
        m = re.search(r"^ niter (\S+)$", new, re.M) if name == "init.mdp" \
            else None
        if m and re.fullmatch(r"\d+", m.group(1)) and \
                int(m.group(1)) > 10 * SHORT_RUN:
            continue
        for key in (" ny ", " nx "):
            m = re.search(r"^%s(\S+)$" % key, new, re.M)
            if name == "py-init.mdp" and m and re.fullmatch(
                    r"\d+", m.group(1)) and int(m.group(1)) > 1000:
                new = text
        with open(path, "w") as f:
            f.write(new)
        edits.append(name)
    c = tool(box, "ppmcov-check", [d], w)
    expect(c, (0, 1, 3), "ppmcov-check")
    s = sampler(box, d)
    errors = [l for l in c.out.split("\n") if l.startswith("error:")]
    foreseen = [l for l in errors
                if any(t in l for t in RUN_TIME_ERRORS)]
    # A failure during the run (the sampler names the iteration) comes
    # from values the draws cannot carry: the checker must have said
    # something; a refusal at start-up it must refuse.
    during = s.rc == 1 and re.search(r"at iteration \d+", s.out + s.err)
    if s.rc == 1 and c.rc != 1 and not during:
        raise Fault("the sampler refused what ppmcov-check passed (%s)\n%s\n"
                    "--- the sampler\n%s" % (edits, c, s))
    if during and c.rc != 1:
        # Values the draws cannot carry, which the sampler names when its
        # run fails; the checker foresees some of them (RUN_TIME_ERRORS).
        return "settings: fails during the run"
    if s.rc == 0 and c.rc == 1 and len(foreseen) < len(errors):
        raise Fault("ppmcov-check refused what the sampler ran (%s)\n%s\n"
                    "--- the sampler\n%s" % (edits, c, s))
    return "settings: %s" % ("both refused" if s.rc else "both ran")


def damage_base(box, name, rng):
    """A finished short run under a name with user text in it."""
    d = os.path.join(box.bases, "run %s $\\frac{a$ \t%s" % (name, "$x$"))
    if os.path.isdir(d):
        return d
    src = settings_base(box, name, rng)
    shutil.copytree(src, d)
    shorten(d)
    s = sampler(box, d)
    if s.rc != 0:
        raise Fault("the base run %s failed\n%s" % (name, s))
    return d


def _read(path):
    with open(path, "rb") as f:
        return f.read()


def _write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def damage(rng, d, box):
    """Damages the run in d: (what, file named or None, must refuse)."""
    present = [f for f in OUTPUT_FILES if os.path.exists(os.path.join(d, f))]
    f = pick(rng, present)
    path = os.path.join(d, f)
    data = _read(path)
    kind = pick(rng, ["doubled", "reordered", "cut", "cut", "token", "token",
                      "finite token", "negative pj", "missing", "empty",
                      "bytes", "all doubled"])
    if kind == "all doubled":
        for g in TRACE_FILES:
            p = os.path.join(d, g)
            if os.path.exists(p):
                _write(p, _read(p) * 2)
        return kind, "par.mdp", True
    if kind == "doubled":
        _write(path, data * 2)
        return "%s %s" % (kind, f), f, f in DRAW_FILES
    if kind == "reordered":
        lines = data.split(b"\n")
        if f != "par.mdp" or len(lines) < 4:
            return damage(rng, d, box)
        k = rng.randrange(len(lines) - 2)
        lines[k], lines[k + 1] = lines[k + 1], lines[k]
        _write(path, b"\n".join(lines))
        return "reordered par.mdp", f, lines[k] != lines[k + 1]
    if kind == "cut":
        if len(data) < 2:
            return damage(rng, d, box)
        _write(path, data[:rng.randrange(1, len(data))])
        return "%s cut short" % f, f, False
    if kind in ("token", "finite token", "negative pj"):
        if kind == "negative pj":
            f, path = "pj.mdp", os.path.join(d, "pj.mdp")
            if not os.path.exists(path):
                return damage(rng, d, box)
            value = pick(rng, ["-1.990e+00", "-1.000e+00", "-0.000e+00"])
        else:
            value = pick(rng, ["nan", "inf", "-inf", "-nan", "x", "1e", "--1"]
                         if kind == "token" else
                         ["-1", "1e308", "0", "2147483648", "-1e308", "5e-324"])
        text = _read(path).decode("latin-1")
        new = mutate_text(rng, text, value)
        _write(path, new.encode("latin-1"))
        named = kind != "finite token" and value != "-0.000e+00"
        return "%s %s in %s" % (kind, value, f), f if named else None, False
    # A file without records (aj4.mdp without count covariates) is no
    # damage when it goes.
    if kind == "missing":
        os.remove(path)
        return "%s missing" % f, f if data.strip() else None, False
    if kind == "empty":
        _write(path, b"")
        return "%s empty" % f, f if data.strip() else None, False
    junk = bytes(rng.randrange(256) for _ in range(rng.randint(1, 40)))
    _write(path, data + junk)
    return "bytes after %s" % f, None, False


def named(report, f):
    """Whether the report names damage in file f: a line about it other
    than its row of the inventory that calls it complete."""
    for line in report.split("\n"):
        if f not in line:
            continue
        if re.match(r"  %s +\d+ +\d+  complete" % re.escape(f), line):
            continue
        return True
    return False


def case_damage(rng, box, w):
    base = damage_base(box, pick(rng, ["uni", "bi", "cens"]), rng)
    d = os.path.join(w, os.path.basename(base))
    shutil.copytree(base, d, symlinks=True)
    damages = [damage(rng, d, box) for _ in range(pick(rng, [0, 1, 1, 1, 2]))]
    dirs, refuse = [d], any(r for _, _, r in damages)
    extra = pick(rng, ["none"] * 6 + ["twice", "alias", "summary link",
                                      "summary entry link", "summary file",
                                      "second chain"])
    if extra == "twice":
        dirs, refuse = [d, d], True
    elif extra == "alias":
        os.symlink(d, os.path.join(w, "alias"))
        dirs, refuse = [d, os.path.join(w, "alias")], True
    elif extra == "summary link":
        os.symlink(os.path.join(box.outside, "dir"),
                   os.path.join(d, "summary"))
    elif extra == "summary entry link":
        os.makedirs(os.path.join(d, "summary"))
        os.symlink(os.path.join(box.outside, "victim.txt"),
                   os.path.join(d, "summary", "report.txt"))
    elif extra == "summary file":
        _write(os.path.join(d, "summary"), b"a file of the user's\n")
    elif extra == "second chain":
        other = os.path.join(w, "chain 2")
        shutil.copytree(base, other, symlinks=True)
        dirs.append(other)
    before = tree(w, skip={os.path.relpath(os.path.join(x, "summary"), w)
                           for x in dirs})
    m = summarise(box, dirs, w, rng.random() < 0.25)
    after = tree(w, skip={os.path.relpath(os.path.join(x, "summary"), w)
                          for x in dirs})
    what = ", ".join([x for x, _, _ in damages] + [extra])
    if changed(before, after):
        raise Fault("ppmcov-summary changed %s in the run (%s)\n%s"
                    % (changed(before, after), what, m))
    if extra in ("summary file", "summary link", "summary entry link"):
        expect(m, (1, 2), "ppmcov-summary with summary/ in the way (%s)"
               % what)
        return "damage: refused"
    expect(m, (2,) if refuse else (0, 2), "ppmcov-summary (%s)" % what)
    if m.rc == 0:
        check_probabilities(os.path.join(d, "summary"), m.out)
        for x, f, _ in damages:
            if f and not named(m.out, f):
                raise Fault("ppmcov-summary did not name the damage (%s)\n%s"
                            % (x, m))
    return "damage: %s" % ("refused" if m.rc else "summarised")


CLASSES = [case_pipeline, case_settings, case_damage]


# ------------------------------------------------------------ campaign

def one_case(box, seed, i):
    """Runs case i of the seed; returns its outcome class."""
    rng = random.Random("%d:%d" % (seed, i))
    w = box.fresh(i)
    source = source_tree()
    protected = box.protected()
    try:
        cls = CLASSES[i % len(CLASSES)]
        outcome = cls(rng, box, w)
    finally:
        if box.protected() != protected or source_tree() != source:
            now = source_tree()
            raise Fault("case %d changed files outside its directory: %s"
                        % (i, changed(protected[0], box.protected()[0]) +
                           [os.path.join(d, p) for d in SOURCES
                            for p in changed(source[d], now[d])]))
    if not box.kept:
        shutil.rmtree(w, ignore_errors=True)
    return outcome


def campaign(seed=1, seconds=60, sampler_path=None, keep=None, cases=None,
             log=None):
    """Runs cases of the seed until the budget is spent (or the given
    cases); returns (outcome counts, faults as (case, text))."""
    if sampler_path is None:
        from ppmcov.run import runner
        sampler_path = runner.find_sampler()
    box = Sandbox(keep)
    box.sampler = os.path.abspath(sampler_path)
    counts, faults = {}, []
    end = time.monotonic() + seconds
    i = 0
    try:
        # The bases come first, from the seed alone, so that every case
        # sees the same ones whatever ran before it.
        rng = random.Random(seed)
        for name in ("uni", "bi", "cens"):
            damage_base(box, name, rng)
        todo = iter(cases) if cases is not None else None
        while True:
            if todo is not None:
                i = next(todo, None)
                if i is None:
                    break
            elif time.monotonic() >= end:
                break
            try:
                outcome = one_case(box, seed, i)
                counts[outcome] = counts.get(outcome, 0) + 1
                if log:
                    log.write("case %d: %s\n" % (i, outcome))
            except Fault as e:
                faults.append((i, str(e)))
                if log:
                    log.write("case %d: FAULT\n" % i)
            i += 1
    finally:
        box.close()
    return counts, faults


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--seconds", type=float, default=60)
    ap.add_argument("--case", type=int, action="append",
                    help="run only this case (repeatable)")
    ap.add_argument("--sampler", help="the ppmcov to run (default: $PPMCOV, "
                                      "else the newest build*/ppmcov)")
    ap.add_argument("--keep", metavar="DIR",
                    help="work in DIR and keep it (to look at a case)")
    ap.add_argument("--verbose", action="store_true")
    a = ap.parse_args(argv)
    t0 = time.monotonic()
    counts, faults = campaign(a.seed, a.seconds, a.sampler, a.keep, a.case,
                              sys.stdout if a.verbose else None)
    total = sum(counts.values()) + len(faults)
    print("hostile inputs: %d case(s) of seed %d in %.0f s, %d fault(s)"
          % (total, a.seed, time.monotonic() - t0, len(faults)))
    for k in sorted(counts):
        print("  %-26s %d" % (k, counts[k]))
    for i, text in faults:
        sys.stderr.write("\n=== case %d (hostile.py --seed %d --case %d)\n%s\n"
                         % (i, a.seed, i, text))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
