// The whole sampler against the prior: a joint-distribution test ("getting
// it right", Geweke 2004, J. Amer. Statist. Assoc. 99, 799-804).
//
// With the covariates held fixed, the parameters theta (total mass,
// partition, S, B, base mean, each cluster's mean and covariance) and the
// responses y have the joint law p(theta) p(y | theta).  Two simulators of
// it are compared:
//   - marginal-conditional: independent draws of theta from its prior;
//   - successive-conditional: one sweep of the sampler, a draw from
//     p(theta | y), alternating with a fresh draw of every response from
//     p(y | theta) given the partition and the clusters' parameters.
// Both give theta its prior as its law, so every statistic of theta has
// the same mean under both; a wrong full conditional anywhere in the sweep,
// or an auxiliary draw made under superseded values, moves the chain away.
// This reaches every update, also where no enumeration of the posterior
// can: S, B, the base mean and the total mass sampled in every case, with
// one response, a right-censored one and two; the three covariate kinds
// the sampler takes (continuous, categorical, count; ordinal ones are
// refused at setup) together, and the distance-based similarity where it
// has a joint prior (every pairwise distance equal).
//
// The prior of the total mass and the partition given the covariates is
//   p(alpha, rho) ∝ Gamma(alpha; a0, rate b0) Ewens(rho | alpha) prod_k g(x_k),
// Ewens(rho | alpha) = alpha^K Gamma(alpha) / Gamma(alpha + n) prod_k (n_k - 1)!,
// g the covariate similarity of a cluster: the marginal probability of its
// members' covariates under each covariate's conjugate model, raised to
// the covariate's weight.  It is drawn exactly, every partition
// enumerated: (alpha, K) by rejection, alpha from its prior and K from the
// Chinese restaurant with that alpha, kept with probability r_K / max r,
// r_K the mean of prod_k g(x_k) over the partitions with K clusters that
// the restaurant weighs by prod_k (n_k - 1)!; then the partition given K
// in proportion to prod_k (n_k - 1)! g(x_k).  Then S ~ Wishart(q, (q R_inv)^-1), B^-1 ~ Wishart(c, (c C)^-1),
// m ~ N(aa, A_inv^-1) and for each cluster V_k^-1 ~ Wishart(s, (s S)^-1),
// mu_k ~ N(m, B) (with one response the same laws with 1 x 1 matrices).
// A censored response is drawn in full and recorded as censored at its
// fixed censoring value when it exceeds it; the sampler then holds the
// drawn value as the imputed one, which is a draw from its conditional.
//
// The test's own draws (the prior draws and the responses) come from a
// std::mt19937_64 with a fixed seed through the standard library's
// distributions, apart from the sampler's generator and deviates: a fault
// in those deviates then cannot appear on both sides and cancel, and the
// sampler's stream holds its own draws only.
//
// Every statistic's mean is compared: z from an ordinary standard error
// for the independent draws and a batch-means one for the chain (200
// batches), all |z| below the Bonferroni bound of a family-wise level of
// 1e-3.  The chains are long (two million sweeps with one response, 1.2
// million with two) because the spreads S and B move slowly when the
// responses pin the cluster means down: a slip that shifts the law of log S
// or log B by a few hundredths must stand out against the batch-means
// error, not hide in it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "run/run.h"
#include "sampler/ppm.h"
#include "tests/helpers/partitions.h"
#include "tests/helpers/state.h"

namespace {

using testutil::Partition;
using Vec = std::vector<double>;

// ------------------------------------------------ small dense matrices

// A p x p matrix, row by row, p at most 2.
struct Mat {
  int p = 0;
  double a[4] = {0, 0, 0, 0};
  Mat() = default;
  explicit Mat(int dim) : p(dim) {}
  Mat(int dim, std::initializer_list<double> rows) : p(dim) { std::copy(rows.begin(), rows.end(), a); }
  double& operator()(int i, int j) { return a[i * p + j]; }
  double operator()(int i, int j) const { return a[i * p + j]; }
};

Mat scaled(Mat A, double r) {
  for (double& x : A.a) x *= r;
  return A;
}

// The lower-triangular L with A = L L'.
Mat cholesky(const Mat& A) {
  Mat L(A.p);
  for (int j = 0; j < A.p; j++)
    for (int i = j; i < A.p; i++) {
      double s = A(i, j);
      for (int k = 0; k < j; k++) s -= L(i, k) * L(j, k);
      L(i, j) = i == j ? std::sqrt(s) : s / L(j, j);
    }
  return L;
}

Mat inverse(const Mat& A) {
  // A^-1 = L^-T L^-1, with the columns of L^-1 by forward substitution.
  Mat L = cholesky(A), M(A.p), R(A.p);
  for (int c = 0; c < A.p; c++)
    for (int i = c; i < A.p; i++) {
      double s = i == c ? 1.0 : 0.0;
      for (int k = c; k < i; k++) s -= L(i, k) * M(k, c);
      M(i, c) = s / L(i, i);
    }
  for (int i = 0; i < A.p; i++)
    for (int j = 0; j < A.p; j++)
      for (int k = 0; k < A.p; k++) R(i, j) += M(k, i) * M(k, j);
  return R;
}

// --------------------------------------------------------- the draws

struct Rng {
  std::mt19937_64 engine{20040799};
  std::normal_distribution<double> z;
  std::uniform_real_distribution<double> u;
  double normal() { return z(engine); }
  double uniform() { return u(engine); }
  double gamma(double shape, double rate) {
    return std::gamma_distribution<double>(shape, 1 / rate)(engine);
  }
  // N(m, V)
  Vec mvn(const Vec& m, const Mat& V) {
    Mat L = cholesky(V);
    Vec e(m.size()), x = m;
    for (double& v : e) v = normal();
    for (int i = 0; i < V.p; i++)
      for (int k = 0; k <= i; k++) x[i] += L(i, k) * e[k];
    return x;
  }
  // Wishart(nu, scale) by the Bartlett decomposition: L A A' L' with
  // L L' = scale and A lower triangular, A_ii^2 ~ chi^2(nu - i),
  // A_ij ~ N(0, 1) below the diagonal.
  Mat wishart(int nu, const Mat& scale) {
    const int p = scale.p;
    Mat L = cholesky(scale), A(p), LA(p), W(p);
    for (int i = 0; i < p; i++) {
      A(i, i) = std::sqrt(2 * gamma((nu - i) / 2.0, 1.0));
      for (int j = 0; j < i; j++) A(i, j) = normal();
    }
    for (int i = 0; i < p; i++)
      for (int j = 0; j < p; j++)
        for (int k = 0; k < p; k++) LA(i, j) += L(i, k) * A(k, j);
    for (int i = 0; i < p; i++)
      for (int j = 0; j < p; j++)
        for (int k = 0; k < p; k++) W(i, j) += LA(i, k) * LA(j, k);
    return W;
  }
};

// ------------------------------------------------------------ the model

// A categorical covariate: each observation's level, the Dirichlet prior
// weights of the levels and the covariate's weight in the similarity.
struct Categorical {
  std::vector<int> x;
  std::vector<double> pi;
  double weight;
};

// Covariates (one continuous, two categorical with three and two levels,
// one count) and settings shared by every case; the responses' settings
// are p0 x p0 matrices (1 x 1 with one response).
struct Model {
  const char* name = "";
  int p0 = 1;
  bool censored = false;
  bool dahl = false;  // the distance-based similarity
  long direct = 200000;  // independent prior draws
  long sweeps = 0;  // sweeps of the chain after its burn-in
  std::vector<double> xc = {-1.0, -0.6, 0.1, 0.4, 0.9, 1.3};
  std::vector<Categorical> xd = {{{0, 0, 1, 2, 1, 2}, {0.5, 1.0, 1.5}, 1.5},
                                 {{1, 0, 0, 1, 1, 0}, {0.7, 1.3}, 1.0}};
  std::vector<int> xn = {0, 1, 3, 2, 5, 1};
  std::vector<double> cy = {0.0, 0.5, 1.0, -0.5, 1.5, 0.3};  // censoring values
  // similarity: continuous (within variance, prior mean and variance,
  // weight), count (gamma shape and rate, weight)
  double cV = 0.25, cmean = 0.0, cB = 1.0, calpha = 0.5;
  double a4 = 2.0, b4 = 1.0, nalpha = 0.7;
  double a0 = 1.0, b0 = 1.0;
  int s = 0, q = 0, c = 0;
  Mat R_inv, C, A_inv;
  Vec aa;
  int nobs() const { return xc.size(); }
};

double log_similarity(const Model& m, const std::vector<int>& members) {
  // With every pairwise distance equal the distance-based weights of the
  // existing clusters are their sizes and a new cluster has similarity 1:
  // the partition's prior is the Ewens law alone.
  if (m.dahl) return 0;
  std::vector<double> d;
  for (int i : members) d.push_back(m.xc[i] - m.cmean);
  double g = m.calpha * testutil::log_exchangeable_normal(d, m.cV, m.cB);
  // Dirichlet-multinomial of the levels
  for (const Categorical& x : m.xd) {
    double total = 0;
    for (double w : x.pi) total += w;
    double lg = std::lgamma(total) - std::lgamma(total + members.size());
    for (size_t h = 0; h < x.pi.size(); h++) {
      int c = std::count_if(members.begin(), members.end(), [&](int i) { return x.x[i] == int(h); });
      lg += std::lgamma(x.pi[h] + c) - std::lgamma(x.pi[h]);
    }
    g += x.weight * lg;
  }
  // Poisson-gamma of the counts, without the 1/x! terms (the same for
  // every partition)
  double sum = 0, nc = members.size();
  for (int i : members) sum += m.xn[i];
  g += m.nalpha * (m.a4 * std::log(m.b4) - std::lgamma(m.a4) + std::lgamma(m.a4 + sum) -
                   (m.a4 + sum) * std::log(m.b4 + nc));
  return g;
}

// The partitions with K clusters, for each K, with their weights
// prod_k (n_k - 1)! g(x_k) (relative to the largest prod_k g(x_k)),
// cumulated.  Given K, the partition has these weights, and (alpha, K) has
//   p(alpha, K) ∝ Gamma(alpha; a0, b0) P(K | alpha) r_K,
// P(K | alpha) the law of the number of clusters of the Chinese
// restaurant and r_K the mean of prod_k g(x_k) over its partitions with K
// clusters (the restaurant gives each the weight prod_k (n_k - 1)!).
struct PartitionPrior {
  std::vector<std::vector<Partition>> with;  // by K
  std::vector<Vec> cumulated;
  Vec r;
  double max_r = 0;
  explicit PartitionPrior(const Model& m) : with(m.nobs() + 1), cumulated(m.nobs() + 1), r(m.nobs() + 1, 0.0) {
    std::vector<Partition> all = testutil::partitions(m.nobs());
    Vec log_g;
    for (const Partition& p : all) {
      double lg = 0;
      for (auto& c : testutil::clusters_of(p)) lg += log_similarity(m, c);
      log_g.push_back(lg);
    }
    const double top = *std::max_element(log_g.begin(), log_g.end());
    Vec restaurant(m.nobs() + 1, 0.0);
    for (size_t j = 0; j < all.size(); j++) {
      auto cl = testutil::clusters_of(all[j]);
      double w = 1;
      for (auto& c : cl) w *= std::tgamma(c.size());
      const int K = cl.size();
      with[K].push_back(all[j]);
      cumulated[K].push_back((cumulated[K].empty() ? 0 : cumulated[K].back()) + w * std::exp(log_g[j] - top));
      restaurant[K] += w;
    }
    for (int K = 1; K <= m.nobs(); K++) {
      r[K] = cumulated[K].back() / restaurant[K];
      max_r = std::max(max_r, r[K]);
    }
  }
};

struct Theta {
  int K;
  double alpha;
  Partition r;
  Mat S, B;
  Vec m;
  std::vector<Vec> mu;
  std::vector<Mat> V;
};

// (alpha, K) by rejection: alpha from its prior and K from the Chinese
// restaurant with that alpha, kept with probability r_K / max r; then the
// partition given K.
void draw_partition(const PartitionPrior& prior, const Model& m, Rng& rng, Theta& t) {
  int K;
  do {
    t.alpha = rng.gamma(m.a0, m.b0);
    K = 0;
    for (int i = 0; i < m.nobs(); i++) K += rng.uniform() * (i + t.alpha) < t.alpha;
  } while (rng.uniform() * prior.max_r >= prior.r[K]);
  const Vec& c = prior.cumulated[K];
  size_t j = std::upper_bound(c.begin(), c.end(), rng.uniform() * c.back()) - c.begin();
  t.r = prior.with[K][std::min(j, c.size() - 1)];
}

// A draw of theta; the means and covariances of the first `clusters`
// clusters only (of all when -1).
Theta prior_draw(const PartitionPrior& prior, const Model& m, Rng& rng, int clusters = -1) {
  Theta t;
  draw_partition(prior, m, rng, t);
  t.S = rng.wishart(m.q, inverse(scaled(m.R_inv, m.q)));
  t.B = inverse(rng.wishart(m.c, inverse(scaled(m.C, m.c))));
  t.m = rng.mvn(m.aa, inverse(m.A_inv));
  t.K = *std::max_element(t.r.begin(), t.r.end()) + 1;
  for (int k = 0; k < (clusters < 0 ? t.K : clusters); k++) {
    t.V.push_back(inverse(rng.wishart(m.s, inverse(scaled(t.S, m.s)))));
    t.mu.push_back(rng.mvn(t.m, t.B));
  }
  return t;
}

// ------------------------------------------------------- the statistics

// What the statistics read: the number of clusters, the total mass, S, B,
// the base mean, and the mean and covariance of the cluster that holds
// observation 0.
struct Summary {
  int K;
  double alpha;
  Mat S, B;
  Vec m, mu0;
  Mat V0;
};

Summary summary(const Theta& t) {
  return {t.K, t.alpha, t.S, t.B, t.m, t.mu[t.r[0]], t.V[t.r[0]]};
}

// The sampler's current state.
Summary summary_of_chain() {
  Summary s;
  s.K = mdp.n_class;
  s.alpha = mdp.alpha;
  const int k = mdp.member[0];
  if (p0 == 1) {
    s.S = Mat(1, {mdp.S1});
    s.B = Mat(1, {mdp.B1});
    s.m = {mdp.mean1};
    s.mu0 = {mdp.mu1[k]};
    s.V0 = Mat(1, {mdp.V1[k]});
    return s;
  }
  s.S = s.B = s.V0 = Mat(p0);
  for (int i = 0; i < p0; i++)
    for (int j = 0; j < p0; j++) {
      s.S(i, j) = mdp.S[i][j];
      s.B(i, j) = mdp.B[i][j];
      s.V0(i, j) = mdp.V[k][i][j];
    }
  s.m.assign(mdp.mean, mdp.mean + p0);
  s.mu0.assign(mdp.mu[k], mdp.mu[k] + p0);
  return s;
}

// Indicators of K = 1..n, then each quantity and its square: log alpha,
// the logs of the diagonals and the correlation of S, B and V0, the
// entries of the base mean, and the standardised deviation z0 = L^-1 (mu0 -
// m) of mu0 from the base mean (L L' = B), which is N(0, I) under the
// prior; the entries of mu0 themselves by their means only.  Every one of
// them has all its moments: the squares of the entries of mu0 would not
// (B^-1 is Wishart, so B has only a few), and the batch means of a
// statistic whose variance barely exists, or does not, have no usable
// standard error.  The names are made only when asked for: the statistics
// of every draw and every sweep are formed.
struct Statistics {
  bool named = false;
  std::vector<std::string> names;
  Vec values;
  // The name is what, then the index unless 0, then suffix.
  void add(double x, const char* what, int index = 0, const char* suffix = "") {
    values.push_back(x);
    if (named) names.push_back(what + (index ? std::to_string(index) : "") + suffix);
  }
  void quantity(double x, const char* what, int index = 0) {
    add(x, what, index);
    add(x * x, what, index, "^2");
  }
  // log A11, log A22, ... (index 11, 22), and the correlation
  void scale(const Mat& A, const char* log_name, const char* corr_name) {
    for (int j = 0; j < A.p; j++) quantity(std::log(A(j, j)), log_name, 11 * (j + 1));
    if (A.p == 2) quantity(A(0, 1) / std::sqrt(A(0, 0) * A(1, 1)), corr_name);
  }
  void location(const Vec& x, const char* what) {
    for (size_t j = 0; j < x.size(); j++) quantity(x[j], what, j + 1);
  }
  void means(const Vec& x, const char* what) {
    for (size_t j = 0; j < x.size(); j++) add(x[j], what, j + 1);
  }
};

// L^-1 (x - m) for the lower-triangular L with L L' = V, by forward
// substitution.
Vec standardised(const Vec& x, const Vec& m, const Mat& V) {
  Mat L = cholesky(V);
  Vec z(x.size());
  for (int i = 0; i < V.p; i++) {
    double r = x[i] - m[i];
    for (int k = 0; k < i; k++) r -= L(i, k) * z[k];
    z[i] = r / L(i, i);
  }
  return z;
}

Statistics statistics(const Summary& s, int nobs, bool named = false) {
  Statistics st;
  st.named = named;
  for (int k = 1; k <= nobs; k++) st.add(s.K == k, "P(K=", k, ")");
  st.quantity(std::log(s.alpha), "log alpha");
  st.scale(s.S, "log S", "corr S");
  st.scale(s.B, "log B", "corr B");
  st.location(s.m, "m");
  st.means(s.mu0, "mu0_");
  st.location(standardised(s.mu0, s.m, s.B), "z0_");
  st.scale(s.V0, "log V0_", "corr V0");
  return st;
}

// ------------------------------------------------------------ the chain

Vec cluster_mean(int k) { return p0 == 1 ? Vec{mdp.mu1[k]} : Vec(mdp.mu[k], mdp.mu[k] + p0); }

Mat cluster_covariance(int k) {
  if (p0 == 1) return Mat(1, {mdp.V1[k]});
  Mat V(p0);
  for (int i = 0; i < p0; i++)
    for (int j = 0; j < p0; j++) V(i, j) = mdp.V[k][i][j];
  return V;
}

// Observation i's response y; a censored one is recorded as censored at
// its censoring value when it exceeds it, and the drawn value is its
// imputation.
void set_response(const Model& m, int i, const Vec& y) {
  for (int j = 0; j < p0; j++) dta.Y[i][j] = y[j];
  if (!m.censored) return;
  dta.CY[i] = m.cy[i];
  dta.delta[i] = y[0] > m.cy[i] ? 0 : 1;
}

// Every response drawn anew given the partition and the clusters'
// parameters.  The members' values kept per cluster are read again from
// the data, and every cached moment is marked stale.
void redraw_responses(const Model& m, Rng& rng) {
  for (int i = 0; i < n; i++) {
    int k = mdp.member[i];
    set_response(m, i, rng.mvn(cluster_mean(k), cluster_covariance(k)));
  }
  for (int k = 0; k <= n; k++) {
    forget_member_values(k);
    mdp.updated[k] = 0;
  }
}

void copy_into(const Mat& A, double** a) {
  for (int i = 0; i < A.p; i++)
    for (int j = 0; j < A.p; j++) a[i][j] = A(i, j);
}

// The sampler's settings for the model and its state at a prior draw:
// hyperparameters, the partition (through the starting labels) and
// responses drawn given its clusters.  S, B and the base mean are sampled,
// and nothing is written or reported.
void start_chain(const Model& m, const Theta& t, Rng& rng) {
  const int nobs = m.nobs();
  std::vector<int> levels;
  for (const Categorical& x : m.xd) levels.push_back(x.pi.size());
  testutil::make_state({nobs, m.p0, 1, levels, 1});
  for (int i = 0; i < nobs; i++) {
    set_response(m, i, rng.mvn(t.mu[t.r[i]], t.V[t.r[i]]));
    dta.Y[i][p0] = m.xc[i];
    for (int j = 0; j < p2; j++) dta.Y[i][p0 + 1 + j] = m.xd[j].x[i];
    dta.Y[i][p0 + 1 + p2] = m.xn[i];
    member0[i] = t.r[i];
  }
  sim.V1[0] = m.cV;
  sim.mean1[0] = m.cmean;
  sim.B1[0] = m.cB;
  sim.alpha1[0] = m.calpha;
  for (int j = 0; j < p2; j++) {
    for (size_t h = 0; h < m.xd[j].pi.size(); h++) sim.pi2[j][h] = m.xd[j].pi[h];
    sim.alpha2[j] = m.xd[j].weight;
  }
  sim.a4[0] = m.a4;
  sim.b4[0] = m.b4;
  sim.alpha4[0] = m.nalpha;
  sim.dahl = m.dahl ? 1 : 0;
  if (m.dahl) dahl_init();
  mdp.cens = m.censored;
  mdp.s = m.s;
  mdp.q = m.q;
  mdp.c = m.c;
  mdp.alpha = t.alpha;
  mdp.a0 = m.a0;
  mdp.b0 = m.b0;
  if (p0 == 1) {
    mdp.S1 = t.S(0, 0);
    mdp.R1_inv = m.R_inv(0, 0);
    mdp.B1 = t.B(0, 0);
    mdp.C1 = m.C(0, 0);
    mdp.mean1 = t.m[0];
    mdp.aa1 = m.aa[0];
    mdp.A1_inv = m.A_inv(0, 0);
  } else {
    copy_into(t.S, mdp.S);
    copy_into(m.R_inv, mdp.R_inv);
    copy_into(t.B, mdp.B);
    copy_into(inverse(t.B), mdp.B_inv);
    copy_into(cholesky(inverse(t.B)), mdp.B_cd_inv);
    copy_into(m.C, mdp.C);
    copy_into(m.A_inv, mdp.A_inv);
    for (int j = 0; j < p0; j++) {
      mdp.mean[j] = t.m[j];
      mdp.aa[j] = m.aa[j];
    }
  }
  mdp.verbose = -1;
  mdp.py = mdp.pyvec = 0;
  S_prior = B_prior = m_prior = 1;
  iter = 0;
  testutil::restart_stream();
  init_config();
}

// --------------------------------------------------------- the comparison

// Upper bound of |z| at the two-sided level a, by bisection.
double normal_bound(double a) {
  double lo = 0, hi = 40;
  for (int i = 0; i < 200; i++) {
    double mid = (lo + hi) / 2;
    (std::erfc(mid / std::sqrt(2.0)) > a ? lo : hi) = mid;
  }
  return lo;
}

// Means of independent vectors and their ordinary standard errors, from
// running sums.
struct Moments {
  double N = 0;
  Vec sum, sq;
  void add(const Vec& x) {
    if (sum.empty()) sum = sq = Vec(x.size(), 0.0);
    for (size_t j = 0; j < x.size(); j++) {
      sum[j] += x[j];
      sq[j] += x[j] * x[j];
    }
    N++;
  }
  double mean(int j) const { return sum[j] / N; }
  double se(int j) const { return std::sqrt(std::max(0.0, sq[j] / N - mean(j) * mean(j)) / (N - 1)); }
};

class JointDistribution : public ::testing::TestWithParam<Model> {};

void PrintTo(const Model& m, std::ostream* os) { *os << m.name; }

TEST_P(JointDistribution, ChainKeepsThePrior) {
  const Model& m = GetParam();
  const int nobs = m.nobs();
  Rng rng;
  const PartitionPrior prior(m);

  // The marginal-conditional simulator; only the cluster of observation 0
  // is read.
  const std::vector<std::string> names = statistics(summary(prior_draw(prior, m, rng)), nobs, true).names;
  Moments indep;
  for (long t = 0; t < m.direct; t++) indep.add(statistics(summary(prior_draw(prior, m, rng, 1)), nobs).values);

  const int batches = 200, burn = 1000;
  const long length = m.sweeps / batches;
  start_chain(m, prior_draw(prior, m, rng), rng);
  for (int t = 0; t < burn; t++) {
    sweep();
    redraw_responses(m, rng);
  }
  // The successive-conditional simulator, its statistics averaged over
  // batches of sweeps.
  Moments chain;
  for (int b = 0; b < batches; b++) {
    Vec mean(names.size(), 0.0);
    for (long t = 0; t < length; t++) {
      sweep();
      Vec x = statistics(summary_of_chain(), nobs).values;
      for (size_t j = 0; j < x.size(); j++) mean[j] += x[j] / length;
      redraw_responses(m, rng);
    }
    chain.add(mean);
  }

  // Indicators of values of K the prior gives less than 1% are left out:
  // their batch means are too rare to have a usable standard error.
  std::vector<int> used;
  for (size_t j = 0; j < names.size(); j++)
    if (names[j].rfind("P(K=", 0) != 0 || indep.mean(j) >= 0.01) used.push_back(j);
  const double bound = normal_bound(1e-3 / used.size());
  std::string table, worst_name;
  double worst = 0;
  char line[200];
  for (int j : used) {
    double z = (chain.mean(j) - indep.mean(j)) / std::hypot(chain.se(j), indep.se(j));
    std::snprintf(line, sizeof line, "  %-12s prior %9.5f (%.5f)  chain %9.5f (%.5f)  z %+6.2f\n",
                  names[j].c_str(), indep.mean(j), indep.se(j), chain.mean(j), chain.se(j), z);
    table += line;
    if (std::fabs(z) > worst) {
      worst = std::fabs(z);
      worst_name = names[j];
    }
  }
  std::printf("%s: %zu statistics, worst |z| %.2f (%s), bound %.2f\n%s", m.name, used.size(), worst,
              worst_name.c_str(), bound, table.c_str());
  EXPECT_LT(worst, bound) << worst_name << "\n" << table;
}

Model one_response(const char* name, bool censored) {
  Model m;
  m.name = name;
  m.censored = censored;
  m.sweeps = 2000000;
  m.s = 3;
  m.q = 3;
  m.c = 5;
  m.R_inv = Mat(1, {4.0});
  m.C = Mat(1, {1.0});
  m.A_inv = Mat(1, {1.0});
  m.aa = {0.0};
  return m;
}

Model two_responses() {
  Model m;
  m.name = "twoResponses";
  m.p0 = 2;
  m.sweeps = 1200000;
  m.s = 4;
  m.q = 4;
  m.c = 6;
  m.R_inv = Mat(2, {4.0, 1.0, 1.0, 3.0});
  m.C = Mat(2, {1.0, 0.3, 0.3, 1.0});
  m.A_inv = Mat(2, {1.0, -0.2, -0.2, 1.5});
  m.aa = {0.3, -0.3};
  return m;
}

// The distance-based similarity where it has a joint prior: every pairwise
// distance 10, each observation at a level of the first categorical
// covariate of its own, the other covariates alike.
Model equal_distances() {
  Model m = one_response("distanceBasedEqualDistances", false);
  m.dahl = true;
  m.xc.assign(m.xc.size(), 0.4);
  m.xd = {{{0, 1, 2, 3, 4, 5}, Vec(6, 1.0), 1.5}, {std::vector<int>(6, 0), {0.7, 1.3}, 1.0}};
  m.xn.assign(m.xn.size(), 2);
  return m;
}

INSTANTIATE_TEST_SUITE_P(Cases, JointDistribution,
                         ::testing::Values(one_response("oneResponse", false),
                                           one_response("oneResponseCensored", true),
                                           two_responses(), equal_distances()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
