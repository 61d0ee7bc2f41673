// The averaged predictive density and survival function of a long run
// against the exact posterior predictive of four observations.
//
// After a sweep the prediction mixes, at covariate vector x, each cluster's
// normal with its current mean and covariance, weight n_k e^c_k(x), and the
// new cluster's normal N(m, B + V) with V drawn from its prior, weight
// alpha e^c_new(x) (c: the log similarity of x to the cluster).  Averaged
// over the posterior of the state, cluster k's normal becomes its posterior
// predictive M(y_k, t) / M(y_k), and the new cluster's the prior predictive
// M(t), a ratio of the marginals of tests/helpers/exact_posterior.h.  The
// weights depend on the partition and, through alpha, on K alone; so the
// exact target is the sum over the partitions (and the grid of a sampled
// scale S1) of their posterior probability times the mixture of these
// predictives with the weights averaged over the posterior of alpha given
// K.  The averages of the run, in batches, are compared with it point by
// point on the grid.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "predict/predict2.h"
#include "run/run.h"
#include "sampler/ppm.h"
#include "tests/helpers/exact_posterior.h"
#include "tests/helpers/testutil.h"

namespace {

using namespace exact;

// Predictive density and survival function on the grid.
struct Curve {
  std::vector<double> dens, surv;
};

// The posterior predictive of a further response in cluster c (the prior
// predictive when c is empty).  Given V the cluster mean has its normal
// posterior N(mj, vj), so the response is N(mj, vj + V); V is integrated
// over its posterior given the members on the points of the variance grid.
Curve cluster_predictive(const Model& m, const Cluster& c, const std::vector<double>& grid) {
  const double nc = c.size();
  std::vector<double> d;
  double sum = 0;
  for (int i : c) {
    d.push_back(m.y[i] - m.mean1);
    sum += m.y[i];
  }
  const VarianceGrid vg = variance_grid(m, d);
  const double total = log_marginal_response(m, d);
  Curve f{std::vector<double>(grid.size(), 0.0), std::vector<double>(grid.size(), 0.0)};
  for (size_t j = 0; j < vg.t.size(); j++) {
    const double w = std::exp(vg.log_term[j] - total);
    const double V = std::exp(-vg.t[j]), vj = 1 / (1 / m.B1 + nc / V);
    const double mj = vj * (m.mean1 / m.B1 + sum / V), sd = std::sqrt(vj + V);
    for (size_t g = 0; g < grid.size(); g++) {
      const double z = (grid[g] - mj) / sd;
      f.dens[g] += w * std::exp(-0.5 * (LOG_2PI + z * z)) / sd;
      f.surv[g] += w * 0.5 * std::erfc(z / std::sqrt(2.0));
    }
  }
  return f;
}

// The log similarity of a new observation with categorical level x (or no
// covariate, x < 0) to cluster c: the ratio of the marginals of the
// cluster's covariates with and without it.
double log_similarity_to(const Model& m, const Cluster& c, int x) {
  if (x < 0) return 0;
  Model with = m;
  with.xd.push_back(x);
  Cluster more = c;
  more.push_back(m.nobs());
  return log_similarity(with, more) - log_similarity(m, c);
}

// The weights of one partition's clusters and of the new cluster at
// categorical level x, averaged over alpha given K.
struct Weights {
  std::vector<double> cluster;
  double fresh;
};

Weights averaged_weights(const Model& m, const std::vector<Cluster>& cl, int x) {
  const double c_new = std::exp(log_similarity_to(m, {}, x));
  std::vector<double> size_sim;  // n_k e^c_k
  double sum = 0;
  for (const Cluster& c : cl) {
    size_sim.push_back(c.size() * std::exp(log_similarity_to(m, c, x)));
    sum += size_sim.back();
  }
  const MassPosterior mp = mass_posterior(m, cl.size());
  Weights w{{}, 0.0};
  double per_size_sim = 0;
  for (size_t a = 0; a < mp.alpha.size(); a++) {
    const double denom = sum + mp.alpha[a] * c_new;
    w.fresh += mp.weight[a] * mp.alpha[a] * c_new / denom;
    per_size_sim += mp.weight[a] / denom;
  }
  for (double v : size_sim) w.cluster.push_back(v * per_size_sim);
  return w;
}

// The exact posterior predictive at categorical level x (none: x < 0),
// over the partitions and the points of the hyperparameter grid.
Curve exact_predictive(const Model& m, int x, const std::vector<double>& ys) {
  const auto parts = partitions(m.nobs());
  const Grid hyper = hyper_grid(m);
  const auto post = joint_posterior(m, parts, hyper);
  std::vector<Weights> weights;
  for (const Partition& r : parts) weights.push_back(averaged_weights(m, clusters_of(r), x));
  Curve f{std::vector<double>(ys.size(), 0.0), std::vector<double>(ys.size(), 0.0)};
  auto add = [&](const Curve& k, double w) {
    for (size_t g = 0; g < ys.size(); g++) {
      f.dens[g] += w * k.dens[g];
      f.surv[g] += w * k.surv[g];
    }
  };
  for (size_t h = 0; h < hyper.at.size(); h++) {
    std::map<Cluster, Curve> curves;  // each cluster's predictive at this grid point
    auto curve = [&](const Cluster& c) -> const Curve& {
      auto it = curves.find(c);
      if (it == curves.end()) it = curves.emplace(c, cluster_predictive(hyper.at[h], c, ys)).first;
      return it->second;
    };
    for (size_t r = 0; r < parts.size(); r++) {
      const auto cl = clusters_of(parts[r]);
      add(curve({}), post[r][h] * weights[r].fresh);
      for (size_t k = 0; k < cl.size(); k++) add(curve(cl[k]), post[r][h] * weights[r].cluster[k]);
    }
  }
  return f;
}

struct Case {
  const char* name;
  Model model;
  std::vector<int> levels;  // categorical levels predicted at; {-1}: no covariate
  int iterations;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Runs in a fresh directory, for the prediction's input file.
class PredictivePosterior : public ::testing::TestWithParam<Case> {
 protected:
  void TearDown() override { pred_reset(); }
  testutil::WorkingDir work_{"predictive"};
};

const int NY = 13;
const double Y_LOW = -3, Y_HIGH = 3;

TEST_P(PredictivePosterior, AveragedPredictiveMatchesExact) {
  const Case& c = GetParam();
  const int nx = c.levels.size();
  std::vector<double> grid;
  for (int g = 0; g < NY; g++) grid.push_back(Y_LOW + g * (Y_HIGH - Y_LOW) / (NY - 1));
  std::vector<double> exact;  // density then survival, covariate vector by covariate vector
  {
    std::vector<Curve> curves;
    for (int x : c.levels) curves.push_back(exact_predictive(c.model, x, grid));
    for (auto& f : curves) exact.insert(exact.end(), f.dens.begin(), f.dens.end());
    for (auto& f : curves) exact.insert(exact.end(), f.surv.begin(), f.surv.end());
  }

  std::string xgrid;
  for (int x : c.levels)
    if (x >= 0) xgrid += " " + std::to_string(x);
  char init[200];
  std::snprintf(init, sizeof init, " ny %d nx %d yi 0 ygrid %g %g xgrid%s\n", NY, nx, Y_LOW, Y_HIGH,
                xgrid.c_str());
  testutil::write_file("py-init.mdp", init);

  // The driver brings the new-cluster slot up to date at every iteration
  // (prediction period 1, no burn-in), and the prediction update itself is
  // made here on a record of the test's own, which keeps the evaluations
  // in full precision and spares the files of every update.
  start_chain(c.model);
  n_iter = 1000;
  gibbs();
  Y_GRID* yg = nullptr;
  auto opened = testutil::capture([&] { yg = py_init(); });
  ASSERT_FALSE(opened.exited) << opened.out;
  n_iter = 1;
  n_discard = -1;
  n_predupdate = 1;
  const int batches = 400, length = c.iterations / batches;
  const size_t P = exact.size();
  std::vector<double> mean(P, 0.0), sq(P, 0.0);
  for (int b = 0; b < batches; b++) {
    std::vector<double> v(P, 0.0);
    for (int t = 0; t < length; t++) {
      gibbs();
      py_update(t, yg);
      for (int i = 0; i < nx; i++)
        for (int g = 0; g < NY; g++) {
          v[i * NY + g] += yg->pi[i][g] / length;
          v[(nx + i) * NY + g] += yg->Si[i][g] / length;
        }
    }
    for (size_t j = 0; j < P; j++) {
      mean[j] += v[j] / batches;
      sq[j] += v[j] * v[j];
    }
  }
  ASSERT_EQ(yg->n_update, batches * length);
  EXPECT_NEAR(yg->p[0][NY / 2], mean[NY / 2], 1e-9);  // the record's own average

  // z of every point from the batch means; the largest |z| against a
  // Bonferroni bound over the P points.
  std::string table;
  double zmax = 0;
  for (size_t j = 0; j < P; j++) {
    const double var = (sq[j] - batches * mean[j] * mean[j]) / (batches - 1.0) / batches;
    const double z = (mean[j] - exact[j]) / std::sqrt(var);
    zmax = std::max(zmax, std::fabs(z));
    char line[160];
    std::snprintf(line, sizeof line, "  %s %zu y %+.2f  exact %.5f  sampled %.5f  z %+.2f\n",
                  j < P / 2 ? "density " : "survival", (j % (P / 2)) / NY, grid[j % NY], exact[j],
                  mean[j], z);
    table += line;
  }
  const double pvalue = std::min(1.0, P * std::erfc(zmax / std::sqrt(2.0)));
  std::printf("%s: max |z| %.2f over %zu points, Bonferroni p = %.3g\n%s", c.name, zmax, P, pvalue,
              table.c_str());
  EXPECT_GE(pvalue, 0.001) << table;
}

// Four well-separated responses and a Gamma(4, 1) prior of alpha: every
// observation alone has much posterior mass, and the new cluster much
// weight in the prediction.  The scale S1 is sampled, and with it the base
// mean or the spread B1 when asked for: the new cluster's normal has the
// current base mean and B1 + V.
Model predictive_model(std::vector<int> xd, bool mean_sampled = false, bool spread_sampled = false) {
  Model m;
  m.y = {-1.5, -0.5, 0.6, 1.6};
  m.xd = xd;
  m.a0 = 4.0;
  m.b0 = 1.0;
  m.scale_sampled = true;
  m.mean_sampled = mean_sampled;
  m.spread_sampled = spread_sampled;
  return m;
}

Model scale_fixed(Model m) {
  m.scale_sampled = false;
  return m;
}

const int LONG = 2000000;

INSTANTIATE_TEST_SUITE_P(
    Cases, PredictivePosterior,
    ::testing::Values(Case{"noCovariate", predictive_model({}), {-1}, LONG},
                      Case{"categorical", predictive_model({0, 0, 1, 1}), {0, 1}, LONG},
                      Case{"baseMeanSampled", predictive_model({}, true, false), {-1}, LONG},
                      Case{"spreadSampled", predictive_model({}, false, true), {-1}, LONG}),
    [](const auto& info) { return std::string(info.param.name); });

// With S fixed no draw of S ever makes slot n (every observation alone)
// stale, and no move of the sampler reads it: unless the prediction draws
// its covariance anew at every update that finds every observation alone,
// the all-singleton state averages over a single covariance, not over its
// prior (max |z| 118 without the covariate, 136 with it).
INSTANTIATE_TEST_SUITE_P(
    ScaleFixed, PredictivePosterior,
    ::testing::Values(Case{"noCovariate", scale_fixed(predictive_model({})), {-1}, LONG},
                      Case{"categorical", scale_fixed(predictive_model({0, 0, 1, 1})), {0, 1},
                           LONG}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
