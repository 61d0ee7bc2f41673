// Total-mass update: auxiliary beta draw, mixture choice, gamma draw.
#include <gtest/gtest.h>

#include <cmath>

#include "sampler/ppm.h"
#include "support/rand.h"
#include "tests/helpers/state.h"

namespace {

using testutil::restart_stream;

// The example setting: Gamma(1, 1) prior, K = 3 clusters, n = 10.
void example_state(double alpha) {
  n = 10;
  mdp = MDP_PARS{};
  mdp.n_class = 3;
  mdp.a0 = 1.0;
  mdp.b0 = 1.0;
  mdp.alpha = alpha;
}

// The update consumes the stream as: Beta(alpha + 1, n), one uniform,
// then a gamma with the chosen shape and rate b0 - log(eta).
TEST(SampleAlpha, DrawOrderBetaUniformGamma) {
  for (double alpha : {0.3, 1.0, 4.0}) {
    example_state(alpha);
    restart_stream();
    for (int rep = 0; rep < 5; rep++) sample_alpha();
    double eta_got = mdp.eta, alpha_got = mdp.alpha;

    example_state(alpha);
    restart_stream();
    double a = alpha, eta = 0;
    for (int rep = 0; rep < 5; rep++) {
      eta = betadev(a + 1, 10);
      double b = 1.0 - std::log(eta);
      double pi = 3.0 / (10 * b + 3.0);
      double u;
      duniform(1, &u);
      a = gamdev_ab(pi > u ? 4.0 : 3.0, b);
    }
    EXPECT_EQ(eta_got, eta) << "alpha=" << alpha;
    EXPECT_EQ(alpha_got, a) << "alpha=" << alpha;
  }
}

// With alpha held at 1: eta ~ Beta(2, 10), mean 1/6, and given eta the new
// alpha times the rate b = 1 - log(eta) is Gamma(4, 1) with probability
// pi = 3 / (10 b + 3) and Gamma(3, 1) otherwise, so E[alpha b | eta] = 3 + pi.
TEST(SampleAlpha, ExampleMomentsOfEtaAndMixture) {
  const int N = 20000;
  restart_stream();
  double s_eta = 0, s2_eta = 0, s_r = 0, s2_r = 0;
  for (int rep = 0; rep < N; rep++) {
    example_state(1.0);
    sample_alpha();
    double eta = mdp.eta;
    ASSERT_GT(eta, 0.0);
    ASSERT_LT(eta, 1.0);
    double b = 1.0 - std::log(eta);
    double pi = 3.0 / (10 * b + 3.0);
    double r = mdp.alpha * b - 3.0 - pi;
    s_eta += eta;
    s2_eta += eta * eta;
    s_r += r;
    s2_r += r * r;
  }
  double m_eta = s_eta / N, se_eta = std::sqrt((s2_eta / N - m_eta * m_eta) / N);
  double m_r = s_r / N, se_r = std::sqrt((s2_r / N - m_r * m_r) / N);
  EXPECT_NEAR(m_eta, 1.0 / 6.0, 5 * se_eta);
  EXPECT_NEAR(m_r, 0.0, 5 * se_r);
  // Beta(2, 10) has variance 20 / (144 * 13).
  EXPECT_NEAR(s2_eta / N - m_eta * m_eta, 20.0 / (144 * 13), 0.1 * 20.0 / (144 * 13));
}

}  // namespace
