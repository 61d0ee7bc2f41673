// Multivariate normal and Wishart distributions over row-pointer matrices.
//
// Factor convention: the Cholesky factor of a symmetric positive-definite A
// is the upper-triangular U with A = U'U.
//
// - mvnS_rand: one draw from N(mean, S), as mean + U'z with S = U'U and z
//   standard normal (p deviates, in index order).
// - mvn_logpdf: log N(x; m, Sigma) given L_inv, the Cholesky factor of
//   Sigma^-1 (L_inv'L_inv = Sigma^-1), so that L_inv (x - m) is standard
//   normal and the product of its diagonal is det(Sigma)^(-1/2).
// - wishart: one draw from the Wishart distribution with nu degrees of
//   freedom and scale L L' by the Bartlett decomposition (Bartlett 1933,
//   Proc. Roy. Soc. Edinburgh 53, 260-283; Odell and Feiveson 1966, J. Amer.
//   Statist. Assoc. 61, 199-203): V = T'T with T upper triangular, T_ii^2 a
//   chi-square with nu - i degrees of freedom and T_ij standard normal above
//   the diagonal, then W = (L V) L'.  Mean nu L L'.
#include <cmath>

#include "support/matrix.h"
#include "support/mess.h"
#include "support/nrutil.h"
#include "support/rand.h"
#include "support/vector.h"

namespace {

// ln(2 pi) as a double.
constexpr double LN_2PI = 1.8378770664093453;

// Work storage: the factor U of the covariance and its transpose U', and
// the standard normal deviates, of mvnS_rand; the residual of mvn_logpdf;
// the chi-square draws, the normals and the products of wishart.
SCRATCH draw_work = {-1, 2, 1, {}, {}};
SCRATCH logpdf_work = {-1, 0, 1, {}, {}};
SCRATCH wishart_work = {-1, 3, 1, {}, {}};

}  // namespace

void mvnS_rand(int p, const double* mean, double** S, double* vector) {
  scratch_dim(&draw_work, p);
  double **U = draw_work.mat[0], **Ut = draw_work.mat[1];
  double* z = draw_work.vec[0];
  d_chol_decomp(p, S, U);
  At(U, Ut, p);
  dstdnormal(p, z);
  // mean + U'z has covariance U'U = S
  Ax_plus_y(Ut, z, mean, vector, p);
}

double mvn_log_const(double** L_inv, int p) {
  // d = det(Sigma)^(-1/2); a zero factor drops the determinant term rather
  // than returning minus infinity.
  double d = std::fabs(prod_diag(L_inv, p));
  return d == 0.0 ? -0.5 * p * LN_2PI : std::log(d) - 0.5 * p * LN_2PI;
}

double mvn_logpdf(const double* x, const double* m, double** L_inv, int p, double c) {
  scratch_dim(&logpdf_work, p);
  double* z = logpdf_work.vec[0];
  A_xminusy(L_inv, x, m, z, p);
  double zsq;
  xtx(z, &zsq, p);
  return -0.5 * zsq + c;
}

double mvn_logpdf(const double* x, const double* m, double** L_inv, int p) {
  return mvn_logpdf(x, m, L_inv, p, mvn_log_const(L_inv, p));
}

void wishart(int nu, int p, double** L, double** W) {
  // Below p degrees of freedom a chi-square shape (nu - i)/2 would not be
  // positive and the draw would be singular.
  if (nu < p) err_msg("wishart", "nu=%d < p=%d: degrees of freedom too small.", nu, p);
  scratch_dim(&wishart_work, p);
  double* zeta = wishart_work.vec[0];
  double **eps = wishart_work.mat[0], **V = wishart_work.mat[1], **LV = wishart_work.mat[2];

  // Row by row: the chi-square of the diagonal, then the normals of row i
  // from its diagonal on.  eps[i][i] is drawn and never used, deliberately:
  // it keeps its place in the random stream.  Below the diagonal eps is
  // never read.
  for (int i = 0; i < p; i++) {
    zeta[i] = gamdev_ab((nu - i) * 0.5, 0.5);
    dstdnormal(p - i, &eps[i][i]);
  }

  // V = T'T, T_ii = sqrt(zeta_i), T_ij = eps[i][j] (j > i).  Both triangles
  // are written from the same value, so V is exactly symmetric.
  for (int i = 0; i < p; i++) {
    double ss = 0.0;
    for (int k = 0; k < i; k++) ss += eps[k][i] * eps[k][i];
    V[i][i] = zeta[i] + ss;
    double t_ii = std::sqrt(zeta[i]);
    for (int j = i + 1; j < p; j++) {
      double cross = 0.0;
      for (int k = 0; k < i; k++) cross += eps[k][i] * eps[k][j];
      V[j][i] = t_ii * eps[i][j] + cross;
      V[i][j] = V[j][i];
    }
  }

  // W = (L V) L', not symmetrised: its triangles agree up to rounding.
  AB(L, p, p, V, p, p, LV);
  ABt(LV, p, p, L, p, p, W);
}
