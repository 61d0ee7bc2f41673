"""Shared set-up of the companion commands' tests."""

import math
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
TOOLS = os.path.join(ROOT, "tools")
sys.path.insert(0, TOOLS)
PYTHON = sys.executable  # the interpreter the tests run under


def sampler():
    """The ppmcov under test: $PPMCOV, else the newest build*/ppmcov."""
    from ppmcov.run import runner
    return runner.find_sampler()


def scratch(case):
    d = tempfile.mkdtemp(prefix="ppmcov-tools-")
    case.addCleanup(shutil.rmtree, d)
    return d


def command(name, *args, cwd=None, env=None, timeout=600):
    """Runs tools/NAME; returns (exit status, stdout, stderr)."""
    r = subprocess.run([os.path.join(TOOLS, name)] + [str(a) for a in args],
                       cwd=cwd, env=env, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, text=True, timeout=timeout)
    return r.returncode, r.stdout, r.stderr


def write(path, text):
    with open(path, "w") as f:
        f.write(text)
    return path


def example_table(name, path):
    """The bundled example NAME as a CSV table with named columns (levels
    of a categorical column as words) and its true groups."""
    d = os.path.join(ROOT, "examples", name)
    with open(os.path.join(d, "data.mdp")) as f:
        toks = f.read().split()
    with open(os.path.join(d, "truth.txt")) as f:
        truth = [int(x) for x in f.read().split()]
    layouts = {
        "univariate": (["y", "x1", "x2", "colour", "visits"], 5, 0),
        "bivariate": (["y1", "y2", "x"], 3, 0),
        "censored": ([], 5, 1),
    }
    names, width, censored = layouts[name]
    if not censored:
        toks = toks[1:]
    rows = [toks[i:i + width] for i in range(0, len(toks), width)]
    words = {"colour": ["red", "green", "blue"], "treatment": ["no", "yes"]}
    if censored:
        # Survival time on its own scale, with the event indicator.
        rows = [["%.6g" % math.exp(float(r[0] if r[1] == "1" else r[2])),
                 r[1]] + r[3:] for r in rows]
        names = ["time", "event", "age", "treatment"]
    with open(path, "w") as f:
        f.write(",".join('"%s"' % n for n in [""] + names) + "\n")
        for k, r in enumerate(rows, start=1):
            vals = [words[n][int(float(v))] if n in words else v
                    for n, v in zip(names, r)]
            f.write(",".join(['"%d"' % k] + vals) + "\n")
    return truth
