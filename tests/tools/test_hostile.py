"""A short campaign of the hostile-input harness (hostile.py): generated
tables and options through prepare, check and a short run, damaged
settings through check and the sampler, damaged runs through the
summary.  Seeded, so every run repeats the same cases."""

import unittest

import common
import hostile

# The cases of seed 1 run here, the same ones whatever the machine's
# load (a few seconds each at the most); CI runs a longer campaign.
CASES = range(45)


class HostileInputTest(unittest.TestCase):

    @unittest.skipIf(common.sampler() is None, "ppmcov binary not built")
    def test_no_fault(self):
        counts, faults = hostile.campaign(seed=1, cases=CASES,
                                          sampler_path=common.sampler())
        self.assertEqual(faults, [])
        self.assertEqual(sum(counts.values()), len(CASES))
        # Every class of cases ran, and some got through to the summary.
        ran = {k.split(":")[0] for k in counts}
        self.assertEqual(ran, {"pipeline", "prepare", "settings", "damage"})
        self.assertGreater(counts.get("pipeline: ran", 0), 0, counts)

    def test_faults_are_caught(self):
        # The assertions of a case: a traceback, a status of the wrong
        # class and a probability outside [0, 1] each count as a fault.
        r = hostile.Result(["x"], 1, "", "Traceback (most recent call last)")
        with self.assertRaises(hostile.Fault):
            hostile.no_traceback(r, "x")
        r = hostile.Result(["x"], 2, "", "ppmcov-summary: no draws\n")
        with self.assertRaises(hostile.Fault):
            hostile.expect(r, (0,), "x")
        r = hostile.Result(["x"], 1, "", "")
        with self.assertRaises(hostile.Fault):
            hostile.expect(r, (1,), "x")
        report = "  K   P(K)\n  3 0.5\n  4 1.2\n"
        with self.assertRaises(hostile.Fault):
            hostile.check_probabilities("/nonexistent", report)

    def test_tree_hash_sees_changes(self):
        d = common.scratch(self)
        common.write(d + "/a", "1")
        before = hostile.tree(d)
        common.write(d + "/a", "2")
        self.assertEqual(hostile.changed(before, hostile.tree(d)), ["a"])


if __name__ == "__main__":
    unittest.main()
