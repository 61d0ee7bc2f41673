// The whole sampler against the exact posterior of the partition.
//
// For three or four observations every partition's posterior probability
// is computed here by enumeration and one-dimensional quadrature, from the
// model alone:
//   alpha ~ Gamma(a0, rate b0); given alpha the partition has the cohesion
//   alpha^K prod_k (n_k - 1)! / [alpha (alpha + 1) ... (alpha + n - 1)],
//   which the configuration update (new-cluster weight alpha / (K + 1),
//   a singleton reconsidered with probability 1 / K) and the total-mass
//   update leave invariant together;
//   times prod_k g(x_k), the covariate similarity of each cluster: the
//   marginal probability of its members' covariates under the conjugate
//   model of each covariate, raised to the covariate's weight;
//   times prod_k M(y_k), the marginal density of each cluster's responses:
//   mu_k ~ N(m, B1), 1/V_k ~ Gamma(s/2, rate s S1/2), y_i ~ N(mu_k, V_k).
// The cluster mean is integrated in closed form given the variance (the
// responses are jointly normal with covariance V I + B1 J); the variance,
// the total mass and, when one of them is sampled, the base mean, the
// scale S1 or the spread B1 numerically.  A long run of the Gibbs driver
// must visit the partitions with these frequencies: the Wald statistic of
// the partition frequencies, with a covariance from batch means, is
// referred to its Hotelling F law.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "run/run.h"
#include "sampler/ppm.h"
#include "tests/helpers/state.h"

namespace {

const double LOG_2PI = 1.8378770664093453;

using Partition = std::vector<int>;  // labels by first appearance: 0, 1, ...

// Every partition of n observations, as restricted growth strings: each
// observation joins one of the clusters opened before it or opens the next.
void grow(Partition& a, int i, int K, std::vector<Partition>& all) {
  if (i == static_cast<int>(a.size())) {
    all.push_back(a);
    return;
  }
  for (int l = 0; l <= K; l++) {
    a[i] = l;
    grow(a, i + 1, std::max(K, l + 1), all);
  }
}

std::vector<Partition> partitions(int nobs) {
  std::vector<Partition> all;
  Partition a(nobs, 0);
  grow(a, 0, 0, all);
  return all;
}

// log sum exp of a trapezoid rule with step h.
double log_trapezoid(const std::vector<double>& logf, double h) {
  double mx = -INFINITY;
  for (double v : logf) mx = std::max(mx, v);
  double s = 0;
  for (size_t i = 0; i < logf.size(); i++)
    s += (i == 0 || i + 1 == logf.size() ? 0.5 : 1.0) * std::exp(logf[i] - mx);
  return mx + std::log(s * h);
}

// log N(d; 0, v I + b J) for the deviations d of n_c values from their
// common prior mean.
double log_exchangeable_normal(const std::vector<double>& d, double v, double b) {
  double nc = d.size(), sum = 0, sq = 0;
  for (double x : d) {
    sum += x;
    sq += x * x;
  }
  double logdet = (nc - 1) * std::log(v) + std::log(v + nc * b);
  double quad = (sq - b * sum * sum / (v + nc * b)) / v;
  return -0.5 * (nc * LOG_2PI + logdet + quad);
}

// The log of the gamma density with shape a and rate r at x.
double log_gamma_density(double x, double a, double r) {
  return a * std::log(r) - std::lgamma(a) + (a - 1) * std::log(x) - r * x;
}

struct Model {
  std::vector<double> y;       // responses
  std::vector<double> xc;      // one continuous covariate, or none
  std::vector<int> xd;         // one categorical covariate, or none
  int s = 4;
  double S1 = 0.5, B1 = 1.0, mean1 = 0.0, a0 = 1.0, b0 = 1.0;
  // continuous covariate: within-cluster variance, prior mean and variance, weight
  double cV = 0.25, cmean = 0.0, cB = 1.0, calpha = 1.0;
  // categorical covariate: levels and prior weights, weight
  std::vector<double> pi = {1.0, 1.0};
  double dalpha = 1.0;
  // At most one hyperparameter sampled: the base mean, m ~ N(aa1, 1 / A1_inv);
  // the scale, S1 ~ Gamma(q/2, rate q R1_inv/2); or the spread,
  // 1/B1 ~ Gamma(c/2, rate c C1/2).
  enum Sampled { NONE, BASE_MEAN, SCALE, SPREAD } sampled = NONE;
  double aa1 = 0.0, A1_inv = 1.0;
  int q = 4, c = 4;
  double R1_inv = 2.0, C1 = 1.0;
};

// log M(y_C) for a cluster whose response deviations from the base mean
// are d: the variance integrated over its prior, through t = log(1/V).
double log_marginal_response(const Model& m, const std::vector<double>& d) {
  const double h = 0.01;
  std::vector<double> f;
  for (double t = -25; t <= 25; t += h) {
    double tau = std::exp(t);
    f.push_back(log_gamma_density(tau, m.s / 2.0, m.s * m.S1 / 2.0) + t +
                log_exchangeable_normal(d, 1 / tau, m.B1));
  }
  return log_trapezoid(f, h);
}

// log g(x_C): the similarity of a cluster's covariates.
double log_similarity(const Model& m, const std::vector<int>& members) {
  double g = 0;
  if (!m.xc.empty()) {
    std::vector<double> d;
    for (int i : members) d.push_back(m.xc[i] - m.cmean);
    g += m.calpha * log_exchangeable_normal(d, m.cV, m.cB);
  }
  if (!m.xd.empty()) {
    double total = 0;
    for (double w : m.pi) total += w;
    std::vector<double> c(m.pi.size(), 0.0);
    for (int i : members) c[m.xd[i]] += 1;
    double lg = std::lgamma(total) - std::lgamma(total + members.size());
    for (size_t h = 0; h < m.pi.size(); h++) lg += std::lgamma(m.pi[h] + c[h]) - std::lgamma(m.pi[h]);
    g += m.dalpha * lg;
  }
  return g;
}

// log of the integral over alpha of Gamma(alpha; a0, b0) alpha^K Gamma(alpha) / Gamma(alpha + n),
// through u = log alpha.
double log_mass_factor(const Model& m, int K) {
  const double h = 0.002;
  const double nobs = m.y.size();
  std::vector<double> f;
  for (double u = -60; u <= 6; u += h) {
    double a = std::exp(u);
    f.push_back(log_gamma_density(a, m.a0, m.b0) + u + K * u + std::lgamma(a) - std::lgamma(a + nobs));
  }
  return log_trapezoid(f, h);
}

std::vector<std::vector<int>> clusters_of(const Partition& r) {
  int K = 0;
  for (int l : r) K = std::max(K, l + 1);
  std::vector<std::vector<int>> c(K);
  for (int i = 0; i < static_cast<int>(r.size()); i++) c[r[i]].push_back(i);
  return c;
}

// log prod_k (n_k - 1)! g(x_k), and the mass factor, of a partition.
double log_prior_part(const Model& m, const Partition& r) {
  auto cl = clusters_of(r);
  double w = log_mass_factor(m, cl.size());
  for (auto& c : cl) w += std::lgamma(c.size()) + log_similarity(m, c);
  return w;
}

// The values of a sampled hyperparameter on a quadrature grid, as model
// variants, with the log of their prior weight times the step (the
// Jacobian of the log scale included); a single point when none is sampled.
struct Grid {
  std::vector<Model> at;
  std::vector<double> log_weight;
};

Grid hyper_grid(const Model& m) {
  Grid g;
  auto add = [&](Model v, double lw) {
    g.at.push_back(v);
    g.log_weight.push_back(lw);
  };
  if (m.sampled == Model::NONE) {
    add(m, 0.0);
  } else if (m.sampled == Model::BASE_MEAN) {
    const double sd = 1 / std::sqrt(m.A1_inv), h = 0.05 * sd;
    for (double b = m.aa1 - 10 * sd; b <= m.aa1 + 10 * sd; b += h) {
      Model v = m;
      v.mean1 = b;
      add(v, -0.5 * (LOG_2PI + (b - m.aa1) * (b - m.aa1) / (sd * sd)) - std::log(sd) + std::log(h));
    }
  } else {
    // through the log of S1, or of 1/B1
    const double h = 0.05;
    for (double u = -12; u <= 5; u += h) {
      Model v = m;
      double x = std::exp(u), lw;
      if (m.sampled == Model::SCALE) {
        v.S1 = x;
        lw = log_gamma_density(x, m.q / 2.0, m.q * m.R1_inv / 2);
      } else {
        v.B1 = 1 / x;
        lw = log_gamma_density(x, m.c / 2.0, m.c * m.C1 / 2);
      }
      add(v, lw + u + std::log(h));
    }
  }
  return g;
}

// Exact posterior probability of every partition of the model's
// observations.  With a hyperparameter sampled, prod_k M(y_k) is
// integrated over its prior on a grid; each cluster's marginal is computed
// once per grid point and shared by the partitions that contain it.
std::vector<double> exact_posterior(const Model& m, const std::vector<Partition>& parts) {
  const Grid grid = hyper_grid(m);
  std::map<std::vector<int>, std::vector<double>> marginal;  // by cluster, over the grid
  std::vector<double> lw;
  for (const Partition& r : parts) {
    std::vector<double> f = grid.log_weight;
    for (auto& c : clusters_of(r)) {
      auto it = marginal.find(c);
      if (it == marginal.end()) {
        std::vector<double> v;
        for (const Model& at : grid.at) {
          std::vector<double> d;
          for (int i : c) d.push_back(m.y[i] - at.mean1);
          v.push_back(log_marginal_response(at, d));
        }
        it = marginal.emplace(c, v).first;
      }
      for (size_t g = 0; g < f.size(); g++) f[g] += it->second[g];
    }
    lw.push_back(log_prior_part(m, r) + (f.size() == 1 ? f[0] : log_trapezoid(f, 1.0)));
  }
  double mx = -INFINITY, total = 0;
  for (double v : lw) mx = std::max(mx, v);
  std::vector<double> pr;
  for (double v : lw) total += std::exp(v - mx);
  for (double v : lw) pr.push_back(std::exp(v - mx) / total);
  return pr;
}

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

// The sampler's state for the case: the responses, the covariate, member0
// all in one cluster; no trace output, reinitialisation, prediction or
// console report.
void start_chain(const Model& m) {
  const int nobs = m.y.size();
  std::vector<int> q2;
  if (!m.xd.empty()) q2.push_back(m.pi.size());
  testutil::make_state({nobs, 1, m.xc.empty() ? 0 : 1, q2});
  for (int i = 0; i < nobs; i++) {
    dta.Y[i][0] = m.y[i];
    if (!m.xc.empty()) dta.Y[i][1] = m.xc[i];
    if (!m.xd.empty()) dta.Y[i][1 + p1] = m.xd[i];
    member0[i] = 0;
  }
  if (p1 > 0) {
    sim.V1[0] = m.cV;
    sim.mean1[0] = m.cmean;
    sim.B1[0] = m.cB;
    sim.alpha1[0] = m.calpha;
  }
  if (p2 > 0) {
    for (size_t h = 0; h < m.pi.size(); h++) sim.pi2[0][h] = m.pi[h];
    sim.alpha2[0] = m.dalpha;
  }
  sim.dahl = 0;
  mdp.cens = 0;
  mdp.s = m.s;
  mdp.S1 = m.S1;
  mdp.B1 = m.B1;
  mdp.mean1 = m.mean1;
  mdp.aa1 = m.aa1;
  mdp.A1_inv = m.A1_inv;
  mdp.alpha = 1.0;
  mdp.a0 = m.a0;
  mdp.b0 = m.b0;
  mdp.verbose = -1;
  mdp.py = mdp.pyvec = 0;
  mdp.q = m.q;
  mdp.R1_inv = m.R1_inv;
  mdp.c = m.c;
  mdp.C1 = m.C1;
  S_prior = m.sampled == Model::SCALE;
  B_prior = m.sampled == Model::SPREAD;
  m_prior = m.sampled == Model::BASE_MEAN;
  n_iter = 1;  // one iteration per call of the driver
  n_discard = 0;
  n_reinitialize = n_pi = n_predupdate = 0;
  testutil::restart_stream();
  init_config();
}

Partition current_partition() {
  Partition r(n);
  std::map<int, int> relabel;
  for (int i = 0; i < n; i++) {
    auto it = relabel.emplace(mdp.member[i], relabel.size()).first;
    r[i] = it->second;
  }
  return r;
}

class SamplerPosterior : public ::testing::TestWithParam<Case> {};

TEST_P(SamplerPosterior, PartitionFrequenciesMatchExactPosterior) {
  const Case& c = GetParam();
  const auto parts = partitions(c.model.y.size());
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

Model make_model(std::vector<double> y, std::vector<double> xc = {}, std::vector<int> xd = {},
                 Model::Sampled sampled = Model::NONE) {
  Model m;
  m.y = y;
  m.xc = xc;
  m.xd = xd;
  m.sampled = sampled;
  return m;
}

// The four-observation covariate cases weigh their covariate other than 1
// (the similarity is the covariate's marginal raised to its weight), the
// categorical one with unequal prior level weights.
Model weighted(Model m) {
  m.calpha = 0.5;
  m.dalpha = 2.0;
  m.pi = {0.5, 1.5};
  return m;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SamplerPosterior,
    ::testing::Values(
        Case{"three", make_model({-0.8, 0.1, 1.2}), 1000000},
        Case{"four", make_model({-1.0, -0.5, 0.6, 1.3}), 1000000},
        Case{"threeCategorical", make_model({-0.8, 0.1, 1.2}, {}, {0, 1, 1}), 1000000},
        Case{"fourCategorical", weighted(make_model({-1.0, -0.5, 0.6, 1.3}, {}, {0, 0, 1, 1})),
             1000000},
        Case{"threeContinuous", make_model({-0.8, 0.1, 1.2}, {-0.5, 0.2, 0.4}), 1000000},
        Case{"fourContinuous",
             weighted(make_model({-1.0, -0.5, 0.6, 1.3}, {-0.6, -0.4, 0.3, 0.8})), 1000000},
        Case{"fourBaseMeanSampled", make_model({-1.0, -0.5, 0.6, 1.3}, {}, {}, Model::BASE_MEAN),
             1000000},
        Case{"fourScaleSampled", make_model({-1.0, -0.5, 0.6, 1.3}, {}, {}, Model::SCALE), 1000000},
        Case{"fourSpreadSampled", make_model({-1.0, -0.5, 0.6, 1.3}, {}, {}, Model::SPREAD),
             1000000}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
