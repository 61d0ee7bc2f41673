"""ppmcov-prepare: roles, level codes, missing values, scale-following
defaults, overrides, survival data, prediction, and runs that recover the
groups of the bundled examples from their tables."""

import hashlib
import io
import os
import resource
import shlex
import subprocess
import unittest
from concurrent.futures import ThreadPoolExecutor
from unittest import mock

import numpy as np

import common
from common import write
from ppmcov.analysis import stats
from ppmcov.commands import fatal, prepare
from ppmcov.io import columns, readrun
from ppmcov.settings import file as settings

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

    def test_model_comparison_switches_follow_the_partition(self):
        text = "y\n1\n2\n4\n8\n"
        d, _ = prepare_dir(self, text, "--response", "y", "--loglik-draws",
                           "1", "--loglik", "1")
        with open(os.path.join(d, "init.mdp")) as f:
            self.assertTrue(f.read().endswith(
                " k0 1\n loglik 1\n loglik-draws 1\n"))
        d, _ = prepare_dir(self, text, "--response", "y")
        with open(os.path.join(d, "init.mdp")) as f:
            self.assertTrue(f.read().endswith(" b0 1\n k0 1\n"))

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

    def test_log_response(self):
        text = "y,z,x\n1,3,0.5\n10,30,1\n100,4,2\n2.5,7,3\n"
        d, out = prepare_dir(self, text, "--response", "y,z", "--continuous",
                             "x", "--log-response")
        rows = [[float(v) for v in l.split()]
                for l in read(d, "data.mdp").splitlines()[1:]]
        # Exactly the double of numpy's log, the covariate as it stands.
        self.assertEqual(rows, [[float(np.log(y)), float(np.log(z)), x]
                                for y, z, x in ((1, 3, 0.5), (10, 30, 1),
                                                (100, 4, 2), (2.5, 7, 3))])
        self.assertEqual(read(d, "columns.txt").splitlines()[3:],
                         ["response\t0\tlog(y)", "response\t1\tlog(z)",
                          "continuous\t2\tx"])
        self.assertIn("\n  response    y (modelled as log(y))\n", out)
        # The defaults follow the scale that is modelled.
        self.assertAlmostEqual(init_values(d)["m-init"][0],
                               float(np.mean(np.log([1, 10, 100, 2.5]))), 5)
        for args, msg in (
                (["--response", "y", "--log-response"], "row 2 (line 3), "
                 "column 'y': a value must be positive for --log-response"),
                (["--time", "y", "--event", "e", "--log-response"],
                 "--log-response takes the logarithm of --response columns; "
                 "for a survival time give --log-time")):
            with self.subTest(args=args):
                with self.assertRaises(prepare.PrepareError) as e:
                    prepare_dir(self, "y,e\n1,1\n0,0\n3,1\n", *args)
                self.assertIn(msg, str(e.exception))

    def test_event_codings(self):
        # (status column, options, indicators written, how it was read)
        cases = [
            ("1 0 1", [], "1 0 1", "1 = event observed, 0 = censored"),
            ("TRUE FALSE true", [], "1 0 1", "1 = event observed, 0 = censored"),
            ("2 1 2.0", [], "1 0 1", "2 = event observed, 1 = censored (the "
             "column holds only 1 and 2: R's coding for Surv(); give "
             "--event-values for another)"),
            ("dead alive dead", ["--event-values", "dead,alive"], "1 0 1",
             "dead = event observed, alive = censored (given with "
             "--event-values)"),
            ("1 2 1", ["--event-values", "1.0, 2"], "1 0 1",
             "1.0 = event observed, 2 = censored (given with "
             "--event-values)"),
        ]
        for status, args, written, how in cases:
            with self.subTest(status=status, args=args):
                text = "t,s\n" + "".join("%d,%s\n" % (k + 3, v) for k, v in
                                         enumerate(status.split()))
                d, out = prepare_dir(self, text, "--time", "t", "--event",
                                     "s", *args)
                self.assertEqual([l.split()[1] for l in
                                  read(d, "data.mdp").splitlines()],
                                 written.split())
                self.assertIn("\n  event       s: %s\n" % how, out)

    def test_event_codings_refused(self):
        cases = [
            ("2 2 2", [], "row 1 (line 2), column 's': the event indicator "
             "must be 1 (event observed) or 0 (censored), found '2'; give "
             "--event-values EVENT,CENSORED for another coding"),
            ("0 1 2", [], "row 3 (line 4), column 's': the event indicator "
             "must be 1 (event observed) or 0 (censored), found '2'"),
            ("dead alive Dead", ["--event-values", "dead,alive"], "row 3 "
             "(line 4), column 's': the event indicator must be dead (event "
             "observed) or alive (censored), found 'Dead'"),
            ("1 0 1", ["--event-values", "1"], "--event-values takes two "
             "different values, EVENT,CENSORED, got '1'"),
            ("1 0 1", ["--event-values", "1,1.0"], "--event-values takes two "
             "different values"),
        ]
        for status, args, msg in cases:
            with self.subTest(status=status, args=args):
                text = "t,s\n" + "".join("%d,%s\n" % (k + 3, v) for k, v in
                                         enumerate(status.split()))
                with self.assertRaises(prepare.PrepareError) as e:
                    prepare_dir(self, text, "--time", "t", "--event", "s",
                                *args)
                self.assertIn(msg, str(e.exception))
        with self.assertRaises(prepare.PrepareError) as e:
            prepare_dir(self, TABLE, "--response", "y", "--event-values",
                        "1,0")
        self.assertEqual(str(e.exception), "--event-values needs --event")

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


def tree(top):
    """Every entry under TOP (not following links): relative path -> its
    kind and content hash or link target."""
    out = {}
    for d, dirs, files in os.walk(top):
        for name in dirs + files:
            path = os.path.join(d, name)
            rel = os.path.relpath(path, top)
            if os.path.islink(path):
                out[rel] = ("link", os.readlink(path))
            elif os.path.isfile(path):
                with open(path, "rb") as f:
                    out[rel] = ("file", hashlib.sha256(f.read()).hexdigest())
            else:
                out[rel] = ("other", "")
    return out


def run_command(case, args, text=TABLE, setup=None):
    """ppmcov-prepare t.csv ARGS in a scratch directory (its cwd); returns
    (exit status, stdout, stderr, scratch dir, tree before the run)."""
    d = common.scratch(case)
    write(os.path.join(d, "t.csv"), text)
    if setup:
        setup(d)
    before = tree(d)
    rc, out, err = common.command("ppmcov-prepare", "t.csv", *args, cwd=d,
                                  timeout=60)
    return rc, out, err, d, before


def made(*names):
    """A set-up that makes the files (name ending in '/': a directory)."""
    def setup(d):
        for name in names:
            path = os.path.join(d, "run", name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            if not name.endswith("/"):
                write(path, "kept\n")
    return setup


def linked(name, target, hard=False):
    def setup(d):
        os.makedirs(os.path.join(d, "run"), exist_ok=True)
        link = os.path.join(d, "run", name)
        if hard:
            os.link(os.path.join(d, target), link)
        else:
            os.symlink(target, link)
    return setup


def unwritable(d):
    """A directory this process cannot write into; as root (who may write
    anywhere) a directory of the kernel's."""
    if os.geteuid() == 0:
        return "/proc"
    path = os.path.join(d, "locked")
    os.mkdir(path, 0o555)
    return path


class HelpTest(unittest.TestCase):

    def test_every_option_described(self):
        ap = prepare.parser()
        self.assertEqual([a.dest[4:] for a in ap._actions
                          if a.dest.startswith("set:")], prepare.ALL_LABELS)
        for a in ap._actions:
            with self.subTest(option=a.option_strings or a.dest):
                self.assertTrue(a.help and a.help.strip())
        rc, out, err = common.command("ppmcov-prepare", "--help")
        self.assertEqual((rc, err), (0, ""))
        flat = " ".join(out.split())
        # Each settings option with the text of its row of the settings
        # table and the number of values it takes.
        for label, text in (("cov-pi2", "prior weight of each level of the "
                             "categorical covariates"),
                            ("npredupdate", "prediction period"),
                            ("R-inv", "inverse of the prior mean of S [a "
                             "matrix of the responses, row by row, or its "
                             "diagonal, with several responses only]"),
                            ("ygrid", "the two ends of the grid")):
            self.assertIn("--%s V %s" % (label, text), flat)
        self.assertIn("--continuous COL[,COL...] continuous covariate(s)",
                      flat)
        for title, _ in prepare.SETTINGS:
            self.assertIn("settings: %s:" % title, out)


class DirectoryTest(unittest.TestCase):
    """Nothing in the directory is replaced without --overwrite, nothing is
    written through a link or over an input, and run results are never
    left beside settings they do not belong to."""

    REFUSED = [
        ("earlier settings", made("init.mdp", "data.mdp", "columns.txt"), [],
         "run already holds data.mdp, init.mdp, columns.txt: give --overwrite "
         "to replace them; nothing was written"),
        ("earlier prediction settings", made("pyvec-init.mdp"), [],
         "run already holds pyvec-init.mdp: give --overwrite to replace them; "
         "nothing was written"),
        ("chains of an earlier run", made("init.mdp", "chain-1/notes.txt",
                                          "chain-2/par.mdp"),
         ["--overwrite"], "run holds the results of an earlier run (chain-1, "
         "chain-2), which new settings would not match: remove them or "
         "prepare another directory; nothing was written"),
        ("summary and traces of a run in the directory",
         made("summary/report.txt", "par.mdp"), ["--overwrite"],
         "run holds the results of an earlier run (par.mdp, summary), which "
         "new settings would not match: remove them or prepare another "
         "directory; nothing was written"),
        ("data.mdp a link out of the directory",
         linked("data.mdp", "../t.csv"), ["--overwrite"],
         "run/data.mdp is a symbolic link (to ../t.csv); the files of a "
         "working directory are not written through links: remove it first"),
        ("the table is run/columns.txt (a hard link)",
         linked("columns.txt", "t.csv", hard=True), ["--overwrite"],
         "run/columns.txt is the input t.csv itself: writing the directory "
         "would replace it; give another directory"),
        ("init.mdp a directory", made("init.mdp/"), ["--overwrite"],
         "run/init.mdp exists and is not a regular file"),
    ]

    def test_refused(self):
        for what, setup, args, msg in self.REFUSED:
            with self.subTest(what):
                rc, out, err, d, before = run_command(
                    self, ["-o", "run", "--response", "y"] + args, setup=setup)
                self.assertEqual((rc, out, err),
                                 (1, "", "ppmcov-prepare: %s\n" % msg))
                self.assertEqual(tree(d), before)

    def test_input_in_the_directory(self):
        d = common.scratch(self)
        run = os.path.join(d, "run")
        os.mkdir(run)
        write(os.path.join(run, "data.mdp"), TABLE)
        rc, out, err = common.command("ppmcov-prepare", "run/data.mdp", "-o",
                                      "run", "--overwrite", "--response", "y",
                                      cwd=d)
        self.assertEqual((rc, out, err), (1, "", "ppmcov-prepare: run/data.mdp "
                         "is the input run/data.mdp itself: writing the "
                         "directory would replace it; give another "
                         "directory\n"))
        self.assertEqual(read(run, "data.mdp"), TABLE)

    def test_overwrite_replaces_the_whole_set(self):
        def setup(d):
            write(os.path.join(d, "x.csv"), "x\n0.5\n")
            os.mkdir(os.path.join(d, "run"))
            for name in ("init.mdp", "py-init.mdp", "pyvec-init.mdp",
                         "notes.txt"):
                write(os.path.join(d, "run", name), "earlier\n")
        rc, out, err, d, before = run_command(
            self, ["-o", "run", "--response", "y", "--overwrite"], setup=setup)
        self.assertEqual((rc, err), (0, ""))
        self.assertTrue(out.endswith(
            "wrote data.mdp, init.mdp, columns.txt into run\n--overwrite: "
            "replaced init.mdp; removed py-init.mdp, pyvec-init.mdp, left from "
            "the earlier settings\n"), out)
        # The user's own file stays; no temporary file is left.
        self.assertEqual(sorted(os.listdir(os.path.join(d, "run"))),
                         ["columns.txt", "data.mdp", "init.mdp", "notes.txt"])
        self.assertEqual(read(os.path.join(d, "run"), "notes.txt"),
                         "earlier\n")
        self.assertEqual(init_values(os.path.join(d, "run"))["n"], 4)

    def test_output_paths(self):
        """-o that cannot be a working directory: a message, status 1."""
        d = common.scratch(self)
        write(os.path.join(d, "t.csv"), TABLE)
        os.symlink("nowhere", os.path.join(d, "dangling"))
        locked = unwritable(d)
        cases = [
            ("t.csv", "-o t.csv exists and is not a directory"),
            ("dangling", "-o dangling: a symbolic link to nowhere, which does "
                         "not exist"),
            ("t.csv/run", "-o t.csv/run: a part of the path is a file, not a "
                          "directory"),
            (locked, "-o %s: cannot write into the directory" % locked),
            (os.path.join(locked, "run"), "-o %s/run: cannot make the "
             "directory" % locked),
        ]
        for path, msg in cases:
            with self.subTest(path):
                before = tree(d)
                rc, out, err = common.command("ppmcov-prepare", "t.csv", "-o",
                                              path, "--response", "y", cwd=d)
                self.assertEqual((rc, out), (1, ""))
                self.assertTrue(err.startswith("ppmcov-prepare: " + msg), err)
                self.assertEqual(err.count("\n"), 1, err)
                self.assertEqual(tree(d), before)


class InputFileTest(unittest.TestCase):

    def test_not_a_table(self):
        """A named pipe or a device is refused at once, not read."""
        d = common.scratch(self)
        os.mkfifo(os.path.join(d, "pipe.csv"))
        write(os.path.join(d, "t.csv"), TABLE)

        def limited():
            # Reading /dev/zero to the end would take the machine's memory.
            resource.setrlimit(resource.RLIMIT_AS, (2 ** 31, 2 ** 31))
        for args, msg in [
                (["pipe.csv"], "pipe.csv: is a named pipe, not a file holding "
                               "a table"),
                (["/dev/zero"], "/dev/zero: is a character device, not a file "
                                "holding a table"),
                (["t.csv", "--continuous", "x", "--predict-at", "pipe.csv"],
                 "pipe.csv: is a named pipe, not a file holding a table")]:
            with self.subTest(args[-1]):
                r = subprocess.run(
                    [os.path.join(common.TOOLS, "ppmcov-prepare")] + args
                    + ["-o", "run", "--response", "y"], cwd=d, text=True,
                    capture_output=True, timeout=20, preexec_fn=limited,
                    env=dict(os.environ, OPENBLAS_NUM_THREADS="1"))
                self.assertEqual((r.returncode, r.stdout, r.stderr),
                                 (1, "", "ppmcov-prepare: %s\n" % msg))
                self.assertFalse(os.path.exists(os.path.join(d, "run")))


# (option values, message): every value the sampler refuses at start-up
# is refused by prepare, naming the option.
REFUSED_SETTINGS = [
    ("--response y --S-init -1", "--S-init -1: must be a positive, finite "
                                 "number"),
    ("--response y --S-init nan", "--S-init nan: must be a positive, finite "
                                  "number"),
    ("--response y --S-init 1e400", "--S-init 1e400: must be a positive, "
                                    "finite number"),
    ("--response y --niter 2147483648", "--niter 2147483648: lies beyond the "
     "sampler's whole numbers (-2147483648 to 2147483647)"),
    ("--response y --niter 1e308", "--niter 1e308: lies beyond the "
     "sampler's whole numbers (-2147483648 to 2147483647)"),
    ("--response y --A 1e-320", "--A 1e-320: is so small that its inverse "
     "leaves the range of double: the sampler's first iteration fails"),
    ("--response y --similarity distance", "--similarity distance: the "
     "distance-based similarity needs at least two observations whose "
     "covariates differ (every pairwise covariate distance is 0)"),
    ("--response y --m-init 1e308", "--m-init 1e308: is so far from the "
     "response 1.5 of observation 0 (counted from 0) that no cluster can weigh "
     "it: the sampler's first iteration fails"),
    ("--response y --continuous x --predict-at far.csv", "far.csv: row 1, "
     "column 'x' = 1e+308: a covariate this far from cov-mean1[0]=0.25 (with "
     "cov-Vj1 + cov-B1 = 1.3125) puts the covariate similarity beyond the range "
     "of double; the sampler refuses such a covariate vector"),
    ("--response y --k0 2", "--k0 2: prepare writes no member0 labels, so k0 "
     "must be 1 (one cluster), n = 4 (singletons) or -2 (two alternating "
     "clusters)"),
    ("--response y --s 0", "--s 0: the cluster variances need s > 0 degrees "
                           "of freedom"),
    ("--response y --s 2147483644", "--s 2147483644: s + n degrees of freedom "
                                    "exceed 2147483647"),
    ("--response y --q -1", "--q -1: with S_prior on the prior of S needs "
                            "q >= 0"),
    ("--response y --q 2147483647", "--q 2147483647: q + s n degrees of "
                                    "freedom exceed 2147483647"),
    ("--response y --s 2147483640", "q 4 (the default: weak prior): q + s n "
     "degrees of freedom exceed 2147483647; give --q"),
    ("--response y --R 0", "--R 0: must be a positive, finite number"),
    ("--response y --loglik 2", "--loglik 2: must be 0 (off) or 1 (on)"),
    ("--response y --B-scale 1e308 --S-init 1e10", "--B-scale 1e308: B = "
     "B-scale times S-init = inf must be a positive, finite number"),
    ("--response y --c 0", "--c 0: with B_prior on the prior of B needs "
                           "c >= 1"),
    ("--response y --m-init inf", "--m-init inf: must be a finite number"),
    ("--response y --A nan", "--A nan: must be a positive number (inf: a flat "
                             "prior)"),
    ("--response y --alpha-init -1", "--alpha-init -1: must be a "
                                     "non-negative, finite number"),
    ("--response y --a0 0", "--a0 0: must be a positive, finite number"),
    ("--response y --b0 inf", "--b0 inf: must be a positive, finite number"),
    ("--response y --continuous x --cov-Vj1 0", "--cov-Vj1 0: must be a "
                                                "positive, finite number"),
    ("--response y --continuous x --cov-alpha1 -1", "--cov-alpha1 -1: must be "
     "a non-negative, finite number"),
    ("--response y --categorical grp --cov-pi2 1,0,1", "--cov-pi2 1,0,1: must "
     "be a positive, finite number"),
    ("--response y --count n --cov-b4 nan", "--cov-b4 nan: must be a "
                                            "positive, finite number"),
    ("--response y,x --S-init '1 2 2 1'", "--S-init 1 2 2 1: must be positive "
                                          "definite"),
    ("--response y,x --S-init '1 0.99999999 0.99999999 1'", "--S-init 1 "
     "0.99999999 0.99999999 1: must be positive definite (as written, to 6 "
     "significant digits: 1 1 1 1)"),
    ("--response y,x --R-inv '1 0.5 0.4 1'", "--R-inv 1 0.5 0.4 1: must be a "
     "symmetric matrix of finite numbers"),
    ("--response y,x --R-inv '1 2 2 1'", "--R-inv 1 2 2 1: must be positive "
                                         "definite"),
    ("--response y,x --A-inv '-1 1'", "--A-inv -1 1: must be positive "
                                      "semi-definite"),
    ("--response y,x --s 1", "--s 1: the cluster covariances need s >= p0 = 2 "
                             "degrees of freedom"),
    ("--response y --continuous x --predict-at x.csv --ny 0", "--ny 0: must be "
                                                              "at least 1"),
    ("--response y --continuous x --predict-at x.csv --ygrid '0 inf'",
     "--ygrid 0 inf: the ends of the grid must be finite numbers"),
]

# Borders the sampler accepts, and prepare with it.
ACCEPTED_SETTINGS = [
    "--response y --A inf", "--response y --k0 -2", "--response y --k0 4",
    "--response y --niter 0", "--response y,x --A-inv '0 0'",
    "--response y,x --A-inv '1 1 1 1'",
    "--response y --S_prior 0 --B_prior 0 --R -1",
    "--response y --m_prior 0 --A -1", "--response y --alpha-init 0",
    "--response y --s 2147483642 --S_prior 0"]


class SettingsTest(unittest.TestCase):

    def test_refused_options(self):
        more = [("--response y --iterations 2147483648", "--iterations "
                 "2147483648: must lie in 1..2147483647, the sampler's range"),
                ("--response y --niter inf", "--niter takes a whole number, "
                                             "got 'inf'"),
                ("--response y --niter 1_000", "--niter: '1_000' is not a list "
                                               "of numbers")]
        for args, msg in REFUSED_SETTINGS + more:
            with self.subTest(args):
                rc, out, err, d, before = run_command(
                    self, ["-o", "run"] + shlex.split(args), setup=lambda d:
                    (write(os.path.join(d, "x.csv"), "x\n0.5\n"),
                     write(os.path.join(d, "far.csv"), "x\n1e308\n")))
                self.assertEqual((rc, out, err),
                                 (1, "", "ppmcov-prepare: %s\n" % msg))
                self.assertEqual(tree(d), before)

    def test_refused_data(self):
        big = "y,x\n1e308,1\n-1e308,2\n1,3\n"
        counts = "y,n\n1,2147483648\n2,1\n3,2\n"
        same = "a,b,c\n" + "".join("%d,%d,%d\n" % (v, v, v * v % 7)
                                   for v in range(8))
        linear = "a,b,c\n" + "".join("%d,%d,%d\n" % (v, 2 * v + 1, v * v % 7)
                                     for v in range(8))
        three = "a,b,c\n" + "".join("%d,%d,%d\n" % (v, v * v, v + v * v)
                                    for v in range(8))
        nul = TABLE.replace("b,10", "b\0,10")
        cases = [
            (big, "--response y", "column 'y': values as large as 1e+308 put "
             "its sample variance beyond the range of double; rescale the "
             "column"),
            ("y,x\n1e-160,1\n-1e-160,2\n0,3\n", "--response y", "column 'y': "
             "its sample variance 9.99989e-321 is too small for priors built "
             "on it (their inverses leave the range of double); rescale the "
             "column"),
            (counts, "--response y --count n", "t.csv: row 1 (line 2), column "
             "'n': a count must be at most 2147483647 (the sampler counts in "
             "whole numbers of that range), found '2147483648'"),
            (same, "--response a,b", "response columns 'a' and 'b' are "
             "exactly collinear (one is a linear function of the other): the "
             "cluster covariances would be singular; keep one of them"),
            (linear, "--response c,a,b", "response columns 'a' and 'b' are "
             "exactly collinear (one is a linear function of the other): the "
             "cluster covariances would be singular; keep one of them"),
            (three, "--response a,b,c", "response columns 'a', 'b', 'c' are "
             "linearly dependent: the cluster covariances would be singular; "
             "leave one out"),
            (nul, "--response y --categorical grp", "t.csv: row 1 (line 2), "
             "column 'grp': the field holds a NUL character"),
            (TABLE.replace("1.5,", "1_000,"), "--response y", "t.csv: row 1 "
             "(line 2), column 'y': '1_000' is not a number"),
            (TABLE.replace("1.5,", "\u0661\u0662,"), "--response y", "t.csv: "
             "row 1 (line 2), column 'y': '\u0661\u0662' is not a number"),
        ]
        for text, args, msg in cases:
            with self.subTest(msg):
                rc, out, err, d, before = run_command(
                    self, ["-o", "run"] + args.split(), text=text)
                self.assertEqual((rc, out, err),
                                 (1, "", "ppmcov-prepare: %s\n" % msg))
                self.assertEqual(tree(d), before)

    @unittest.skipIf(common.sampler() is None, "ppmcov binary not built")
    def test_the_sampler_agrees(self):
        """Written without prepare's own checks, every refused setting
        stops the sampler at start-up or in its first iteration; the
        accepted borders run."""
        tmp = common.scratch(self)
        x = write(os.path.join(tmp, "x.csv"), "x\n0.5\n")
        far = write(os.path.join(tmp, "far.csv"), "x\n1e308\n")
        cases = [(a, False) for a, _ in REFUSED_SETTINGS] + \
            [(a, True) for a in ACCEPTED_SETTINGS]
        for k, (args, runs) in enumerate(cases):
            with self.subTest(args):
                argv = shlex.split(args.replace("far.csv", far).replace(
                    "x.csv", x)) + ["--iterations", "20"]
                d = os.path.join(tmp, str(k))
                if runs:
                    prepare_into(d, argv)
                else:
                    with mock.patch.object(prepare, "check_settings"), \
                            mock.patch.object(prepare, "check_vectors"):
                        prepare_into(d, argv)
                r = subprocess.run([common.sampler()], cwd=d, timeout=60,
                                   stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
                self.assertEqual(r.returncode, 0 if runs else 1, r.stdout[-300:])


def prepare_into(d, argv):
    src = write(os.path.join(os.path.dirname(d), "t.csv"), TABLE)
    prepare.prepare(prepare.parser().parse_args([src, "-o", d] + argv),
                    out=io.StringIO())


class LevelsTest(unittest.TestCase):

    def test_spellings_of_one_number_are_one_level(self):
        text = "y,g,h\n1,1,1\n2,01,x\n3,1.0,1.0\n4,2,2\n5,-0,2\n"
        d, out = prepare_dir(self, text, "--response", "y", "--categorical",
                             "g,h")
        self.assertIn("column 'g': 01, 1, 1.0 are one number, the level 1\n",
                      out)
        self.assertIn("g (levels -0=0, 1=1, 2=2)", out)
        # Not every level of h is a number: its levels are texts.
        self.assertIn("h (levels 1=0, 1.0=1, 2=2, x=3)", out)
        self.assertEqual(read(d, "data.mdp"), " Y \n1 1 0\n2 1 3\n3 1 1\n"
                                              "4 2 2\n5 0 2\n")
        x = write(os.path.join(os.path.dirname(d), "x.csv"),
                  "g,h\n1.00,1.0\n")
        d, _ = prepare_dir(self, text, "--response", "y", "--categorical",
                           "g,h", "--predict-at", x)
        self.assertEqual(read(d, "pyvec-init.mdp"), " nx 1\n xgrid\n 1 1\n")

    def test_columns_txt_keeps_any_text(self):
        levels = ["a\tb", "c\nd", "e\\tf", "g\rh", "\\"]
        text = "y,\"k\\1\"\n" + "".join('%d,"%s"\n' % (i, lv)
                                        for i, lv in enumerate(levels * 2))
        d = common.scratch(self)
        x = write(os.path.join(d, "x.csv"), 'k\\1\n"a\tb"\n')
        out, _ = prepare_dir(self, text, "--response", "y", "--categorical",
                             "k\\1", "--predict-at", x)
        lines = read(out, "columns.txt").split("\n")
        self.assertEqual(lines[4], "categorical\t1\tk\\\\1\t\\\\\ta\\tb\t"
                                   "c\\nd\te\\\\tf\tg\\rh")
        cols = columns.read_columns(out)
        self.assertEqual(cols["columns"][1]["name"], "k\\1")
        self.assertEqual(cols["columns"][1]["levels"], sorted(levels))
        self.assertEqual(cols["predict"], ["k\\1=a\tb"])

    def test_columns_txt_of_earlier_versions(self):
        d = common.scratch(self)
        write(os.path.join(d, "columns.txt"),
              "# columns of data.mdp\nsource\tC:\\new\\table.csv\n"
              "categorical\t0\tg\tlv\\t1\tb\n")
        cols = columns.read_columns(d)
        self.assertEqual(cols["source"], "C:\\new\\table.csv")
        self.assertEqual(cols["columns"][0]["levels"], ["lv\\t1", "b"])


class CatchAllTest(unittest.TestCase):

    def test_unexpected_error_is_one_line(self):
        def broken(argv):
            raise ZeroDivisionError("float division by zero")
        err = io.StringIO()
        with mock.patch("sys.stderr", err):
            rc = fatal.run_main("ppmcov-prepare", broken, ["t.csv", "-o", "d"])
        self.assertEqual((rc, err.getvalue()), (
            1, "ppmcov-prepare t.csv -o d: unexpected error: "
               "ZeroDivisionError: float division by zero; please report "
               "this line to the ppmcov developers\n"))

    def test_command_uses_it(self):
        with mock.patch.object(prepare, "prepare",
                               side_effect=RuntimeError("x\ny")), \
                mock.patch("sys.stderr", io.StringIO()) as err:
            rc = prepare.main(["t.csv", "-o", "d", "--response", "y"])
        self.assertEqual((rc, err.getvalue().count("\n")), (1, 1))
        self.assertIn("RuntimeError: x y;", err.getvalue())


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
    from ppmcov.io import table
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
