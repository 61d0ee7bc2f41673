// Univariate distributions in double precision on top of the
// single-precision engine: uniform, standard normal, gamma (shape, rate)
// and beta deviates, one draw from unnormalised discrete weights, a
// left-truncated normal by inversion, and the normal log density, density,
// distribution function and quantile.  Every normal takes a standard
// deviation.  Deviates keep single-precision resolution; they are only
// widened to double.
//
// Seeding: the first uniform request of the run seeds the engine with the
// system's fixed pair; deviates drawn before it (normal, gamma) come from
// the engine's own default seeding.  A run seed moves both pairs on by the
// same number of the engine's streams (seed_run).
#include <cmath>
#include <cstdint>
#include <limits>

#include "random/cdfnor.h"
#include "random/deviates.h"
#include "random/uniform.h"
#include "support/mess.h"
#include "support/nrutil.h"
#include "support/rand.h"

namespace {

// The pair that the first uniform request seeds the engine with.
int32_t is1 = 123456789;
int32_t is2 = 981963;
int set = 0;

void seed_once() {
  if (set == 0) {
    setall(is1, is2);
    set = 1;
  }
}

// Single-precision clamps of the distribution function outside +-5 sd,
// widened; both fall inside the clamp branches of invcdfn.
const double cdf_low = (double)2.86E-7f;     // 2.859999881366093E-7
const double cdf_high = (double)0.9999997f;  // 0.9999997019767761

}  // namespace

void seed_run(int32_t seed) {
  int32_t d1 = 1234567890, d2 = 123456789;
  advance_streams(seed, &d1, &d2);
  int32_t f1 = 123456789, f2 = 981963;
  advance_streams(seed, &f1, &f2);
  setall(d1, d2);
  is1 = f1;
  is2 = f2;
  set = 0;
}

void get_rng_state(RNG_STATE* r) {
  get_engine(&r->engine);
  get_gamma_setup(&r->gamma);
  r->pair1 = is1;
  r->pair2 = is2;
  r->seeded = set;
}

void set_rng_state(const RNG_STATE* r) {
  set_engine(&r->engine);
  set_gamma_setup(&r->gamma);
  is1 = r->pair1;
  is2 = r->pair2;
  set = r->seeded;
}

double runif() {
  seed_once();
  return (double)genunf(0.0f, 1.0f);
}

void duniform(int n, double* x) {
  seed_once();
  for (int i = 0; i < n; i++) x[i] = (double)genunf(0.0f, 1.0f);
}

double norm_rand() { return (double)gennor(0.0f, 1.0f); }

void dstdnormal(int n, double* x) {
  for (int i = 0; i < n; i++) x[i] = (double)gennor(0.0f, 1.0f);
}

NormalTerms normal_terms(double s) { return {-0.9189385332046727 - std::log(s), 2.0 * s * s}; }

double d_normal_dens(double y, double m, const NormalTerms& t) {
  double dev = y - m;
  return t.head - dev * dev / t.twice_var;
}

double d_normal_dens(double y, double m, double s) { return d_normal_dens(y, m, normal_terms(s)); }

double pdfnorm(double y, double m, double s) { return std::exp(d_normal_dens(y, m, s)); }

double cdfnorm(double y, double m, double s) {
  double z = (y - m) / s;
  if (z < -5.0) return cdf_low;
  if (z > 5.0) return cdf_high;
  int which = 1, status;
  double p, q, bound;
  cdfnor(&which, &p, &q, &y, &m, &s, &status, &bound);
  // A failed evaluation (sd <= 0) leaves p unset: not-a-number tells the
  // callers' checks that there is no value.
  return status == 0 ? p : std::numeric_limits<double>::quiet_NaN();
}

// Below the mean, log1p of minus Phi(z), which Cody's routine gives with
// full relative accuracy, keeps the digits of a probability near 1.  Above
// it his complement 1 - Phi(z) keeps its relative accuracy down to the
// smallest normal double (z near 37.5), below which it is 0; there the
// asymptotic series of Mills' ratio (Abramowitz and Stegun 26.2.12),
//   1 - Phi(z) = phi(z)/z (1 - 1/z^2 + 3/z^4 - 15/z^6 + ...),
// is taken on the log scale, its first omitted term below 1e-10.
double log_norm_upper(double y, double m, double s) {
  double z = (y - m) / s;
  double cum, ccum;
  cumnor(&z, &cum, &ccum);
  if (z < 0.0) return std::log1p(-cum);
  if (ccum > 0.0) return std::log(ccum);
  double r = 1.0 / (z * z);
  return -0.9189385332046727 - 0.5 * z * z - std::log(z) + std::log1p(r * (-1.0 + r * (3.0 - 15.0 * r)));
}

double invcdfn(double cdf, double m, double s) {
  if (cdf > 1.0 || cdf < 0.0) error("invcdfn", "Tried inverse cdf with p<0 or p>1", 1);
  if (cdf <= 2.86E-7) return m - 5.0 * s;
  if (cdf >= 0.9999997) return m + 5.0 * s;
  int which = 2, status;
  double p = cdf, q = 1.0 - cdf, x, bound;
  cdfnor(&which, &p, &q, &x, &m, &s, &status, &bound);
  return status == 0 ? x : std::numeric_limits<double>::quiet_NaN();
}

double norm_trunc_left(double m, double s, double cut) {
  if (s == 0.0) return (m > cut) ? m : cut;
  double pcut = cdfnorm(cut, m, s);
  // So far in the upper tail that inversion has no resolution left.
  if (pcut > 0.9999) return cut + 0.0001 * s;
  double u;
  duniform(1, &u);
  return invcdfn(pcut + (1.0 - pcut) * u, m, s);
}

double gamdev(double alpha) {
  float a = (float)alpha;
  return (double)gengam(1.0f, a);
}

double gamdev_ab(double alpha, double beta) { return gamdev(alpha) / beta; }

double betadev(double alpha, double beta) {
  double x = gamdev(alpha);
  double y = gamdev(beta);
  return x / (x + y);
}

namespace {

// Work storage of multinomial: the cumulative weights.  The configuration
// update calls it once per observation and sweep.
SCRATCH multinomial_work = {-1, 0, 1, {}, {}};

}  // namespace

void multinomial(int n_draw, int n_cell, const double* pr, int* x) {
  scratch_len(&multinomial_work, n_cell + 1);
  double* cum = multinomial_work.vec[0];
  if (n_cell > 0) {
    cum[0] = pr[0];
    for (int i = 1; i < n_cell; i++) cum[i] = cum[i - 1] + pr[i];
  }
  double total = (n_cell > 0) ? cum[n_cell - 1] : 0.0;
  // A NaN, infinite or non-positive total leaves no cell that can be
  // chosen; the scan below would run past the weights.
  if (!(total > 0.0 && std::isfinite(total)))
    err_msg("multinomial", "invalid weights: their total is not a positive finite number");
  for (int j = 0; j < n_draw; j++) {
    double u = runif() * total;
    int i = 0;
    while (i < n_cell - 1 && cum[i] < u) i++;
    x[j] = i;
  }
}
