// Full conditional of a cluster covariance.
//
// The precision V_k^-1 has a Wishart prior with s degrees of freedom and
// scale (s S)^-1 (mean S^-1).  Given the members and the mean mu_k,
//   V_k^-1 | rest ~ Wishart(s + n_k, (s S + Sk)^-1),
// with Sk the scatter of the members about mu_k.  With one response column
// 1/V_k | rest ~ Gamma(shape (s + n_k)/2, rate (s S1 + Sk1)/2).  An empty
// slot draws from the prior.  The Cholesky factor of V_k^-1 is stored
// beside V_k.
#include <cmath>
#include <initializer_list>

#include "sampler/ppm.h"
#include "support/matrix.h"
#include "support/mess.h"
#include "support/nrutil.h"
#include "support/rand.h"
#include "support/vector.h"

namespace {

// Work storage of the vector branch: the scatter Sk, the posterior scale
// C, its factor L, the drawn precision P and the inverse factor F.
SCRATCH work = {-1, 5, 0, {}, {}};

void sample_V1(int k) {
  double Sk1 = make_Sk1(k);
  double shape = (mdp.s + mdp.count[k]) * 0.5;
  double rate = (mdp.S1 * mdp.s + Sk1) * 0.5;
  mdp.V1[k] = 1 / gamdev_ab(shape, rate);
}

void sample_V_multi(int k) {
  scratch_dim(&work, p0);
  double **Sk = work.mat[0], **C = work.mat[1], **L = work.mat[2], **P = work.mat[3],
         **F = work.mat[4];
  make_Sk(k, Sk);
  rA_plus_sB(mdp.s, mdp.S, 1.0, Sk, C, p0);
  // L L' = C^-1 is the scale factor of the Wishart draw.
  cdinv(p0, C, L);
  A_zero(P, p0);
  wishart(mdp.s + mdp.count[k], p0, L, P);
  // V_k = P^-1 through the factor U of P = U'U: V_k = U^-1 (U^-1)'.
  d_chol_decomp(p0, P, mdp.V_cd_inv[k]);
  d_inv_triang(p0, mdp.V_cd_inv[k], F);
  ABt(F, p0, p0, F, p0, p0, mdp.V[k]);
  if (std::isnan(mdp.V[k][0][0])) error("sample_V", "Vt is NaN.", 1);
}

}  // namespace

// The scatter about the cluster mean from the kept sums: each element
// exact, then rounded once; the matrix is symmetric.
void make_Sk(int k, double** S) {
  for (int a = 0; a < p0; a++)
    for (int b = a; b < p0; b++) S[a][b] = S[b][a] = member_scatter(k, a, b, mdp.mu[k]);
}

double make_Sk1(int k) { return member_scatter(k, 0, 0, &mdp.mu1[k]); }

void sample_V(int k) {
  if (p0 < 2)
    sample_V1(k);
  else
    sample_V_multi(k);
  mdp.V_drawn[k] = mdp.n_S;
}

// The covariances of the empty slots are auxiliary draws from their prior
// given S.  The draw of S conditions on the K clusters' covariances only,
// which is valid when the empty slots then hold draws from the prior under
// the new S.  Only the slot that a new cluster can open in is ever read,
// so a slot is redrawn when it takes that role, not every slot at every
// draw of S.
void current_spare_V(int k) {
  if (mdp.V_drawn[k] == mdp.n_S) return;
  sample_V(k);
  mdp.updated[k] = 0;
}
