// Full conditional of a cluster mean.
//
// Given the members of cluster k, its covariance V_k and the base measure
// mu_k ~ N(mean, B), the mean mu_k is normal with
//   precision  Vj^-1 = B^-1 + n_k V_k^-1,
//   mean       mj    = Vj (B^-1 mean + n_k V_k^-1 ybar),
// and a further response in the cluster is normal with covariance
// Vt = Vj + V_k once mu_k is integrated out.  With one response column the
// same holds with scalars.  The moments are cached per slot and flagged
// current through mdp.updated[k]; the covariate-similarity statistics of
// the slot are refreshed with them.
#include <cmath>

#include "sampler/ppm.h"
#include "support/bayes.h"
#include "support/matrix.h"
#include "support/nrutil.h"
#include "support/rand.h"
#include "support/vector.h"

namespace {

// Work storage of the vector branch: V_k^-1, the conditional covariance
// Vj and its inverse, and the cluster mean ybar.
SCRATCH work = {-1, 3, 1, {}, {}};

// Scalar response: normal prior N(mean1, B1), n_k observations of
// variance V1[k] summarised by their mean.
void setup_mu1(int k, int draw) {
  int n_k = mdp.count[k];
  double v;
  if (n_k == 0) {
    v = mdp.B1;
    mdp.mj1[k] = mdp.mean1;
  } else {
    double ybar = 0.0;
    make_ybar(k, &ybar);
    nn_bayes1(1.0, 1 / mdp.B1, mdp.mean1, 1.0 / n_k, 1 / mdp.V1[k], ybar, &v, &mdp.mj1[k]);
  }
  mdp.Vj1[k] = v;
  mdp.Vt1[k] = v + mdp.V1[k];
  if (draw == 1) mdp.mu1[k] = mdp.mj1[k] + std::sqrt(v) * norm_rand();
}

// Vector response: the same update with p0 x p0 precisions.
void setup_mu_multi(int k, int draw) {
  scratch_dim(&work, p0);
  double **V_inv = work.mat[0], **Vj = work.mat[1], **Vj_inv = work.mat[2];
  double* ybar = work.vec[0];
  int n_k = mdp.count[k];
  if (n_k == 0) {
    B_assgn_A(Vj, mdp.B, p0);
    y_assgn_x(mdp.mj[k], mdp.mean, p0);
  } else {
    make_ybar(k, ybar);
    d_invert(p0, mdp.V[k], V_inv);
    nn_bayes(1.0, mdp.B_inv, mdp.mean, 1.0 / n_k, V_inv, ybar, Vj, Vj_inv, mdp.mj[k], p0);
  }
  B_assgn_A(mdp.Vj[k], Vj, p0);
  if (draw == 1) mvnS_rand(p0, mdp.mj[k], Vj, mdp.mu[k]);
  rA_plus_sB(1.0, Vj, 1.0, mdp.V[k], mdp.Vt[k], p0);
  invcd(p0, mdp.Vt[k], mdp.Vt_cd_inv[k]);
}

}  // namespace

void make_ybar(int k, double* ybar) {
  const double* sum = member_sums(k);
  for (int j = 0; j < p0; j++) ybar[j] = sum[j];
  if (mdp.count[k] != 0)
    for (int j = 0; j < p0; j++) ybar[j] /= mdp.count[k];
}

void setup_mu(int k, int draw) {
  if (p0 < 2)
    setup_mu1(k, draw);
  else
    setup_mu_multi(k, draw);
  // Covariate statistics follow the membership, whatever the draw.
  for (int j = 0; j < p1; j++) setup_mj1(j, k);
  for (int j = 0; j < p2; j++) setup_pij2(j, k);
  for (int j = 0; j < p4; j++) setup_aj4(j, k);
  mdp.updated[k] = 1;
}

void sample_mu(int k) { setup_mu(k, 1); }
