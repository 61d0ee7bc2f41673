// Standard deviates: deterministic paths reached by seeding the engine so
// that its first uniform is a chosen value, the gamma set-up cache across
// shapes, and moments and Kolmogorov-Smirnov distances of 1e5 draws with
// fixed seeds against the exact distribution functions.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "random/deviates.h"
#include "random/uniform.h"
#include "tests/random_ref.h"

namespace {

// The published FL table entries used below.
const float a30 = 1.86273200f, a31 = 2.1538750f, t30 = 0.584703100f, h30 = 0.70104740f;
const float q0 = 0.6931472f;  // ln 2, first entry of the SA table

// FL interval bounds a[0..31], for the interval checks.
const float fl_a[32] = {0.0000000f, 0.03917609f, 0.07841241f, 0.1177699f, 0.1573107f, 0.19709910f,
                        0.23720210f, 0.2776904f, 0.3186394f, 0.36012990f, 0.40225010f, 0.4450965f,
                        0.4887764f, 0.53340970f, 0.57913220f, 0.6260990f, 0.6744898f, 0.72451440f,
                        0.77642180f, 0.8305109f, 0.8871466f, 0.94678180f, 1.00999000f, 1.0775160f,
                        1.1503490f, 1.22985900f, 1.31801100f, 1.4177970f, 1.5341210f, 1.67594000f,
                        1.86273200f, 2.1538750f};

// Seeds the engine so that its first uniform is the smallest one at or
// above u; returns the reference uniforms of that stream (element 0 is the
// first uniform).
std::vector<float> seed_first_uniform(float u, int n = 20) {
  int32_t seed1, seed2;
  ref::seeds_for_first_z(ref::z_for_uniform(u), &seed1, &seed2);
  setall(seed1, seed2);
  return ref::uniforms(seed1, seed2, n);
}

// Position of the engine in a reference stream: index of the next uniform.
size_t position(const std::vector<float>& stream) {
  float next = ranf();
  for (size_t i = 0; i < stream.size(); i++)
    if (stream[i] == next) return i;
  return stream.size();
}

TEST(Fsign, TakesTheSignOfTheSecondArgument) {
  const float cases[][3] = {{2, 0, 2}, {2, -1, -2}, {-2, 1, 2}, {-2, -1, -2}, {2, 3, 2}, {-2, 0, -2}};
  for (const auto& c : cases) EXPECT_EQ(fsign(c[0], c[1]), c[2]) << c[0] << "," << c[1];
}

TEST(Snorm, FirstUniformAtHalfOrOneGivesTheLastCentralBound) {
  // u = 0.5 and u = 1.0 both map to 32; interval 31 is left at once with
  // w = (1 - t[30]) h[30], which puts the value at a[31].
  float w = (float)((1.0 - (double)t30) * (double)h30);
  float y = (float)((double)a30 + (double)w);
  EXPECT_NEAR(y, a31, 2e-6);
  const float firsts[] = {0.5f, 1.0f};
  for (float u : firsts) {
    std::vector<float> s = seed_first_uniform(u);
    ASSERT_EQ(s[0], u);
    EXPECT_EQ(snorm(), u == 0.5f ? y : -y);
    EXPECT_EQ(position(s), 1u) << "no further uniform is drawn";
  }
}

TEST(Snorm, FirstUniformPicksSignAndInterval) {
  // (0, 1/2] gives a positive value and (1/2, 1] a negative one; the
  // interval is floor(64 u) (mod 32), interval 0 being the tail beyond a[31].
  const float firsts[] = {1e-6f,  0.003f, 0.0078f, 0.0155f, 0.03f,  0.11f,  0.26f, 0.37f, 0.49f,
                          0.5001f, 0.505f, 0.5155f, 0.52f,  0.63f,  0.77f,  0.9f,  0.999f};
  for (float target : firsts) {
    float u = seed_first_uniform(target)[0];
    float v = snorm();
    bool upper = u > 0.5f;
    EXPECT_EQ(v < 0, upper) << u;
    int i = (int)(64.0 * (double)u) - (upper ? 32 : 0);
    float av = std::fabs(v);
    if (i == 0) {
      EXPECT_GE(av, a31) << u;
    } else {
      EXPECT_GE(av, fl_a[i - 1]) << u;
      EXPECT_LE(av, fl_a[i]) << u;
    }
  }
}

TEST(Sexpo, EachDoublingAtOrBelowOneAddsLn2) {
  // k = number of doublings of the first uniform that stay <= 1; the value
  // lies in [k ln 2, (k + 1) ln 2].
  const struct {
    float u;
    int k;
  } cases[] = {{1.0f, 0}, {0.7f, 0}, {0.5f, 1}, {0.3f, 1}, {0.25f, 2}, {0.1f, 3}, {0.001f, 9}};
  for (const auto& c : cases) {
    seed_first_uniform(c.u);
    float v = sexpo();
    EXPECT_GE(v, (float)(c.k * (double)q0)) << c.u;
    EXPECT_LE(v, (float)((c.k + 1) * (double)q0)) << c.u;
  }
}

TEST(Sexpo, HalfDoublesToExactlyOne) {
  // 0.5 doubles to 1 (<= 1: add ln 2), then to 2, leaving u = 1 > ln 2;
  // the minimum search then runs to the last table entry, 1.0: eight more
  // uniforms.
  std::vector<float> s = seed_first_uniform(0.5f);
  ASSERT_EQ(s[0], 0.5f);
  float umin = s[1];
  for (int i = 2; i <= 8; i++) umin = std::min(umin, s[i]);
  EXPECT_EQ(sexpo(), (float)((double)q0 + (double)umin * (double)q0));
  EXPECT_EQ(position(s), 9u);
}

std::vector<float> gamma_draws(float a, int n) {
  setall(2718281, 3141592);
  std::vector<float> x(n);
  for (float& v : x) v = sgamma(a);
  return x;
}

// Leaves the rejection set-up of sgamma at a shape none of the tests uses.
void clear_gamma_setup() {
  for (int i = 0; i < 100; i++) sgamma(13.5f);
}

TEST(Sgamma, SetUpFollowsTheShape) {
  // Draws for a shape do not depend on the shapes drawn before, through GD
  // (a >= 1, including a = 1) and GS (a < 1, which resets aa).
  const float shapes[] = {1.0f, 2.5f, 7.0f, 20.0f, 0.5f};
  std::vector<std::vector<float>> fresh;
  for (float a : shapes) {
    clear_gamma_setup();
    fresh.push_back(gamma_draws(a, 300));
  }
  for (size_t k = 0; k < 5; k++) {
    // Another GD shape (long enough to reach its rejection set-up), then GS.
    setall(11, 13);
    float other = shapes[(k + 1) % 4];
    for (int i = 0; i < 100; i++) sgamma(other);
    for (int i = 0; i < 5; i++) sgamma(0.3f);
    EXPECT_EQ(gamma_draws(shapes[k], 300), fresh[k]) << "shape " << shapes[k];
  }
}

TEST(Sgamma, GsWorksInTheSharedBoundOfTheRejectionStep) {
  // GS keeps its bound 1 + a/e in the same b as GD's rejection constant,
  // and only aa is reset: a GD shape whose rejection set-up is still
  // current (aaa) carries on with that b after a GS draw.  Fixed here
  // because the stream of every later gamma deviate depends on it.
  clear_gamma_setup();
  std::vector<float> fresh = gamma_draws(2.5f, 300);
  sgamma(0.5f);
  EXPECT_NE(gamma_draws(2.5f, 300), fresh);
  // A different GD shape in between restores the set-up.
  clear_gamma_setup();
  EXPECT_EQ(gamma_draws(2.5f, 300), fresh);
}

TEST(Gengam, DividesByTheRate) {
  const float shapes[] = {0.3f, 2.5f};
  for (float r : shapes) {
    setall(99, 77);
    float g = sgamma(r);
    setall(99, 77);
    EXPECT_EQ(gengam(1.0f, r), g);
    setall(99, 77);
    EXPECT_EQ(gengam(0.5f, r), 2.0f * g);
    setall(99, 77);
    EXPECT_EQ(gengam(4.0f, r), (float)((double)g / 4.0));
  }
}

TEST(Gennor, ScalesAndShiftsTheSameNormal) {
  setall(99, 77);
  float z = snorm();
  setall(99, 77);
  EXPECT_EQ(gennor(3.0f, 2.0f), (float)(2.0 * (double)z + 3.0));
}

// Moments (mean and variance, 5 standard errors, given the excess
// kurtosis) and KS distance of n draws.
void check_sample(const std::vector<double>& x, double mean, double var, double kurt,
                  const std::function<double(double)>& cdf, const char* what) {
  double n = (double)x.size();
  ref::Moments m = ref::moments(x);
  EXPECT_NEAR(m.mean, mean, 5 * std::sqrt(var / n)) << what;
  EXPECT_NEAR(m.var, var, 5 * var * std::sqrt((2 + kurt) / n)) << what;
  EXPECT_LT(ref::ks_distance(x, cdf), ref::ks_bound(x.size())) << what;
}

const int kDraws = 100000;

TEST(Statistics, StandardNormal) {
  setall(123456789, 981963);
  std::vector<double> x(kDraws);
  for (double& v : x) v = snorm();
  check_sample(x, 0, 1, 0, ref::normal_cdf, "snorm");
  // Both tails beyond a[31] carry 1/32 of the mass together.
  int tail = 0;
  for (double v : x) tail += std::fabs(v) >= a31;
  EXPECT_NEAR(tail / (double)kDraws, 1.0 / 32, 5 * std::sqrt(1.0 / 32 / kDraws));
}

TEST(Statistics, NormalTailBeyondTheLastInterval) {
  // |snorm| given |snorm| >= a[31], against the exact conditional law: the
  // tail pieces d[5..30] carry half the remaining mass each.
  setall(24680, 13579);
  std::vector<double> x;
  for (int i = 0; i < 1000000; i++) {
    double v = std::fabs((double)snorm());
    if (v >= a31) x.push_back(v);
  }
  double tail = 1 - ref::normal_cdf(a31);
  EXPECT_LT(ref::ks_distance(x, [tail](double v) { return 1 - (1 - ref::normal_cdf(v)) / tail; }),
            ref::ks_bound(x.size()));
}

TEST(Statistics, NormalWithMeanAndSd) {
  setall(5, 7);
  std::vector<double> x(kDraws);
  for (double& v : x) v = gennor(3.0f, 2.0f);
  check_sample(x, 3, 4, 0, [](double v) { return ref::normal_cdf((v - 3) / 2); }, "gennor");
}

TEST(Statistics, StandardExponential) {
  setall(1234567890, 123456789);
  std::vector<double> x(kDraws);
  for (double& v : x) v = sexpo();
  check_sample(x, 1, 1, 6, [](double v) { return v <= 0 ? 0.0 : -std::expm1(-v); }, "sexpo");
}

TEST(Statistics, GammaAcrossShapes) {
  const double shapes[] = {0.3, 1, 2.5, 7, 20};
  for (double a : shapes) {
    setall(271828, 314159);
    std::vector<double> x(kDraws);
    for (double& v : x) v = sgamma((float)a);
    check_sample(x, a, a, 6 / a, [a](double v) { return ref::gamma_p(a, v); },
                 ("sgamma " + std::to_string(a)).c_str());
  }
}

TEST(Statistics, GammaRate) {
  setall(8, 9);
  std::vector<double> x(kDraws);
  for (double& v : x) v = gengam(4.0f, 2.5f);
  check_sample(x, 2.5 / 4, 2.5 / 16, 6 / 2.5, [](double v) { return ref::gamma_p(2.5, 4 * v); },
               "gengam");
}

}  // namespace
