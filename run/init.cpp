// Run setup.
//
// init() reads the settings file "init.mdp" strictly in its fixed order
// (the labelled reader matches labels leniently, so the file is in effect
// read by position), checks every setting as soon as it is known, sizes the
// model state, derives the hyperparameters that the samplers use (inverses
// and Cholesky factors of the prior scales), fixes the starting labels of
// the partition and reads the data file "data.mdp".  Every invalid setting
// stops the run at the step where it is read, so with several faults the
// first one in reading order is reported.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "run/run.h"
#include "sampler/ppm.h"
#include "support/interface.h"
#include "support/matrix.h"
#include "support/mess.h"
#include "support/nrutil.h"
#include "support/rand.h"
#include "support/vector.h"

namespace {

const char* const init_file = "init.mdp";
const char* const data_file = "data.mdp";

// ------------------------------------------------------------ checks

void check_not_negative(const char* name, int value) {
  if (value < 0)
    err_msgf("init", "%s=%d in \"%s\": a number of columns cannot be negative", name, value,
             init_file);
}

// The hyperparameters are checked against the domain in which the model
// is defined, right after they are read and only where the run uses them;
// the message names the setting, the file and the value.
void refuse(const char* name, double value, const char* domain) {
  err_msgf("init", "%s=%g in \"%s\": %s", name, value, init_file, domain);
}

void check_positive(const char* name, double value) {
  if (!(value > 0) || !std::isfinite(value))
    refuse(name, value, "must be a positive, finite number");
}

void check_finite(const char* name, double value) {
  if (!std::isfinite(value)) refuse(name, value, "must be a finite number");
}

void check_weight(const char* name, double value) {
  if (!(value >= 0) || !std::isfinite(value))
    refuse(name, value, "must be a non-negative, finite number");
}

// Entry j of a setting with one value per covariate, as "cov-Vj1[0]".
void check_each(void (*check)(const char*, double), const char* name, const double* x, int n) {
  for (int j = 0; j < n; j++) check((std::string(name) + "[" + std::to_string(j) + "]").c_str(), x[j]);
}

// Reads the n values of the setting labelled " name " and checks each.
void read_each(void (*check)(const char*, double), const char* name, double* x, int n) {
  scanDoubleArray((" " + std::string(name) + " ").c_str(), x, n);
  check_each(check, name, x, n);
}

// The entries of a p0 x p0 setting, row by row, for the messages.
std::string matrix_text(double** a) {
  std::string t;
  for (int i = 0; i < p0; i++)
    for (int j = 0; j < p0; j++) {
      char v[32];
      std::snprintf(v, sizeof v, "%s%g", t.empty() ? "" : (j == 0 ? "; " : " "), a[i][j]);
      t += v;
    }
  return t;
}

// A covariance or precision setting: finite entries and symmetric (the
// factorisations read one triangle only, so an asymmetric matrix would be
// taken silently as another one).
void check_symmetric(const char* name, double** a) {
  for (int i = 0; i < p0; i++)
    for (int j = 0; j < p0; j++)
      if (!std::isfinite(a[i][j]) || a[i][j] != a[j][i])
        err_msgf("init", "%s in \"%s\" = [%s]: must be a symmetric matrix of finite numbers", name,
                 init_file, matrix_text(a).c_str());
}

// Positive semi-definiteness by Cholesky factorisation with diagonal
// pivoting: a pivot below -tol, or a zero pivot whose remaining rows are
// not zero, shows a direction of negative curvature.
bool semi_definite(double** a) {
  std::vector<double> w(static_cast<size_t>(p0) * p0);
  double scale = 0;
  for (int i = 0; i < p0; i++)
    for (int j = 0; j < p0; j++) {
      w[i * p0 + j] = a[i][j];
      scale = std::max(scale, std::fabs(a[i][j]));
    }
  const double tol = 1e-12 * scale * p0;
  std::vector<int> order(p0);
  for (int i = 0; i < p0; i++) order[i] = i;
  auto at = [&](int i, int j) -> double& { return w[order[i] * p0 + order[j]]; };
  for (int k = 0; k < p0; k++) {
    int best = k;
    for (int i = k + 1; i < p0; i++)
      if (at(i, i) > at(best, best)) best = i;
    std::swap(order[k], order[best]);
    const double d = at(k, k);
    if (d <= tol) {
      for (int i = k; i < p0; i++)
        for (int j = k; j < p0; j++)
          if (std::fabs(at(i, j)) > tol) return false;
      return true;
    }
    for (int i = k + 1; i < p0; i++)
      for (int j = k + 1; j < p0; j++) at(i, j) -= at(i, k) * at(k, j) / d;
  }
  return true;
}

// A factorisation of a setting's matrix that fails stops the run with its
// own message; the line after it names the setting and its value.
template <class F>
void naming_setting(const char* name, double** a, F factorise) {
  try {
    factorise();
  } catch (const ppm_exit& e) {
    std::fprintf(e.stream, " ** %s in \"%s\" = [%s] is not positive definite\n", name, init_file,
                 matrix_text(a).c_str());
    std::fflush(e.stream);
    throw;
  }
}

// A symmetric scale setting a, checked, with its inverse and the Cholesky
// factor of the inverse.
void inverse_and_factor(const char* name, double** a, double** a_inv, double** a_cd_inv) {
  check_symmetric(name, a);
  naming_setting(name, a, [&] {
    d_invert(p0, a, a_inv);
    d_chol_decomp(p0, a_inv, a_cd_inv);
  });
}

// The state is made of millions of small rows when n is large; a request
// that cannot fit into memory is refused before any of it is made, since
// an allocator that overcommits would otherwise fail only when the pages
// are touched, long after a clear message could be given.
void check_state_fits() {
  const double need = state_bytes();
  const double have = machineMemory();
  if (have > 0 && need > have)
    err_msgf("init",
             "n=%d observations with p=%d columns in \"%s\" need about %.0f MB for the model "
             "state, more than the %.0f MB of memory of this machine",
             n, p, init_file, need / 1e6, have / 1e6);
}

// A cluster covariance V_k^-1 ~ Wishart(s, .) needs s >= p0 degrees of
// freedom; the scalar gamma form needs a positive shape s/2.
void check_s() {
  if (p0 >= 2 && mdp.s < p0)
    err_msgf("init", "s=%d in \"%s\": the cluster covariances need s >= p0=%d degrees of freedom",
             mdp.s, init_file, p0);
  if (p0 == 1 && mdp.s <= 0)
    err_msgf("init", "s=%d in \"%s\": the cluster variances need s > 0 degrees of freedom", mdp.s,
             init_file);
  // The full conditional of a cluster of n_k <= n members has s + n_k.
  if (0LL + mdp.s + n > INT_MAX)
    err_msgf("init", "s=%d in \"%s\": s + n=%d degrees of freedom exceed %d", mdp.s, init_file,
             n, INT_MAX);
}

// The full conditional of S has q + s K degrees of freedom.
void check_q() {
  if (S_prior != 0 && mdp.q < 0)
    err_msgf("init", "q=%d in \"%s\": with S_prior on the prior of S needs q >= 0", mdp.q,
             init_file);
  // K <= n clusters.
  if (S_prior != 0 && mdp.q + static_cast<long long>(mdp.s) * n > INT_MAX)
    err_msgf("init", "q=%d and s=%d in \"%s\" with n=%d: q + s n degrees of freedom exceed %d",
             mdp.q, mdp.s, init_file, n, INT_MAX);
}

// The full conditional of B^-1 has c + K >= c + 1 degrees of freedom, which
// must reach p0; in the scalar form its gamma shape (c + K)/2 is truncated
// to an integer and must stay positive for K = 1.
void check_c() {
  const int least = p0 - 1 > 1 ? p0 - 1 : 1;
  if (B_prior != 0 && mdp.c < least)
    err_msgf("init", "c=%d in \"%s\": with B_prior on the prior of B needs c >= %d", mdp.c,
             init_file, least);
  if (B_prior != 0 && 0LL + mdp.c + n > INT_MAX)
    err_msgf("init", "c=%d in \"%s\": c + n=%d degrees of freedom exceed %d", mdp.c, init_file, n,
             INT_MAX);
}

// The initial partition uses the labels as cluster indices and keeps the
// K clusters in slots 0..K-1 without gaps: every label must lie in 0..n-1
// and every number below the largest label must be used.
void check_member0() {
  for (int i = 0; i < n; i++)
    if (member0[i] < 0 || member0[i] > n - 1)
      err_msgf("init", "member0[%d]=%d in \"%s\" is not a cluster number 0..%d", i, member0[i],
               init_file, n - 1);
  int* used = ivector(0, n - 1);
  int k_distinct = 0;
  for (int i = 0; i < n; i++)
    if (!used[member0[i]]++) k_distinct++;
  int unused = 0;
  while (unused < n && used[unused]) unused++;
  free_ivector(used, 0, n - 1);
  for (int i = 0; i < n; i++)
    if (member0[i] >= k_distinct)
      err_msgf("init",
               "member0[%d]=%d in \"%s\" leaves cluster %d unused: the %d distinct labels must "
               "be the cluster numbers 0..%d",
               i, member0[i], init_file, unused, k_distinct, k_distinct - 1);
}

// ----------------------------------------------- reading "init.mdp"

// Observation and column counts; then the state is sized.
void read_sizes() {
  scanInt(" n ", &n);
  dta.n_obs = n;
  messinttab("nobs", n);
  if (n < 1) err_msgf("init", "n=%d in \"%s\": need at least one observation", n, init_file);
  // Every per-cluster array has n + 1 slots.
  if (n > INT_MAX - 1)
    err_msgf("init", "n=%d in \"%s\" is too large: the cluster slots 0..n cannot be indexed", n,
             init_file);

  scanInt(" p ", &p);
  scanInt(" p0 ", &p0);
  messint("p ", p);
  dta.p = p;
  dta.p0 = p0;
  if (p0 < 1) err_msgf("init", "p0=%d in \"%s\": need at least one response column", p0, init_file);

  scanInt(" censoring ", &mdp.cens);
  if (mdp.cens != 0 && mdp.cens != 1)
    err_msgf("init", "censoring=%d in \"%s\": need 0 (off) or 1 (right-censored response)",
             mdp.cens, init_file);
  if (mdp.cens == 1 && p0 != 1) {
    char detail[120];
    std::snprintf(detail, sizeof detail, "p0=%d and censoring=1 in \"%s\"", p0, init_file);
    err_msg_at("init", detail, "need p0=1 with censoring");
  }

  scanInt(" p1 ", &dta.p1);
  check_not_negative("p1", dta.p1);
  scanInt(" p2 ", &dta.p2);
  check_not_negative("p2", dta.p2);
  // The level counts q2 are read next, one per categorical covariate.
  if (dta.p2 > p)
    err_msgf("init", "p2=%d in \"%s\": more categorical covariates than the p=%d columns", dta.p2,
             init_file, p);

  dta.q2 = ivector(0, dta.p2 - 1);
  scanIntArray(" q2 ", dta.q2, dta.p2);
  dta.mx_q2 = 0;
  for (int j = 0; j < dta.p2; j++) {
    // The level tables have q2[j] + 1 entries, the last one the total.
    if (dta.q2[j] < 1 || dta.q2[j] > INT_MAX - 1)
      err_msgf("init", "q2[%d]=%d in \"%s\": a categorical covariate needs 1 to %d levels", j,
               dta.q2[j], init_file, INT_MAX - 1);
    if (dta.q2[j] > dta.mx_q2) dta.mx_q2 = dta.q2[j];
  }

  scanInt(" p3 ", &dta.p3);
  check_not_negative("p3", dta.p3);
  scanInt(" p4 ", &dta.p4);
  check_not_negative("p4", dta.p4);
  p1 = dta.p1;
  p2 = dta.p2;
  p3 = dta.p3;
  p4 = dta.p4;
  if (p3 > 0) {
    char detail[80];
    std::snprintf(detail, sizeof detail, "p3=%d in \"%s\"", p3, init_file);
    error_at("init", "ordinal cov not yet implemented", 0, detail);
  }
  // Summed in 64 bits: column counts near INT_MAX must not overflow.
  if (0LL + p0 + p1 + p2 + p3 + p4 != p) {
    char detail[200];
    std::snprintf(detail, sizeof detail,
                  "p=%d in \"%s\", but p0+p1+p2+p3+p4 = %d+%d+%d+%d+%d = %lld", p, init_file, p0,
                  p1, p2, p3, p4, 0LL + p0 + p1 + p2 + p3 + p4);
    error_at("init", "p0+p1+p2+p3+p4 != p, p=", p, detail);
  }

  check_state_fits();
  allocate_state();
}

// Settings of the covariate similarity.  Only the entries of the
// covariate kinds present are read.
void read_similarity_settings() {
  scanInt(" cov-dahl ", &sim.dahl);
  if (p1 > 0) {
    read_each(check_positive, "cov-Vj1", sim.V1, p1);
    read_each(check_finite, "cov-mean1", sim.mean1, p1);
    read_each(check_positive, "cov-B1", sim.B1, p1);
    read_each(check_weight, "cov-alpha1", sim.alpha1, p1);
  }
  if (p2 > 0) {
    // The level weights of a Dirichlet prior are positive.
    read_each(check_positive, "cov-pi2", sim.pi2[0], dta.q2[0]);
    // The rows of the further categorical covariates simply follow.
    for (int j = 1; j < p2; j++) {
      scanDoubleArray(" ", sim.pi2[j], dta.q2[j]);
      check_each(check_positive, ("cov-pi2 row " + std::to_string(j)).c_str(), sim.pi2[j],
                 dta.q2[j]);
    }
    read_each(check_weight, "cov-alpha2", sim.alpha2, p2);
  }
  if (p4 > 0) {
    read_each(check_positive, "cov-a4", sim.a4, p4);
    read_each(check_positive, "cov-b4", sim.b4, p4);
    read_each(check_weight, "cov-alpha4", sim.alpha4, p4);
  }
}

// Run length, switches, periods, output and the degrees of freedom of the
// cluster covariances.  A period of 0 is accepted: the driver treats it as
// switching that periodic action off.
void read_run_settings() {
  scanInt(" niter ", &n_iter);
  if (n_iter < 0)
    err_msgf("init", "niter=%d in \"%s\": the number of iterations cannot be negative", n_iter,
             init_file);
  scanInt(" m_prior", &m_prior);
  scanInt(" B_prior", &B_prior);
  scanInt(" S_prior", &S_prior);
  scanInt(" ndiscard ", &n_discard);
  scanInt(" nreinit ", &n_reinitialize);
  scanInt(" npi ", &n_pi);
  scanInt(" npredupdate ", &n_predupdate);
  scanInt(" nprintallpars ", &n_printallpars);
  scanInt(" verbose ", &mdp.verbose);
  scanInt(" py ", &mdp.py);
  scanInt(" pyvec ", &mdp.pyvec);
  scanInt(" s ", &mdp.s);
  check_s();
}

// Response hyperparameters, scalar response: R and A are given and
// inverted here.  The first B is B-scale times S, the scale C of its prior
// B-scale times R.
void read_response_prior_uni() {
  double R, b, A;
  scanDouble(" S-init ", &mdp.S1);
  check_positive("S-init", mdp.S1);
  scanInt(" q ", &mdp.q);
  check_q();
  scanDouble(" R ", &R);
  // R is the centre of the prior of S and, times B-scale, the scale of the
  // prior of B.
  if (S_prior != 0 || B_prior != 0) check_positive("R", R);
  mdp.R1_inv = 1 / R;
  scanDouble(" B-scale ", &b);
  check_positive("B-scale", b);
  mdp.B1 = b * mdp.S1;
  check_positive("B = B-scale times S-init", mdp.B1);
  scanInt(" c ", &mdp.c);
  check_c();
  mdp.C1 = b / mdp.R1_inv;
  if (B_prior != 0) check_positive("C = B-scale times R", mdp.C1);
  scanDouble(" m-init ", &mdp.mean1);
  check_finite("m-init", mdp.mean1);
  scanDouble(" aa ", &mdp.aa1);
  if (m_prior != 0) check_finite("aa", mdp.aa1);
  scanDouble(" A ", &A);
  // An infinite prior variance A is a flat prior (A-inv = 0).
  if (m_prior != 0 && !(A > 0)) refuse("A", A, "must be a positive number (inf: a flat prior)");
  mdp.A1_inv = 1 / A;
}

// Response hyperparameters, vector response: R^-1 and A^-1 are given
// directly.  A scale matrix that is not positive definite stops the run in
// its factorisation.
void read_response_prior_multi() {
  double b;
  scanDoubleMatrix(" S-init ", mdp.S, p0, p0);
  inverse_and_factor("S-init", mdp.S, mdp.S_inv, mdp.S_cd_inv);
  scanInt(" q ", &mdp.q);
  check_q();
  scanDoubleMatrix(" R-inv ", mdp.R_inv, p0, p0);
  check_symmetric("R-inv", mdp.R_inv);
  scanDouble(" B-scale ", &b);
  check_positive("B-scale", b);
  rA(b, mdp.S, mdp.B, p0, p0);
  inverse_and_factor("B = B-scale times S-init", mdp.B, mdp.B_inv, mdp.B_cd_inv);
  scanInt(" c ", &mdp.c);
  check_c();
  naming_setting("R-inv", mdp.R_inv, [] { d_invert(p0, mdp.R_inv, mdp.C); });
  rA(b, mdp.C, mdp.C, p0, p0);
  if (B_prior != 0) check_symmetric("C = B-scale times the inverse of R-inv", mdp.C);
  scanDoubleArray(" m-init ", mdp.mean, p0);
  check_each(check_finite, "m-init", mdp.mean, p0);
  scanDoubleArray(" aa ", mdp.aa, p0);
  scanDoubleMatrix(" A-inv ", mdp.A_inv, p0, p0);
  if (m_prior != 0) {
    check_each(check_finite, "aa", mdp.aa, p0);
    check_symmetric("A-inv", mdp.A_inv);
    // A-inv = 0 is a flat prior of the base mean.
    if (!semi_definite(mdp.A_inv))
      err_msgf("init", "A-inv in \"%s\" = [%s]: must be positive semi-definite", init_file,
               matrix_text(mdp.A_inv).c_str());
  }
}

// Total mass and its gamma prior (shape a0, rate b0).
void read_mass_prior() {
  scanDouble(" alpha-init ", &mdp.alpha);
  check_weight("alpha-init", mdp.alpha);
  scanDouble(" a0 ", &mdp.a0);
  if (!(mdp.a0 > 0))
    err_msgf("init", "a0=%g in \"%s\": the shape of the prior of alpha must be positive", mdp.a0,
             init_file);
  check_finite("a0", mdp.a0);
  scanDouble(" b0 ", &mdp.b0);
  check_positive("b0", mdp.b0);
}

// The starting labels.  k0 = 1 puts everything in one cluster, k0 = n
// makes singletons, k0 = -2 alternates two clusters; any other value reads
// one label per observation.
void read_partition() {
  scanInt(" k0 ", &n_class0);
  if (n_class0 == 1) {
    for (int i = 0; i < n; i++) member0[i] = 0;
  } else if (n_class0 == n) {
    for (int i = 0; i < n; i++) member0[i] = i;
  } else if (n_class0 == -2) {
    for (int i = 0; i < n; i++) member0[i] = i % 2;
    n_class0 = 2;
  } else {
    scanIntArray(" member0 ", member0, n);
    check_member0();
  }
}

// ------------------------------------------------- optional settings

// Settings that may follow the initial partition: each a label and its
// value, in any order, each at most once.  A file without them reads as it
// did before they existed; a setting left out keeps its default.
struct OptionalSetting {
  const char* label;
  int* value;
  int fallback;
  void (*check)(const char* label, int value);
};

void check_switch(const char* label, int value) {
  if (value != 0 && value != 1)
    err_msgf("init", "%s=%d in \"%s\": need 0 (off) or 1 (on)", label, value, init_file);
}

void check_seed(const char* label, int value) {
  if (value < 0)
    err_msgf("init", "%s=%d in \"%s\": need a whole number from 0 to 2147483647", label, value,
             init_file);
}

const OptionalSetting optional_settings[] = {
    {"loglik", &loglik_on, 0, check_switch},
    {"loglik-draws", &loglik_draws_on, 0, check_switch},
    {"seed", &options.seed, -1, check_seed},
    {"state", &options.state, 0, check_switch},
    {"continue", &options.continue_run, 0, check_switch},
};

std::string optional_labels() {
  std::string t;
  for (const OptionalSetting& o : optional_settings) t += std::string(t.empty() ? "" : ", ") + o.label;
  return t;
}

// Every label is matched whole: anything after the initial partition that
// is not one of the optional settings is refused, so that a misspelt
// setting cannot pass unnoticed.
void read_optional_settings() {
  const int count = sizeof optional_settings / sizeof optional_settings[0];
  std::vector<bool> seen(count, false);
  for (const OptionalSetting& o : optional_settings) *o.value = o.fallback;
  std::string label;
  while (peekToken(&label)) {
    int j = 0;
    while (j < count && label != optional_settings[j].label) j++;
    if (j == count) {
      const std::string hint =
          label == "member0" ? " (member0 labels are read only when k0 is none of 1, n and -2)"
                             : "";
      err_msgf("init",
               "unknown setting \"%.40s\" after k0 in \"%s\"%s: the settings that may follow "
               "the initial partition are %s",
               label.c_str(), init_file, hint.c_str(), optional_labels().c_str());
    }
    if (seen[j])
      err_msgf("init", "setting \"%s\" given twice in \"%s\"", label.c_str(), init_file);
    seen[j] = true;
    const OptionalSetting& o = optional_settings[j];
    scanInt((" " + label + " ").c_str(), o.value);
    o.check(o.label, *o.value);
  }
}

void read_settings() {
  openSettings(init_file);
  read_sizes();
  read_similarity_settings();
  read_run_settings();
  if (p0 <= 1)
    read_response_prior_uni();
  else
    read_response_prior_multi();
  read_mass_prior();
  read_partition();
  read_optional_settings();
  closeIn();
}

// ----------------------------------------------- reading "data.mdp"

// A row of the censored layout: response y, indicator d (1 observed, 0
// right-censored at c), censoring value c, then the p - 1 covariates.
// Input that ends before the three leading values is refused rather than
// taken as zeros.
void read_censored_row(int i) {
  double y, d, c;
  if (!readDoubleValue(&y) || !readDoubleValue(&d) || !readDoubleValue(&c)) {
    char act[128];
    std::snprintf(act, sizeof act,
                  "read response, indicator and censoring value of observation %d from", i);
    fserror("init", act, data_file);
  }
  char detail[160];
  std::snprintf(detail, sizeof detail,
                "the indicator of observation %d (counted from 0) in \"%s\" is %g", i, data_file,
                d);
  // Also true for NaN and the infinities.
  if (d - std::floor(d) != 0)
    err_msg_at("init", detail, "non-integer value for censoring indicator, line %d", i);
  // A whole number beyond the range of int cannot be truncated; it is
  // neither 0 nor 1 in any case.
  if (d < INT_MIN || d > INT_MAX) {
    char text[80];
    std::snprintf(text, sizeof text, "delta[%d]=%g. Need 0 or 1.", i, d);
    err_msg_at("init", detail, text);
  }
  dta.Y[i][0] = y;
  dta.delta[i] = static_cast<int>(d);
  dta.CY[i] = c;
  if (dta.delta[i] != 0 && dta.delta[i] != 1)
    err_msg_at("init", detail, "delta[%d]=%d. Need 0 or 1.", i, dta.delta[i]);
  scanDoubleArray(" ", &dta.Y[i][1], p - 1);
}

// A categorical or count covariate of the data that the similarity cannot
// use: its messages (from the routines that count the levels and totals),
// with a line after them that names the file.
void check_levels(int i) {
  for (int j = 0; j < p2; j++) {
    const int col = p0 + p1 + j;
    const double y = dta.Y[i][col];
    const int q = dta.q2[j];
    char detail[240], text[100];
    std::snprintf(detail, sizeof detail,
                  "in \"%s\" observation %d, column %d (counted from 0) holds %g: a categorical "
                  "covariate with q2[%d]=%d levels takes the values 0..%d",
                  data_file, i, col, y, j, q, q - 1);
    if (y - std::floor(y) > 0) err_msg_at("setup_pi2", detail, "Y[%d,%d] is not integer!", i, col);
    if (!(y >= 0 && y <= q - 1)) {
      if (y >= INT_MIN && y <= INT_MAX)
        err_msg_at("setup_pi2", detail, "Y[%d,%d]=%d out of range for variable", i, col,
                   static_cast<int>(y));
      std::snprintf(text, sizeof text, "Y[%d,%d]=%g out of range for variable", i, col, y);
      err_msg_at("setup_pi2", detail, text);
    }
  }
  for (int j = 0; j < p4; j++) {
    const int col = p0 + p1 + p2 + p3 + j;
    const double y = dta.Y[i][col];
    char detail[200], text[100];
    std::snprintf(detail, sizeof detail,
                  "in \"%s\" observation %d, column %d (counted from 0) holds %g: a count "
                  "covariate takes whole numbers 0..%d",
                  data_file, i, col, y, INT_MAX);
    if (y - std::floor(y) > 0) err_msg_at("setup_aj4", detail, "Y[%d,%d] is not integer!", i, col);
    if (y < 0) {
      if (y >= INT_MIN) err_msg_at("setup_aj4", detail, "y=%d <0", static_cast<int>(y));
      std::snprintf(text, sizeof text, "y=%g <0", y);
      err_msg_at("setup_aj4", detail, text);
    }
    if (!(y <= INT_MAX)) {
      std::snprintf(text, sizeof text, "Y[%d,%d]=%g is not a count from 0 to %d", i, col, y,
                    INT_MAX);
      err_msg_at("setup_aj4", detail, text);
    }
  }
}

// Responses, continuous covariates and the censoring values of censored
// rows enter the likelihood as numbers; not-a-number or an infinity there
// is refused.  Categorical and count covariates are checked as the
// similarity checks them, with the file named.
void check_data() {
  for (int i = 0; i < n; i++) {
    for (int j = 0; j < p0 + p1; j++)
      if (!std::isfinite(dta.Y[i][j]))
        err_msgf("init",
                 "y[%d][%d]=%g in \"%s\" (observation %d, column %d, counted from 0): a %s must "
                 "be a finite number",
                 i, j, dta.Y[i][j], data_file, i, j,
                 j < p0 ? "response" : "continuous covariate");
    if (mdp.cens != 0 && dta.delta[i] == 0 && !std::isfinite(dta.CY[i]))
      err_msgf("init",
               "censoring value %g of observation %d in \"%s\": a censoring value must be a "
               "finite number",
               dta.CY[i], i, data_file);
  }
  for (int i = 0; i < n; i++) check_levels(i);
}

void read_data() {
  openIn(data_file);
  if (mdp.cens == 0) {
    scanDoubleMatrix(" Y ", dta.Y, n, p);
  } else {
    for (int i = 0; i < n; i++) read_censored_row(i);
  }
  closeIn();
  check_data();
}

}  // namespace

RUN_OPTIONS options = {-1, 0, 0};

void init() {
  read_settings();
  read_data();
  if (sim.dahl == 1) dahl_init();
}
