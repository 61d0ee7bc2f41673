"""ppmcov-summary on damaged run directories: every damage is refused
(exit 2) or named, never used as draws, never a traceback; and user text
shown as text in the figures and the page."""

import glob
import io
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tools"))
sys.path.insert(0, HERE)

import layouts as L  # noqa: E402
from ppmcov.commands import fatal, summary as cli  # noqa: E402
from ppmcov.run import runner  # noqa: E402
from test_cli import example_init  # noqa: E402

TRACES = ["par.mdp", "member.mdp", "mu.mdp", "V.mdp", "mean.mdp", "S.mdp",
          "B.mdp", "mj1.mdp", "pij2.mdp", "aj4.mdp"]


def row(name, recs, exp, state):
    """A line of the inventory of output files."""
    return "  %-12s %9s %9s  %s" % (name, recs, exp, state)


def run(dirs, plots=False):
    out, err = io.StringIO(), io.StringIO()
    rc = cli.run(dirs, plots=plots, out=out, err=err)
    return rc, out.getvalue(), err.getvalue()


def read(d, name):
    with open(os.path.join(d, name)) as f:
        return f.read()


def sub(d, name, pattern, new, nth=0):
    """Replace the nth match of pattern in the file."""
    text = read(d, name)
    m = list(re.finditer(pattern, text, flags=re.M))[nth]
    L.write(d, name, text[:m.start()] + new + text[m.end():])


def doubled(d):
    for f in TRACES:
        L.write(d, f, read(d, f) * 2)


def reordered(d):
    lines = read(d, "par.mdp").splitlines(True)
    lines[3], lines[4] = lines[4], lines[3]
    L.write(d, "par.mdp", "".join(lines))


def V_cut_short(d):
    last = [int(l.split()[0]) for l in read(d, "par.mdp").splitlines()][-3]
    text = read(d, "V.mdp")
    L.write(d, "V.mdp", text[:text.index("\n %4d\t" % last)])


def pj_entry(value):
    # The entry of the most frequent K: row 0 of the ten rows.
    def damage(d):
        vals = read(d, "pj.mdp").split("\n")[0].split()
        k = int(np.argmax([float(v) for v in vals]))
        sub(d, "pj.mdp", r"\S+", value, nth=k)
    return damage


def missing(d):
    for f in ("mu.mdp", "V.mdp", "S.mdp", "B.mdp", "mean.mdp"):
        os.remove(os.path.join(d, f))


def remove(name):
    return lambda d: os.remove(os.path.join(d, name))


NUMBER = r"-?\d\.\d{2,3}(?:e[+-]\d\d)?"

# (what, damage, exit status, stream, texts that must appear)
CASES = [
    ("inf in V.mdp", lambda d: sub(d, "V.mdp", NUMBER, "inf", nth=3), 0, "out",
     ["V.mdp: line ", ": inf is not a finite number (the sampler never writes "
      "one: the file is damaged)"]),
    ("-inf in mj1.mdp", lambda d: sub(d, "mj1.mdp", NUMBER, "-inf", nth=2), 0,
     "out", ["mj1.mdp: line ", ": -inf is not a finite number"]),
    ("nan in py-Si.mdp", lambda d: sub(d, "py-Si.mdp", NUMBER, "nan", nth=5), 0,
     "out", ["py-Si.mdp: row ", ": nan is not a finite number"]),
    ("survival below 0 in py-Si.mdp",
     lambda d: sub(d, "py-Si.mdp", NUMBER, "-1.000e+00", nth=5), 0, "out",
     ["py-Si.mdp: -1 is not a survival probability (the file is damaged)",
      row("py-Si.mdp", "7", 7, "damaged")]),
    ("negative density in py-p.mdp",
     lambda d: sub(d, "py-p.mdp", NUMBER, "-2.000e-01", nth=5), 0, "out",
     ["py-p.mdp: -0.2 is not a density (the file is damaged)"]),
    ("py-S.mdp missing", remove("py-S.mdp"), 0, "out",
     ["py-S.mdp: missing; the average is taken over the updates in "
      "py-Si.mdp"]),
    ("py-Si.mdp empty", lambda d: L.write(d, "py-Si.mdp", ""), 0, "out",
     [row("py-Si.mdp", "0", 7, "incomplete")]),
    ("pyvec-x.mdp missing", remove("pyvec-x.mdp"), 0, "out",
     ["pyvec-x.mdp: missing, so pyvec-y.mdp cannot be read"]),
    ("py-x.mdp missing", remove("py-x.mdp"), 0, "out",
     ["py-x.mdp: missing, so py-p.mdp, py-S.mdp, py-pi.mdp, py-Si.mdp cannot "
      "be read"]),
    ("every trace file appended twice", doubled, 2, "err",
     ["par.mdp: record 52 (iteration 50) follows iteration 300: iterations "
      "repeat or go backwards, so records were appended twice or reordered",
      "member.mdp: record 53 (iteration 50) follows iteration 301",
      "no sound summary is possible from damaged draws"]),
    ("par.mdp records reordered", reordered, 2, "err",
     ["par.mdp: record 5 (iteration 65) follows iteration 70: iterations "
      "repeat or go backwards"]),
    ("V.mdp cut short", V_cut_short, 0, "out",
     ["record counts disagree between the files (one output step appends "
      "one record to each): mu.mdp 52, V.mdp 48, member.mdp 52",
      "V.mdp is cut short, appended twice or left from another run",
      row("V.mdp", "48", 52, "disagrees")]),
    ("negative count in pj.mdp", pj_entry("-1.990e+00"), 0, "out",
     ["pj.mdp: row 1, value ", ": -1.99 is not a count (the file is damaged)",
      "  posterior of the number of clusters (the records of par.mdp)"]),
    ("nan in pj.mdp", pj_entry("nan"), 0, "out",
     [": nan is not a count (the file is damaged)"]),
    ("nan in par.mdp", lambda d: sub(d, "par.mdp", r"-?\d+\.\d{3}", "   nan",
                                     nth=8),
     0, "out", ["par.mdp: line 5: nan is not a finite number (the sampler "
                "never writes one: the file is damaged)"]),
    ("K beyond n in par.mdp", lambda d: sub(d, "par.mdp", r"\d+$",
                                           "999999999", nth=6),
     2, "err", ["par.mdp: record 7 (iteration 80): K = 999999999 is not a "
                "number of clusters 1..300"]),
    ("inf in mean.mdp", lambda d: sub(d, "mean.mdp", r"-?\d+\.\d{3}", "   inf",
                                      nth=2),
     0, "out", ["mean.mdp: record 3 (iteration 60): inf is not a finite "
                "number"]),
    ("loglik.mdp of another run", lambda d: sub(d, "loglik.mdp", r"^300 51",
                                                "300 40"),
     0, "out", ["loglik.mdp: 40 draws up to iteration 300, which a run with "
                "these settings (niter 301, ndiscard 49, nreinit 0, npi "
                "5) records 51 times: the file is damaged or comes from "
                "another run", row("loglik.mdp", "40", 51, "damaged"),
                "loglik.mdp and loglik-draws.mdp missing, malformed, damaged "
                "or empty"]),
    ("nan in loglik.mdp", lambda d: sub(d, "loglik.mdp", r"\S+$", "nan",
                                        nth=3),
     0, "out", ["loglik.mdp: line 4: nan is not a finite number"]),
    ("missing files", missing, 0, "out",
     [row("mu.mdp", "-", 52, "missing"),
      row("V.mdp", "-", 52, "missing"),
      row("mean.mdp", "-", 51, "missing"),
      row("S.mdp", "-", 51, "missing"),
      row("B.mdp", "-", 51, "missing"),
      "mean.mdp: missing"]),
]


class DamagedRunTest(unittest.TestCase):
    """A small real run, made once, copied and damaged per case."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp()
        cls.run_dir = os.path.join(cls.tmp, "run")
        os.makedirs(cls.run_dir)
        for f in glob.glob(os.path.join(ROOT, "examples", "univariate",
                                        "*.mdp")):
            shutil.copy(f, cls.run_dir)
        L.write(cls.run_dir, "init.mdp",
                example_init(niter=301, ndiscard=49, npi=5, npredupdate=50) +
                " loglik 1\n")
        r = subprocess.run([runner.find_sampler()], cwd=cls.run_dir,
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                           timeout=600)
        assert r.returncode == 0, r.stderr

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def copy(self, name):
        d = os.path.join(self.tmp, name)
        shutil.copytree(self.run_dir, d)
        self.addCleanup(shutil.rmtree, d)
        return d

    def test_intact_run(self):
        rc, out, err = run([self.copy("intact")])
        self.assertEqual((rc, err), (0, ""))
        self.assertNotIn("Problems", out)
        self.assertIn(row("pj.mdp", "251", 251, "complete"), out)

    def test_damage(self):
        for i, (what, damage, status, stream, texts) in enumerate(CASES):
            with self.subTest(what):
                d = self.copy("case-%d" % i)
                damage(d)
                rc, out, err = run([d])
                self.assertEqual(rc, status, err + out)
                shown = err if stream == "err" else out
                for text in texts:
                    self.assertIn(text, shown)
                self.assertNotIn("Traceback", err + out)
                for p in re.findall(r"^  \d+ (-?[\d.]+)$", out, flags=re.M):
                    self.assertTrue(0 <= float(p) <= 1, out)
                pred = os.path.join(d, "summary", "predictive.txt")
                if rc == 0 and os.path.exists(pred):
                    rows = [l for l in read(os.path.dirname(pred),
                                            "predictive.txt").split("\n")
                            if l and not l.startswith("#")][1:]
                    surv = np.array([float(l.split()[-3]) for l in rows])
                    self.assertTrue(((surv >= 0) & (surv <= 1)).all(), what)

    def test_links_in_the_way(self):
        # A summary/ that is a link, or a link inside it, would have the
        # results written outside the working directory: refused, and
        # nothing written where they point.
        elsewhere = os.path.join(self.tmp, "elsewhere")
        os.makedirs(elsewhere)
        self.addCleanup(shutil.rmtree, elsewhere)
        victim = os.path.join(elsewhere, "thesis.txt")
        L.write(elsewhere, "thesis.txt", "a file of the user's\n")
        for what, make in (
                ("summary/ a link", lambda d: os.symlink(
                    elsewhere, os.path.join(d, "summary"))),
                ("summary/report.txt a link", lambda d: (
                    os.makedirs(os.path.join(d, "summary")),
                    os.symlink(victim, os.path.join(d, "summary",
                                                    "report.txt")))),
        ):
            with self.subTest(what):
                d = self.copy("links-%d" % len(what))
                make(d)
                link = os.path.join(d, "summary") if what.endswith("/ a link") \
                    else os.path.join(d, "summary", "report.txt")
                rc, out, err = run([d])
                self.assertEqual((rc, out), (1, ""))
                self.assertEqual(err, "ppmcov-summary: %s is a symbolic link: "
                                 "the results would be written where it "
                                 "points, outside the working directory; "
                                 "remove the link (nothing was written)\n"
                                 % link)
                self.assertEqual(sorted(os.listdir(elsewhere)), ["thesis.txt"])
                self.assertEqual(read(elsewhere, "thesis.txt"),
                                 "a file of the user's\n")

    def test_same_directory_twice(self):
        d = self.copy("twice")
        link = os.path.join(self.tmp, "link")
        os.symlink(d, link)
        self.addCleanup(os.remove, link)
        for other in (d, os.path.join(d, "."), link):
            with self.subTest(other):
                rc, out, err = run([d, other])
                self.assertEqual((rc, out), (2, ""))
                self.assertEqual(err, "ppmcov-summary: %s and %s are the same "
                                 "directory: a chain pooled with itself would "
                                 "make R-hat and the effective sample sizes "
                                 "meaningless; give each chain once\n"
                                 % (d, other))

    def test_user_text_is_text(self):
        # Level, column and directory names with '$' and HTML markup.
        a = self.copy("a$\\frac{a$")
        L.write(a, "columns.txt", "response\t0\ty$_1$\ncontinuous\t1\tx1\n"
                "continuous\t2\tx2\ncategorical\t3\tcolour\tlv$\\frac{a$\t$x$"
                "\t<b>blue</b>\ncount\t4\tvisits\npredict\t0\t$\\alpha$\n")
        b = self.copy("b$x$")
        rc, out, err = run([a, b], plots=True)
        self.assertEqual((rc, err), (0, ""))
        self.assertIn("colour = lv$\\frac{a$", out)
        page = read(os.path.join(a, "summary"), "index.html")
        self.assertIn("colour = &lt;b&gt;blue&lt;/b&gt;", page)
        self.assertNotIn("<b>blue", page)
        self.assertIn("a$\\frac{a$", page)

    def test_user_text_keeps_the_tables_layout(self):
        # A level name with a blank, a tab or a line break: every table
        # keeps one header row and '#' comments.
        from ppmcov.io import export
        d = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, d)
        export.write_table(os.path.join(d, "t.txt"), ["g: 0 = c\td\ne"],
                           ["cluster", "g=a b", "g=c\td\ne"], [[1, 0.5, 0.5]])
        self.assertEqual(read(d, "t.txt"), "# g: 0 = c\td\\ne\n"
                         "cluster g=a_b g=c_d_e\n1 0.5 0.5\n")

    def test_no_mathtext_in_figures(self):
        import matplotlib
        from matplotlib.figure import Figure
        from ppmcov.report import plots
        seen = []
        real = Figure.savefig

        def savefig(fig, *a, **kw):
            seen.extend(t.get_parse_math() for t in fig.findobj(
                matplotlib.text.Text) if "$" in t.get_text())
            return real(fig, *a, **kw)
        Figure.savefig = savefig
        self.addCleanup(setattr, Figure, "savefig", real)
        d = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, d)
        y = np.linspace(0, 1, 5)
        plots.band_plot(os.path.join(d, "b.png"), y, y, y, y, "$x$",
                        "density", "title")
        plots.trace_plot(os.path.join(d, "t.png"),
                         [{"iter": y, "K": y}, {"iter": y, "K": y}],
                         ["$x$", "lv$\\frac{a$"], "K", "K", "trace")
        self.assertEqual(seen, [False] * 3)
        # The caller's own setting is left as it was.
        self.assertTrue(matplotlib.rcParams["text.parse_math"])


class LongRunTest(unittest.TestCase):
    """A run of 50,000 iterations with a record at each, made by hand: the
    counts of K above 9,999 are rounded in pj.mdp, which must not make the
    chain look incomplete or change the posterior of K."""

    def test_rounded_tally(self):
        d = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, d)
        niter, ones = 50000, 12345
        its = range(1, niter)                 # ndiscard 0: iterations 1..49999
        ks = [1 if t <= ones else 2 for t in its]
        L.write(d, "init.mdp", example_init(n=3, niter=niter, ndiscard=0,
                                            npi=1, py=0, pyvec=0, B_prior=0))
        L.write(d, "par.mdp", "".join(L.par_record(t, 1.0 + (t % 7) / 10,
                                                   (t % 5) / 10, k)
                                      for t, k in zip(its, ks)))
        L.write(d, "member.mdp", "".join(
            L.member_record(t, [0, 0, 0] if k == 1 else [0, 1, 1])
            for t, k in list(zip(its, ks)) + [(niter, 2)]))
        L.write(d, "mean.mdp", "".join(L.mean_uni(t, (t % 9) / 10) for t in its))
        L.write(d, "S.mdp", "".join(L.scale_uni(t, 1 + (t % 4) / 10) for t in its))
        tally = np.zeros(4)
        tally[1], tally[2] = ones, len(its) - ones
        L.write(d, "pj.mdp", L.pj_text(tally, 2))
        self.assertIn("1.234e+04", read(d, "pj.mdp"))   # rounded in the file
        rc, out, err = run([d])
        self.assertEqual((rc, err), (0, ""))
        self.assertIn(row("par.mdp", "49999", 49999, "complete"), out)
        self.assertIn("  pj.mdp           49990     49999  complete (records = "
                      "iterations tallied, to four significant digits)", out)
        self.assertIn("  1 %.4f\n  2 %.4f\n" % (ones / 49999.0,
                                                 1 - ones / 49999.0), out)
        self.assertIn("posterior mean %.3f, mode 2, over 49999 records"
                      % (1 + (49999 - ones) / 49999.0), out)
        self.assertNotIn("pj.mdp:", out)


class LongScheduleTest(unittest.TestCase):

    def test_schedule_of_a_long_run_is_counted(self):
        # niter 10^8 with a record at every iteration: the first records of
        # a run in progress, summarised without walking the iterations.
        d = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, d)
        L.write(d, "init.mdp", example_init(n=3, niter=10 ** 8, ndiscard=0,
                                            npi=1, py=0, pyvec=0, B_prior=0))
        its = range(1, 6)
        L.write(d, "par.mdp", "".join(L.par_record(t, 1.0, 0.5, 1 + t % 2)
                                      for t in its))
        L.write(d, "member.mdp", "".join(
            L.member_record(t, [0, 0, t % 2]) for t in its))
        rc, out, err = run([d])
        self.assertEqual((rc, err), (0, ""))
        self.assertIn(row("par.mdp", "5", 99999999, "incomplete"), out)
        self.assertIn(row("member.mdp", "5", 100000000, "incomplete"), out)


class CatchAllTest(unittest.TestCase):

    def test_one_line_no_traceback(self):
        def broken(argv):
            raise ValueError("bad thing")
        err = io.StringIO()
        real, sys.stderr = sys.stderr, err
        try:
            rc = fatal.run_main("ppmcov-summary", broken, ["run-1"])
        finally:
            sys.stderr = real
        self.assertEqual(rc, 1)
        self.assertEqual(err.getvalue(), "ppmcov-summary run-1: unexpected "
                         "error: ValueError: bad thing; please report this "
                         "line to the ppmcov developers\n")

    def test_commands_use_it(self):
        for name in ("ppmcov-summary", "ppmcov-check"):
            with open(os.path.join(ROOT, "tools", name)) as f:
                self.assertIn('sys.exit(run_main("%s", main))' % name, f.read())


if __name__ == "__main__":
    unittest.main()
