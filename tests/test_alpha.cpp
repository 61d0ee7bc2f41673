// Total-mass update: auxiliary beta draw, mixture choice, gamma draw.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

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

// Posterior of the total mass given K clusters among n observations, under
// the Gamma(a0, b0) prior (shape, rate).  A partition into K clusters has
// prior probability proportional to alpha^K Gamma(alpha) / Gamma(alpha + n)
// (Antoniak 1974), so
//   p(alpha | K) ~ alpha^(a0 + K - 1) e^(-b0 alpha) Gamma(alpha) / Gamma(alpha + n).
// Its mean and variance by the trapezoid rule in t = log alpha, written
// from the density alone: nothing of the auxiliary-variable scheme.
struct Moments {
  double mean, var;
};

Moments posterior_moments(double a0, double b0, int K, int nobs) {
  const int steps = 100000;
  const double lo = -40.0, hi = std::log(1000.0), h = (hi - lo) / steps;
  std::vector<double> lf(steps + 1);
  double mx = -HUGE_VAL;
  for (int i = 0; i <= steps; i++) {
    double a = std::exp(lo + i * h);
    // One more power of alpha: the Jacobian of alpha = e^t.
    lf[i] = (a0 + K) * std::log(a) - b0 * a + std::lgamma(a) - std::lgamma(a + nobs);
    if (lf[i] > mx) mx = lf[i];
  }
  double z = 0, m1 = 0, m2 = 0;
  for (int i = 0; i <= steps; i++) {
    double a = std::exp(lo + i * h);
    double w = std::exp(lf[i] - mx) * (i == 0 || i == steps ? 0.5 : 1.0);
    z += w;
    m1 += w * a;
    m2 += w * a * a;
  }
  double mean = m1 / z;
  return {mean, m2 / z - mean * mean};
}

struct MassCase {
  double a0, b0;
  int K, n;
};

// Run with K and n held fixed, the update is a Gibbs sampler of (alpha,
// eta) whose alpha-margin must be p(alpha | K) above.  The long-run mean
// and variance of the chain are compared with that posterior, the
// standard errors taken from batch means.  Each of these slips moves a
// moment by more than four standard errors in at least one case: the
// mixing weight without the factor n, the odds A / (n b) taken for the
// weight, a0 + K in place of a0 + K - 1 in the weight, the two components
// swapped, Beta(alpha, n) for the auxiliary variable, a wrong rate.
TEST(SampleAlpha, ChainKeepsThePosteriorOfTheTotalMass) {
  const MassCase cases[] = {{1.0, 1.0, 3, 10}, {2.0, 4.0, 1, 50}, {1.0, 0.1, 8, 10}, {1.0, 0.05, 5, 6}};
  const int batches = 50, per_batch = 8000;
  // The quadrature itself: with n = 1 the posterior is the prior Gamma(2, 4).
  const Moments prior = posterior_moments(2.0, 4.0, 1, 1);
  ASSERT_NEAR(prior.mean, 0.5, 1e-9);
  ASSERT_NEAR(prior.var, 0.125, 1e-9);
  for (const MassCase& c : cases) {
    const Moments want = posterior_moments(c.a0, c.b0, c.K, c.n);
    n = c.n;
    mdp = MDP_PARS{};
    mdp.n_class = c.K;
    mdp.a0 = c.a0;
    mdp.b0 = c.b0;
    mdp.alpha = 1.0;
    restart_stream();
    for (int rep = 0; rep < 200; rep++) sample_alpha();
    std::vector<double> bm(batches), bv(batches);
    for (int b = 0; b < batches; b++) {
      double s = 0, s2 = 0;
      for (int rep = 0; rep < per_batch; rep++) {
        sample_alpha();
        double d = mdp.alpha - want.mean;
        s += mdp.alpha;
        s2 += d * d;
      }
      bm[b] = s / per_batch;
      bv[b] = s2 / per_batch;
    }
    auto mean_se = [&](const std::vector<double>& x, double* se) {
      double m = 0, v = 0;
      for (double xi : x) m += xi;
      m /= batches;
      for (double xi : x) v += (xi - m) * (xi - m);
      *se = std::sqrt(v / (batches - 1) / batches);
      return m;
    };
    double se_mean, se_var;
    double got_mean = mean_se(bm, &se_mean), got_var = mean_se(bv, &se_var);
    EXPECT_NEAR(got_mean, want.mean, 4 * se_mean)
        << "a0=" << c.a0 << " b0=" << c.b0 << " K=" << c.K << " n=" << c.n;
    EXPECT_NEAR(got_var, want.var, 4 * se_var)
        << "a0=" << c.a0 << " b0=" << c.b0 << " K=" << c.K << " n=" << c.n;
  }
}

}  // namespace
