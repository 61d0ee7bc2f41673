"""Every shell, Python and R snippet of the README, run in order,
verbatim, from the top of a copy of the source tree (the first snippet
builds the sampler there)."""

import os
import re
import shutil
import subprocess
import unittest

import common

# Top-level entries that are not part of the source: build trees, and the
# directories the README's own snippets make.
NOT_SOURCE = re.compile(r"^(build.*|run-.*|\.git|faithful|faithful-r"
                        r"|faithful-py|rlib|chains|compare)$")
SNIPPET = re.compile(r"^```(sh|python|r)\n(.*?)^```$", re.S | re.M)
RUN = {"sh": ["bash", "-euo", "pipefail", "-c"],
       "python": [common.PYTHON, "-c"], "r": ["Rscript", "-e"]}


def snippets():
    with open(os.path.join(common.ROOT, "README.md")) as f:
        return SNIPPET.findall(f.read())


def estimate(path):
    """The rows of a point-estimate table, without its comment lines."""
    with open(path) as f:
        return [l for l in f if not l.startswith("#")]


def copy_source(dest):
    for name in os.listdir(common.ROOT):
        if NOT_SOURCE.match(name):
            continue
        src = os.path.join(common.ROOT, name)
        if os.path.isdir(src):
            shutil.copytree(src, os.path.join(dest, name), symlinks=True,
                            ignore=shutil.ignore_patterns("__pycache__"))
        else:
            shutil.copy2(src, dest)


class ReadmeTest(unittest.TestCase):

    def test_snippets(self):
        blocks = snippets()
        kinds = [k for k, _ in blocks]
        self.assertGreaterEqual(kinds.count("sh"), 3)
        self.assertGreaterEqual(kinds.count("python"), 3)
        tree = common.scratch(self)
        copy_source(tree)
        env = {k: v for k, v in os.environ.items() if k != "PPMCOV"}
        env["MPLBACKEND"] = "Agg"
        outputs = {}
        for i, (kind, code) in enumerate(blocks, start=1):
            cmd = RUN[kind] + [code]
            r = subprocess.run(cmd, cwd=tree, env=env, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, text=True,
                               timeout=1800)
            self.assertEqual(r.returncode, 0, "snippet %d (%s):\n%s\n--- "
                             "output:\n%s" % (i, kind, code, r.stdout[-3000:]))
            outputs[code] = r.stdout
        # The example script keeps the sampler's console in the run
        # directory and names the next command.
        example = next(out for code, out in outputs.items()
                       if code.startswith("scripts/run-example.sh univariate"))
        self.assertNotIn("4999:", example)
        self.assertIn("Next, summarise them:\n  tools/ppmcov-summary %s\n"
                      % os.path.join(tree, "run-univariate"), example)
        with open(os.path.join(tree, "run-univariate", "console.txt")) as f:
            console = f.read()
        self.assertTrue(console.startswith("nobs 300\tp  5\n"), console[:80])
        self.assertIn(" 4999:3 ", console)
        # The walkthrough's results.
        for f in ("faithful/chain-4/order.txt", "faithful/clusters.png",
                  "faithful/chain-1/summary/report.txt"):
            self.assertTrue(os.path.isfile(os.path.join(tree, f)), f)
        # The walkthrough's chains are long enough to pass every check of
        # convergence.
        with open(os.path.join(tree, "faithful/chain-1/summary/report.txt")) as f:
            report = f.read()
        self.assertNotIn("WARNING", report)
        self.assertIn("no warning: every R-hat", report)
        # From R and from Python the same table gives the same point
        # estimate.
        vi = [os.path.join(tree, d, "summary/partition_vi.txt")
              for d in ("faithful/chain-1", "faithful-r/run/chain-1",
                        "faithful-py/run/chain-1")]
        shell, r, python = (estimate(f) for f in vi)
        self.assertEqual(r, shell)
        self.assertEqual(python, shell)


if __name__ == "__main__":
    unittest.main()
