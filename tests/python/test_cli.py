"""The summary command on hand-made directories and on a real example run."""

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
from ppmcov.analysis import prediction  # noqa: E402
from ppmcov.commands import summary as cli  # noqa: E402
from ppmcov.report import sections  # noqa: E402
from ppmcov.run import runner  # noqa: E402


def run(dirs, plots=False):
    out, err = io.StringIO(), io.StringIO()
    rc = cli.run(dirs, plots=plots, out=out, err=err)
    return rc, out.getvalue(), err.getvalue()


def header_and_data(path):
    """The export convention: '#' lines only at the top, one header row."""
    with open(path) as f:
        lines = f.read().splitlines()
    body = [l for l in lines if not l.startswith("#")]
    ncomment = len(lines) - len(body)
    assert all(l.startswith("#") for l in lines[:ncomment]), path
    data = np.loadtxt(path, skiprows=ncomment + 1, ndmin=2)
    return body[0].split(), data


def header_and_data_named(path):
    """A table whose first column is a name: (header, rows of strings)."""
    with open(path) as f:
        body = [l.split() for l in f.read().splitlines() if not l.startswith("#")]
    return body[0], body[1:]


class SummaryTest(unittest.TestCase):

    def setUp(self):
        self.tmp = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.tmp)

    def chain(self, name, **kw):
        d = os.path.join(self.tmp, name)
        os.makedirs(d)
        return d, L.synthetic_run(d, **kw)

    def test_exports_and_plots(self):
        d, truth = self.chain("a", ny=12, records=30)
        rc, out, err = run([d], plots=True)
        self.assertEqual(rc, 0, err)
        s = os.path.join(d, "summary")
        head, trace = header_and_data(os.path.join(s, "trace.txt"))
        self.assertEqual(head, ["chain", "iter", "K", "alpha", "eta", "mean", "S"])
        self.assertEqual(trace.shape, (30, 7))
        np.testing.assert_array_equal(trace[:, 1], 100 + 10 * np.arange(30))
        head, parts = header_and_data(os.path.join(s, "partitions.txt"))
        self.assertEqual(parts.shape, (30, 40))   # end-of-run record left out
        self.assertEqual(head[0], "obs0")
        head, est = header_and_data(os.path.join(s, "partition.txt"))
        self.assertEqual(head, ["obs", "cluster", "size"])
        # The estimate recovers the three groups.
        pairs = set(zip(truth.tolist(), est[:, 1].astype(int).tolist()))
        self.assertEqual(len(pairs), 3)
        head, pred = header_and_data(os.path.join(s, "predictive.txt"))
        self.assertEqual(head, ["x_index", "x1", "x2", "y", "density",
                                "density_q05", "density_q95", "survival",
                                "survival_q05", "survival_q95"])
        self.assertEqual(pred.shape, (2 * 12, 10))
        self.assertTrue(np.all(pred[:, 5] <= pred[:, 4] + 1e-3))
        self.assertTrue(np.all(pred[:, 4] <= pred[:, 6] + 1e-3))
        self.assertIn("15 update(s)", out)          # the final repeat dropped
        # CODA pair: index lines cover the chain file exactly.
        with open(os.path.join(s, "coda.ind")) as f:
            ind = [l.split() for l in f]
        self.assertEqual([r[0] for r in ind], ["K", "alpha", "eta", "mean", "S"])
        codaout = np.loadtxt(os.path.join(s, "coda.out"))
        self.assertEqual(int(ind[-1][2]), len(codaout))
        np.testing.assert_allclose(codaout[30:60, 1], trace[:, 3], rtol=1e-5)
        for png in ("trace_K.png", "trace_alpha.png", "nclass.png",
                    "coclustering.png", "predictive_density_0.png",
                    "predictive_survival_1.png", "predictive_draws_1.png"):
            with open(os.path.join(s, png), "rb") as f:
                self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n", png)
        self.assertIn("posterior mean", out)
        # One diagnostics row per scalar, in the report and in a table.
        head, diag = header_and_data_named(os.path.join(s, "diagnostics.txt"))
        self.assertEqual(head, ["quantity", "mean", "sd", "mcse", "q05", "q95",
                                "ess_bulk", "ess_tail", "rhat_bulk",
                                "rhat_tail"])
        self.assertEqual([r[0] for r in diag], ["K", "alpha", "eta", "mean", "S"])
        np.testing.assert_allclose(float(diag[1][1]), trace[:, 3].mean(),
                                   rtol=1e-5)
        self.assertTrue(all(r[8] == "NaN" for r in diag))   # one chain
        # 30 draws are too few: every scalar is named in the warning.
        warn = next(l for l in out.splitlines() if "too few effective" in l)
        for q in ("K (", "alpha (", "eta (", "mean:", "S:"):
            self.assertIn(q, warn)
        # Results come first, the file inventory last.
        self.assertLess(out.index("\nNumber of clusters K\n"),
                        out.index("\nDiagnostics\n"))
        self.assertLess(out.index("\nDiagnostics\n"), out.index("\nOutput files"))
        n = 40
        psm = np.loadtxt(os.path.join(s, "psm.txt"), skiprows=2)
        self.assertEqual(psm.shape, (n, n))
        np.testing.assert_allclose(np.diag(psm), 1.0)
        pngs = [f for f in os.listdir(s) if f.endswith(".png")]
        check_page(self, s, len(pngs), 3, 6, alerts=True)

    def test_malformed_and_unfinished_files(self):
        d, _ = self.chain("a")
        with open(os.path.join(d, "mean.mdp"), "w") as f:
            f.write("not a trace file " * 5)
        with open(os.path.join(d, "par.mdp"), "a") as f:
            f.write(" 400   1.2")              # record being written
        os.remove(os.path.join(d, "pj.mdp"))
        rc, out, err = run([d])
        self.assertEqual(rc, 0)
        self.assertIn("mean.mdp: character 1", out)
        self.assertIn("par.mdp: last record unfinished", out)
        self.assertIn("pj.mdp: missing", out)
        head, trace = header_and_data(os.path.join(d, "summary", "trace.txt"))
        self.assertNotIn("mean", head)
        self.assertEqual(len(trace), 30)
        self.assertTrue(os.path.exists(os.path.join(d, "summary", "partition.txt")))

    def test_no_output(self):
        rc, out, err = run([self.tmp])
        self.assertNotEqual(rc, 0)
        self.assertIn("no ppmcov output files in", err)
        self.assertFalse(os.path.exists(os.path.join(self.tmp, "summary")))

    def test_several_chains(self):
        a, _ = self.chain("a", seed=1, records=200)
        b, _ = self.chain("b", seed=2, records=200)
        rc, out, err = run([a, b])
        self.assertEqual(rc, 0)
        _, diag = header_and_data_named(os.path.join(a, "summary",
                                                     "diagnostics.txt"))
        rhat = {r[0]: (float(r[8]), float(r[9])) for r in diag}
        self.assertEqual(sorted(rhat), ["K", "S", "alpha", "eta", "mean"])
        self.assertTrue(all(1 - 0.02 < v < 1.02 for r in rhat.values() for v in r))
        self.assertNotIn("chains disagree", out)
        self.assertTrue(os.path.exists(os.path.join(a, "summary", "coda2.out")))
        self.assertFalse(os.path.exists(os.path.join(b, "summary")))
        _, trace = header_and_data(os.path.join(a, "summary", "trace.txt"))
        np.testing.assert_array_equal(np.unique(trace[:, 0]), [1, 2])
        # A chain stuck at another total mass is flagged, in plain words.
        text = "".join(L.par_record(100 + 10 * r, 20 + 0.1 * np.sin(r), 0.5, 3)
                       for r in range(200))
        L.write(b, "par.mdp", text)
        rc, out, err = run([a, b])
        apart = next(l for l in out.splitlines() if "chains disagree" in l)
        self.assertIn("alpha (total mass): R-hat", apart)
        warn = next(l for l in out.splitlines() if "too few effective" in l)
        self.assertIn("alpha (total mass): bulk ESS", warn)    # stuck chain


def example_init(**values):
    """The univariate example's init.mdp with some settings replaced."""
    with open(os.path.join(ROOT, "examples", "univariate", "init.mdp")) as f:
        text = f.read()
    for key, v in values.items():
        text, count = re.subn(r"(?m)^ %s .*$" % key, " %s %s" % (key, v), text)
        assert count == 1, key
    return text


def data_text(rows):
    return " Y \n" + "".join(" ".join("%.4f" % v for v in r) + "\n" for r in rows)


class PoolingTest(unittest.TestCase):
    """Chains are pooled only when they sample the same posterior."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.tmp)
        rng = np.random.default_rng(9)
        self.data = np.column_stack([rng.normal(size=(40, 3)),
                                     rng.integers(0, 3, 40),
                                     rng.integers(0, 6, 40)])

    def chain(self, name, data=None, seed=1, **settings):
        d = os.path.join(self.tmp, name)
        os.makedirs(d)
        L.synthetic_run(d, seed=seed, records=120)
        L.write(d, "init.mdp", example_init(**dict(dict(n=40, niter=1300,
                                                        ndiscard=99), **settings)))
        L.write(d, "data.mdp", data_text(self.data if data is None else data))
        return d

    def test_permuted_chain_maps_back_once(self):
        # A chain on reordered data whose member.mdp is the first chain's,
        # column for column through order.txt: pooled, its partitions must
        # come out equal to the first chain's in the original order.
        a = self.chain("a")
        perm = np.random.default_rng(3).permutation(40)
        b = self.chain("b", data=self.data[perm])
        L.write(b, "order.txt", "".join("%d\n" % (i + 1) for i in perm))
        with open(os.path.join(a, "member.mdp")) as f:
            recs = [l.split() for l in f]
        L.write(b, "member.mdp", "".join(
            L.member_record(int(r[0]), [int(r[2 + i]) for i in perm])
            for r in recs))
        for name in ("par.mdp", "pj.mdp"):
            with open(os.path.join(a, name)) as f:
                L.write(b, name, f.read())
        rc, out, err = run([a, b])
        self.assertEqual((rc, err), (0, ""))
        with open(os.path.join(a, "summary", "partitions.txt")) as f:
            rows = [l for l in f if not l.startswith("#")][1:]
        half = len(rows) // 2
        self.assertGreater(half, 0)
        self.assertEqual(rows[:half], rows[half:])

    def test_refusals_and_what_may_differ(self):
        a = self.chain("a")
        # Starting partition, run length and observation order may differ.
        perm = np.random.default_rng(1).permutation(40)
        b = self.chain("b", data=self.data[perm], seed=2, k0=40, niter=2000,
                       ndiscard=95)
        L.write(b, "order.txt", "".join("%d\n" % (i + 1) for i in perm))
        rc, out, err = run([a, b])
        self.assertEqual((rc, err), (0, ""))
        self.assertNotIn("NOT POOLED", out)
        self.assertIn("of the 240 sampled partitions", out)
        # Another prior, other data: not pooled, each summarised alone.
        c = self.chain("c", b0=2)
        bad = self.data.copy()
        bad[7, 1] += 1.0
        d = self.chain("d", data=bad)
        rc, out, err = run([a, c, d])
        self.assertEqual(rc, 0)
        self.assertIn("the chains are not pooled", err)
        self.assertIn("init.mdp: 'b0' is 1 in chain 1 but 2 in chain 2", err)
        self.assertIn("data.mdp: the data of chain 3 differ from those of "
                      "chain 1", err)
        self.assertEqual(out.count("NOT POOLED"), 3)
        for x in (a, c, d):
            with open(os.path.join(x, "summary", "report.txt")) as f:
                self.assertIn("ppmcov-summary of 1 chain(s)", f.read())
        out2 = io.StringIO()
        rc = cli.run([a, c], plots=False, out=out2, err=io.StringIO(), force=True)
        self.assertEqual(rc, 0)
        self.assertIn("POOLED ON REQUEST (--force)", out2.getvalue())
        self.assertIn("of the 240 sampled partitions", out2.getvalue())

    def test_no_post_burn_in_draw(self):
        for ndiscard, text in ((1300, "records no post-burn-in draw (ndiscard "
                                      "1300, niter 1300, npi 10)"),
                               (99, "no post-burn-in draw recorded yet")):
            d = os.path.join(self.tmp, "x%d" % ndiscard)
            os.makedirs(d)
            L.write(d, "init.mdp", example_init(n=40, niter=1300,
                                                ndiscard=ndiscard))
            L.write(d, "par.mdp", "")
            L.write(d, "member.mdp", L.member_record(1300, np.arange(40) % 2))
            L.write(d, "pj.mdp", L.pj_text(np.zeros(41), 1))
            rc, out, err = run([d])
            self.assertEqual(rc, 2)
            self.assertEqual(out, "")
            self.assertIn(text, err)
            self.assertFalse(os.path.exists(os.path.join(d, "summary")))


class SurvivalScaleTest(unittest.TestCase):

    def test_log_times_shown_on_the_time_scale(self):
        tmp = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, tmp)
        L.synthetic_run(tmp, ny=40, records=30)
        L.write(tmp, "columns.txt", "# made by hand\nresponse\t0\tlogt\n"
                "continuous\t1\tage\ncategorical\t2\tarm\tA\tB\n"
                "time\tdays\tlog\nevent\tdied\npredict\t1\told\n")
        rc, out, err = run([tmp], plots=True)
        self.assertEqual(rc, 0, err)
        s = os.path.join(tmp, "summary")
        head, pred = header_and_data(os.path.join(s, "predictive.txt"))
        # Covariates named as in columns.txt, level codes explained.
        self.assertEqual(head[:5], ["x_index", "age", "arm", "y", "time"])
        with open(os.path.join(s, "predictive.txt")) as f:
            self.assertIn("# level codes of the categorical covariates: "
                          "arm: 0 = A, 1 = B\n", f.read())
        np.testing.assert_allclose(pred[:, 4], np.exp(pred[:, 3]), rtol=1e-5)
        _, med = header_and_data(os.path.join(s, "survival_medians.txt"))
        for i in range(2):
            rows = pred[pred[:, 0] == i]
            y, surv = rows[:, 3], rows[:, 8]
            want = np.exp(np.interp(0.5, surv[::-1], y[::-1]))
            self.assertAlmostEqual(med[i, 1] / want, 1.0, delta=1e-4)
            self.assertLessEqual(med[i, 2], med[i, 3])
        self.assertRegex(out, r"vector 1: old \(age = [-0-9.]+, arm = [AB0-9.]+\)")
        self.assertIn("median survival time (original time scale)", out)
        for png in ("predictive_survival_all.png", "predictive_density_all.png"):
            self.assertTrue(os.path.exists(os.path.join(s, png)), png)

    def test_prediction_labels_name_each_value_once(self):
        cols = [("response", 0, "logt", []), ("continuous", 1, "age", []),
                ("categorical", 2, "arm", ["A", "B"])]
        info = {"predict": {0: "age=63, arm=B", 1: "old"}}
        xs = np.array([[63.0, 1.0], [80.0, 0.0], [50.0, 1.0]])
        self.assertEqual(sections.vector_labels(xs, info, cols, 1), [
            "age=63, arm=B", "old (age = 80, arm = A)", "age = 50, arm = B"])

    def test_median_of_curve(self):
        y = np.array([0.0, 1.0, 2.0, 3.0])
        median = prediction.median_of_curve
        self.assertAlmostEqual(median(y, np.array([1, 0.8, 0.4, 0.1])), 1.75)
        self.assertTrue(np.isnan(median(y, np.array([1, .9, .8, .7]))))


CHECK_SCRIPT = """<script>
window.addEventListener("load", function () {
  var imgs = document.images, bad = 0;
  for (var i = 0; i < imgs.length; i++)
    if (!(imgs[i].complete && imgs[i].naturalWidth > 0)) bad++;
  var rows = function (id) {
    var t = document.getElementById(id);
    return t ? t.rows.length : -1;
  };
  // Text that runs off to the side (scrolls or is cut) is not read.
  var wide = 0, blocks = document.querySelectorAll("pre, .alerts, h2");
  for (var j = 0; j < blocks.length; j++)
    if (blocks[j].scrollWidth > blocks[j].clientWidth + 1) wide++;
  var first = document.querySelector("h1").nextElementSibling;
  var p = document.createElement("p");
  p.id = "page-check";
  p.textContent = "images " + imgs.length + " broken " + bad +
      " k-rows " + rows("k-posterior") + " diagnostics-rows " +
      rows("diagnostics-table") + " wide " + wide + " alerts-first " +
      (first && first.id === "alerts" ? 1 : 0) + " end";
  document.body.appendChild(p);
});
</script>
"""


def render(page):
    """What headless Chromium finds on the page: (images, broken images,
    rows of the K posterior table, rows of the diagnostics table, blocks of
    text wider than the page, whether the warnings come first)."""
    with tempfile.TemporaryDirectory() as profile:
        cmd = ["chromium", "--headless", "--disable-gpu", "--disable-quic",
               "--no-first-run", "--disable-background-networking",
               "--disable-component-update", "--disable-sync",
               "--user-data-dir=" + profile]
        if hasattr(os, "geteuid") and os.geteuid() == 0:
            cmd.append("--no-sandbox")
        r = subprocess.run(cmd + ["--dump-dom", "file://" + page],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                           text=True, timeout=120)
    m = re.search(r"images (\d+) broken (\d+) k-rows (-?\d+) "
                  r"diagnostics-rows (-?\d+) wide (\d+) alerts-first (\d) "
                  r"end", r.stdout)
    assert m, r.stdout[-500:]
    return tuple(int(g) for g in m.groups())


def check_page(test, summary_dir, nimages, krows, drows, alerts):
    """index.html is self-contained, every image loads in a browser (a
    broken image would be seen), no text runs off the page's side, the
    warnings (when ALERTS) come first, and the long lists are folded."""
    with open(os.path.join(summary_dir, "index.html"), encoding="utf-8") as f:
        page = f.read()
    test.assertNotRegex(page, r"(src|href)=\"(https?:|//)")
    for section in ("files", "written"):
        test.assertIn("<section id=\"%s\">\n<details><summary>" % section,
                      page)
    if shutil.which("chromium") is None:
        # The test command installs Chromium and asks for the browser check;
        # by hand the check is skipped without it.
        if os.environ.get("PPMCOV_REQUIRE_BROWSER") == "1":
            test.fail("chromium not installed "
                      "(scripts/install-deps.sh --with-extras chromium)")
        test.skipTest("chromium not installed (scripts/install-deps.sh)")
    tmp = tempfile.mkdtemp()
    test.addCleanup(shutil.rmtree, tmp)
    good = os.path.join(tmp, "good.html")
    with open(good, "w", encoding="utf-8") as f:
        f.write(page.replace("</body>", CHECK_SCRIPT + "</body>"))
    test.assertEqual(render(good), (nimages, 0, krows, drows, 0,
                                    int(alerts)))
    broken = os.path.join(tmp, "broken.html")
    with open(broken, "w", encoding="utf-8") as f:
        f.write(page.replace("</body>", "<img src=\"data:image/png;base64,AAAA\">"
                             + CHECK_SCRIPT + "</body>"))
    test.assertEqual(render(broken)[:2], (nimages + 1, 1))


# The sampler under test: $PPMCOV, else the newest build*/ppmcov.
find_binary = runner.find_sampler


class LargeRunTest(unittest.TestCase):
    """Many observations: no n x n matrix, and a bounded search above the
    limit of work, named in the report."""

    def test_bounded_search_and_memory(self):
        tmp = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, tmp)
        n, records = 20000, 200
        base = L.large_run(tmp, n, records)
        # The limit is lowered so that this run takes the bounded search
        # (its full search, 4 x 10^8 cells, is below the real limit); the
        # child reports its own peak resident memory.
        code = ("import resource, sys; sys.path.insert(0, %r)\n"
                "from ppmcov.analysis import clusters\n"
                "from ppmcov.commands import summary as cli\n"
                "clusters.FULL_SEARCH_CELLS = 10 ** 8\n"
                "rc = cli.main([%r, '--no-plots'])\n"
                "print('peak', resource.getrusage(resource.RUSAGE_SELF)"
                ".ru_maxrss)\n"
                "sys.exit(rc)\n" % (os.path.join(ROOT, "tools"), tmp))
        p = subprocess.run([sys.executable, "-c", code], capture_output=True,
                           text=True, timeout=300)
        self.assertEqual(p.returncode, 0, p.stderr)
        out = p.stdout
        words = " ".join(out.split())
        self.assertRegex(words, r"searched a bounded candidate set of \d+ "
                         r"partitions, [\d.]+ s: the full search among all 200 "
                         r"distinct sampled partitions of 20000 observations "
                         r"\(200 samples\) would take 4e\+08 contingency "
                         r"cells, above its limit of 1e\+08")
        self.assertIn("screened against 20 reference samples", words)
        self.assertIn("least-squares mean squared error per pair 0.00", words)
        self.assertIn("(estimated)", words)
        self.assertIn("(no psm.txt and no co-clustering heatmap: n = 20000 "
                      "above 3000)", out)
        s = os.path.join(tmp, "summary")
        self.assertFalse(os.path.exists(os.path.join(s, "psm.txt")))
        _, est = header_and_data(os.path.join(s, "partition_vi.txt"))
        self.assertEqual(est.shape, (n, 3))
        # Each base cluster is found, but for the 1% its record moved.
        lab = est[:, 1].astype(int)
        found = [np.bincount(lab[base == b]).argmax() for b in range(8)]
        self.assertEqual(len(set(found)), 8)
        self.assertGreater(np.mean(lab == np.array(found)[base]), 0.985)
        with open(os.path.join(s, "partition.txt")) as f:
            self.assertIn("(estimated)", f.read(400))
        # An n x n matrix of single floats alone would take 1.6 GB.
        peak_kb = int(re.search(r"^peak (\d+)$", out, re.M).group(1))
        self.assertLess(peak_kb, 600 * 1024)


@unittest.skipIf(find_binary() is None, "ppmcov binary not built")
class ExampleRunTest(unittest.TestCase):
    """The bundled examples run to the end, the univariate one from two
    starting partitions (all together, all apart), and summarised."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp()
        cls.dirs = []
        runs = (("univariate", 1), ("univariate", 300), ("bivariate", None),
                ("censored", None))
        for i, (example, k0) in enumerate(runs):
            d = os.path.join(cls.tmp, "%s-%d" % (example, i))
            os.makedirs(d)
            for f in glob.glob(os.path.join(ROOT, "examples", example, "*.mdp")):
                shutil.copy(f, d)
            if k0 is not None:
                L.write(d, "init.mdp", example_init(k0=k0))
            cls.dirs.append(d)
        procs = [subprocess.Popen([find_binary()], cwd=d,
                                  stdout=subprocess.DEVNULL,
                                  stderr=subprocess.PIPE) for d in cls.dirs]
        cls.status = [(p.wait(timeout=600), p.stderr.read()) for p in procs]
        for p in procs:
            p.stderr.close()
        cls.others = cls.dirs[2:]
        cls.dirs = cls.dirs[:2]

    def test_every_example_runs_long_enough(self):
        for d, (st, err) in zip(self.dirs + self.others, self.status):
            self.assertEqual(st, 0, err)
            rc, out, err = run([d])
            self.assertEqual(rc, 0, err)
            self.assertNotIn("WARNING", out, d)
            self.assertIn("no warning: every bulk and tail ESS at least 100", out)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def test_univariate_example(self):
        tmp = self.dirs[0]
        self.assertEqual(self.status[0][0], 0, self.status[0][1])
        r = subprocess.run([os.path.join(ROOT, "tools", "ppmcov-summary"), tmp],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           text=True, timeout=300)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertNotIn("incomplete", r.stdout)
        self.assertNotIn("malformed", r.stdout)
        self.assertNotIn("Problems", r.stdout)
        self.assertNotIn("WARNING", r.stdout)
        s = os.path.join(tmp, "summary")
        truth = np.loadtxt(os.path.join(ROOT, "examples", "univariate",
                                        "truth.txt"), ndmin=1).astype(int)
        for part in ("partition.txt", "partition_vi.txt"):
            _, est = header_and_data(os.path.join(s, part))
            self.assertEqual(len(est), len(truth))
            # Same partition as the simulated groups, up to relabelling.
            pairs = set(zip(truth.tolist(), est[:, 1].astype(int).tolist()))
            self.assertEqual(len(pairs), len(set(truth.tolist())))
        _, prof = header_and_data_named(os.path.join(s, "clusters.txt"))
        self.assertEqual([int(r[1]) for r in prof],
                         sorted(np.bincount(truth).tolist(), reverse=True))
        _, pred = header_and_data(os.path.join(s, "predictive.txt"))
        self.assertEqual(len(pred), 3 * 60)
        y = pred[:60, 5]
        self.assertAlmostEqual(np.trapz(pred[:60, 6], y), 1.0, delta=0.05)
        for png in ("trace_K.png", "nclass.png", "coclustering.png",
                    "predictive_density_2.png", "predictive_draws_0.png"):
            self.assertTrue(os.path.exists(os.path.join(s, png)), png)

    def test_two_chains(self):
        for st, err in self.status:
            self.assertEqual(st, 0, err)
        rc, out, err = run(self.dirs, plots=True)
        self.assertEqual(rc, 0, err)
        self.assertNotIn("NOT POOLED", out)
        self.assertIn("no warning: every R-hat at most 1.01 and every bulk", out)
        s = os.path.join(self.dirs[0], "summary")
        _, diag = header_and_data_named(os.path.join(s, "diagnostics.txt"))
        self.assertEqual([r[0] for r in diag],
                         ["K", "alpha", "eta", "mean", "S", "B"])
        for r in diag:
            self.assertTrue(1 - 0.01 < float(r[8]) <= 1.01, r)
            self.assertTrue(1 - 0.01 < float(r[9]) <= 1.01, r)
            self.assertGreaterEqual(float(r[6]), 200, r)
        with open(os.path.join(s, "coda2.ind")) as f:
            self.assertEqual([l.split()[0] for l in f],
                             ["K", "alpha", "eta", "mean", "S", "B"])
        self.assertRegex(out, r"holding \d+ of the \d+ sampled partitions")
        pngs = [f for f in os.listdir(s) if f.endswith(".png")]
        _, ks = header_and_data(os.path.join(s, "nclass.txt"))
        check_page(self, s, len(pngs), 1 + len(ks), 1 + len(diag),
                   alerts=False)


if __name__ == "__main__":
    unittest.main()
