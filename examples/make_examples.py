#!/usr/bin/env python3
"""Writes the data of the bundled examples (simulated, with known clusters).

Run from the repository root: python3 examples/make_examples.py
The data files are committed; this script documents how they were made and
remakes them byte for byte (it uses only Python's own seeded generator).
"""
import math
import random


def poisson(rng, lam):
    # Knuth's multiplication method; the rates here are small.
    limit, k, prod = math.exp(-lam), 0, rng.random()
    while prod > limit:
        k += 1
        prod *= rng.random()
    return k


def fmt(x):
    return "%.4f" % x


def write_rows(path, label, rows):
    with open(path, "w") as f:
        if label:
            f.write(label + "\n")
        for row in rows:
            f.write(" ".join(row) + "\n")


def univariate():
    # Three groups that differ in the response and in every covariate:
    # two continuous, one categorical with three levels, one count.
    rng = random.Random(20261222)
    groups = [  # (response mean, response sd, x1 mean, x2 mean, level, count rate)
        (-2.0, 0.5, -1.0, 0.5, 0, 1.0),
        (0.5, 0.6, 0.0, -0.5, 1, 4.0),
        (3.0, 0.5, 1.0, 0.0, 2, 8.0),
    ]
    rows, truth = [], []
    for i in range(300):
        g = i % 3
        m, s, m1, m2, level, rate = groups[g]
        if rng.random() < 0.1:  # a few members take another group's level
            level = rng.randrange(3)
        rows.append([fmt(rng.gauss(m, s)), fmt(rng.gauss(m1, 0.5)), fmt(rng.gauss(m2, 0.5)),
                     str(level), str(poisson(rng, rate))])
        truth.append(str(g))
    write_rows("examples/univariate/data.mdp", " Y ", rows)
    write_rows("examples/univariate/truth.txt", "", [truth])


def bivariate():
    # Two-column response, four groups on a square, one continuous covariate.
    rng = random.Random(7)
    centres = [(-2.0, -2.0), (-2.0, 2.0), (2.0, -2.0), (2.0, 2.0)]
    rows, truth = [], []
    for i in range(240):
        g = i % 4
        cx, cy = centres[g]
        e1 = rng.gauss(0, 0.6)
        e2 = 0.5 * e1 + rng.gauss(0, 0.5)  # correlated within a group
        rows.append([fmt(cx + e1), fmt(cy + e2), fmt(rng.gauss(cx / 2, 0.5))])
        truth.append(str(g))
    write_rows("examples/bivariate/data.mdp", " Y ", rows)
    write_rows("examples/bivariate/truth.txt", "", [truth])


def censored():
    # Log survival times of two risk groups, right-censored by an
    # independent follow-up time; covariates: age (standardised) and a
    # two-level treatment indicator.
    rng = random.Random(1234)
    rows, truth = [], []
    for i in range(200):
        g = i % 2
        age = rng.gauss(-0.5 if g == 0 else 0.7, 0.5)
        treat = g if rng.random() < 0.85 else 1 - g
        log_t = rng.gauss(2.5 if g == 0 else 1.0, 0.4)
        log_c = math.log(rng.uniform(3.0, 25.0))
        if log_t <= log_c:
            rows.append([fmt(log_t), "1", fmt(log_c), fmt(age), str(treat)])
        else:  # censored: the starting value is the censoring time itself
            rows.append([fmt(log_c), "0", fmt(log_c), fmt(age), str(treat)])
        truth.append(str(g))
    write_rows("examples/censored/data.mdp", "", rows)
    write_rows("examples/censored/truth.txt", "", [truth])


if __name__ == "__main__":
    univariate()
    bivariate()
    censored()
