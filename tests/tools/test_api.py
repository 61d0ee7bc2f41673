"""ppmcov.fit end to end: a small table through ppmcov-prepare and
ppmcov-chains, the fit's draws against the files the commands wrote, the
model comparison against the summary's, prediction and errors."""

import os
import shutil
import tempfile
import unittest

import numpy as np

import common
import ppmcov
from ppmcov.api import PpmcovError

try:
    import pandas
except ImportError:  # optional: the DataFrame case is skipped without it
    pandas = None

# The first 40 eruptions of the Old Faithful data.
FAITHFUL = os.path.join(common.ROOT, "examples", "faithful", "faithful.csv")
DATA = np.genfromtxt(FAITHFUL, delimiter=",", skip_header=1)[:40, 1:]
TABLE = {"eruptions": DATA[:, 0], "waiting": list(DATA[:, 1])}
MODEL = dict(response="eruptions", continuous="waiting", chains=2,
             iterations=600, seed=3)


def summary_table(path):
    with open(path) as f:
        rows = [line.split() for line in f if not line.startswith("#")]
    return rows[0], rows[1:]


@unittest.skipIf(common.sampler() is None, "ppmcov binary not built")
class FitTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        os.environ.setdefault("PPMCOV", common.sampler())
        cls.top = tempfile.mkdtemp(prefix="ppmcov-api-")
        cls.fit = ppmcov.fit(TABLE, dir=os.path.join(cls.top, "fit"),
                             **MODEL)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.top)

    def test_draws_are_the_sampler_files(self):
        f = self.fit
        self.assertEqual(sorted(f.draws),
                         ["B", "K", "S", "alpha", "eta", "mean"])
        for c, d in enumerate(f.chain_dirs):
            par = np.loadtxt(os.path.join(d, "par.mdp"))
            # One response: mean.mdp is one line of (iteration, mean).
            with open(os.path.join(d, "mean.mdp")) as m:
                mean = np.array(m.read().split(), float).reshape(-1, 2)
            self.assertEqual(f.draws["K"].shape[1], len(par))
            np.testing.assert_array_equal(f.draws["alpha"][c], par[:, 1])
            np.testing.assert_array_equal(f.draws["eta"][c], par[:, 2])
            np.testing.assert_array_equal(f.draws["K"][c], par[:, 3])
            np.testing.assert_array_equal(f.draws["mean"][c], mean[:, 1])

    def test_partitions_in_data_order_as_the_summary_has_them(self):
        f = self.fit
        _, rows = summary_table(os.path.join(f.summary_dir,
                                             "partitions.txt"))
        np.testing.assert_array_equal(f.partitions, np.array(rows, int))
        self.assertEqual(f.partitions.shape, (2 * f.draws["K"].shape[1], 40))
        np.testing.assert_array_equal(np.unique(f.partition_chain), [1, 2])
        _, rows = summary_table(os.path.join(f.summary_dir, "psm.txt"))
        np.testing.assert_allclose(f.psm(), np.array(rows, float),
                                   atol=5e-5)
        for kind, name in (("vi", "partition_vi.txt"),
                           ("LS", "partition.txt")):
            _, rows = summary_table(os.path.join(f.summary_dir, name))
            np.testing.assert_array_equal(
                f.point_estimate(kind), [int(r[1]) for r in rows])
        with self.assertRaisesRegex(ValueError, '"vi" or "ls"'):
            f.point_estimate("map")

    def test_model_comparison_is_the_summary_pooled(self):
        f = self.fit
        _, rows = summary_table(os.path.join(f.summary_dir,
                                             "model_comparison.txt"))
        pooled = {r[1]: (float(r[2]), float(r[3]), int(r[4]))
                  for r in rows if r[0] == "pooled"}
        got = dict(f.lpml(), **f.waic())
        got.update(f.loo())
        self.assertEqual(len(pooled), 7)
        for key, (est, se, draws) in pooled.items():
            self.assertAlmostEqual(got[key] / est, 1, places=5, msg=key)
            self.assertAlmostEqual(got[key + "_se"] / se, 1, places=5,
                                   msg=key)
            self.assertEqual(got["draws"], draws)
        self.assertEqual(f.loo()["pareto_k"].shape, (40,))

    def test_diagnostics_of_every_scalar(self):
        d = self.fit.diagnostics()
        _, rows = summary_table(os.path.join(self.fit.summary_dir,
                                             "diagnostics.txt"))
        self.assertEqual(sorted(d), sorted(r[0] for r in rows))
        k = [r for r in rows if r[0] == "K"][0]
        self.assertAlmostEqual(d["K"]["mean"], float(k[1]), places=4)
        self.assertAlmostEqual(d["K"]["rhat_bulk"], float(k[8]), places=4)

    def test_predict_reruns_with_the_prediction_points(self):
        new = {"waiting": [55.0, 80.0]}
        dens = self.fit.predict(new)
        self.assertEqual(sorted(set(dens["row"])), [0, 1])
        np.testing.assert_array_equal(dens["waiting"][dens["row"] == 1], 80)
        self.assertTrue(np.all(dens["q05"] <= dens["density"]))
        self.assertTrue(np.all(dens["density"] <= dens["q95"]))
        surv = self.fit.predict(new, type="survival")["survival"]
        self.assertTrue(np.all((surv >= 0) & (surv <= 1)))
        draws = self.fit.predict(new, type="draws")
        self.assertEqual(draws.shape[1:], (2, 1))
        # Short waits come before short eruptions.
        self.assertLess(draws[:, 0, 0].mean(), draws[:, 1, 0].mean())
        # One rerun for the three, beside the fit, with its settings.
        reruns = [d for d in os.listdir(self.fit.dir)
                  if d.startswith("predict-")]
        self.assertEqual(reruns, ["predict-1"])
        settings = []
        for run in (self.fit.run, os.path.join(self.fit.dir, "predict-1",
                                               "run")):
            with open(os.path.join(run, "init.mdp")) as f:
                settings.append([line for line in f
                                 if line.split()[:1] not in (["py"],
                                                             ["pyvec"])])
        self.assertEqual(settings[0], settings[1])
        with self.assertRaisesRegex(PpmcovError, "no prediction"):
            self.fit.predict()

    @unittest.skipIf(pandas is None, "pandas is not installed")
    def test_a_data_frame_gives_the_same_fit(self):
        frame = pandas.DataFrame({"eruptions": DATA[:, 0],
                                  "waiting": DATA[:, 1]})
        f = ppmcov.fit(frame, dir=os.path.join(self.top, "frame"), **MODEL)
        for name, d in self.fit.draws.items():
            np.testing.assert_array_equal(f.draws[name], d)
        # pandas' own missing value is refused as any other, naming its row.
        frame["eruptions"] = frame["eruptions"].astype("Float64")
        frame.loc[5, "eruptions"] = pandas.NA
        with self.assertRaisesRegex(PpmcovError, r"missing value in row 6 "):
            ppmcov.fit(frame, **dict(MODEL, iterations=100))

    def test_survival_with_every_kind_of_covariate(self):
        rng = np.random.default_rng(5)
        n = 24
        table = {"t": rng.exponential(2.0, n) + 0.1,
                 "dead": rng.random(n) < 0.7,
                 "age": rng.normal(60, 8, n),
                 "sex": np.where(rng.random(n) < 0.5, "f", "m"),
                 "visits": rng.poisson(3, n)}
        f = ppmcov.fit(table, time="t", event="dead", continuous="age",
                       categorical="sex", count=["visits"], chains=1,
                       iterations=300, log_time=True,
                       dir=os.path.join(self.top, "surv"))
        with open(os.path.join(f.run, "columns.txt")) as c:
            lines = c.read().splitlines()
        for line in ("continuous\t1\tage", "categorical\t2\tsex\tf\tm",
                     "count\t3\tvisits", "time\tt\tlog", "event\tdead"):
            self.assertIn(line, lines)
        self.assertEqual(f.draws["K"].shape[0], 1)
        self.assertEqual(f.partitions.shape[1], n)

    def test_errors_carry_the_command_message(self):
        cases = [
            (dict(foo=3), "ppmcov-prepare: error: unknown option --foo"),
            (dict(alpha_init=-1),
             "ppmcov-prepare: --alpha-init -1: must be a non-negative"),
            (dict(table={"eruptions": [1.0, 2.0, float("nan"), 4.0],
                         "waiting": [1.0, 2, 3, 4]}),
             r"missing value in row 3 \(line 4\), column 'eruptions'"),
            (dict(response="nope"), "the table has no column 'nope'"),
            (dict(table={"eruptions": [1.0, 2.0], "waiting": [1.0]}),
             "differ in length"),
            (dict(table=[1, 2]), "a pandas DataFrame or a dict"),
        ]
        for change, message in cases:
            with self.subTest(change=change):
                given = dict(MODEL, table=TABLE, iterations=100)
                given.update(change)
                with self.assertRaisesRegex(PpmcovError, message):
                    ppmcov.fit(**given)


if __name__ == "__main__":
    unittest.main()
