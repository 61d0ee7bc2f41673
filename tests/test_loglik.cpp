// The pointwise log-likelihood of model comparison: each observation's
// log density given its own cluster's mean and covariance (a survival
// probability for a censored response), against the closed forms; and the
// upper tail of the normal distribution function on the log scale far
// beyond the range where 1 - Phi is a double.
#include <gtest/gtest.h>

#include <cmath>

#include "sampler/ppm.h"
#include "support/rand.h"
#include "tests/helpers/state.h"

namespace {

const double kLog2Pi = 1.8378770664093453;

// Three observations in two clusters (0, 0, 1), one response.
void univariate_state(int cens) {
  testutil::make_state({3, 1});
  mdp.cens = cens;
  testutil::set_partition({0, 0, 1});
  mdp.mu1[0] = 1.5;
  mdp.V1[0] = 4.0;
  mdp.mu1[1] = -2.0;
  mdp.V1[1] = 0.25;
  const double y[] = {0.5, 3.5, -1.0};
  for (int i = 0; i < 3; i++) {
    dta.Y[i][0] = y[i];
    dta.delta[i] = 1;
    dta.CY[i] = 0.0;
  }
}

TEST(PointwiseLoglik, OneResponseIsTheNormalDensityOfItsCluster) {
  univariate_state(0);
  const double want[] = {-0.5 * kLog2Pi - 0.5 * std::log(4.0) - 1.0 / 8.0,
                         -0.5 * kLog2Pi - 0.5 * std::log(4.0) - 4.0 / 8.0,
                         -0.5 * kLog2Pi - 0.5 * std::log(0.25) - 1.0 / 0.5};
  for (int i = 0; i < 3; i++) EXPECT_NEAR(obs_loglik(i), want[i], 1e-14) << i;
  // The cluster's drawn mean and variance, not the predictive of slot K or
  // of another cluster.
  mdp.mu1[1] = 0.0;
  EXPECT_NEAR(obs_loglik(2), -0.5 * kLog2Pi - 0.5 * std::log(0.25) - 2.0, 1e-14);
  EXPECT_NEAR(obs_loglik(0), want[0], 1e-14);
}

// A censored observation contributes log P(Y > c) under its cluster's
// normal, whatever its imputed response; an observed one its density.
TEST(PointwiseLoglik, CensoredResponseIsTheLogSurvivalAtItsCensoringValue) {
  univariate_state(1);
  dta.delta[1] = 0;
  dta.CY[1] = 2.5;  // z = (2.5 - 1.5) / 2 = 0.5
  dta.delta[2] = 0;
  dta.CY[2] = 2.0;  // z = 8: beyond the clamp of the distribution function
  EXPECT_NEAR(obs_loglik(1), std::log(0.5 * std::erfc(0.5 / std::sqrt(2.0))), 1e-14);
  const double far = std::log(0.5 * std::erfc(8.0 / std::sqrt(2.0)));
  EXPECT_NEAR(obs_loglik(2), far, 1e-12 * std::fabs(far));
  dta.Y[1][0] = 100.0;
  EXPECT_NEAR(obs_loglik(1), std::log(0.5 * std::erfc(0.5 / std::sqrt(2.0))), 1e-14);
  EXPECT_NEAR(obs_loglik(0), -0.5 * kLog2Pi - 0.5 * std::log(4.0) - 1.0 / 8.0, 1e-14);
}

// Two responses: log N(y; mu_k, V_k) with V_k = [[4, 2], [2, 5]] through
// the stored factor of its inverse.
TEST(PointwiseLoglik, SeveralResponsesAreTheMultivariateNormalDensity) {
  testutil::make_state({2, 2});
  testutil::set_partition({0, 0});
  const double V[2][2] = {{4, 2}, {2, 5}};
  const double det = 4 * 5 - 2 * 2;
  // Upper U with U'U = V^-1 = [[5, -2], [-2, 4]] / 16.
  const double u11 = std::sqrt(5.0 / det), u12 = -2.0 / det / u11,
               u22 = std::sqrt(4.0 / det - u12 * u12);
  for (int a = 0; a < 2; a++)
    for (int b = 0; b < 2; b++) mdp.V[0][a][b] = V[a][b];
  mdp.V_cd_inv[0][0][0] = u11;
  mdp.V_cd_inv[0][0][1] = u12;
  mdp.V_cd_inv[0][1][0] = 0;
  mdp.V_cd_inv[0][1][1] = u22;
  mdp.mu[0][0] = 1.0;
  mdp.mu[0][1] = -1.0;
  dta.Y[1][0] = 3.0;
  dta.Y[1][1] = 0.5;
  const double e0 = 2.0, e1 = 1.5;
  const double quad = (5 * e0 * e0 - 4 * e0 * e1 + 4 * e1 * e1) / det;
  EXPECT_NEAR(obs_loglik(1), -kLog2Pi - 0.5 * std::log(det) - 0.5 * quad, 1e-13);
}

// log P(Z > z) against references computed once from erfc at 40 digits
// (mpmath): across the switch from the complement of the distribution
// function (which underflows near z = 37.5) to its asymptotic series, and
// in the lower tail, where it is log of a number near 1.
TEST(NormalUpperTail, FullRelativeAccuracyInBothTails) {
  const struct {
    double z, want;
  } cases[] = {
      {-40.0, 0.0},  // log(1 - 3.7e-350)
      {-5.0, -2.8665161296376359338e-7},
      {0.0, -0.69314718055994530942},
      {5.0, -15.064998393988725736},
      {10.0, -53.231285150512470578},
      {30.0, -454.32124395634319711},
      {37.0, -689.0305855768905936},
      {37.5, -707.66898931750719107},
      {38.0, -726.5572160188201301},
      {40.0, -804.60844201375378817},
      {100.0, -5005.5242086942050886},
      {1000.0, -500007.82669481218431},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.z);
    const double got = log_norm_upper(c.z, 0.0, 1.0);
    EXPECT_NEAR(got, c.want, 1e-13 * std::fabs(c.want) + 1e-300);
    // Location and scale enter only through (y - m) / s.
    EXPECT_NEAR(log_norm_upper(3.0 + 2.0 * c.z, 3.0, 2.0), got, 1e-13 * std::fabs(c.want) + 1e-300);
  }
}

}  // namespace
