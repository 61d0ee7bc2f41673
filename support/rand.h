// Double-precision distributions on top of the single-precision engine:
// uniform, normal, gamma and beta deviates, a discrete draw, a
// left-truncated normal, the normal density and distribution function, and
// the multivariate normal and Wishart draws.  Every normal takes a
// standard deviation; every gamma takes shape and rate.
#ifndef PPMCOV_SUPPORT_RAND_H
#define PPMCOV_SUPPORT_RAND_H

#include <cstdint>

#include "random/deviates.h"
#include "random/uniform.h"

// Seeds a run from one integer seed >= 0: the deviates before the first
// uniform request come from the engine's default pair (1234567890,
// 123456789) and, from that request on, the stream starts over from the
// fixed pair (123456789, 981963); seed_run moves both pairs on by seed
// streams of 2^50 values (advance_streams), so seed 0 is the run without a
// seed.  The default pair is set at once, the fixed one at the first
// uniform request.
void seed_run(int32_t seed);

// Everything the deviates of the rest of a run depend on: the engine, the
// set-up of the gamma deviates, the pair of the first uniform request and
// whether that request has been made.
struct RNG_STATE {
  RANDOM_ENGINE engine;
  GAMMA_SETUP gamma;
  int32_t pair1, pair2;
  int seeded;
};
void get_rng_state(RNG_STATE* r);
void set_rng_state(const RNG_STATE* r);

double runif();
void duniform(int n, double* x);
double norm_rand();
void dstdnormal(int n, double* x);
double d_normal_dens(double y, double m, double s);
// The parts of the log normal density that depend on the standard
// deviation alone: d_normal_dens(y, m, s) is
// normal_terms(s).head - (y - m)^2 / normal_terms(s).twice_var, so that
// values scored against one normal share them.
struct NormalTerms {
  double head;       // -log(sqrt(2 pi)) - log(s)
  double twice_var;  // 2 s s
};
NormalTerms normal_terms(double s);
double d_normal_dens(double y, double m, const NormalTerms& t);
double pdfnorm(double y, double m, double s);
double cdfnorm(double y, double m, double s);
// log P(Y > y) for Y normal with mean m and standard deviation s, with full
// relative accuracy in both tails (no clamp, unlike 1 - cdfnorm).
double log_norm_upper(double y, double m, double s);
double invcdfn(double cdf, double m, double s);
double norm_trunc_left(double m, double s, double cut);
double gamdev(double alpha);
double gamdev_ab(double alpha, double beta);
double betadev(double alpha, double beta);
void multinomial(int n_draw, int n_cell, const double* pr, int* x);

void mvnS_rand(int p, const double* mean, double** S, double* vector);
double mvn_logpdf(const double* x, const double* m, double** L_inv, int p);
// The constant term of mvn_logpdf, which depends on the diagonal of L_inv
// alone, and mvn_logpdf given it.
double mvn_log_const(double** L_inv, int p);
double mvn_logpdf(const double* x, const double* m, double** L_inv, int p, double c);
void wishart(int nu, int p, double** L, double** W);


#endif
