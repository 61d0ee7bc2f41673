// The exact posterior of the partition of a few observations, computed from
// the model alone, and a sampler chain set up for the same model.
//
// For three or four observations every partition's posterior probability
// is computed by enumeration and quadrature:
//   alpha ~ Gamma(a0, rate b0); given alpha the partition has the cohesion
//   alpha^K prod_k (n_k - 1)! / [alpha (alpha + 1) ... (alpha + n - 1)],
//   which the configuration update (new-cluster weight alpha / (K + 1),
//   a singleton reconsidered with probability 1 / K) and the total-mass
//   update leave invariant together;
//   times prod_k g(x_k), the covariate similarity of each cluster: the
//   marginal probability of its members' covariates under the conjugate
//   model of each covariate, raised to the covariate's weight;
//   times prod_k M(y_k), the marginal density of each cluster's responses:
//   mu_k ~ N(m, B), V_k^-1 ~ Wishart(s, (s S)^-1) (one response:
//   1/V_k ~ Gamma(s/2, rate s S1/2)), y_i ~ N(mu_k, V_k); a right-censored
//   response contributes its probability of exceeding its censoring value.
// Each cluster's marginal is an integral over its mean and covariance:
// closed form over one of them, quadrature over the other (both by
// quadrature with censoring); a sampled base mean, scale S1 or spread B1
// is integrated over its prior on a grid.
#ifndef PPMCOV_TESTS_EXACT_POSTERIOR_H
#define PPMCOV_TESTS_EXACT_POSTERIOR_H

#include <vector>

#include "tests/helpers/partitions.h"

namespace exact {

const double LOG_2PI = 1.8378770664093453;

using testutil::Partition;          // labels by first appearance: 0, 1, ...
using Cluster = std::vector<int>;  // observation indices
using testutil::clusters_of;
using testutil::partitions;

// log sum exp of a trapezoid rule with step h.
double log_trapezoid(const std::vector<double>& logf, double h);
// The log of the gamma density with shape a and rate r at x.
double log_gamma_density(double x, double a, double r);
// log N(d; 0, v I + b J) for the deviations d of n_c values from their
// common prior mean (shared with the joint-distribution tests).
using testutil::log_exchangeable_normal;

struct Model {
  int p0 = 1;                  // responses per observation
  std::vector<double> y;       // responses, n x p0 row by row
  std::vector<double> xc;      // one continuous covariate, or none
  std::vector<int> xd;         // one categorical covariate, or none
  std::vector<int> xn;         // one count covariate, or none
  std::vector<int> delta;      // censoring indicators (0: right-censored), or none
  std::vector<double> cy;      // censoring values
  int s = 4;
  double S1 = 0.5, B1 = 1.0, mean1 = 0.0, a0 = 1.0, b0 = 1.0;
  // two responses: S, B (row by row) and the base mean, all fixed
  std::vector<double> S2 = {0.5, 0.2, 0.2, 0.4}, B2 = {1.0, 0.3, 0.3, 0.8}, mean2 = {0.0, 0.0};
  // continuous covariate: within-cluster variance, prior mean and variance, weight
  double cV = 0.25, cmean = 0.0, cB = 1.0, calpha = 1.0;
  // categorical covariate: levels and prior weights, weight
  std::vector<double> pi = {1.0, 1.0};
  double dalpha = 1.0;
  // count covariate: gamma prior shape and rate of the Poisson mean, weight
  double a4 = 1.0, b4 = 1.0, nalpha = 1.0;
  // The distance-based similarity, for covariates at equal pairwise
  // distances only: each existing cluster's weight, (n - 1) times its share
  // of the similarities, is then its size, and the partition has the prior
  // it has without covariates.
  bool distance_based = false;
  // Sampled hyperparameters (one response): the base mean,
  // m ~ N(aa1, 1 / A1_inv); the scale, S1 ~ Gamma(q/2, rate q R1_inv/2);
  // the spread, 1/B1 ~ Gamma(c/2, rate c C1/2).
  bool mean_sampled = false, scale_sampled = false, spread_sampled = false;
  double aa1 = 0.0, A1_inv = 1.0;
  int q = 4, c = 4;
  double R1_inv = 2.0, C1 = 1.0;

  int nobs() const { return static_cast<int>(y.size()) / p0; }
  bool censored(int i) const { return !delta.empty() && delta[i] == 0; }
};

// The variance of a cluster whose response deviations from the base mean
// are d (one response, none censored), on the quadrature points
// t = log(1/V): log of prior density times the likelihood of d (the mean
// integrated in closed form) times the quadrature weight, so that the log
// sum of the terms is log M(y_C), and the terms less that sum are the log
// posterior weights of the points.
struct VarianceGrid {
  std::vector<double> t, log_term;
};
VarianceGrid variance_grid(const Model& m, const std::vector<double>& d);
// log M(y_C) through the variance grid.
double log_marginal_response(const Model& m, const std::vector<double>& d);
// log M(y_C) with the covariance in closed form given the mean (the
// Wishart-normal integral) and the mean by quadrature on a grid of
// p0 dimensions; one or two responses.
double log_marginal_wishart(const Model& m, const Cluster& c);
// log M(y_C) of one response with censored members: quadrature over the
// mean and log(1/V).
double log_marginal_censored(const Model& m, const Cluster& c);
// log M(y_C) at the model's hyperparameters, by the method that fits.
double log_marginal(const Model& m, const Cluster& c);

// log g(x_C): the similarity of a cluster's covariates.
double log_similarity(const Model& m, const Cluster& members);
// The posterior of alpha given K clusters (the data enter through K
// alone): points alpha and their normalised quadrature weights.
struct MassPosterior {
  std::vector<double> alpha, weight;
};
MassPosterior mass_posterior(const Model& m, int K);
// log prod_k (n_k - 1)! g(x_k), and the mass factor, of a partition.
double log_prior_part(const Model& m, const Partition& r);

// The values of the sampled hyperparameters on a product grid of
// quadrature points, as model variants, with the log of their prior weight
// times the steps (the Jacobian of the log scale included); a single point
// when none is sampled.
struct Grid {
  std::vector<Model> at;
  std::vector<double> log_weight;
};
Grid hyper_grid(const Model& m);

// Exact joint posterior probability of every partition of the model's
// observations (first index) and grid point (second index): prod_k M(y_k)
// at each point times its weight.
std::vector<std::vector<double>> joint_posterior(const Model& m, const std::vector<Partition>& parts,
                                                 const Grid& grid);
// Exact posterior probability of every partition, the grid summed over.
std::vector<double> exact_posterior(const Model& m, const std::vector<Partition>& parts);

// The sampler's state for the model: the responses, the covariates, the
// censoring, member0 all in one cluster; no trace output, reinitialisation,
// prediction or console report; one iteration per call of the driver.
void start_chain(const Model& m);
// The sampler's partition, relabelled by first appearance.
Partition current_partition();

}  // namespace exact

#endif
