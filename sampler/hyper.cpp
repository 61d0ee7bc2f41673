// Full conditionals of the hyperparameters shared by all clusters:
//
//   sample_S  scale of the cluster covariances.  V_k^-1 ~ Wishart(s, (s S)^-1)
//             and S ~ Wishart(q, (q R_inv)^-1) give
//             S | V ~ Wishart(q + s K, (q R_inv + s sum_k V_k^-1)^-1);
//             univariate: S1 | V ~ Gamma(shape (q + s K)/2,
//                                        rate (q R1_inv + s sum_k 1/V1[k])/2).
//   sample_B  spread of the cluster means.  mu_k ~ N(mean, B) and
//             B^-1 ~ Wishart(c, (c C)^-1) give
//             B^-1 | mu ~ Wishart(c + K, (c C + sum_k (mu_k - mean)(mu_k - mean)')^-1);
//             univariate: 1/B1 ~ Gamma(shape (c + K)/2,
//                                      rate (c C1 + sum_k (mu1[k] - mean1)^2)/2).
//   sample_m  base mean.  mean ~ N(aa, A_inv^-1) gives
//             mean | mu ~ N(V (A_inv aa + B_inv sum_k mu_k), V),
//             V = (A_inv + K B_inv)^-1.
//
// Gamma deviates take shape and rate.  None of the updates clears the
// `updated` flags itself: the driver marks every slot's cached moments
// stale once B or the base mean has been redrawn.
#include <cmath>

#include "sampler/ppm.h"
#include "support/bayes.h"
#include "support/matrix.h"
#include "support/mess.h"
#include "support/nrutil.h"
#include "support/rand.h"
#include "support/vector.h"

namespace {

// Work storage of the vector branches: four p0 x p0 matrices and one
// p0-vector, shared by the three updates.
SCRATCH work = {-1, 4, 1, {}, {}};

void sample_S1() {
  int K = mdp.n_class;
  double shape = (mdp.q + K * mdp.s) * 0.5;
  double rate = mdp.R1_inv * mdp.q * 0.5;
  for (int k = 0; k < K; k++) rate += (mdp.s * 0.5) / mdp.V1[k];
  mdp.S1 = gamdev_ab(shape, rate);
}

void sample_S_multi() {
  int K = mdp.n_class;
  scratch_dim(&work, p0);
  double** A = work.mat[0];
  double** W = work.mat[1];
  double** F = work.mat[2];

  // A = q R_inv + s sum_k V_k^-1
  rA(mdp.q, mdp.R_inv, A, p0, p0);
  for (int k = 0; k < K; k++) {
    d_invert(p0, mdp.V[k], W);
    AplusBr(A, W, mdp.s, A, p0);
  }
  // F F' = A^-1, the Wishart scale factor; then the draw of S and the
  // factor of its inverse.
  cdinv(p0, A, F);
  wishart(mdp.q + mdp.s * K, p0, F, mdp.S);
  invcd(p0, mdp.S, mdp.S_cd_inv);
}

void sample_B1() {
  int K = mdp.n_class;
  double sum = 0.0;
  for (int k = 0; k < K; k++) sum += sqr(mdp.mu1[k] - mdp.mean1);
  // The full shape (c + K)/2, halves included, as the vector form has the
  // full c + K degrees of freedom.
  double shape = (mdp.c + K) * 0.5;
  double rate = (mdp.c * mdp.C1 + sum) * 0.5;
  mdp.B1 = 1.0 / gamdev_ab(shape, rate);
}

void sample_B_multi() {
  int K = mdp.n_class;
  scratch_dim(&work, p0);
  double** Sk = work.mat[0];
  double** A = work.mat[1];
  double** F = work.mat[2];
  double** G = work.mat[3];
  double* z = work.vec[0];

  // Sk = sum_k (mu_k - mean)(mu_k - mean)'
  A_zero(Sk, p0);
  for (int k = 0; k < K; k++) {
    x_min_y(mdp.mu[k], mdp.mean, z, p0);
    A_plus_rxxt(Sk, 1.0, z, Sk, p0);
  }
  // B^-1 ~ Wishart(c + K, (c C + Sk)^-1)
  rA_plus_sB(mdp.c, mdp.C, 1.0, Sk, A, p0);
  cdinv(p0, A, F);
  wishart(mdp.c + K, p0, F, mdp.B_inv);
  // B_inv = U'U, so B = U^-1 U^-T.
  d_chol_decomp(p0, mdp.B_inv, mdp.B_cd_inv);
  d_inv_triang(p0, mdp.B_cd_inv, G);
  ABt(G, p0, p0, G, p0, p0, mdp.B);
  if (std::isnan(mdp.B[0][0])) error("sample_B", "B is NaN.", 1);
}

void sample_m1() {
  int K = mdp.n_class;
  double sum;
  sumx(mdp.mu1, &sum, K);
  double mubar = sum * (1.0 / K);
  // The mean of K cluster means has variance B1/K: precision 1/B1 scaled
  // by r2 = 1/K.
  nn_bayes1_rand(1.0, mdp.A1_inv, mdp.aa1, 1.0 / K, 1.0 / mdp.B1, mubar, &mdp.mean1);
}

void sample_m_multi() {
  int K = mdp.n_class;
  scratch_dim(&work, p0);
  double* mubar = work.vec[0];
  x_zero(mubar, p0);
  for (int k = 0; k < K; k++) x_plus_y(mubar, mdp.mu[k], mubar, p0);
  x_div_r(mubar, K, mubar, p0);
  nn_bayes_rand(1.0, mdp.A_inv, mdp.aa, 1.0 / K, mdp.B_inv, mubar, mdp.mean, p0);
}

}  // namespace

void sample_S() {
  if (p0 < 2)
    sample_S1();
  else
    sample_S_multi();
  // The clusters' covariances were conditioned on and stay valid under the
  // new S; those of the empty slots now belong to a superseded S.
  mdp.n_S++;
  for (int k = 0; k < mdp.n_class; k++) mdp.V_drawn[k] = mdp.n_S;
}

void sample_B() {
  if (p0 < 2)
    sample_B1();
  else
    sample_B_multi();
}

void sample_m() {
  if (p0 < 2)
    sample_m1();
  else
    sample_m_multi();
}
