// The whole sampler against the exact posterior of the partition.
//
// For three or four observations every partition's posterior probability
// is computed by enumeration and quadrature from the model alone
// (tests/helpers/exact_posterior.h).  A long run of the Gibbs driver must
// visit the partitions with these frequencies: the Wald statistic of the
// partition frequencies, with a covariance from batch means, is referred to
// its Hotelling F law.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "run/run.h"
#include "sampler/ppm.h"
#include "tests/helpers/exact_posterior.h"

namespace {

using namespace exact;

// ---------------------------------------------------- checks of the above

// The cohesion with alpha integrated out is a distribution on partitions:
// summed over partitions with K blocks, prod (n_k - 1)! is the unsigned
// Stirling number of the first kind, and sum_K |s(n, K)| alpha^K is
// alpha (alpha + 1) ... (alpha + n - 1).
TEST(ExactPosterior, PartitionPriorSumsToOne) {
  for (int nobs : {3, 4}) {
    Model m;
    m.y.assign(nobs, 0.0);
    auto parts = partitions(nobs);
    EXPECT_EQ(parts.size(), nobs == 3 ? 5u : 15u);
    double total = 0;
    for (auto& r : parts) total += std::exp(log_prior_part(m, r));
    EXPECT_NEAR(total, 1.0, 1e-9) << nobs;
  }
}

// With B1 = 0 the responses of a cluster share the mean m, and the
// variance integral has the closed form of a multivariate t.  The
// closed form of the mean integral, for one variance, against quadrature.
TEST(ExactPosterior, ResponseMarginalMatchesClosedForms) {
  Model m;
  m.s = 5;
  m.S1 = 0.7;
  m.B1 = 0;
  std::vector<double> d = {0.3, -1.1, 0.8};
  double a = m.s / 2.0, r = m.s * m.S1 / 2.0, sq = 0;
  for (double x : d) sq += x * x;
  double t = std::lgamma(a + 1.5) - std::lgamma(a) + a * std::log(r) - 1.5 * LOG_2PI -
             (a + 1.5) * std::log(r + sq / 2);
  EXPECT_NEAR(log_marginal_response(m, d), t, 1e-10);

  const double v = 0.6, b = 1.7, h = 0.001;
  std::vector<double> f;
  for (double mu = -15; mu <= 15; mu += h) {
    double l = -0.5 * (LOG_2PI + std::log(b) + mu * mu / b);
    for (double x : d) l += -0.5 * (LOG_2PI + std::log(v) + (x - mu) * (x - mu) / v);
    f.push_back(l);
  }
  EXPECT_NEAR(log_exchangeable_normal(d, v, b), log_trapezoid(f, h), 1e-10);
}


// The other orders of integration agree with the closed form over the
// mean: the Wishart-normal form over the variance with quadrature over the
// mean, and the two-dimensional quadrature of the censored case with no
// member censored.  A member censored far below the others' values adds a
// factor 1.
TEST(ExactPosterior, MarginalsAgreeAcrossOrdersOfIntegration) {
  Model m;
  m.y = {-1.0, -0.5, 0.6, 1.3};
  m.delta = {1, 1, 1, 0};
  m.cy = {0, 0, 0, -40};
  for (const Cluster& c : std::vector<Cluster>{{0}, {1, 2}, {0, 1, 2}}) {
    std::vector<double> d;
    for (int i : c) d.push_back(m.y[i] - m.mean1);
    const double closed_mean = log_marginal_response(m, d);
    EXPECT_NEAR(log_marginal_wishart(m, c), closed_mean, 1e-8) << c.size();
    EXPECT_NEAR(log_marginal_censored(m, c), closed_mean, 1e-8) << c.size();
    Cluster with_censored = c;
    with_censored.push_back(3);
    EXPECT_NEAR(log_marginal_censored(m, with_censored), closed_mean, 1e-7) << c.size();
  }
}

// Two responses: the Wishart-normal form over the covariance, with
// quadrature over the mean, against the other order.  Given V the mean
// integrates in closed form,
//   (2 pi)^-(n-1) |V|^-(n-1)/2 n^-1 exp(-tr(V^-1 W)/2) N(ybar; m, B + V/n),
// with W the members' scatter about their mean ybar; and V^-1 = L A A' L'
// by the Bartlett decomposition of its Wishart(s, (s S)^-1) law, L L' =
// (s S)^-1, A lower triangular with A00^2 ~ chi2(s), A11^2 ~ chi2(s - 1)
// and A10 ~ N(0, 1), by quadrature over log A00^2, log A11^2 and A10.
TEST(ExactPosterior, TwoResponseMarginalMatchesBartlettQuadrature) {
  Model m;
  m.p0 = 2;
  m.y = {-1.0, 0.2, -0.5, -0.6, 0.6, 0.9, 1.3, 0.1};
  const std::vector<double>& S = m.S2;
  const std::vector<double>& B = m.B2;
  // L L' = (s S)^-1
  const double dS = m.s * m.s * (S[0] * S[3] - S[1] * S[2]);
  const double sig00 = m.s * S[3] / dS, sig10 = -m.s * S[2] / dS, sig11 = m.s * S[0] / dS;
  const double l00 = std::sqrt(sig00), l10 = sig10 / l00, l11 = std::sqrt(sig11 - l10 * l10);
  auto log_chi2 = [](double u, double k) {  // the density of log c for c ~ chi2(k)
    return -k / 2 * std::log(2.0) - std::lgamma(k / 2) + k / 2 * u - std::exp(u) / 2;
  };
  const double h = 0.1;
  for (const Cluster& c : std::vector<Cluster>{{0}, {1, 2}, {0, 1, 2, 3}}) {
    const double nc = c.size();
    double ybar[2] = {0, 0}, W[3] = {0, 0, 0};  // W00, W10, W11
    for (int i : c)
      for (int a = 0; a < 2; a++) ybar[a] += m.y[2 * i + a] / nc;
    for (int i : c) {
      const double e0 = m.y[2 * i] - ybar[0], e1 = m.y[2 * i + 1] - ybar[1];
      W[0] += e0 * e0;
      W[1] += e1 * e0;
      W[2] += e1 * e1;
    }
    const double reference = log_marginal_wishart(m, c);
    double sum = 0;
    for (double u0 = -14; u0 <= 4.5; u0 += h)
      for (double u1 = -14; u1 <= 4.5; u1 += h)
        for (double z = -8; z <= 8; z += h) {
          const double a00 = std::exp(u0 / 2), a11 = std::exp(u1 / 2);
          const double m00 = l00 * a00, m10 = l10 * a00 + l11 * z, m11 = l11 * a11;
          // precision M M', covariance its inverse
          const double p00 = m00 * m00, p10 = m10 * m00, p11 = m10 * m10 + m11 * m11;
          const double det_p = p00 * p11 - p10 * p10;
          const double v00 = p11 / det_p, v10 = -p10 / det_p, v11 = p00 / det_p;
          // N(ybar; m, B + V/n)
          const double c00 = B[0] + v00 / nc, c10 = B[2] + v10 / nc, c11 = B[3] + v11 / nc;
          const double det_c = c00 * c11 - c10 * c10, d0 = ybar[0] - m.mean2[0],
                       d1 = ybar[1] - m.mean2[1];
          const double quad = (c11 * d0 * d0 - 2 * c10 * d0 * d1 + c00 * d1 * d1) / det_c;
          const double l = log_chi2(u0, m.s) + log_chi2(u1, m.s - 1) - 0.5 * (LOG_2PI + z * z) -
                           (nc - 1) * LOG_2PI + (nc - 1) / 2 * std::log(det_p) - std::log(nc) -
                           0.5 * (p00 * W[0] + 2 * p10 * W[1] + p11 * W[2]) - LOG_2PI -
                           0.5 * std::log(det_c) - 0.5 * quad;
          sum += std::exp(l - reference) * h * h * h;
        }
    EXPECT_NEAR(std::log(sum), 0.0, 1e-9) << nc;
  }
}

// The count similarity: the marginal of the counts under a Poisson mean
// with its gamma prior (the 1/x! left out), against quadrature over the
// mean.
TEST(ExactPosterior, CountSimilarityMatchesQuadrature) {
  Model m;
  m.xn = {0, 2, 5};
  m.a4 = 1.5;
  m.b4 = 0.7;
  m.nalpha = 1.0;
  const double h = 0.0005;
  std::vector<double> f;
  for (double u = -30; u <= 5; u += h) {
    double lambda = std::exp(u), l = log_gamma_density(lambda, m.a4, m.b4) + u;
    for (int x : m.xn) l += x * u - lambda;
    f.push_back(l);
  }
  EXPECT_NEAR(log_similarity(m, {0, 1, 2}), log_trapezoid(f, h), 1e-9);
  m.nalpha = 0.5;
  EXPECT_NEAR(log_similarity(m, {0, 1, 2}), 0.5 * log_trapezoid(f, h), 1e-9);
}

// ------------------------------------------------------ the long runs

// Regularised incomplete beta function I_x(a, b), by its continued fraction.
double incomplete_beta(double x, double a, double b) {
  if (x <= 0) return 0;
  if (x >= 1) return 1;
  if (x > (a + 1) / (a + b + 2)) return 1 - incomplete_beta(1 - x, b, a);
  double front = std::exp(std::lgamma(a + b) - std::lgamma(a) - std::lgamma(b) + a * std::log(x) +
                          b * std::log(1 - x)) / a;
  const double tiny = 1e-300;
  double f = 1, c = 1, dd = 0;
  for (int i = 0; i <= 400; i++) {
    int k = i / 2;
    double num;
    if (i == 0)
      num = 1;
    else if (i % 2 == 0)
      num = k * (b - k) * x / ((a + 2 * k - 1) * (a + 2 * k));
    else
      num = -(a + k) * (a + b + k) * x / ((a + 2 * k) * (a + 2 * k + 1));
    dd = 1 + num * dd;
    if (std::fabs(dd) < tiny) dd = tiny;
    dd = 1 / dd;
    c = 1 + num / c;
    if (std::fabs(c) < tiny) c = tiny;
    f *= c * dd;
    if (std::fabs(1 - c * dd) < 1e-15) break;
  }
  return front * (f - 1);
}

TEST(ExactPosterior, IncompleteBetaKnownValues) {
  EXPECT_NEAR(incomplete_beta(0.3, 1, 1), 0.3, 1e-14);
  EXPECT_NEAR(incomplete_beta(0.3, 2, 3), 0.3483, 1e-12);  // 1 - (1 - x)^3 (1 + 3x) at x = 0.3
  EXPECT_NEAR(incomplete_beta(0.5, 7, 7), 0.5, 1e-13);
}

struct Case {
  const char* name;
  Model model;
  int iterations;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class SamplerPosterior : public ::testing::TestWithParam<Case> {};

TEST_P(SamplerPosterior, PartitionFrequenciesMatchExactPosterior) {
  const Case& c = GetParam();
  const auto parts = partitions(c.model.nobs());
  const std::vector<double> exact = exact_posterior(c.model, parts);
  std::map<Partition, int> index;
  for (size_t j = 0; j < parts.size(); j++) index[parts[j]] = j;

  const int P = parts.size(), d = P - 1, batches = 400, burn = 1000;
  const int length = c.iterations / batches;
  std::vector<std::vector<double>> freq(batches, std::vector<double>(P, 0.0));
  start_chain(c.model);
  for (int t = 0; t < burn; t++) gibbs();
  for (int b = 0; b < batches; b++) {
    for (int t = 0; t < length; t++) {
      gibbs();
      freq[b][index.at(current_partition())] += 1.0 / length;
    }
  }

  // Mean frequencies and their covariance from the batch means, over the
  // first P - 1 partitions (the frequencies sum to one).
  std::vector<double> mean(P, 0.0);
  for (auto& f : freq)
    for (int j = 0; j < P; j++) mean[j] += f[j] / batches;
  std::vector<std::vector<double>> cov(d, std::vector<double>(d, 0.0));
  for (auto& f : freq)
    for (int j = 0; j < d; j++)
      for (int k = 0; k < d; k++)
        cov[j][k] += (f[j] - mean[j]) * (f[k] - mean[k]) / ((batches - 1.0) * batches);

  std::string table;
  char line[160];
  for (int j = 0; j < P; j++) {
    std::string name;
    for (int l : parts[j]) name += char('1' + l);
    double se = j < d ? std::sqrt(cov[j][j]) : 0;
    std::snprintf(line, sizeof line, "  %s  exact %.5f  sampled %.5f  z %+.2f\n", name.c_str(),
                  exact[j], mean[j], j < d ? (mean[j] - exact[j]) / se : 0.0);
    table += line;
  }

  // Wald statistic W = e' cov^-1 e, through the Cholesky factor of cov.
  std::vector<double> e(d);
  for (int j = 0; j < d; j++) e[j] = mean[j] - exact[j];
  std::vector<std::vector<double>> L(d, std::vector<double>(d, 0.0));
  for (int j = 0; j < d; j++) {
    for (int k = 0; k <= j; k++) {
      double s = cov[j][k];
      for (int l = 0; l < k; l++) s -= L[j][l] * L[k][l];
      if (j == k) {
        ASSERT_GT(s, 0.0) << "batch covariance not positive definite\n" << table;
        L[j][j] = std::sqrt(s);
      } else {
        L[j][k] = s / L[k][k];
      }
    }
  }
  double W = 0;
  for (int j = 0; j < d; j++) {
    double s = e[j];
    for (int l = 0; l < j; l++) s -= L[j][l] * e[l];
    e[j] = s / L[j][j];
    W += e[j] * e[j];
  }
  // Hotelling: (b - d) / (d (b - 1)) W ~ F(d, b - d).
  double F = (batches - d) / (d * (batches - 1.0)) * W;
  double pvalue = incomplete_beta((batches - d) / (batches - d + d * F), (batches - d) / 2.0, d / 2.0);
  std::printf("%s: Wald %.1f on %d df, p = %.3g\n%s", c.name, W, d, pvalue, table.c_str());
  EXPECT_GE(pvalue, 0.001) << "Wald " << W << "\n" << table;
}

Model make_model(std::vector<double> y, std::vector<double> xc = {}, std::vector<int> xd = {}) {
  Model m;
  m.y = y;
  m.xc = xc;
  m.xd = xd;
  return m;
}

const std::vector<double> FOUR = {-1.0, -0.5, 0.6, 1.3};

// Iterations of a run: a few seconds of one response; two responses take
// five times as long per iteration and run half as many.
const int LONG = 4000000;

// The four-observation covariate cases weigh their covariate other than 1
// (the similarity is the covariate's marginal raised to its weight), the
// categorical one with unequal prior level weights.
Model weighted(Model m) {
  m.calpha = 0.5;
  m.dalpha = 2.0;
  m.pi = {0.5, 1.5};
  return m;
}

// Total mass nearly fixed at 1 (prior Gamma(10^4, rate 10^4), sd 0.01):
// the partition frequencies then check the configuration update's weights
// alone, which a sampled total mass could partly make up for.
Model mass_nearly_fixed() {
  Model m = make_model(FOUR);
  m.a0 = m.b0 = 1e4;
  return m;
}

// The distance-based similarity with a categorical covariate at a
// different level in every observation: every pairwise distance is 10.
Model equal_distances() {
  Model m = make_model(FOUR, {}, {0, 1, 2, 3});
  m.pi.assign(4, 1.0);
  m.distance_based = true;
  return m;
}

Model sampled(bool mean, bool scale, bool spread) {
  Model m = make_model(FOUR);
  m.mean_sampled = mean;
  m.scale_sampled = scale;
  m.spread_sampled = spread;
  return m;
}

// A count covariate of weight 0.5 under a Gamma(2, rate 0.5) prior.
Model counts() {
  Model m = make_model(FOUR);
  m.xn = {0, 1, 4, 6};
  m.a4 = 2.0;
  m.b4 = 0.5;
  m.nalpha = 0.5;
  return m;
}

// Two responses with correlated S and B.
Model two_responses() {
  Model m;
  m.p0 = 2;
  m.y = {-1.0, 0.2, -0.5, -0.6, 0.6, 0.9, 1.3, 0.1};
  return m;
}

// The responses of the last observations right-censored at the values given.
Model censored(std::vector<double> cy) {
  Model m = make_model(FOUR);
  m.delta.assign(4, 1);
  m.cy.assign(4, 0.0);
  for (size_t j = 0; j < cy.size(); j++) {
    m.delta[4 - cy.size() + j] = 0;
    m.cy[4 - cy.size() + j] = cy[j];
  }
  return m;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SamplerPosterior,
    ::testing::Values(
        Case{"three", make_model({-0.8, 0.1, 1.2}), LONG},
        Case{"four", make_model(FOUR), LONG},
        Case{"fourMassNearlyFixed", mass_nearly_fixed(), LONG},
        Case{"threeCategorical", make_model({-0.8, 0.1, 1.2}, {}, {0, 1, 1}), LONG},
        Case{"fourCategorical", weighted(make_model(FOUR, {}, {0, 0, 1, 1})), LONG},
        Case{"threeContinuous", make_model({-0.8, 0.1, 1.2}, {-0.5, 0.2, 0.4}), LONG},
        Case{"fourContinuous", weighted(make_model(FOUR, {-0.6, -0.4, 0.3, 0.8})), LONG},
        Case{"fourCount", counts(), LONG},
        Case{"fourEqualDistances", equal_distances(), LONG},
        Case{"fourBaseMeanSampled", sampled(true, false, false), LONG},
        Case{"fourScaleSampled", sampled(false, true, false), LONG},
        Case{"fourSpreadSampled", sampled(false, false, true), LONG},
        Case{"fourScaleAndBaseMeanSampled", sampled(true, true, false), LONG},
        Case{"fourSpreadAndBaseMeanSampled", sampled(true, false, true), LONG},
        Case{"fourScaleAndSpreadSampled", sampled(false, true, true), LONG},
        Case{"fourAllSampled", sampled(true, true, true), LONG},
        Case{"fourTwoResponses", two_responses(), LONG / 2},
        Case{"fourOneCensored", censored({0.4}), LONG},
        Case{"fourTwoCensored", censored({0.4, 1.0}), LONG}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
