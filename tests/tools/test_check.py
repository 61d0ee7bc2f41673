"""ppmcov-check: one case for each finding, with its exit status."""

import io
import os
import re
import subprocess
import unittest

import common
from common import write
from ppmcov.commands import check, prepare
from ppmcov.settings import file as settings

TABLE = ("y,x,g,k\n1.5,0.2,a,3\n2.5,-1,b,0\n0.5,0.5,c,7\n3.5,1.2,a,1\n"
         "1.0,0.1,b,2\n2.0,0.7,c,4\n")
TWO = "y1,y2\n1,100\n2,130\n3,90\n1.5,160\n2.5,120\n"


def make(case, text=TABLE, *args):
    d = common.scratch(case)
    src = write(os.path.join(d, "t.csv"), text)
    a = prepare.parser().parse_args(
        [src, "-o", d, "--iterations", "100"] + list(args) +
        (["--response", "y", "--continuous", "x", "--categorical", "g",
          "--count", "k"] if text == TABLE else ["--response", "y1,y2"]))
    prepare.prepare(a, out=io.StringIO())
    return d


def edit(d, name, old, new):
    path = os.path.join(d, name)
    with open(path) as f:
        text = f.read()
    changed = re.sub(old, new, text, count=1, flags=re.M)
    assert changed != text, (name, old)
    write(path, changed)


def prepare_settings(d):
    with open(os.path.join(d, "init.mdp")) as f:
        return settings.read_settings(f.read())


def run_check(d):
    buf = io.StringIO()
    rc = check.check(d, buf)
    return rc, buf.getvalue()


# (what, table, edits (file, pattern, replacement), exit status, message)
CASES = [
    ("burn-in covers the run", TABLE, [("init.mdp", r"ndiscard \d+", "ndiscard 100")],
     3, "warning: ndiscard = 100 >= niter = 100: no iteration gets past"),
    ("trace period never met", TABLE, [("init.mdp", r"npi \d+", "npi 0")],
     3, "warning: npi = 0: no post-burn-in iteration falls on the trace period"),
    ("prediction on without its settings file", TABLE,
     [("init.mdp", r"py 0", "py 1")],
     1, "error: py = 1 but py-init.mdp is missing"),
    ("R given as its inverse", TWO,
     [("init.mdp", r"R-inv\n.*\n.*\n", "R-inv\n 1 0\n 0 600\n")],
     3, "warning: R = (R-inv)^-1 for 'y2' is 0.00167, 1/4.5e+05 times the "
        "sample variance 750 of that column; was R given where R-inv is "
        "expected?"),
    ("univariate R off the scale", TABLE, [("init.mdp", r"^ R .*", " R 1000")],
     3, "warning: R for 'y' is 1e+03, 8.6e+02 times the sample variance 1.17 "
        "of that column; the program expects R itself"),
    ("covariate prior off the scale", TABLE,
     [("init.mdp", r"cov-B1 .*", "cov-B1 0.0001")],
     3, "warning: cov-B1 for 'x' is 0.0001, 1/5.5e+03 times its sample variance "
        "0.55"),
    ("a number with an underscore in data.mdp", TABLE,
     [("data.mdp", r"^2.5 -1 1 0", "2.5 1_000 1 0")],
     1, "error: data.mdp line 3: '1_000' is not a number (data.mdp holds "
        "numbers only"),
    # Hexadecimal numbers are numbers to the sampler, as they stand.
    ("hexadecimal numbers", TABLE,
     [("data.mdp", r"^2.5 -1 1 0", "2.5 -0x1p0 1 0"),
      ("init.mdp", r"^ B-scale .*", " B-scale 0x4")],
     0, "no problems found"),
    ("header row in data.mdp", TABLE, [("data.mdp", r" Y \n", " Y \ny x g k\n")],
     1, "error: data.mdp line 2: 'y' is not a number"),
    ("too few values", TABLE, [("data.mdp", r"^2 0.7 2 4\n", "")],
     1, "error: data.mdp holds 20 values; n = 6 rows of 4 (p) need 24"),
    ("a row one value short", TABLE, [("data.mdp", r"^2.5 -1 1 0", "2.5 1 0"),
                                      ("data.mdp", r"^2 0.7 2 4", "2 0.7 2 4 9")],
     1, "error: data.mdp line 3 holds 3 values, a row needs 4"),
    ("rows beyond n", TABLE, [("data.mdp", r"\Z", "1 1 1 1\n")],
     3, "warning: data.mdp holds 7 rows but n = 6: the program reads the first "
        "6 rows only"),
    # Observations and columns are counted from 0, as the sampler counts
    # them.
    ("level code out of range", TABLE, [("data.mdp", r"^0.5 0.5 2 7", "0.5 0.5 3 7")],
     1, "error: data.mdp observation 2, column 2 'g' (both counted from 0): 3 "
        "is not a level code 0..2 (q2 = 3)"),
    ("negative count", TABLE, [("data.mdp", r"^2.5 -1 1 0", "2.5 -1 1 -2")],
     1, "error: data.mdp observation 1, column 3 'k' (both counted from 0): -2 "
        "is not a count"),
    ("negative count, column not in columns.txt", TABLE,
     [("data.mdp", r"^2.5 -1 1 0", "2.5 -1 1 -2"), ("columns.txt", r"^count.*\n", "")],
     1, "error: data.mdp observation 1, column 3 (both counted from 0): -2 "
        "is not a count"),
    ("response not a finite number", TABLE, [("data.mdp", r"^1.5 0.2", "inf 0.2")],
     1, "error: data.mdp observation 0, column 0 'y' (both counted from 0): inf "
        "is not a finite number"),
    ("column counts", TABLE, [("init.mdp", r"^ p 4", " p 5")],
     1, "error: init.mdp: p = 5, but p0 + p1 + p2 + p3 + p4 = 1 + 1 + 1 + 0 + 1 = 4"),
    ("member0 with a gap", TABLE, [("init.mdp", r"k0 1", "k0 3\n member0 0 0 2 2 0 2")],
     1, "error: init.mdp: the member0 labels must use every cluster number "
        "0..K-1 (found 0 2)"),
    ("unreadable settings", TABLE, [("init.mdp", r"niter 100", "niter many")],
     1, "error: init.mdp: no value under the label 'niter'"),
    ("optional settings", TABLE, [("init.mdp", r"\Z", " state 1\n seed 7\n")],
     0, "generator: seed 7; keeps its state in state.bin"),
]

# Settings and data the sampler refuses at start-up: the checker refuses
# each with the same meaning (exit 1), and the sampler is run on the same
# directory to show that it does refuse them.
# (what, table, edits, message)
REFUSED = [
    ("niter beyond the int range", TABLE,
     [("init.mdp", r"niter \d+", "niter 99999999999")],
     "error: init.mdp: 99999999999 under the label 'niter' is beyond the range "
     "of the sampler's whole numbers (-2147483648 to 2147483647)"),
    ("a whole number written as a decimal", TABLE,
     [("init.mdp", r"npi \d+", "npi 2.5")],
     "error: init.mdp: no value under the label 'npi' (found '2.5')"),
    ("S-init negative", TABLE, [("init.mdp", r"S-init .*", "S-init -1")],
     "error: init.mdp: S-init = -1 must be a positive, finite number"),
    ("S-init infinite", TABLE, [("init.mdp", r"S-init .*", "S-init inf")],
     "error: init.mdp: S-init = inf must be a positive, finite number"),
    ("S-init not a number", TABLE, [("init.mdp", r"S-init .*", "S-init nan")],
     "error: init.mdp: S-init = nan must be a positive, finite number"),
    ("S-init matrix not positive definite", TWO,
     [("init.mdp", r"S-init\n.*\n.*\n", "S-init\n 1 2\n 2 1\n")],
     "error: init.mdp: S-init = [1 2; 2 1] must be positive definite"),
    ("R-inv not symmetric", TWO,
     [("init.mdp", r"R-inv\n.*\n.*\n", "R-inv\n 1 0.5\n 0 1\n")],
     "error: init.mdp: R-inv = [1 0.5; 0 1] must be a symmetric matrix"),
    ("prior scale of B not finite", TWO,
     [("init.mdp", r"R-inv\n.*\n.*\n", "R-inv\n 6.4 0\n 0 1e-308\n")],
     "error: init.mdp: C = B-scale times the inverse of R-inv = [0.625 0; 0 "
     "inf] must be a symmetric matrix of finite numbers"),
    ("B-scale zero", TABLE, [("init.mdp", r"B-scale .*", "B-scale 0")],
     "error: init.mdp: B-scale = 0 must be a positive, finite number"),
    ("A not positive", TABLE, [("init.mdp", r"^ A .*", " A 0")],
     "error: init.mdp: A = 0 must be a positive number (inf: a flat prior)"),
    ("shape of the mass prior", TABLE, [("init.mdp", r"a0 .*", "a0 -1")],
     "error: init.mdp: a0 = -1 must be a positive, finite number"),
    ("degrees of freedom s", TABLE, [("init.mdp", r"^ s .*", " s 0")],
     "error: init.mdp: s = 0, the cluster variances need s > 0 degrees"),
    ("degrees of freedom c", TABLE, [("init.mdp", r"^ c .*", " c 0")],
     "error: init.mdp: c = 0, with B_prior on the prior of B needs c >= 1"),
    ("level weight zero", TABLE, [("init.mdp", r"cov-pi2 .*", "cov-pi2 1 0 1")],
     "error: init.mdp: cov-pi2[1] = 0 must be a positive, finite number"),
    ("similarity weight negative", TABLE,
     [("init.mdp", r"cov-alpha1 .*", "cov-alpha1 -1")],
     "error: init.mdp: cov-alpha1[0] = -1 must be a non-negative, finite"),
    ("negative column count", TABLE,
     [("init.mdp", r"^ p4 1", " p4 -1"), ("init.mdp", r"^ p 4", " p 2")],
     "error: init.mdp: p4 = -1, a number of columns cannot be negative"),
    ("count above the int range", TABLE,
     [("data.mdp", r"^2.5 -1 1 0", "2.5 -1 1 2147483648")],
     "error: data.mdp observation 1, column 3 'k' (both counted from 0): "
     "2.14748e+09 is not a count (a whole number 0..2147483647)"),
    ("member0 label beyond n - 1", TABLE,
     [("init.mdp", r"k0 1", "k0 3\n member0 0 0 1 1 2 6")],
     "error: init.mdp: member0 label 6 is not a cluster number 0..5"),
    ("a variance whose inverse overflows, far below the data's", TWO,
     [("init.mdp", r"S-init\n.*\n.*\n", "S-init\n 1 0\n 0 5e-324\n")],
     "error: init.mdp: S-init = [1 0; 0 4.94066e-324] must be positive "
     "definite"),
    # Values that pass the sampler's start-up and stop its first iteration.
    ("a prior variance whose inverse overflows", TABLE,
     [("init.mdp", r"^ A .*", " A 1e-320")],
     "error: init.mdp: A = 9.99989e-321 is so small that its inverse leaves "
     "the range of double: the sampler's first iteration fails"),
    ("B so small that its inverse overflows", TABLE,
     [("init.mdp", r"B-scale .*", "B-scale 1e-320")],
     "error: init.mdp: B = B-scale times S-init = 2.91499e-321 is so small "
     "that its inverse leaves the range of double"),
    ("distance-based similarity without differing covariates", TWO,
     [("init.mdp", r"cov-dahl 0", "cov-dahl 1")],
     "error: init.mdp: cov-dahl = 1, the distance-based similarity needs at "
     "least two observations whose covariates differ (every pairwise "
     "covariate distance is 0)"),
    ("a base mean no cluster can weigh the responses from", TABLE,
     [("init.mdp", r"m-init .*", "m-init 1e308")],
     "error: init.mdp: m-init = 1e+308 is so far from the response 1.5 of "
     "observation 0 (counted from 0) that no cluster can weigh it: the "
     "sampler's first iteration fails"),
    ("a covariate no cluster can weigh", TABLE,
     [("data.mdp", r"^2.5 -1 1 0", "2.5 -1e308 1 0")],
     "error: data.mdp observation 1, column 1 'x' (both counted from 0): "
     "-1e+308: a covariate this far from cov-mean1[0]=0.283333 (with cov-Vj1 "
     "+ cov-B1 = 0.8245) puts the covariate similarity beyond the range of "
     "double, so no cluster can be weighed for this observation and the "
     "sampler fails in its first iteration"),
    # The optional settings after the initial partition.
    ("unknown setting after k0", TABLE,
     [("init.mdp", r"k0 1", "k0 1\n loglik 1\n logklik-draws 1")],
     "error: init.mdp: unknown setting 'logklik-draws' after k0: the settings "
     "that may follow the initial partition are loglik, loglik-draws, seed, state, continue"),
    ("member0 after a fixed start", TABLE,
     [("init.mdp", r"k0 1", "k0 1\n member0 0 0 0 0 0 0")],
     "error: init.mdp: unknown setting 'member0' after k0 (member0 labels are "
     "read only when k0 is none of 1, n and -2)"),
    ("optional setting twice", TABLE,
     [("init.mdp", r"k0 1", "k0 1\n loglik 1\n loglik-draws 0\n loglik 0")],
     "error: init.mdp: setting 'loglik' given twice"),
    ("optional switch out of range", TABLE,
     [("init.mdp", r"k0 1", "k0 3\n member0 0 1 2 0 1 2\n loglik-draws -1")],
     "error: init.mdp: loglik-draws = -1, need 0 (off) or 1 (on)"),
    ("optional setting without a whole number", TABLE,
     [("init.mdp", r"k0 1", "k0 1\n loglik on")],
     "error: init.mdp: no value under the label 'loglik' (found 'on')"),
    ("a negative seed", TABLE, [("init.mdp", r"\Z", " seed -3\n")],
     "error: init.mdp: seed = -3, need a whole number from 0 to 2147483647"),
    ("state neither 0 nor 1", TABLE, [("init.mdp", r"\Z", " seed 7\n state 2\n")],
     "error: init.mdp: state = 2, need 0 (off) or 1 (on)"),
]


class RefusalTest(unittest.TestCase):
    """Each case: the checker's error, exit 1, and the sampler refusing
    the same directory at start-up or in its first iteration (a non-zero
    exit before any record)."""

    def test_refused_by_both(self):
        ppmcov = os.path.abspath(common.sampler())
        for what, text, edits, msg in REFUSED:
            with self.subTest(what):
                d = make(self, text)
                for name, old, new in edits:
                    edit(d, name, old, new)
                rc, out = run_check(d)
                self.assertIn(msg, out)
                self.assertEqual(rc, 1, out)
                r = subprocess.run([ppmcov], cwd=d, stdout=subprocess.PIPE,
                                   stderr=subprocess.STDOUT, timeout=60)
                self.assertNotEqual(r.returncode, 0, r.stdout[-400:])
                par = os.path.join(d, "par.mdp")
                self.assertFalse(os.path.exists(par) and os.path.getsize(par))

    def test_prediction_vector_no_cluster_can_weigh(self):
        d = common.scratch(self)
        x = write(os.path.join(d, "x.csv"), "x,g,k\n0,a,1\n1,b,2\n")
        d = make(self, TABLE, "--predict-at", x)
        edit(d, "py-init.mdp", r"xgrid\n \S+", "xgrid\n 1e308")
        rc, out = run_check(d)
        self.assertEqual(rc, 1, out)
        self.assertIn("error: py-init.mdp: xgrid row 0, column 0 = 1e+308: a "
                      "covariate this far from cov-mean1[0]=0.283333 (with "
                      "cov-Vj1 + cov-B1 = 0.8245) puts the covariate "
                      "similarity beyond the range of double (both counted "
                      "from 0)", out)
        r = subprocess.run([os.path.abspath(common.sampler())], cwd=d,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           text=True, timeout=60)
        self.assertEqual(r.returncode, 1)
        self.assertIn("py-init.mdp: xgrid row 0, column 0 = 1e+308: a "
                      "covariate this far from cov-mean1[0]", r.stdout)

    def test_collinear_responses(self):
        # Two identical response columns pass the sampler's start-up and
        # stop it in a factorisation during the run: refused here.
        # prepare refuses such columns; the settings come from a sound table.
        d = make(self, TWO)
        write(os.path.join(d, "data.mdp"),
              " Y \n1 1\n2 2\n3 3\n1.5 1.5\n2.5 2.5\n")
        rc, out = run_check(d)
        self.assertEqual(rc, 1, out)
        self.assertIn("error: data.mdp: 'y1' and 'y2' are proportional (the "
                      "one a multiple of the other plus a constant), so the "
                      "cluster covariances are singular and the sampler fails "
                      "in a matrix factorisation during the run", out)

    def test_distance_similarity_note(self):
        # A note, not a warning: the exit status stays 0.
        d = make(self)
        edit(d, "init.mdp", r"cov-dahl 0", "cov-dahl 1")
        rc, out = run_check(d)
        self.assertEqual(rc, 0, out)
        self.assertIn("note: cov-dahl = 1: the distance-based similarity "
                      "defines a joint prior over partitions only when all "
                      "pairwise distances between the covariate vectors are "
                      "equal; with unequal distances the chain's conditionals "
                      "belong to no joint distribution, so in general the run "
                      "targets no posterior\n", out)
        self.assertTrue(out.endswith("no problems found\n"))

    def test_prediction_vectors(self):
        d = common.scratch(self)
        x = write(os.path.join(d, "x.csv"), "x,g,k\n0,a,1\n1,b,2\n")
        d = make(self, TABLE, "--predict-at", x)
        edit(d, "py-init.mdp", r"ygrid .*", "ygrid -inf 3")
        rc, out = run_check(d)
        self.assertEqual(rc, 1, out)
        self.assertIn("error: py-init.mdp: ygrid = -inf 3, the ends of the "
                      "grid must be finite numbers", out)

    def test_no_traceback_and_no_walk(self):
        # niter far beyond any walk, legal for the sampler: counted.
        d = make(self)
        edit(d, "init.mdp", r"niter \d+", "niter 2000000000")
        rc, out, err = common.command("ppmcov-check", d, timeout=60)
        self.assertEqual((rc, err), (0, ""))
        self.assertIn("records at the end of the run: par.mdp 1999999979", out)
        # A directory that cannot be read: one line, no traceback.
        rc, out, err = common.command("ppmcov-check", "/proc/1/root", timeout=60)
        self.assertNotIn("Traceback", err + out)
        self.assertEqual(rc, 1)


class CheckTest(unittest.TestCase):

    def test_clean_directory(self):
        rc, out = run_check(make(self))
        self.assertEqual(rc, 0, out)
        self.assertIn("n = 6 observations, p = 4 columns: 1 response(s), 1 "
                      "continuous, 1 categorical (levels 3), 1 count", out)
        self.assertIn("  column 2: categorical g\n", out)
        self.assertIn("records at the end of the run: par.mdp 79, mean.mdp 79",
                      out)
        self.assertTrue(out.endswith("no problems found\n"))

    def test_findings(self):
        for what, text, edits, status, msg in CASES:
            with self.subTest(what):
                d = make(self, text)
                for name, old, new in edits:
                    edit(d, name, old, new)
                rc, out = run_check(d)
                self.assertIn(msg, out)
                self.assertEqual(rc, status, out)

    def test_censoring_indicator(self):
        d = common.scratch(self)
        src = write(os.path.join(d, "t.csv"), "t,e\n1,1\n2,0\n3,1\n")
        a = prepare.parser().parse_args([src, "-o", d, "--time", "t",
                                         "--event", "e"])
        prepare.prepare(a, out=io.StringIO())
        edit(d, "data.mdp", r"^2 0 2", "2 2 2")
        rc, out = run_check(d)
        self.assertEqual(rc, 1)
        self.assertIn("error: data.mdp observation 1 (counted from 0): "
                      "censoring indicator 2, must be 1 (observed) or 0 "
                      "(censored)", out)

    def test_loglik_records_and_disk_space(self):
        d = make(self)
        edit(d, "init.mdp", r"k0 1", "k0 1\n loglik-draws 1\n loglik 1")
        rc, out = run_check(d)
        self.assertEqual(rc, 0, out)
        self.assertRegex(out, r"par.mdp (\d+),.*loglik.mdp \1, "
                         r"loglik-draws.mdp \1\n")
        self.assertIn("loglik-draws.mdp: 79 rows of 6 log-likelihood values, "
                      "about 9.5 kB\n", out)

    def test_prediction_disk_space(self):
        d = common.scratch(self)
        x = write(os.path.join(d, "x.csv"), "x,g,k\n0,a,1\n1,b,2\n")
        d = make(self, TABLE, "--predict-at", x, "--npredupdate", "1")
        rc, out = run_check(d)
        self.assertEqual(rc, 0, out)
        # 79 updates plus the final block, 2 vectors, 100 grid points, ten
        # characters a value.
        self.assertIn("  py-pi.mdp: 80 blocks of 2 x 100 values, about 160.0 kB",
                      out)
        self.assertIn("  pyvec-y.mdp: 80 blocks of 2 x 1 values, about 1.6 kB",
                      out)
        self.assertIn("disk space of the per-update prediction files: about "
                      "321.6 kB", out)
        edit(d, "init.mdp", r"npredupdate \d+", "npredupdate 1000")
        rc, out = run_check(d)
        self.assertEqual(rc, 3, out)
        self.assertIn("warning: npredupdate = 1000: no post-burn-in iteration "
                      "falls on the prediction period, so the prediction files "
                      "hold only zeros", out)

    def test_prepare_and_check_count_alike(self):
        # The numbers of trace records and prediction updates that both
        # commands print, against the sampler's loop: iteration t counts
        # when t - (its last restart) > ndiscard and t is a multiple of
        # the period.
        def loop(niter, ndiscard, nreinit, period):
            last, count = 0, 0
            for t in range(niter):
                if t > 0 and nreinit and t % nreinit == 0:
                    last = t
                count += t - last > ndiscard and t % period == 0
            return count

        d0 = common.scratch(self)
        x = write(os.path.join(d0, "x.csv"), "x,g,k\n0,a,1\n")
        for niter, extra in ((5000, []), (1000, ["--ndiscard", "0"]),
                             (3000, ["--nreinit", "700", "--npi", "7",
                                     "--npredupdate", "30"])):
            with self.subTest(niter=niter, extra=extra):
                d = common.scratch(self)
                src = write(os.path.join(d, "t.csv"), TABLE)
                a = prepare.parser().parse_args(
                    [src, "-o", d, "--iterations", str(niter), "--response",
                     "y", "--continuous", "x", "--categorical", "g",
                     "--count", "k", "--predict-at", x] + extra)
                buf = io.StringIO()
                prepare.prepare(a, out=buf)
                s = prepare_settings(d)
                records = loop(niter, s["ndiscard"], s["nreinit"], s["npi"])
                updates = loop(niter, s["ndiscard"], s["nreinit"],
                               s["npredupdate"])
                self.assertRegex(buf.getvalue(), r"\n  npi +%d +[^\n]*: %d "
                                 r"trace records\n" % (s["npi"], records))
                self.assertRegex(buf.getvalue(), r"\n  npredupdate +%d +"
                                 r"[^\n]*: %d prediction updates\n"
                                 % (s["npredupdate"], updates))
                rc, out = run_check(d)
                self.assertIn("\nafter the burn-in: %d trace records, %d "
                              "prediction updates\n" % (records, updates), out)

    def test_command(self):
        d = make(self)
        rc, out, err = common.command("ppmcov-check", d)
        self.assertEqual((rc, err), (0, ""))
        rc, out, err = common.command("ppmcov-check", os.path.join(d, "none"))
        self.assertEqual(rc, 1)
        self.assertIn("has no init.mdp", out)


if __name__ == "__main__":
    unittest.main()
