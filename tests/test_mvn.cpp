// Multivariate normal draw, its log density and the Wishart draw.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

#include "random/uniform.h"
#include "support/matrix.h"
#include "support/mess.h"
#include "support/rand.h"
#include "tests/helpers/square.h"
#include "tests/helpers/testutil.h"

#include "tests/helpers/alloc_count.h"

namespace {

using testutil::Mat;
using testutil::next_normal;

// Compared through EXPECT_EQ with what mvn_logpdf returns, so every digit matters: a shortened
// constant would break the equality although the density is right.
constexpr double LN_2PI = 1.8378770664093453;
// Passing this pair to setall rewinds the generator, so a test can draw the deviates by hand and
// then let the routine consume the same ones.
const int32_t SEED1 = 12345;
const int32_t SEED2 = 67890;

// ---------------------------------------------------------------- mvnS_rand

TEST(MvnSRand, OneDimensionIsMeanPlusSdTimesOneNormal) {
  setall(SEED1, SEED2);
  double z = next_normal();
  // Marks the stream position: if mvnS_rand took one deviate more or fewer than expected, the draw
  // that follows it would differ from this one.
  double after = next_normal();

  setall(SEED1, SEED2);
  Mat S(1, {2.25});
  double mean = -0.75, x;
  mvnS_rand(1, &mean, S.a, &x);
  EXPECT_EQ(x, mean + std::sqrt(2.25) * z);
  EXPECT_EQ(next_normal(), after) << "exactly one normal deviate per dimension";
}

TEST(MvnSRand, TwoDimensionsUseTheLowerCholeskyFactor) {
  // S = [[4, 2], [2, 5]] = U'U with U = [[2, 1], [0, 2]]: x = mean + U'z.
  setall(SEED1, SEED2);
  double z[2];
  dstdnormal(2, z);
  double after = next_normal();

  setall(SEED1, SEED2);
  // The factor is exact in binary (sqrt(4) = 2, 2 / 2 = 1, sqrt(5 - 1) = 2), which is why the draw
  // can be compared without a tolerance.
  Mat S(2, {4, 2, 2, 5});
  double mean[2] = {1.0, -3.0}, x[2];
  mvnS_rand(2, mean, S.a, x);
  EXPECT_EQ(x[0], mean[0] + 2.0 * z[0]);
  // The terms are added in index order after the mean; another order could round differently and
  // fail the exact comparison.
  EXPECT_EQ(x[1], mean[1] + 1.0 * z[0] + 2.0 * z[1]);
  EXPECT_EQ(next_normal(), after);
}

TEST(MvnSRand, SampleMomentsOfAThreeDimensionalDraw) {
  Mat S(3, {2.0, 0.6, -0.4, 0.6, 1.0, 0.3, -0.4, 0.3, 1.5});
  const double mean[3] = {1.0, -2.0, 0.5};
  const int N = 20000;
  double sum[3] = {0, 0, 0}, cross[3][3] = {};
  setall(SEED1, SEED2);
  for (int t = 0; t < N; t++) {
    double x[3];
    mvnS_rand(3, mean, S.a, x);
    for (int i = 0; i < 3; i++) {
      sum[i] += x[i];
      // Deviations are taken from the true mean, not the sample mean, so dividing by N rather than
      // N - 1 gives an unbiased covariance.
      for (int j = 0; j < 3; j++) cross[i][j] += (x[i] - mean[i]) * (x[j] - mean[j]);
    }
  }
  for (int i = 0; i < 3; i++) {
    // Five standard errors of the mean; for i = 0 that is 5 * sqrt(2 / 20000) = 0.05. The seed is
    // fixed, so the outcome is repeatable.
    EXPECT_NEAR(sum[i] / N, mean[i], 5 * std::sqrt(S.a[i][i] / N)) << "mean " << i;
    for (int j = 0; j < 3; j++) {
      // For centred normals the product has variance S_ii S_jj + S_ij^2. At i = j = 0 this gives
      // sqrt(8 / 20000) = 0.02, hence a tolerance of 0.1.
      double se = std::sqrt((S.a[i][i] * S.a[j][j] + S.a[i][j] * S.a[i][j]) / N);
      EXPECT_NEAR(cross[i][j] / N, S.a[i][j], 5 * se) << "covariance " << i << "," << j;
    }
  }
}

TEST(MvnSRand, ScratchIsReusedAndReplacedOnANewDimension) {
  Mat S3(3, {2.0, 0.6, -0.4, 0.6, 1.0, 0.3, -0.4, 0.3, 1.5});
  Mat S5(5, {1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1});
  double m[5] = {0, 0, 0, 0, 0}, a[5], b[5];

  // The draw after a change of dimension and back is the draw of a fresh
  // scratch at the same stream position.
  setall(SEED1, SEED2);
  mvnS_rand(3, m, S3.a, a);
  mvnS_rand(5, m, S5.a, b);
  setall(SEED1, SEED2);
  // Overwrites the first three entries of the five-dimensional draw in b, the only ones compared
  // with a.
  mvnS_rand(3, m, S3.a, b);
  for (int i = 0; i < 3; i++) EXPECT_EQ(a[i], b[i]);

#ifdef PPMCOV_COUNT_ALLOCS
  auto live = [] { return g_allocs - g_frees; };
  auto allocs_of = [&](int p, double** S) {
    long before = g_allocs;
    mvnS_rand(p, m, S, a);
    return g_allocs - before;
  };
  // Brings the scratch to dimension 3 before the live blocks are counted, so live3 includes that
  // scratch.
  allocs_of(3, S3.a);
  long live3 = live();
  // The baseline is measured, not assumed to be zero: a call may allocate temporaries even when it
  // keeps its scratch.
  long same = allocs_of(3, S3.a);
  for (int t = 0; t < 50; t++) EXPECT_EQ(allocs_of(3, S3.a), same);
  EXPECT_EQ(live(), live3) << "same dimension: nothing kept beyond the scratch";
  EXPECT_GT(allocs_of(5, S5.a), same) << "new dimension: the scratch is made anew";
  EXPECT_GT(allocs_of(3, S3.a), same);
  // After going 3, 5, 3, a scratch that was replaced but not freed would leave more live blocks
  // than live3.
  EXPECT_EQ(live(), live3) << "the scratch of the old dimension was released";
#else
  GTEST_SKIP() << "allocation counting is off under AddressSanitizer";
#endif
}

// --------------------------------------------------------------- mvn_logpdf

TEST(MvnLogpdf, AtTheMeanWithIdentityFactorIsTheNormalisingConstant) {
  for (int p = 1; p <= 4; p++) {
    Mat I(p);
    std::vector<double> x(p, 0.3);
    for (int i = 0; i < p; i++) I.a[i][i] = 1.0;
    // Passing x as its own mean makes the deviation exactly zero, and the unit diagonal has log 0,
    // so only the constant remains: -1.8378770664093453 for p = 2.
    EXPECT_EQ(mvn_logpdf(x.data(), x.data(), I.a, p), -0.5 * p * LN_2PI) << "p=" << p;
  }
}

TEST(MvnLogpdf, ZeroOnTheDiagonalDropsTheDeterminantTerm) {
  Mat L(2, {1.0, 0.5, 0.0, 0.0});
  double x[2] = {1.5, 2.0}, m[2] = {0.5, 0.0};
  // z = L (x - m) = (1 + 0.5 * 2, 0) = (2, 0)
  double v = mvn_logpdf(x, m, L.a, 2);
  EXPECT_TRUE(std::isfinite(v));
  // The quadratic form contributes -2. The other diagonal entry is 1, whose log is 0, so no
  // determinant term is left from either row.
  EXPECT_EQ(v, -0.5 * 4.0 + -0.5 * 2 * LN_2PI);
}

// log N(x; m, Sigma) from the explicit inverse and determinant of a 3 x 3
// covariance (cofactors), against the factor that invcd gives.
TEST(MvnLogpdf, AgreesWithTheDirectFormulaThroughInvcd) {
  struct Case {
    double sigma[9];
    double x[3], m[3];
  };
  const Case cases[] = {
      {{2.0, 0.3, 0.1, 0.3, 1.0, 0.2, 0.1, 0.2, 0.5}, {0.4, -1.0, 2.0}, {0.0, 0.5, 1.0}},
      {{0.04, -0.01, 0.0, -0.01, 0.09, 0.02, 0.0, 0.02, 4.0}, {1.0, 1.0, 1.0}, {0.9, 1.2, -2.0}},
      {{1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0}, {3.0, 0.0, 0.0}, {0.0, 0.0, 0.0}},
  };
  for (const Case& c : cases) {
    const double* s = c.sigma;
    // Entry 3 * i + j is the cofactor of row i, column j. The inverse is the transposed cofactor
    // matrix over det, but sigma is symmetric, so no transpose is needed.
    double cof[9] = {s[4] * s[8] - s[5] * s[7], -(s[3] * s[8] - s[5] * s[6]), s[3] * s[7] - s[4] * s[6],
                     -(s[1] * s[8] - s[2] * s[7]), s[0] * s[8] - s[2] * s[6], -(s[0] * s[7] - s[1] * s[6]),
                     s[1] * s[5] - s[2] * s[4], -(s[0] * s[5] - s[2] * s[3]), s[0] * s[4] - s[1] * s[3]};
    // Expansion along the first row; the first case gives 2 * 0.46 - 0.3 * 0.13 - 0.1 * 0.04 =
    // 0.877.
    double det = s[0] * cof[0] + s[1] * cof[1] + s[2] * cof[2];
    double q = 0;
    for (int i = 0; i < 3; i++)
      for (int j = 0; j < 3; j++) q += (c.x[i] - c.m[i]) * cof[3 * i + j] / det * (c.x[j] - c.m[j]);
    double direct = -0.5 * 3 * LN_2PI - 0.5 * std::log(det) - 0.5 * q;

    Mat Sigma(3), L(3);
    for (int k = 0; k < 9; k++) Sigma.a[k / 3][k % 3] = s[k];
    invcd(3, Sigma.a, L.a);
    // The tolerance is relative for large log densities, and the added 1 keeps it from vanishing
    // when the value is near zero.
    EXPECT_NEAR(mvn_logpdf(c.x, c.m, L.a, 3), direct, 1e-12 * (1 + std::fabs(direct)));
  }
}

// ------------------------------------------------------------------ wishart

TEST(Wishart, OneDimensionDrawsOneGammaThenOneNormal) {
  const int nu = 5;
  const double l = 0.8;
  setall(SEED1, SEED2);
  // Shape nu / 2 and rate 1/2 make this a chi-square draw with nu degrees of freedom.
  double zeta = gamdev_ab(nu * 0.5, 0.5);
  next_normal();  // the unused diagonal normal
  double after = next_normal();

  setall(SEED1, SEED2);
  Mat L(1, {l}), W(1);
  wishart(nu, 1, L.a, W.a);
  // The product is written in the order l, zeta, l because 0.8 is not exact in binary and another
  // grouping could change the last bit.
  EXPECT_EQ(W.a[0][0], l * zeta * l);
  EXPECT_EQ(next_normal(), after);
}

TEST(Wishart, TwoDimensionsDrawGammaTwoNormalsGammaOneNormal) {
  const int nu = 4;
  setall(SEED1, SEED2);
  double zeta0 = gamdev_ab(nu * 0.5, 0.5);
  double e0[2];
  dstdnormal(2, e0);
  // The degrees of freedom fall by one per row, so with nu = 4 the two gamma shapes are 2 and 1.5.
  double zeta1 = gamdev_ab((nu - 1) * 0.5, 0.5);
  next_normal();  // eps[1][1], unused
  double after = next_normal();

  // V = T'T with T = [[sqrt(zeta0), e01], [0, sqrt(zeta1)]]
  double V00 = zeta0, V01 = std::sqrt(zeta0) * e0[1], V11 = zeta1 + e0[1] * e0[1];

  setall(SEED1, SEED2);
  Mat I(2, {1, 0, 0, 1}), W(2);
  wishart(nu, 2, I.a, W.a);
  // Equality with zeta0 itself requires the diagonal to use the gamma draw directly; squaring its
  // rounded root could be off in the last bit.
  EXPECT_EQ(W.a[0][0], V00);
  EXPECT_EQ(W.a[0][1], V01);
  EXPECT_EQ(W.a[1][0], V01);
  EXPECT_EQ(W.a[1][1], V11);
  EXPECT_EQ(next_normal(), after);

  // With a general scale factor: W = (L V) L', products accumulated from 0.
  Mat L(2, {0.5, -0.25, 0.0, 0.5});
  // Rewinding replays the same gammas and normals, so the V entries worked out above also apply to
  // this scale factor.
  setall(SEED1, SEED2);
  wishart(nu, 2, L.a, W.a);
  double V[2][2] = {{V00, V01}, {V01, V11}}, LV[2][2];
  for (int i = 0; i < 2; i++)
    for (int j = 0; j < 2; j++) LV[i][j] = 0.0 + L.a[i][0] * V[0][j] + L.a[i][1] * V[1][j];
  for (int i = 0; i < 2; i++)
    for (int j = 0; j < 2; j++) EXPECT_EQ(W.a[i][j], 0.0 + LV[i][0] * L.a[j][0] + LV[i][1] * L.a[j][1]);
}

TEST(Wishart, InnerMatrixIsExactlySymmetric) {
  // With the identity scale W is the Bartlett matrix V itself.
  Mat I(4, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}), W(4);
  setall(SEED1, SEED2);
  for (int t = 0; t < 200; t++) {
    wishart(7, 4, I.a, W.a);
    for (int i = 0; i < 4; i++)
      for (int j = 0; j < i; j++) ASSERT_EQ(W.a[i][j], W.a[j][i]);
  }
}

TEST(Wishart, MeanIsNuTimesTheScale) {
  // L = cdinv(A) gives L L' = A^-1 = Sigma; E W = nu Sigma and
  // var W_ij = nu (Sigma_ij^2 + Sigma_ii Sigma_jj).
  const int nu = 6, N = 20000;
  Mat A(3, {2.0, 0.5, 0.0, 0.5, 1.0, 0.2, 0.0, 0.2, 0.8}), L(3), Sigma(3), W(3);
  cdinv(3, A.a, L.a);
  // Sigma comes from a separate inversion rather than from L L', so an error in the factor cannot
  // cancel out of the expected mean.
  d_invert(3, A.a, Sigma.a);
  double sum[3][3] = {};
  setall(SEED1, SEED2);
  for (int t = 0; t < N; t++) {
    wishart(nu, 3, L.a, W.a);
    for (int i = 0; i < 3; i++)
      for (int j = 0; j < 3; j++) sum[i][j] += W.a[i][j];
  }
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) {
      double s = Sigma.a[i][j];
      double se = std::sqrt(nu * (s * s + Sigma.a[i][i] * Sigma.a[j][j]) / N);
      EXPECT_NEAR(sum[i][j] / N, nu * s, 5 * se) << i << "," << j;
    }
}

TEST(Wishart, TooFewDegreesOfFreedomStops) {
  Mat L(3, {1, 0, 0, 0, 1, 0, 0, 0, 1}), W(3);
  // With nu = 2 the third row would need a gamma of shape (2 - 2) / 2 = 0. The capture records the
  // exit, letting the test go on to check status and text.
  auto c = testutil::capture([&] { wishart(2, 3, L.a, W.a); });
  EXPECT_TRUE(c.exited);
  EXPECT_EQ(c.status, 1);
  EXPECT_EQ(c.out, "\n\n *** Error in wishart \nnu=2 < p=3: degrees of freedom too small.\n");
}

}  // namespace
