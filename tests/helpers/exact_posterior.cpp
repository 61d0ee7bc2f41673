#include "tests/helpers/exact_posterior.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <utility>

#include "sampler/ppm.h"
#include "support/matrix.h"
#include "tests/helpers/state.h"

namespace exact {

namespace {

const double LOG_PI = 1.1447298858494002;

double log_sum_exp(const std::vector<double>& v) {
  double mx = -INFINITY, s = 0;
  for (double x : v) mx = std::max(mx, x);
  if (mx == -INFINITY) return mx;
  for (double x : v) s += std::exp(x - mx);
  return mx + std::log(s);
}

// log of the multivariate gamma function Gamma_p(a).
double log_multi_gamma(int p, double a) {
  double g = p * (p - 1) / 4.0 * LOG_PI;
  for (int j = 0; j < p; j++) g += std::lgamma(a - j / 2.0);
  return g;
}

double det(const std::vector<double>& a, int p) { return p == 1 ? a[0] : a[0] * a[3] - a[1] * a[2]; }

// log of the integral over alpha of Gamma(alpha; a0, b0) alpha^K Gamma(alpha) / Gamma(alpha + n),
// through u = log alpha, term by term.
std::vector<double> mass_terms(const Model& m, int K, std::vector<double>* alpha) {
  const double nobs = m.nobs();
  std::vector<double> f;
  for (double u = -60; u <= 6; u += 0.002) {
    double a = std::exp(u);
    if (alpha) alpha->push_back(a);
    f.push_back(log_gamma_density(a, m.a0, m.b0) + u + K * u + std::lgamma(a) - std::lgamma(a + nobs));
  }
  return f;
}

double log_mass_factor(const Model& m, int K) { return log_trapezoid(mass_terms(m, K, nullptr), 0.002); }

// The grid times one more hyperparameter's points: set(v, i) puts point i
// into the variant v, whose log weight is lw[i].
Grid times(const Grid& g, const std::vector<double>& lw, const std::function<void(Model&, int)>& set) {
  Grid out;
  for (size_t a = 0; a < g.at.size(); a++)
    for (size_t i = 0; i < lw.size(); i++) {
      Model v = g.at[a];
      set(v, i);
      out.at.push_back(v);
      out.log_weight.push_back(g.log_weight[a] + lw[i]);
    }
  return out;
}

// Points of a positive hyperparameter through its log, u = -10..4 in steps
// of 0.4, with the log gamma prior weight of x = e^u (shape a, rate r)
// times du.  The integrands are smooth on that scale and negligible at
// both ends, where the rule converges fast: halving the steps of this grid,
// of the base mean's and of the variance's changes no partition's
// probability by more than two parts in a million, far below the sampling
// error of a long run.
std::vector<double> log_scale_points(double a, double r, std::vector<double>& x) {
  const double h = 0.4;
  std::vector<double> lw;
  for (int j = 0; j <= 35; j++) {
    const double u = -10 + j * h;
    x.push_back(std::exp(u));
    lw.push_back(log_gamma_density(x.back(), a, r) + u + std::log(h));
  }
  return lw;
}

double log_upper_tail(double z) { return std::log(0.5 * std::erfc(z / std::sqrt(2.0))); }

}  // namespace

Grid hyper_grid(const Model& m) {
  Grid g{{m}, {0.0}};
  if (m.mean_sampled) {
    // z = -7..7 standard deviations in steps of 0.5
    const double sd = 1 / std::sqrt(m.A1_inv), h = 0.5 * sd;
    std::vector<double> b, lw;
    for (int j = 0; j <= 28; j++) {
      const double z = -7 + j * 0.5;
      b.push_back(m.aa1 + z * sd);
      lw.push_back(-0.5 * (LOG_2PI + z * z) - std::log(sd) + std::log(h));
    }
    g = times(g, lw, [&](Model& v, int i) { v.mean1 = b[i]; });
  }
  if (m.scale_sampled) {
    std::vector<double> x;
    auto lw = log_scale_points(m.q / 2.0, m.q * m.R1_inv / 2, x);
    g = times(g, lw, [&](Model& v, int i) { v.S1 = x[i]; });
  }
  if (m.spread_sampled) {
    std::vector<double> x;
    auto lw = log_scale_points(m.c / 2.0, m.c * m.C1 / 2, x);
    g = times(g, lw, [&](Model& v, int i) { v.B1 = 1 / x[i]; });
  }
  return g;
}

double log_trapezoid(const std::vector<double>& logf, double h) {
  double mx = -INFINITY;
  for (double v : logf) mx = std::max(mx, v);
  double s = 0;
  for (size_t i = 0; i < logf.size(); i++)
    s += (i == 0 || i + 1 == logf.size() ? 0.5 : 1.0) * std::exp(logf[i] - mx);
  return mx + std::log(s * h);
}

double log_gamma_density(double x, double a, double r) {
  return a * std::log(r) - std::lgamma(a) + (a - 1) * std::log(x) - r * x;
}

// The variance integral through t = log(1/V), t = -20..20 in steps of
// 0.25 by the trapezoid rule: the integrand is smooth on that scale (its
// log has curvature s/2 and more at its peak), so the rule converges fast.
// The gamma density of 1/V times the Jacobian 1/V is
// r^a / Gamma(a) e^(a t - r e^t).
VarianceGrid variance_grid(const Model& m, const std::vector<double>& d) {
  const int last = 160;
  const double h = 0.25, a = m.s / 2.0, r = m.s * m.S1 / 2.0;
  const double front = a * std::log(r) - std::lgamma(a) + std::log(h);
  VarianceGrid g;
  for (int j = 0; j <= last; j++) {
    const double t = -20 + j * h, tau = std::exp(t);
    g.t.push_back(t);
    g.log_term.push_back(front + (j == 0 || j == last ? std::log(0.5) : 0) + a * t - r * tau +
                         log_exchangeable_normal(d, 1 / tau, m.B1));
  }
  return g;
}

double log_marginal_response(const Model& m, const std::vector<double>& d) {
  return log_sum_exp(variance_grid(m, d).log_term);
}

// Given the mean mu, prod_i N(y_i; mu, V) integrated over the Wishart prior
// of V^-1 is
//   pi^(-n p/2) Gamma_p((s + n)/2) / Gamma_p(s/2) |s S|^(s/2) / |s S + A(mu)|^((s + n)/2),
// A(mu) = sum_i (y_i - mu)(y_i - mu)'.  The mean, mu = m + L z with L L' = B,
// is integrated over the standard normal z on a grid of step 0.05 in each
// of the p0 dimensions, |z_j| <= 8.
double log_marginal_wishart(const Model& m, const Cluster& c) {
  const int p = m.p0;
  const double nc = c.size(), h = 0.05;
  const std::vector<double> S = p == 1 ? std::vector<double>{m.S1} : m.S2;
  const std::vector<double> B = p == 1 ? std::vector<double>{m.B1} : m.B2;
  const std::vector<double> mean = p == 1 ? std::vector<double>{m.mean1} : m.mean2;
  std::vector<double> sS(S);
  for (double& x : sS) x *= m.s;
  const double front = -nc * p / 2 * LOG_PI + log_multi_gamma(p, (m.s + nc) / 2) -
                       log_multi_gamma(p, m.s / 2.0) + m.s / 2.0 * std::log(det(sS, p));
  // Cholesky factor of B.
  const double l00 = std::sqrt(B[0]), l10 = p == 1 ? 0 : B[2] / l00,
               l11 = p == 1 ? 0 : std::sqrt(B[3] - l10 * l10);
  std::vector<double> zs;
  for (double z = -8; z <= 8 + 1e-9; z += h) zs.push_back(z);
  const std::vector<double> z2 = p == 1 ? std::vector<double>{0.0} : zs;
  std::vector<double> f;
  for (double za : zs)
    for (double zb : z2) {
      const double mu[2] = {mean[0] + l00 * za, p == 1 ? 0 : mean[1] + l10 * za + l11 * zb};
      std::vector<double> A(sS);
      for (int i : c)
        for (int a = 0; a < p; a++)
          for (int b = 0; b < p; b++)
            A[a * p + b] += (m.y[i * p + a] - mu[a]) * (m.y[i * p + b] - mu[b]);
      f.push_back(-0.5 * p * LOG_2PI - 0.5 * (za * za + zb * zb) + p * std::log(h) + front -
                  (m.s + nc) / 2 * std::log(det(A, p)));
    }
  return log_sum_exp(f);
}

// mu = m + sqrt(B1) z with |z| <= 10 (step 0.05) and t = log(1/V) in
// -12..8 (step 0.1); an observed member contributes its normal density, a
// censored one its probability of exceeding its censoring value.
double log_marginal_censored(const Model& m, const Cluster& c) {
  const double hz = 0.05, ht = 0.1, a = m.s / 2.0, r = m.s * m.S1 / 2.0, sb = std::sqrt(m.B1);
  std::vector<double> f;
  for (double z = -10; z <= 10 + 1e-9; z += hz) {
    const double mu = m.mean1 + sb * z;
    for (double t = -12; t <= 8 + 1e-9; t += ht) {
      const double tau = std::exp(t), sd = std::exp(-t / 2);
      double l = -0.5 * (LOG_2PI + z * z) + log_gamma_density(tau, a, r) + t + std::log(hz * ht);
      for (int i : c) {
        if (m.censored(i))
          l += log_upper_tail((m.cy[i] - mu) / sd);
        else
          l += -0.5 * (LOG_2PI - t + tau * (m.y[i] - mu) * (m.y[i] - mu));
      }
      f.push_back(l);
    }
  }
  return log_sum_exp(f);
}

double log_marginal(const Model& m, const Cluster& c) {
  if (m.p0 > 1) return log_marginal_wishart(m, c);
  for (int i : c)
    if (m.censored(i)) return log_marginal_censored(m, c);
  std::vector<double> d;
  for (int i : c) d.push_back(m.y[i] - m.mean1);
  return log_marginal_response(m, d);
}

double log_similarity(const Model& m, const Cluster& members) {
  if (m.distance_based) return 0;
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
  if (!m.xn.empty()) {
    // Poisson counts with a Gamma(a4, rate b4) mean, without the 1/x! of
    // each count (the same in every partition).
    double sum = 0;
    for (int i : members) sum += m.xn[i];
    const double a = m.a4 + sum, b = m.b4 + members.size();
    g += m.nalpha * (m.a4 * std::log(m.b4) - std::lgamma(m.a4) + std::lgamma(a) - a * std::log(b));
  }
  return g;
}

MassPosterior mass_posterior(const Model& m, int K) {
  MassPosterior mp;
  std::vector<double> f = mass_terms(m, K, &mp.alpha);
  const double total = log_sum_exp(f);
  for (double v : f) mp.weight.push_back(std::exp(v - total));
  return mp;
}

double log_prior_part(const Model& m, const Partition& r) {
  auto cl = clusters_of(r);
  double w = log_mass_factor(m, cl.size());
  for (auto& c : cl) w += std::lgamma(c.size()) + log_similarity(m, c);
  return w;
}

// Each cluster's marginal is computed once per grid point and shared by
// the partitions that contain it.
std::vector<std::vector<double>> joint_posterior(const Model& m, const std::vector<Partition>& parts,
                                                 const Grid& grid) {
  std::map<Cluster, std::vector<double>> marginal;  // by cluster, over the grid
  std::vector<std::vector<double>> lw;
  double total = -INFINITY;
  for (const Partition& r : parts) {
    std::vector<double> f = grid.log_weight;
    const double prior = log_prior_part(m, r);
    for (auto& c : clusters_of(r)) {
      auto it = marginal.find(c);
      if (it == marginal.end()) {
        std::vector<double> v;
        for (const Model& at : grid.at) v.push_back(log_marginal(at, c));
        it = marginal.emplace(c, v).first;
      }
      for (size_t g = 0; g < f.size(); g++) f[g] += it->second[g];
    }
    for (double& x : f) x += prior;
    total = log_sum_exp({total, log_sum_exp(f)});
    lw.push_back(f);
  }
  for (auto& f : lw)
    for (double& x : f) x = std::exp(x - total);
  return lw;
}

std::vector<double> exact_posterior(const Model& m, const std::vector<Partition>& parts) {
  std::vector<double> pr;
  for (const auto& f : joint_posterior(m, parts, hyper_grid(m))) {
    double s = 0;
    for (double x : f) s += x;
    pr.push_back(s);
  }
  return pr;
}

// ------------------------------------------------------- the sampler side

namespace {

void set_matrix(double** a, const std::vector<double>& v) {
  for (int i = 0; i < p0; i++)
    for (int j = 0; j < p0; j++) a[i][j] = v[i * p0 + j];
}

// Responses, base mean, S and B of two responses (all fixed).
void set_responses(const Model& m) {
  for (int i = 0; i < n; i++)
    for (int a = 0; a < p0; a++) dta.Y[i][a] = m.y[i * p0 + a];
  if (p0 == 1) return;
  set_matrix(mdp.S, m.S2);
  set_matrix(mdp.B, m.B2);
  d_invert(p0, mdp.B, mdp.B_inv);
  d_chol_decomp(p0, mdp.B_inv, mdp.B_cd_inv);
  for (int a = 0; a < p0; a++) mdp.mean[a] = m.mean2[a];
}

// A censored response starts above its censoring value.
void set_censoring(const Model& m) {
  mdp.cens = m.delta.empty() ? 0 : 1;
  for (int i = 0; i < n && mdp.cens; i++) {
    dta.delta[i] = m.delta[i];
    dta.CY[i] = m.cy[i];
    if (m.censored(i)) dta.Y[i][0] = m.cy[i] + 0.5;
  }
}

void set_covariates(const Model& m) {
  for (int i = 0; i < n; i++) {
    if (p1 > 0) dta.Y[i][p0] = m.xc[i];
    if (p2 > 0) dta.Y[i][p0 + p1] = m.xd[i];
    if (p4 > 0) dta.Y[i][p0 + p1 + p2] = m.xn[i];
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
  if (p4 > 0) {
    sim.a4[0] = m.a4;
    sim.b4[0] = m.b4;
    sim.alpha4[0] = m.nalpha;
  }
  sim.dahl = m.distance_based ? 1 : 0;
  if (m.distance_based) dahl_init();
}

}  // namespace

void start_chain(const Model& m) {
  const int nobs = m.nobs();
  std::vector<int> q2;
  if (!m.xd.empty()) q2.push_back(m.pi.size());
  testutil::make_state({nobs, m.p0, m.xc.empty() ? 0 : 1, q2, m.xn.empty() ? 0 : 1});
  set_responses(m);
  set_censoring(m);
  set_covariates(m);
  for (int i = 0; i < nobs; i++) member0[i] = 0;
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
  S_prior = m.scale_sampled;
  B_prior = m.spread_sampled;
  m_prior = m.mean_sampled;
  n_iter = 1;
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

}  // namespace exact
