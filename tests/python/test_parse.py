"""Parsing of every ppmcov output layout, on small files written by hand."""

import os
import sys
import unittest

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))
sys.path.insert(0, HERE)

import layouts as L  # noqa: E402
from ppmcov.io import parse  # noqa: E402
from ppmcov.settings import file as settings  # noqa: E402
from ppmcov.io.parse import ParseError, UNFINISHED  # noqa: E402


class WriterLayouts(unittest.TestCase):
    """The hand-written layouts themselves, against the pinned examples."""

    def test_row_wrapping(self):
        lines = L.row_array(range(25)).split("\n")
        self.assertEqual([len(l.split()) for l in lines], [9, 10, 6, 0])
        self.assertTrue(lines[1].startswith("\t") and lines[2].startswith("\t"))
        lines = L.row_matrix(range(25)).split("\n")
        self.assertEqual([len(l.split()) for l in lines], [10, 11, 4, 0])

    def test_pinned_records(self):
        self.assertEqual(L.par_record(10, 1.5, 0.25, 3),
                         "  10   1.500  0.250    3\n")
        self.assertEqual(L.member_record(10, [0, 1, 1, 0]),
                         "   10    2 \t   0   1   1   0\n")
        self.assertEqual(L.mu_uni(10, [4], [0.5]), "   10\t    4 \t0.50 \n")
        self.assertEqual(L.mean_uni(10, 0.5) + L.mean_uni(20, 0.75),
                         "  10 \t 0.500  20 \t 0.750")


class TracesTest(unittest.TestCase):

    def test_par(self):
        text = L.par_record(10, 1.5, 0.25, 3) + L.par_record(20, 0.75, 0.5, 4)
        d, notes = parse.parse_par(text)
        np.testing.assert_array_equal(d["iter"], [10, 20])
        np.testing.assert_allclose(d["alpha"], [1.5, 0.75])
        np.testing.assert_allclose(d["eta"], [0.25, 0.5])
        np.testing.assert_array_equal(d["K"], [3, 4])
        self.assertEqual(notes, [])
        d, notes = parse.parse_par(text + "  30   0.7")
        self.assertEqual(len(d["iter"]), 2)
        self.assertEqual(notes, [UNFINISHED])
        with self.assertRaisesRegex(ParseError, r"^par\.mdp: line 2"):
            parse.parse_par(L.par_record(10, 1, 1, 1) + "garbage\n"
                            + L.par_record(30, 1, 1, 1))

    def test_member(self):
        text = L.member_record(10, [0, 1, 1, 0]) + L.member_record(20, [0, 0, 1, 2])
        d, notes = parse.parse_member(text)
        np.testing.assert_array_equal(d["iter"], [10, 20])
        np.testing.assert_array_equal(d["K"], [2, 3])
        np.testing.assert_array_equal(d["labels"], [[0, 1, 1, 0], [0, 0, 1, 2]])
        d, notes = parse.parse_member(text + "   30    2 \t   0   1")
        self.assertEqual(d["labels"].shape, (2, 4))
        self.assertEqual(notes, [UNFINISHED])
        for bad in ("   30    2 \t   0   1   2   0\n",   # label >= K
                    "   30    2 \t   0   1   1\n",       # too short
                    "   30    2 \t   0   1.5 1   0\n"):  # not an integer
            with self.assertRaisesRegex(ParseError, "member.mdp: line 3"):
                parse.parse_member(text + bad + L.member_record(40, [0] * 4))
        # n from init.mdp wins over the first line.
        with self.assertRaises(ParseError):
            parse.parse_member(text, n=5)

    def test_pj_wrapped_rows(self):
        counts = np.zeros(13)
        counts[3], counts[11], counts[12] = 7, 2, 1
        text = L.pj_text(counts, 12)
        self.assertEqual(text.count("\n\t"), 10)
        flat, _ = parse.parse_pj(text)
        self.assertEqual(len(flat), 120)
        np.testing.assert_array_equal(flat[:13], counts)
        self.assertEqual(flat[13:].sum(), 0)
        with self.assertRaisesRegex(ParseError, "pj.mdp: expected 10 rows"):
            parse.parse_pj(text[:len(text) // 2])
        with self.assertRaisesRegex(ParseError, "pj.mdp: empty"):
            parse.parse_pj("")

    def test_univariate_series(self):
        text = L.mean_uni(510, 0.097) + L.mean_uni(9990, -12.5) + \
            L.mean_uni(10000, 1.25)          # "%4d" no longer leaves a blank
        self.assertIn("-12.50010000", text)
        d, notes = parse.parse_series(text, "mean.mdp")
        np.testing.assert_array_equal(d["iter"], [510, 9990, 10000])
        np.testing.assert_allclose(d["values"][:, 0], [0.097, -12.5, 1.25])
        self.assertEqual(notes, [])
        s = L.scale_uni(10, 0.32) + L.scale_uni(20, 0.576)
        for tail in ("  30 \t", "  30", "  30 \t 0.0"):
            d, notes = parse.parse_series(s + tail, "S.mdp")
            np.testing.assert_array_equal(d["iter"], [10, 20])
            self.assertEqual(notes, [UNFINISHED], tail)
        with self.assertRaisesRegex(ParseError, "S.mdp: character"):
            parse.parse_series(s + " 30 \t abc " * 10, "S.mdp", p0=1)

    def test_multivariate_series(self):
        mean = L.mean_multi(10, [1.0, -2.0]) + L.mean_multi(20, [3.0, 4.0])
        d, notes = parse.parse_series(mean, "mean.mdp")
        np.testing.assert_allclose(d["values"], [[1, -2], [3, 4]])
        S = L.matrix_multi(10, [[1, 0.5], [0.5, 2]]) + \
            L.matrix_multi(20, [[3, 0], [0, 4]])
        d, notes = parse.parse_series(S, "S.mdp", p0=2)
        np.testing.assert_array_equal(d["iter"], [10, 20])
        np.testing.assert_allclose(d["values"][1], [3, 0, 0, 4])
        cut = L.matrix_multi(30, [[1, 2], [3, 4]]).split("\n")[0] + "\n"
        d, notes = parse.parse_series(S + cut, "S.mdp", p0=2)
        self.assertEqual(len(d["iter"]), 2)
        self.assertEqual(notes, [UNFINISHED])
        # Twelve responses: every record wraps after nine values.
        wide = L.mean_multi(10, np.arange(12.0)) + L.mean_multi(20, np.ones(12))
        d, _ = parse.parse_series(wide, "mean.mdp", p0=12)
        np.testing.assert_allclose(d["values"][0], np.arange(12.0))
        with self.assertRaisesRegex(ParseError, "record 1 .* 3 values"):
            parse.parse_series(L.mean_multi(10, [1, 2, 3]) + mean, "mean.mdp", p0=2)

    def test_mu(self):
        uni = L.mu_uni(10, [4, 6], [0.5, -1.25]) + L.mu_uni(20, [10], [0.1])
        self.assertIn("-1.25", uni)
        d, _ = parse.parse_mu(uni)
        np.testing.assert_array_equal(d["K"], [2, 1])
        np.testing.assert_array_equal(d["sizes"][0], [4, 6])
        multi = L.mu_multi(10, [4, 6], [[1, 2], [3, 4]]) + \
            L.mu_multi(20, [10], [[0, 1]])
        d, notes = parse.parse_mu(multi)
        np.testing.assert_array_equal(d["iter"], [10, 20])
        np.testing.assert_array_equal(d["K"], [2, 1])
        d, notes = parse.parse_mu(multi + L.mu_multi(30, [10], [[0, 1]])[:-1],
                                  p0=2)
        self.assertEqual(len(d["iter"]), 2)
        self.assertEqual(notes, [UNFINISHED])

    def test_V_and_similarity_statistics(self):
        v = L.V_uni(10, [4, 6], [0.39, 0.3]) + L.V_uni(20, [10], [0.26])
        self.assertEqual(parse.count_V_records(v)[0], 2)
        st = L.stat_record(10, [[1, 2], [3, 4]]) + L.stat_record(20, [[5, 6]])
        self.assertEqual(parse.count_stat_records(st, "mj1.mdp")[0], 2)
        self.assertEqual(parse.count_stat_records("", "mj1.mdp")[0], 0)


class PredictionTest(unittest.TestCase):

    def test_blocks_with_repeat(self):
        nx, ny = 3, 25
        rng = np.random.default_rng(3)
        b = rng.random((2, nx, ny))
        b = np.concatenate([b, b[-1:]])
        text = "".join(L.table(m) for m in b)
        self.assertEqual(text.count("\n\t"), 3 * nx * 2)
        blocks, notes = parse.parse_blocks(text, "py-pi.mdp", nx, ny)
        self.assertEqual(blocks.shape, (3, nx, ny))
        np.testing.assert_allclose(blocks, b, rtol=1e-3)
        kept, dropped = parse.drop_final_repeat(blocks)
        self.assertTrue(dropped)
        self.assertEqual(len(kept), 2)
        # A run in progress: a partial block is left out.
        cut = text + L.table(b[0])[: len(L.table(b[0])) // 2]
        blocks, notes = parse.parse_blocks(cut, "py-pi.mdp", nx, ny)
        self.assertEqual(len(blocks), 3)
        self.assertEqual(notes, [UNFINISHED])

    def test_table_shapes(self):
        y = np.linspace(-5, 6, 4)
        a, _ = parse.parse_table(L.table(y[:, None]), "py-y.mdp", 1)
        np.testing.assert_allclose(a[:, 0], y, rtol=1e-3)
        with self.assertRaisesRegex(ParseError, "py-p.mdp: holds 1 rows, expected 2"):
            parse.parse_table(L.table([[1, 2]]), "py-p.mdp", 2, 2)
        with self.assertRaisesRegex(ParseError, "py-x.mdp: row 1 holds 3"):
            parse.parse_table(L.table([[1, 2, 3], [1, 2]]), "py-x.mdp", 2)


EXAMPLE_INIT = os.path.join(HERE, "..", "..", "examples", "univariate", "init.mdp")


class SettingsTest(unittest.TestCase):

    def base(self, **kw):
        s = {"niter": 100, "nreinit": 0, "ndiscard": 5, "npi": 10,
             "npredupdate": 20, "B_prior": 1, "p1": 0, "p2": 0, "p4": 0,
             "py": 1, "pyvec": 0}
        s.update(kw)
        return s

    def test_example_init(self):
        with open(EXAMPLE_INIT) as f:
            text = f.read()
        s = settings.read_settings(text)
        self.assertEqual((s["n"], s["p0"], s["niter"], s["ndiscard"], s["npi"],
                          s["k0"]), (300, 1, 5000, 500, 10, 1))
        # Labels left out entirely: values are read by position.
        bare = " ".join(l.split(None, 1)[1] if len(l.split()) > 1 else ""
                        for l in text.splitlines())
        self.assertEqual(settings.read_settings(bare), s)
        with self.assertRaisesRegex(settings.SettingsError, "label 'npi'"):
            settings.read_settings(text.replace("npi 10", "npi x"))

    def draws(self, s, period):
        sc = settings.Schedule(s)
        return [t for t in range(s["niter"] + 1) if sc.is_draw(t, period)]

    def test_schedule(self):
        s = self.base(niter=40)
        self.assertEqual(settings.schedule(s), (3, 25, 1))
        self.assertEqual(self.draws(s, s["npi"]), [10, 20, 30])  # 6..9 tallied only
        self.assertEqual(self.draws(s, s["npredupdate"]), [20])
        s = self.base(niter=120, nreinit=50, ndiscard=20)
        self.assertEqual(self.draws(s, s["npi"]), [30, 40, 80, 90])  # 110 is burn-in after 100
        self.assertEqual(settings.schedule(s)[0], 4)
        e = settings.expected_records(self.base(niter=40, B_prior=0))
        self.assertEqual((e["par.mdp"], e["member.mdp"], e["B.mdp"],
                          e["py-pi.mdp"]), (3, 4, 0, 2))
        self.assertEqual(settings.schedule(self.base(npi=0))[0], 0)

    def test_schedule_by_arithmetic(self):
        # Counted, never walked: a run of 10^11 iterations with a
        # reinitialisation every 7 costs what a short one does.
        s = self.base(niter=10 ** 11, nreinit=7, ndiscard=3, npi=1000,
                      npredupdate=0)
        self.assertEqual(settings.schedule(s), (42857143, 42857142429, 0))
        # Against a walk over every iteration, on short runs.
        for niter, nreinit, ndiscard, npi in ((300, 13, 5, 3), (97, 0, -2, 7),
                                              (250, 50, 60, 1), (64, -7, 2, 4)):
            s = self.base(niter=niter, nreinit=nreinit, ndiscard=ndiscard,
                          npi=npi)
            last, post, draws = 0, [], []
            for t in range(niter):
                if t > 0 and t % nreinit == 0 if nreinit else False:
                    last = t
                if t - last > ndiscard:
                    post.append(t)
                    if t % npi == 0:
                        draws.append(t)
            self.assertEqual(self.draws(s, npi), draws)
            self.assertEqual(settings.schedule(s)[:2],
                             (len(draws), len([t for t in post
                                               if draws and t <= draws[-1]])))

if __name__ == "__main__":
    unittest.main()
