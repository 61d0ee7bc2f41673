"""ppmcov-prepare: roles, level codes, missing values, scale-following
defaults, overrides, survival data, prediction, and runs that recover the
groups of the bundled examples from their tables."""

import io
import os
import subprocess
import unittest
from concurrent.futures import ThreadPoolExecutor

import numpy as np

import common
from common import write
from ppmcov_summary import columns, prepare, readrun, settings, stats

TABLE = ('"","y","x","grp","dose","n","note"\n'
         '"1",1.5,0.25,b,10,3,NA\n'
         '"2",2.5,-1,a,9,0,\n'
         '"3",0.5,0.5,c,2,7,ok\n'
         '"4",3.5,1.25,a,10,1,ok\n')


def prepare_dir(case, text=TABLE, *args):
    """Runs the command in-process; returns (output dir, printed text)."""
    d = common.scratch(case)
    src = write(os.path.join(d, "t.csv"), text)
    out = os.path.join(d, "run")
    a = prepare.parser().parse_args([src, "-o", out] + list(args))
    buf = io.StringIO()
    prepare.prepare(a, out=buf)
    return out, buf.getvalue()


def read(d, name):
    with open(os.path.join(d, name)) as f:
        return f.read()


def init_values(d):
    return settings.read_settings(read(d, "init.mdp"))


class PrepareTest(unittest.TestCase):

    def test_roles_codes_and_files(self):
        d, out = prepare_dir(self, TABLE, "--response", "y", "--continuous",
                             "x", "--categorical", "grp,dose", "--count", "n")
        # Columns: response, continuous, categorical (letters alphabetical,
        # numbers numeric), count; the unused 'note' with its NA is ignored.
        self.assertEqual(read(d, "data.mdp"),
                         " Y \n1.5 0.25 1 2 3\n2.5 -1 0 1 0\n"
                         "0.5 0.5 2 0 7\n3.5 1.25 0 2 1\n")
        self.assertEqual(read(d, "columns.txt").splitlines()[1], "format\t2")
        self.assertEqual(read(d, "columns.txt").splitlines()[3:],
                         ["response\t0\ty", "continuous\t1\tx",
                          "categorical\t2\tgrp\ta\tb\tc",
                          "categorical\t3\tdose\t2\t9\t10", "count\t4\tn"])
        cols = columns.read_columns(d)
        self.assertEqual(cols["source"], os.path.join(os.path.dirname(d), "t.csv"))
        self.assertEqual(cols["columns"][3]["levels"], ["2", "9", "10"])
        s = init_values(d)
        self.assertEqual((s["n"], s["p"], s["p0"], s["p1"], s["p2"], s["q2"],
                          s["p4"], s["censoring"], s["k0"]),
                         (4, 5, 1, 1, 2, [3, 3], 1, 0, 1))
        self.assertEqual(s["cov-pi2"], [[1, 1, 1], [1, 1, 1]])
        self.assertIn("grp (levels a=0, b=1, c=2)", out)
        self.assertIn("dose (levels 2=0, 9=1, 10=2)", out)
        # Every default is printed with its reason.
        for label in ("S-init", "R", "B-scale", "m-init", "A", "cov-Vj1",
                      "cov-mean1", "cov-B1", "cov-b4", "ndiscard"):
            self.assertRegex(out, r"\n  %s +\S.* +[a-z]" % label)

    def test_missing_values(self):
        bad = TABLE.replace("0.5,c", ",c")
        with self.assertRaises(prepare.PrepareError) as e:
            prepare_dir(self, bad, "--response", "y", "--continuous", "x")
        self.assertIn("t.csv: missing value in row 3 (line 4), column 'x'; "
                      "leave such rows out with --drop-missing",
                      str(e.exception))
        d, out = prepare_dir(self, bad, "--response", "y", "--continuous", "x",
                             "--drop-missing")
        self.assertIn("left out 1 row(s) with a missing value: rows 3", out)
        self.assertEqual(init_values(d)["n"], 3)
        self.assertEqual(read(d, "data.mdp"),
                         " Y \n1.5 0.25\n2.5 -1\n3.5 1.25\n")

    def test_refused_values(self):
        cases = [
            (["--response", "note", "--drop-missing"], "row 3 (line 4), column 'note': 'ok' is "
                                     "not a number"),
            (["--response", "y", "--count", "x"], "row 1 (line 2), column "
             "'x': a count must be a non-negative whole number, found '0.25'"),
            (["--time", "y", "--event", "n"], "row 1 (line 2), column 'n': "
             "the event indicator must be 1 (event observed) or 0"),
            (["--time", "x", "--event", "n", "--log-time"], "column 'x': a "
             "time must be positive"),
            (["--response", "z"], "no column named 'z' (the columns are: y, "
                                  "x, grp, dose, n, note)"),
            (["--response", "y", "--continuous", "y"], "column 'y' is given "
                                                       "more than one role"),
            (["--continuous", "x"], "name the response column(s)"),
            (["--response", "y", "--continuous", "dose", "--R", "1,2"],
             "--R takes 1 value(s), got 2"),
            (["--response", "y,x", "--R", "1"], "--R does not apply to 2 "
             "response column(s); give --R-inv"),
            (["--response", "y", "--cov-B1", "1"], "no covariate it applies"),
            (["--response", "y", "--niter", "2.5"], "whole number"),
        ]
        for args, msg in cases:
            with self.subTest(args=args):
                with self.assertRaises((prepare.PrepareError,
                                        common_errors())) as e:
                    prepare_dir(self, TABLE, *args)
                self.assertIn(msg, str(e.exception))

    def test_command_reports_errors(self):
        d = common.scratch(self)
        src = write(os.path.join(d, "t.csv"), TABLE)
        rc, out, err = common.command("ppmcov-prepare", src, "-o",
                                      os.path.join(d, "o"), "--response", "q")
        self.assertEqual((rc, out), (1, ""))
        self.assertTrue(err.startswith("ppmcov-prepare: %s: no column named 'q'"
                                       % src), err)

    def test_defaults_follow_the_scale(self):
        rng = np.random.default_rng(3)
        y = rng.normal(size=(60, 2)) * [1, 5] + [2, -3]
        x = rng.normal(size=60) * 3

        def settings_for(c):
            text = "y1,y2,x\n" + "".join("%r,%r,%r\n" % (a * c, b, xx * c)
                                         for (a, b), xx in zip(y, x))
            uni, _ = prepare_dir(self, text, "--response", "y1",
                                 "--continuous", "x")
            multi, _ = prepare_dir(self, text, "--response", "y1,y2")
            return init_values(uni), init_values(multi)

        (u1, m1), (u2, m2) = settings_for(1.0), settings_for(1000.0)
        rel = dict(rtol=1e-5)
        for label, power in (("S-init", 2), ("R", 2), ("A", 2), ("m-init", 1),
                             ("aa", 1), ("B-scale", 0), ("cov-Vj1", 2),
                             ("cov-B1", 2), ("cov-mean1", 1)):
            with self.subTest(label):
                np.testing.assert_allclose(u2[label],
                                           np.multiply(u1[label], 1000.0 ** power),
                                           **rel)
        # Two responses: only the first is scaled; the matrices are
        # diagonal, R-inv and A-inv scale inversely.
        scale = np.array([[1e6, 1e3], [1e3, 1]])
        for label, f in (("S-init", scale), ("R-inv", 1 / scale),
                         ("A-inv", 1 / scale)):
            np.testing.assert_allclose(m2[label], np.ravel(m1[label] * f.ravel()),
                                       **rel)
        np.testing.assert_allclose(m2["m-init"], [m1["m-init"][0] * 1e3,
                                                  m1["m-init"][1]], **rel)
        # The defaults themselves: a quarter of the variance, B the
        # variance, A a hundred variances, the mean at the sample mean.
        v = np.var(y[:, 0], ddof=1)
        np.testing.assert_allclose([u1["S-init"][0], u1["R"][0], u1["A"][0],
                                    u1["m-init"][0], u1["cov-Vj1"][0]],
                                   [v / 4, v / 4, 100 * v, y[:, 0].mean(),
                                    np.var(x, ddof=1) / 2], rtol=1e-5)

    def test_overrides(self):
        text = "a,b,c\n1,2,3\n2,5,1\n4,1,0\n"
        d, out = prepare_dir(self, text, "--response", "a,b", "--count", "c",
                             "--S-init", "2,3", "--A-inv", "1 0.5 0.5 1",
                             "--cov-a4", "2", "--k0", "3", "--iterations", "100",
                             "--ndiscard", "7", "--similarity", "distance")
        s = init_values(d)
        self.assertEqual(s["S-init"], [2, 0, 0, 3])
        self.assertEqual(s["A-inv"], [1, 0.5, 0.5, 1])
        self.assertEqual((s["cov-a4"], s["k0"], s["niter"], s["ndiscard"],
                          s["cov-dahl"]), ([2.0], 3, 100, 7, 1))
        self.assertRegex(out, r"S-init +2 0 0 3 +given")

    def test_survival(self):
        text = "t,dead,age\n2,1,50\n8,0,61\n1,1,70\n"
        d, out = prepare_dir(self, text, "--time", "t", "--event", "dead",
                             "--log-time", "--continuous", "age")
        l2, l8 = repr(np.log(2.0)), repr(np.log(8.0))
        self.assertEqual(read(d, "data.mdp"), "%s 1 %s 50\n%s 0 %s 61\n0 1 0 70\n"
                         % (l2, l2, l8, l8))
        self.assertEqual(read(d, "columns.txt").splitlines()[3:],
                         ["response\t0\tt", "continuous\t1\tage",
                          "time\tt\tlog", "event\tdead"])
        s = init_values(d)
        self.assertEqual((s["censoring"], s["p0"], s["p"]), (1, 1, 2))
        self.assertIn("log survival time, 1 of 3 censored", out)

    def test_prediction(self):
        d = common.scratch(self)
        x = write(os.path.join(d, "x.csv"),
                  "grp,x,extra\nc,0.5,1\na,-1,2\n")
        out, _ = prepare_dir(self, TABLE, "--response", "y", "--continuous",
                             "x", "--categorical", "grp", "--predict-at", x)
        self.assertEqual(read(out, "py-init.mdp"),
                         " ny 100\n nx 2\n yi 0\n ygrid 0.2 3.8\n xgrid\n"
                         " 0.5 2\n -1 0\n")
        self.assertEqual(read(out, "pyvec-init.mdp"),
                         " nx 2\n xgrid\n 0.5 2\n -1 0\n")
        s = init_values(out)
        self.assertEqual((s["py"], s["pyvec"]), (1, 1))
        self.assertEqual(columns.read_columns(out)["predict"],
                         ["x=0.5, grp=c", "x=-1, grp=a"])
        write(x, "grp,x\nd,0\n")
        with self.assertRaises(prepare.PrepareError) as e:
            prepare_dir(self, TABLE, "--response", "y", "--categorical",
                        "grp", "--predict-at", x)
        self.assertIn("row 1 (line 2), column 'grp': 'd' is not one of the "
                      "levels a, b, c", str(e.exception))


class ShippedExampleTest(unittest.TestCase):

    def test_faithful_files_are_what_prepare_writes(self):
        src = os.path.join(common.ROOT, "examples", "faithful")
        d = common.scratch(self)
        rc, _, err = common.command("ppmcov-prepare",
                                    os.path.join(src, "faithful.csv"), "-o", d,
                                    "--response", "eruptions,waiting",
                                    "--iterations", "20000")
        self.assertEqual(rc, 0, err)
        for name in ("init.mdp", "data.mdp"):
            self.assertEqual(read(d, name), read(src, name), name)


def common_errors():
    from ppmcov_summary import table
    return table.TableError


EXAMPLES = {
    "univariate": ["--response", "y", "--continuous", "x1,x2", "--categorical",
                   "colour", "--count", "visits"],
    "bivariate": ["--response", "y1,y2", "--continuous", "x"],
    "censored": ["--time", "time", "--event", "event", "--log-time",
                 "--continuous", "age", "--categorical", "treatment"],
}


def adjusted_rand(a, b):
    n = len(a)
    pairs = lambda c: (c * (c - 1) / 2).sum()  # noqa: E731
    both = pairs(np.unique(np.stack([a, b]), axis=1, return_counts=True)[1])
    pa, pb = pairs(np.bincount(a)), pairs(np.bincount(b))
    expect = pa * pb / (n * (n - 1) / 2)
    return (both - expect) / ((pa + pb) / 2 - expect)


@unittest.skipIf(common.sampler() is None, "ppmcov binary not built")
class PreparedExamplesTest(unittest.TestCase):
    """The bundled examples, given as tables with named columns and levels
    as words, prepared with the defaults, run and summarised."""

    def run_example(self, name, tmp):
        src = os.path.join(tmp, name + ".csv")
        truth = common.example_table(name, src)
        d = os.path.join(tmp, name)
        rc, out, err = common.command("ppmcov-prepare", src, "-o", d,
                                      "--iterations", 2000, *EXAMPLES[name])
        self.assertEqual(rc, 0, err)
        r = subprocess.run([common.sampler()], cwd=d, stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE, timeout=600)
        self.assertEqual(r.returncode, 0, r.stderr)
        run = readrun.read_run(d)
        labels = run.partitions["labels"]
        best = stats.least_squares_partition(labels)[0]
        return adjusted_rand(labels[best], np.array(truth))

    def test_groups_recovered(self):
        tmp = common.scratch(self)
        with ThreadPoolExecutor(3) as pool:
            got = dict(zip(EXAMPLES, pool.map(lambda n: self.run_example(n, tmp),
                                              EXAMPLES)))
        for name, ari in got.items():
            self.assertGreater(ari, 0.95, name)


if __name__ == "__main__":
    unittest.main()
