// Shared hyperparameters: the scale S of the cluster covariances, the
// spread B of the cluster means and the base mean.  Each update is checked
// by replaying the random stream with the stated parameters of its full
// conditional, by the factor identities of its stored results, and by the
// moments of many draws on a fixed state.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "random/uniform.h"
#include "sampler/ppm.h"
#include "support/bayes.h"
#include "support/matrix.h"
#include "support/nrutil.h"
#include "support/rand.h"
#include "support/vector.h"
#include "tests/helpers/state.h"

namespace {

using M2 = std::array<std::array<double, 2>, 2>;
using V2 = std::array<double, 2>;

const int kSeed1 = 12345, kSeed2 = 54321;
const int kDraws = 20000;

// Ten observations, K clusters; the partition itself is not linked.
void make_state(int resp, int K) {
  testutil::make_state({10, resp});
  mdp.n_class = K;
}

void put(double** a, const M2& m) {
  for (int i = 0; i < 2; i++)
    for (int j = 0; j < 2; j++) a[i][j] = m[i][j];
}

M2 inv2(const M2& a) {
  double det = a[0][0] * a[1][1] - a[0][1] * a[1][0];
  return {{{a[1][1] / det, -a[0][1] / det}, {-a[1][0] / det, a[0][0] / det}}};
}

V2 mul2(const M2& a, const V2& x) { return {a[0][0] * x[0] + a[0][1] * x[1], a[1][0] * x[0] + a[1][1] * x[1]}; }

// L A L' for the 2 x 2 matrices at hand, expected to be the identity.
void expect_whitened(double** L, double** A) {
  for (int i = 0; i < 2; i++)
    for (int j = 0; j < 2; j++) {
      double s = 0.0;
      for (int k = 0; k < 2; k++)
        for (int l = 0; l < 2; l++) s += L[i][k] * A[k][l] * L[j][l];
      EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-12) << i << "," << j;
    }
}

// Draws the Wishart matrix that the update must produce from its scale
// matrix A (the inverse of the Wishart scale), replaying the stream.
void replay_wishart(int nu, const M2& A, double** W) {
  double** Am = dmatrix(0, 1, 0, 1);
  double** F = dmatrix(0, 1, 0, 1);
  put(Am, A);
  cdinv(2, Am, F);
  setall(kSeed1, kSeed2);
  wishart(nu, 2, F, W);
  free_dmatrix(F, 0, 1, 0, 1);
  free_dmatrix(Am, 0, 1, 0, 1);
}

void expect_same(double** a, double** b) {
  for (int i = 0; i < 2; i++)
    for (int j = 0; j < 2; j++) EXPECT_DOUBLE_EQ(a[i][j], b[i][j]) << i << "," << j;
}

// Mean of many Wishart draws: nu Sigma, each entry with variance
// nu (Sigma_ij^2 + Sigma_ii Sigma_jj) per draw.
void expect_wishart_mean(const M2& sum, int nu, const M2& Sigma) {
  for (int i = 0; i < 2; i++)
    for (int j = 0; j < 2; j++) {
      double var = nu * (Sigma[i][j] * Sigma[i][j] + Sigma[i][i] * Sigma[j][j]);
      EXPECT_NEAR(sum[i][j] / kDraws, nu * Sigma[i][j], 5.0 * std::sqrt(var / kDraws)) << i << "," << j;
    }
}

// ------------------------------------------------------------- scalar

void scalar_S_state() {
  make_state(1, 2);
  mdp.q = 2, mdp.s = 4, mdp.R1_inv = 0.5;
  mdp.V1[0] = 1.0, mdp.V1[1] = 2.0;
}

TEST(SharedScale, ScalarDrawsGammaWithShapeFiveRateThreeAndAHalf) {
  scalar_S_state();
  setall(kSeed1, kSeed2);
  sample_S();
  setall(kSeed1, kSeed2);
  EXPECT_EQ(mdp.S1, gamdev_ab(5.0, 3.5));
}

// A draw of S makes the K clusters' covariances belong to it; those of the
// empty slots keep the mark of the draw they were made under.
TEST(SharedScale, DrawMarksTheClustersCovariancesCurrent) {
  scalar_S_state();
  const int K = mdp.n_class, before = mdp.n_S;
  for (int k = 0; k <= n; k++) mdp.V_drawn[k] = before;
  sample_S();
  EXPECT_EQ(mdp.n_S, before + 1);
  for (int k = 0; k <= n; k++) EXPECT_EQ(mdp.V_drawn[k], k < K ? before + 1 : before) << k;
}

TEST(SharedScale, ScalarMeanOfDrawsIsShapeOverRate) {
  scalar_S_state();
  setall(kSeed1, kSeed2);
  double sum = 0.0;
  for (int t = 0; t < kDraws; t++) {
    sample_S();
    sum += mdp.S1;
  }
  EXPECT_NEAR(sum / kDraws, 5.0 / 3.5, 5.0 * std::sqrt(5.0) / 3.5 / std::sqrt(kDraws));
}

struct SpreadCase {
  int K;
  double shape;  // (c + K)/2
};

// c = 3, C1 = 2, mean1 = 1 and cluster means 2, 0, 4: the squared
// deviations are 1, 1, 9.
void scalar_B_state(int K) {
  make_state(1, K);
  mdp.c = 3, mdp.C1 = 2.0, mdp.mean1 = 1.0;
  double mu[] = {2.0, 0.0, 4.0};
  for (int k = 0; k < K; k++) mdp.mu1[k] = mu[k];
}

TEST(SharedSpread, ScalarShapeIsHalfOfCPlusK) {
  const SpreadCase cases[] = {{2, 2.5}, {3, 3.0}};
  for (const SpreadCase& c : cases) {
    scalar_B_state(c.K);
    double sum = c.K == 2 ? 2.0 : 11.0;
    setall(kSeed1, kSeed2);
    sample_B();
    setall(kSeed1, kSeed2);
    EXPECT_EQ(mdp.B1, 1.0 / gamdev_ab(c.shape, (3 * 2.0 + sum) * 0.5)) << "K = " << c.K;
  }
}

TEST(SharedSpread, ScalarPrecisionOfDrawsHasTheGammaMean) {
  const SpreadCase cases[] = {{2, 2.5}, {3, 3.0}};
  for (const SpreadCase& c : cases) {
    scalar_B_state(c.K);
    double rate = (3 * 2.0 + (c.K == 2 ? 2.0 : 11.0)) * 0.5;
    setall(kSeed1, kSeed2);
    double sum = 0.0;
    for (int t = 0; t < kDraws; t++) {
      sample_B();
      sum += 1.0 / mdp.B1;
    }
    EXPECT_NEAR(sum / kDraws, c.shape / rate, 5.0 * std::sqrt(c.shape) / rate / std::sqrt(kDraws)) << "K = " << c.K;
  }
}

struct BaseMeanCase {
  double A1_inv, B1;
  double v, m;  // moments of the full conditional
};

// Cluster means 1, 2, 3 (average 2) and prior mean aa1 = 0.
const BaseMeanCase kBaseMean[] = {
    {1.0, 1.0, 0.25, 1.5},
    {0.0, 1.0, 1.0 / 3, 2.0},  // flat prior: v = B1/K, m = average
    {0.0, 2.0, 2.0 / 3, 2.0},
};

void scalar_m_state(const BaseMeanCase& c) {
  make_state(1, 3);
  mdp.A1_inv = c.A1_inv, mdp.aa1 = 0.0, mdp.B1 = c.B1;
  for (int k = 0; k < 3; k++) mdp.mu1[k] = k + 1.0;
}

TEST(BaseMean, ScalarDrawIsOneNormalFromTheConditional) {
  for (const BaseMeanCase& c : kBaseMean) {
    scalar_m_state(c);
    setall(kSeed1, kSeed2);
    sample_m();
    setall(kSeed1, kSeed2);
    double z = norm_rand();
    EXPECT_NEAR(mdp.mean1, c.m + std::sqrt(c.v) * z, 1e-12) << "A1_inv " << c.A1_inv << " B1 " << c.B1;
  }
}

TEST(BaseMean, ScalarMomentsOfDraws) {
  for (const BaseMeanCase& c : kBaseMean) {
    scalar_m_state(c);
    setall(kSeed1, kSeed2);
    double s = 0.0, ss = 0.0;
    for (int t = 0; t < kDraws; t++) {
      sample_m();
      s += mdp.mean1;
      ss += mdp.mean1 * mdp.mean1;
    }
    double mean = s / kDraws, var = ss / kDraws - mean * mean;
    EXPECT_NEAR(mean, c.m, 5.0 * std::sqrt(c.v / kDraws));
    EXPECT_NEAR(var, c.v, 5.0 * c.v * std::sqrt(2.0 / kDraws));
  }
}

// ------------------------------------------------------------- vector

// q = 3, s = 4, V_0 = diag(1, 4), V_1 = diag(1/4, 1): exactly invertible,
// so A = q R_inv + s (V_0^-1 + V_1^-1) = [[23, 1.5], [1.5, 11]].
const M2 kScaleA = {{{23.0, 1.5}, {1.5, 11.0}}};
const int kScaleNu = 3 + 4 * 2;

void vector_S_state() {
  make_state(2, 2);
  mdp.q = 3, mdp.s = 4;
  put(mdp.R_inv, {{{1.0, 0.5}, {0.5, 2.0}}});
  put(mdp.V[0], {{{1.0, 0.0}, {0.0, 4.0}}});
  put(mdp.V[1], {{{0.25, 0.0}, {0.0, 1.0}}});
  put(mdp.S_inv, {{{7.0, 7.0}, {7.0, 7.0}}});
}

TEST(SharedScale, VectorDrawReplaysTheWishartAndStoresItsFactor) {
  vector_S_state();
  setall(kSeed1, kSeed2);
  sample_S();
  double** W = dmatrix(0, 1, 0, 1);
  replay_wishart(kScaleNu, kScaleA, W);
  expect_same(mdp.S, W);
  expect_whitened(mdp.S_cd_inv, mdp.S);
  EXPECT_EQ(mdp.S_cd_inv[1][0], 0.0);
  for (int i = 0; i < 2; i++)
    for (int j = 0; j < 2; j++) EXPECT_EQ(mdp.S_inv[i][j], 7.0);  // not refreshed here
  free_dmatrix(W, 0, 1, 0, 1);
}

TEST(SharedScale, VectorMeanOfDrawsIsDegreesTimesScale) {
  vector_S_state();
  setall(kSeed1, kSeed2);
  M2 sum = {};
  for (int t = 0; t < kDraws; t++) {
    sample_S();
    for (int i = 0; i < 2; i++)
      for (int j = 0; j < 2; j++) sum[i][j] += mdp.S[i][j];
  }
  expect_wishart_mean(sum, kScaleNu, inv2(kScaleA));
}

// c = 4, C = [[2, .5], [.5, 1]], mean = (0.5, -1), cluster means (1.5, 0)
// and (-0.5, -3): deviations (1, 1) and (-1, -2), scatter [[2, 3], [3, 5]],
// so A = c C + scatter = [[10, 5], [5, 9]].
const M2 kSpreadA = {{{10.0, 5.0}, {5.0, 9.0}}};
const int kSpreadNu = 4 + 2;
const V2 kMu[2] = {{1.5, 0.0}, {-0.5, -3.0}};

void vector_B_state() {
  make_state(2, 2);
  mdp.c = 4;
  put(mdp.C, {{{2.0, 0.5}, {0.5, 1.0}}});
  mdp.mean[0] = 0.5, mdp.mean[1] = -1.0;
  for (int k = 0; k < 2; k++)
    for (int j = 0; j < 2; j++) mdp.mu[k][j] = kMu[k][j];
}

TEST(SharedSpread, VectorDrawReplaysTheWishartAndKeepsThreeFormsConsistent) {
  vector_B_state();
  setall(kSeed1, kSeed2);
  sample_B();
  double** W = dmatrix(0, 1, 0, 1);
  replay_wishart(kSpreadNu, kSpreadA, W);
  expect_same(mdp.B_inv, W);
  expect_whitened(mdp.B_cd_inv, mdp.B);
  EXPECT_EQ(mdp.B_cd_inv[1][0], 0.0);
  for (int i = 0; i < 2; i++)
    for (int j = 0; j < 2; j++) {
      double utu = 0.0, bb = 0.0;
      for (int k = 0; k < 2; k++) {
        utu += mdp.B_cd_inv[k][i] * mdp.B_cd_inv[k][j];
        bb += mdp.B[i][k] * mdp.B_inv[k][j];
      }
      EXPECT_NEAR(utu, mdp.B_inv[i][j], 1e-12 * std::fabs(mdp.B_inv[0][0]));
      EXPECT_NEAR(bb, i == j ? 1.0 : 0.0, 1e-12);
    }
  free_dmatrix(W, 0, 1, 0, 1);
}

TEST(SharedSpread, VectorMeanOfPrecisionDrawsIsDegreesTimesScale) {
  vector_B_state();
  setall(kSeed1, kSeed2);
  M2 sum = {};
  for (int t = 0; t < kDraws; t++) {
    sample_B();
    for (int i = 0; i < 2; i++)
      for (int j = 0; j < 2; j++) sum[i][j] += mdp.B_inv[i][j];
  }
  expect_wishart_mean(sum, kSpreadNu, inv2(kSpreadA));
}

// Prior N(aa, A_inv^-1) with aa = (1, 1), A_inv = diag(1, 2); spread
// precision B_inv = [[2, .5], [.5, 1]]; the cluster means average (0.5, -1.5).
const M2 kAinv = {{{1.0, 0.0}, {0.0, 2.0}}};
const M2 kBinv = {{{2.0, 0.5}, {0.5, 1.0}}};
const V2 kAa = {1.0, 1.0};
const V2 kMubar = {0.5, -1.5};

void vector_m_state() {
  make_state(2, 2);
  put(mdp.A_inv, kAinv);
  put(mdp.B_inv, kBinv);
  mdp.aa[0] = kAa[0], mdp.aa[1] = kAa[1];
  for (int k = 0; k < 2; k++)
    for (int j = 0; j < 2; j++) mdp.mu[k][j] = kMu[k][j];
}

TEST(BaseMean, VectorDrawReplaysTheConjugateUpdate) {
  vector_m_state();
  setall(kSeed1, kSeed2);
  sample_m();
  double got[2] = {mdp.mean[0], mdp.mean[1]}, want[2];
  double mubar[2] = {kMubar[0], kMubar[1]};
  setall(kSeed1, kSeed2);
  nn_bayes_rand(1.0, mdp.A_inv, mdp.aa, 0.5, mdp.B_inv, mubar, want, 2);
  EXPECT_DOUBLE_EQ(got[0], want[0]);
  EXPECT_DOUBLE_EQ(got[1], want[1]);
}

TEST(BaseMean, VectorMomentsOfDraws) {
  vector_m_state();
  // V = (A_inv + K B_inv)^-1, m = V (A_inv aa + K B_inv mubar)
  M2 prec;
  for (int i = 0; i < 2; i++)
    for (int j = 0; j < 2; j++) prec[i][j] = kAinv[i][j] + 2 * kBinv[i][j];
  M2 V = inv2(prec);
  V2 a = mul2(kAinv, kAa), b = mul2(kBinv, kMubar);
  V2 m = mul2(V, {a[0] + 2 * b[0], a[1] + 2 * b[1]});

  setall(kSeed1, kSeed2);
  V2 s = {};
  M2 ss = {};
  for (int t = 0; t < kDraws; t++) {
    sample_m();
    for (int i = 0; i < 2; i++) {
      s[i] += mdp.mean[i];
      for (int j = 0; j < 2; j++) ss[i][j] += mdp.mean[i] * mdp.mean[j];
    }
  }
  for (int i = 0; i < 2; i++) {
    EXPECT_NEAR(s[i] / kDraws, m[i], 5.0 * std::sqrt(V[i][i] / kDraws)) << i;
    for (int j = 0; j < 2; j++) {
      double cov = ss[i][j] / kDraws - (s[i] / kDraws) * (s[j] / kDraws);
      double sd = std::sqrt((V[i][i] * V[j][j] + V[i][j] * V[i][j]) / kDraws);
      EXPECT_NEAR(cov, V[i][j], 5.0 * sd) << i << "," << j;
    }
  }
}

// -------------------------------------------------------------- cached

TEST(SharedHyperparameters, UpdatesLeaveTheCachedClusterStatisticsMarked) {
  for (int resp : {1, 2}) {
    if (resp == 1) {
      scalar_S_state();
      mdp.c = 3, mdp.C1 = 1.0, mdp.B1 = 1.0, mdp.A1_inv = 1.0;
      mdp.mu1[0] = 0.5, mdp.mu1[1] = -0.5;
    } else {
      vector_S_state();
      put(mdp.C, {{{1.0, 0.0}, {0.0, 1.0}}});
      put(mdp.A_inv, kAinv);
      mdp.c = 4;
    }
    for (int k = 0; k <= n; k++) mdp.updated[k] = 1;
    setall(kSeed1, kSeed2);
    sample_S();
    sample_B();
    sample_m();
    for (int k = 0; k <= n; k++) EXPECT_EQ(mdp.updated[k], 1) << "p0 " << resp << " slot " << k;
  }
}

}  // namespace
