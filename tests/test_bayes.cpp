// Normal-normal conjugate updates: moments and posterior draws.
#include <gtest/gtest.h>

#include <cmath>

#include "random/uniform.h"
#include "support/bayes.h"
#include "support/rand.h"
#include "tests/helpers/square.h"

namespace {

using testutil::Mat;
using testutil::next_normal;

// Fixed seeds let a test replay the same stream with a second setall and compare draws exactly.
const int32_t SEED1 = 4242;
const int32_t SEED2 = 171717;

// Spr_inv / r1 is the prior precision around mpr, and Slik_inv / r2 the likelihood precision
// around y. In the first case below they are 0.5 and 2 / 0.25 = 8, so the variance is 1 / 8.5 and
// the mean (0.5 * 2 - 8) / 8.5 = -7 / 8.5.
struct Args {
  double r1, Spr_inv, mpr, r2, Slik_inv, y;
};

const Args kCases[] = {
    {1.0, 0.5, 2.0, 0.25, 2.0, -1.0},  // r2 = 1/m: four observations with mean -1
    {1.0, 0.0, 3.0, 0.5, 4.0, 1.5},    // flat prior
    {2.0, 3.0, -1.0, 1.0, 0.1, 10.0},  // weak likelihood
    {0.3, 7.0, 0.25, 3.0, 0.9, 0.0},
};

// Relative for large b and absolute near zero, so a posterior mean close to 0 does not demand
// impossible precision.
bool close(double a, double b) { return std::fabs(a - b) <= 1e-13 * (1 + std::fabs(b)); }

TEST(NnBayes1, WorkedExamples) {
  // Arguments 1, 1/B, m0, 1/m, 1/V, ybar: the posterior of a common mean of
  // m observations with variance V under the prior N(m0, B).
  const double B = 2.0, m0 = 0.5, V = 3.0, ybar = 1.25;
  const int m = 4;
  double Spo, mpo;
  nn_bayes1(1.0, 1 / B, m0, 1.0 / m, 1 / V, ybar, &Spo, &mpo);
  // The same result is checked by formula and by hand: the precision is 1/2 + 4/3 = 11/6, so Spo =
  // 6/11 and mpo = 6/11 * 23/12 = 23/22.
  double expect_S = 1 / (1 / B + m / V);
  EXPECT_DOUBLE_EQ(Spo, expect_S);
  EXPECT_DOUBLE_EQ(mpo, expect_S * (m0 / B + m * ybar / V));
  EXPECT_DOUBLE_EQ(Spo, 6.0 / 11.0);
  EXPECT_DOUBLE_EQ(mpo, 6.0 / 11.0 * (0.25 + 5.0 / 3.0));

  // A flat prior returns the likelihood: Spo = r2 / Slik_inv, mpo = y.
  nn_bayes1(1.0, 0.0, 100.0, 0.5, 4.0, 1.5, &Spo, &mpo);
  EXPECT_DOUBLE_EQ(Spo, 0.125);
  // The prior mean of 100 would show up here if it kept any weight at zero precision.
  EXPECT_DOUBLE_EQ(mpo, 1.5);
}

// The flat-prior case has Spr_inv = 0, so agreement there needs a matrix form that does not invert
// the prior precision.
TEST(NnBayes, OneDimensionMatchesTheScalarForm) {
  for (const Args& a : kCases) {
    Mat Spr(1, {a.Spr_inv}), Slik(1, {a.Slik_inv}), Spo(1), Spo_inv(1);
    double mpo;
    nn_bayes(a.r1, Spr.a, &a.mpr, a.r2, Slik.a, &a.y, Spo.a, Spo_inv.a, &mpo, 1);
    double S1, m1;
    nn_bayes1(a.r1, a.Spr_inv, a.mpr, a.r2, a.Slik_inv, a.y, &S1, &m1);
    EXPECT_PRED2(close, Spo.a[0][0], S1);
    EXPECT_PRED2(close, Spo_inv.a[0][0], 1 / S1);
    EXPECT_PRED2(close, mpo, m1);
  }
}

TEST(NnBayes, TwoDimensionWorkedExample) {
  // Spr_inv/r1 = [[1, .5], [.5, 1]], Slik_inv/r2 = [[2, 0], [0, 6]]:
  // Spo_inv = [[3, .5], [.5, 7]], det 20.75; z = (1, .5) + (2, 6) = (3, 6.5).
  Mat Spr(2, {2, 1, 1, 2}), Slik(2, {1, 0, 0, 3}), Spo(2), Spo_inv(2);
  const double mpr[2] = {1, 0}, y[2] = {1, 1};
  double mpo[2];
  nn_bayes(2.0, Spr.a, mpr, 0.5, Slik.a, y, Spo.a, Spo_inv.a, mpo, 2);
  const double inv[2][2] = {{7 / 20.75, -0.5 / 20.75}, {-0.5 / 20.75, 3 / 20.75}};
  // Exact comparison is possible because the inputs, the divisions by 2 and 0.5 and the sums are
  // all exact in binary. The inverse divides by 20.75 and needs a tolerance.
  EXPECT_EQ(Spo_inv.a[0][0], 3.0);
  EXPECT_EQ(Spo_inv.a[0][1], 0.5);
  EXPECT_EQ(Spo_inv.a[1][1], 7.0);
  for (int i = 0; i < 2; i++)
    for (int j = 0; j < 2; j++) EXPECT_NEAR(Spo.a[i][j], inv[i][j], 1e-15);
  // The mean is Spo z: (7 * 3 - 0.5 * 6.5) / 20.75 = 17.75 / 20.75, then (-0.5 * 3 + 3 * 6.5) /
  // 20.75 = 18 / 20.75.
  EXPECT_NEAR(mpo[0], 17.75 / 20.75, 1e-14);
  EXPECT_NEAR(mpo[1], 18.0 / 20.75, 1e-14);
}

TEST(NnBayesRand, IsTheMultivariateNormalDrawOfThePosterior) {
  Mat Spr(2, {2, 1, 1, 2}), Slik(2, {1, 0, 0, 3}), Spo(2), Spo_inv(2);
  const double mpr[2] = {1, 0}, y[2] = {1, 1};
  double mpo[2], expect[2], theta[2];
  nn_bayes(2.0, Spr.a, mpr, 0.5, Slik.a, y, Spo.a, Spo_inv.a, mpo, 2);
  setall(SEED1, SEED2);
  mvnS_rand(2, mpo, Spo.a, expect);
  // The deviate that follows the draw marks the stream position, so the last check also catches a
  // draw that used more or fewer deviates than mvnS_rand.
  double after = next_normal();

  setall(SEED1, SEED2);
  nn_bayes_rand(2.0, Spr.a, mpr, 0.5, Slik.a, y, theta, 2);
  EXPECT_EQ(theta[0], expect[0]);
  EXPECT_EQ(theta[1], expect[1]);
  EXPECT_EQ(next_normal(), after) << "p normal deviates, as mvnS_rand";
}

TEST(NnBayes1Rand, ConsumesOneNormalBeforeAnythingElse) {
  setall(SEED1, SEED2);
  // z is the deviate the draw should use and after the one it should leave next in the stream.
  double z = next_normal();
  double after = next_normal();
  setall(SEED1, SEED2);
  double theta;
  nn_bayes1_rand(1, 1, 0, 1, 1, 2, &theta);
  // posterior variance 1/(1 + 1) = 0.5, mean (0 + 2) * 0.5 = 1
  EXPECT_EQ(theta, z * std::sqrt(0.5) + 1.0);
  EXPECT_EQ(next_normal(), after);
}

TEST(NnBayes1Rand, PosteriorMomentsOfTheDraws) {
  const int N = 40000;
  double sum = 0, sumsq = 0;
  setall(SEED1, SEED2);
  for (int t = 0; t < N; t++) {
    double theta;
    nn_bayes1_rand(1, 1, 0, 1, 1, 2, &theta);
    sum += theta;
    // Squares are taken around the known mean 1, not the sample mean, so dividing by N needs no
    // correction. With N = 40000 both tolerances below come to about 0.018.
    sumsq += (theta - 1) * (theta - 1);
  }
  // standard errors: sqrt(0.5 / N) for the mean, 0.5 sqrt(2 / N) for the variance
  EXPECT_NEAR(sum / N, 1.0, 5 * std::sqrt(0.5 / N));
  EXPECT_NEAR(sumsq / N, 0.5, 5 * 0.5 * std::sqrt(2.0 / N));
}

}  // namespace
