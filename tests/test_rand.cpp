// Double-precision distributions: the normal density, distribution function
// and quantile with their clamps, the left-truncated normal's three
// branches, the order in which gamma, beta, uniform and discrete draws
// consume the stream, and the distributions of 1e5 draws with fixed seeds.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "random/deviates.h"
#include "random/uniform.h"
#include "support/rand.h"
#include "tests/helpers/testutil.h"
#include "tests/random_ref.h"

namespace {

// The first uniform request seeds the engine once; every test here then
// restarts the stream with setall, which a later request must not undo.
class Rand : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { runif(); }
};

// setall(s1, s2) and the reference uniforms of that stream.
std::vector<float> restart(int32_t s1, int32_t s2, int n = 200) {
  setall(s1, s2);
  return ref::uniforms(s1, s2, n);
}

TEST_F(Rand, NormalLogDensityAndDensity) {
  EXPECT_EQ(d_normal_dens(0, 0, 1), -0.9189385332046727);
  EXPECT_NEAR(pdfnorm(0, 0, 1), 0.3989422804014327, 1e-16);
  // s is a standard deviation: N(1, 2^2) at 3 is one sd out.
  EXPECT_NEAR(d_normal_dens(3, 1, 2), -0.9189385332046727 - std::log(2.0) - 0.5, 1e-15);
  EXPECT_NEAR(pdfnorm(3, 1, 2), std::exp(-0.5) / (2 * std::sqrt(2 * M_PI)), 1e-16);
}

TEST_F(Rand, DistributionFunctionAndItsClamps) {
  EXPECT_EQ(cdfnorm(-5.0001, 0, 1), 2.859999881366093E-7);
  EXPECT_EQ(cdfnorm(5.0001, 0, 1), 0.9999997019767761);
  EXPECT_EQ(cdfnorm(-100, 0, 1), 2.859999881366093E-7);
  EXPECT_EQ(cdfnorm(0, 0, 1), 0.5);
  // At exactly +-5 sd the value is computed, not clamped.
  EXPECT_NEAR(cdfnorm(-9, 1, 2), 2.866515718791939e-07, 1e-21);
  EXPECT_NEAR(cdfnorm(11, 1, 2), 1 - 2.866515718791939e-07, 1e-16);
  EXPECT_NEAR(cdfnorm(3, 1, 2), 0.8413447460685429, 1e-15);
}

TEST_F(Rand, QuantileAndItsClamps) {
  const struct {
    double cdf, m, s, want;
  } cases[] = {
      {0, 1, 2, -9},          {1, 1, 2, 11},
      {2.86E-7, 1, 2, -9},    {0.9999997, 1, 2, 11},
      {2.859999881366093E-7, 1, 2, -9}, {0.9999997019767761, 1, 2, 11},
      {0.975, 1, 2, 1 + 2 * 1.959963984540054}, {0.025, 1, 2, 1 - 2 * 1.959963984540054},
  };
  for (const auto& c : cases) EXPECT_NEAR(invcdfn(c.cdf, c.m, c.s), c.want, 1e-12) << c.cdf;
  EXPECT_NEAR(invcdfn(0.5, 0, 1), 0.0, 1e-15);
  // Just inside the clamps the quantile is computed.
  EXPECT_GT(invcdfn(2.87E-7, 0, 1), -5.0);
  EXPECT_LT(invcdfn(0.99999969, 0, 1), 5.0);
}

// A standard deviation that is not positive has no distribution function:
// the result is not-a-number, never an unset value.
TEST_F(Rand, NoDistributionWithoutAPositiveSd) {
  const double sds[] = {0.0, -1.0};
  for (double sd : sds) {
    EXPECT_TRUE(std::isnan(cdfnorm(1.0, 1.0, sd))) << sd;
    EXPECT_TRUE(std::isnan(invcdfn(0.5, 0.0, sd))) << sd;
  }
}

TEST_F(Rand, QuantileOutsideZeroOneEndsTheRun) {
  const double bad[] = {1.0000001, -1e-300, std::numeric_limits<double>::infinity()};
  for (double p : bad) {
    testutil::Captured c = testutil::capture([p] { invcdfn(p, 0, 1); });
    EXPECT_TRUE(c.exited) << p;
    EXPECT_EQ(c.status, 1);
    EXPECT_EQ(c.out,
              "\n *** ERROR # 1 in invcdfn***\n Tried inverse cdf with p<0 or p>1 exiting program \n");
  }
}

TEST_F(Rand, TruncatedNormalBranches) {
  const struct {
    double m, s, cut, want;
  } fixed[] = {{0, 0, 1, 1}, {2, 0, 1, 2}, {1, 0, 1, 1}, {0, 1, 4, 4.0001}, {1, 2, 9, 9.0002}};
  for (const auto& c : fixed) {
    std::vector<float> u = restart(31, 41);
    EXPECT_NEAR(norm_trunc_left(c.m, c.s, c.cut), c.want, 1e-15) << c.m << " " << c.s << " " << c.cut;
    EXPECT_EQ(ranf(), u[0]) << "no uniform drawn";
  }
  // Inversion: one uniform, mapped into (Phi(cut), 1].
  std::vector<float> u = restart(31, 41);
  double pcut = cdfnorm(3, 0, 1);
  double v = norm_trunc_left(0, 1, 3);
  EXPECT_EQ(v, invcdfn(pcut + (1 - pcut) * (double)u[0], 0, 1));
  EXPECT_GT(v, 3.0);
  EXPECT_EQ(ranf(), u[1]);
}

TEST_F(Rand, UniformsFillInIndexOrder) {
  std::vector<float> u = restart(271, 828);
  EXPECT_EQ(runif(), (double)u[0]);
  double x[4];
  duniform(4, x);
  for (int i = 0; i < 4; i++) EXPECT_EQ(x[i], (double)u[1 + i]);
}

TEST_F(Rand, NormalsComeFromTheSameStream) {
  setall(5, 6);
  double z[5];
  for (double& v : z) v = norm_rand();
  setall(5, 6);
  double y[5];
  dstdnormal(5, y);
  for (int i = 0; i < 5; i++) EXPECT_EQ(y[i], z[i]);
  setall(5, 6);
  EXPECT_EQ(z[0], (double)snorm());
}

TEST_F(Rand, GammaAndBetaDrawOrder) {
  const double shapes[][2] = {{2.5, 4}, {0.4, 3}, {1, 0.7}};
  for (const auto& sh : shapes) {
    setall(97, 89);
    double x = gamdev(sh[0]);
    double y = gamdev(sh[1]);
    setall(97, 89);
    EXPECT_EQ((double)sgamma((float)sh[0]), x);
    setall(97, 89);
    EXPECT_EQ(gamdev_ab(sh[0], sh[1]), x / sh[1]);
    setall(97, 89);
    EXPECT_EQ(betadev(sh[0], sh[1]), x / (x + y));
  }
}

TEST_F(Rand, MultinomialReplaysOneUniformPerDraw) {
  // Weights (0, 2, 2): cell 0 never; u * 4 <= 2 gives 1 (ties go low).
  std::vector<float> u = restart(12345, 54321, 1000);
  const double pr[] = {0, 2, 2};
  int x[1000];
  multinomial(1000, 3, pr, x);
  for (int j = 0; j < 1000; j++) ASSERT_EQ(x[j], (double)u[j] * 4 <= 2 ? 1 : 2) << j;
  EXPECT_EQ(ranf(), ref::uniforms(12345, 54321, 1001)[1000]);

  const double one[] = {1, 0, 0};
  for (int j = 0; j < 100; j++) {
    multinomial(1, 3, one, x);
    ASSERT_EQ(x[0], 0);
  }
  // A zero weight at the end is never chosen even when u is exactly 1.
  int32_t seed1, seed2;
  ref::seeds_for_first_z(2147483562, &seed1, &seed2);
  setall(seed1, seed2);
  const double last_zero[] = {1, 3, 0};
  multinomial(1, 3, last_zero, x);
  EXPECT_EQ(x[0], 1);
}

TEST_F(Rand, MultinomialRejectsWeightsWithoutAPositiveTotal) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<std::vector<double>> bad = {
      {0, 0, 0}, {1, nan, 1}, {1, inf, 1}, {-1, 0.5}, {inf, -inf}};
  for (const auto& w : bad) {
    setall(3, 4);
    int x[1] = {-7};
    testutil::Captured c = testutil::capture([&] { multinomial(1, (int)w.size(), w.data(), x); });
    EXPECT_TRUE(c.exited);
    EXPECT_EQ(c.status, 1);
    EXPECT_EQ(c.out.rfind("\n\n *** Error in multinomial \n", 0), 0u) << c.out;
    EXPECT_NE(c.out.find("weights"), std::string::npos);
    EXPECT_EQ(x[0], -7);
  }
}

const int kDraws = 100000;

TEST_F(Rand, MultinomialFrequencies) {
  setall(777, 888);
  const double pr[] = {1, 0, 2, 3, 4};  // total 10, not normalised
  std::vector<int> x(kDraws);
  multinomial(kDraws, 5, pr, x.data());
  int count[5] = {0};
  for (int v : x) count[v]++;
  for (int i = 0; i < 5; i++) {
    double p = pr[i] / 10;
    EXPECT_NEAR(count[i] / (double)kDraws, p, 5 * std::sqrt(p * (1 - p) / kDraws) + 1e-12) << i;
  }
}

void check_ks(const std::vector<double>& x, const std::function<double(double)>& cdf,
              double mean, double var, const char* what) {
  ref::Moments m = ref::moments(x);
  EXPECT_NEAR(m.mean, mean, 5 * std::sqrt(var / x.size())) << what;
  EXPECT_NEAR(m.var / var, 1.0, 0.05) << what;
  EXPECT_LT(ref::ks_distance(x, cdf), ref::ks_bound(x.size())) << what;
}

TEST_F(Rand, GammaWithRate) {
  // Shape 2, rate 4: P(X <= x) = 1 - e^(-4x) (1 + 4x).
  setall(1357, 2468);
  std::vector<double> x(kDraws);
  for (double& v : x) v = gamdev_ab(2, 4);
  check_ks(x, [](double v) { return v <= 0 ? 0 : 1 - std::exp(-4 * v) * (1 + 4 * v); }, 0.5,
           2.0 / 16, "gamdev_ab(2, 4)");
}

TEST_F(Rand, BetaDistributions) {
  // Beta(2, 5): I_x(2, 5) = 1 - (1 - x)^6 - 6 x (1 - x)^5.  Beta(1/2, 1/2)
  // (both gammas by GS): the arcsine law 2/pi asin(sqrt x).
  setall(2468, 1357);
  std::vector<double> x(kDraws);
  for (double& v : x) v = betadev(2, 5);
  check_ks(x, [](double v) { return 1 - std::pow(1 - v, 6) - 6 * v * std::pow(1 - v, 5); },
           2.0 / 7, 10.0 / (49 * 8), "betadev(2, 5)");
  for (double& v : x) v = betadev(0.5, 0.5);
  check_ks(x, [](double v) { return 2 / M_PI * std::asin(std::sqrt(v)); }, 0.5, 1.0 / 8,
           "betadev(0.5, 0.5)");
}

TEST_F(Rand, TruncatedNormalDistribution) {
  // N(1, 2^2) above 0.5 and N(0, 1) above -1: (Phi(z) - Phi(c)) / (1 - Phi(c)).
  const double cases[][3] = {{1, 2, 0.5}, {0, 1, -1}, {0, 1, 2.5}};
  for (const auto& c : cases) {
    double m = c[0], s = c[1], cut = c[2];
    setall(4242, 2424);
    std::vector<double> x(kDraws);
    for (double& v : x) v = norm_trunc_left(m, s, cut);
    double pc = ref::normal_cdf((cut - m) / s);
    ref::Moments mo = ref::moments(x);
    // Mean of the truncated normal: m + s phi(c) / (1 - Phi(c)).
    double zc = (cut - m) / s;
    double mean = m + s * std::exp(-zc * zc / 2) / std::sqrt(2 * M_PI) / (1 - pc);
    EXPECT_NEAR(mo.mean, mean, 5 * s / std::sqrt((double)kDraws)) << cut;
    for (double v : x) ASSERT_GT(v, cut);
    EXPECT_LT(ref::ks_distance(x, [&](double v) { return (ref::normal_cdf((v - m) / s) - pc) / (1 - pc); }),
              ref::ks_bound(kDraws))
        << cut;
  }
}

}  // namespace
