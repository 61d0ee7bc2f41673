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
//   freedom and scale L L' by the Bartlett decomposition (Bartlett 1933;
//   Odell and Feiveson 1966): V = T'T with T upper triangular, T_ii^2 a
//   chi-square with nu - i degrees of freedom and T_ij standard normal above
//   the diagonal, then W = (L V) L'.  Mean nu L L'.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "support/matrix.h"
#include "support/mess.h"
#include "support/nrutil.h"
#include "support/rand.h"
#include "support/vector.h"

namespace {

// ln(2 pi) as a double.
constexpr double LN_2PI = 1.8378770664093453;

// Scratch of mvnS_rand, kept between calls for the dimension mvnsr_p (-1
// while nothing is allocated).  It carries no information from one call to
// the next: every call refactors its covariance.
int mvnsr_p = -1;
double** mvnsr_S_cdt = nullptr;  // upper factor U of the covariance
double** mvnsr_S_cd = nullptr;   // its transpose U', the lower factor
double* mvnsr_z = nullptr;       // the standard normal deviates
int first_time = 1;              // the release is not yet registered at exit

void mvnS_rand_free() {
  if (mvnsr_z) {
    free_dvector(mvnsr_z, 0, mvnsr_p - 1);
    mvnsr_z = nullptr;
  }
  if (mvnsr_S_cd) {
    free_dmatrix(mvnsr_S_cd, 0, mvnsr_p - 1, 0, mvnsr_p - 1);
    mvnsr_S_cd = nullptr;
  }
  if (mvnsr_S_cdt) {
    free_dmatrix(mvnsr_S_cdt, 0, mvnsr_p - 1, 0, mvnsr_p - 1);
    mvnsr_S_cdt = nullptr;
  }
  mvnsr_p = -1;
}

void mvnS_rand_alloc(int p) {
  mvnS_rand_free();
  mvnsr_S_cdt = dmatrix(0, p - 1, 0, p - 1);
  mvnsr_S_cd = dmatrix(0, p - 1, 0, p - 1);
  mvnsr_z = dvector(0, p - 1);
  mvnsr_p = p;
  if (first_time) {
    std::atexit(mvnS_rand_free);
    first_time = 0;
  }
}

}  // namespace

double** mvn_work_matrix(MVN_WORK* w, int p) {
  w->p = p;
  w->heap_vector = nullptr;
  if (p > MVN_WORK_DIM) return w->heap_matrix = dmatrix(0, p - 1, 0, p - 1);
  w->heap_matrix = nullptr;
  std::memset(w->cell, 0, sizeof(double) * p * p);
  for (int i = 0; i < p; i++) w->row[i] = w->cell + p * i;
  return w->row;
}

double* mvn_work_vector(MVN_WORK* w, int p) {
  w->p = p;
  w->heap_matrix = nullptr;
  if (p > MVN_WORK_DIM * MVN_WORK_DIM) return w->heap_vector = dvector(0, p - 1);
  w->heap_vector = nullptr;
  std::memset(w->cell, 0, sizeof(double) * p);
  return w->cell;
}

void mvn_work_release(MVN_WORK* w) {
  if (w->heap_matrix) free_dmatrix(w->heap_matrix, 0, w->p - 1, 0, w->p - 1);
  if (w->heap_vector) free_dvector(w->heap_vector, 0, w->p - 1);
  w->heap_matrix = nullptr;
  w->heap_vector = nullptr;
}

void mvnS_rand(int p, const double* mean, double** S, double* vector) {
  if (p != mvnsr_p) mvnS_rand_alloc(p);
  d_chol_decomp(p, S, mvnsr_S_cdt);
  At(mvnsr_S_cdt, mvnsr_S_cd, p);
  dstdnormal(p, mvnsr_z);
  // mean + U'z has covariance U'U = S
  Ax_plus_y(mvnsr_S_cd, mvnsr_z, mean, vector, p);
}

double mvn_logpdf(const double* x, const double* m, double** L_inv, int p) {
  MVN_WORK wz;
  double* z = mvn_work_vector(&wz, p);
  A_xminusy(L_inv, x, m, z, p);
  double zsq;
  xtx(z, &zsq, p);
  mvn_work_release(&wz);
  // d = det(Sigma)^(-1/2); a zero factor drops the determinant term rather
  // than returning minus infinity.
  double d = std::fabs(prod_diag(L_inv, p));
  double c = d == 0.0 ? -0.5 * p * LN_2PI : std::log(d) - 0.5 * p * LN_2PI;
  return -0.5 * zsq + c;
}

void wishart(int nu, int p, double** L, double** W) {
  // Below p degrees of freedom a chi-square shape (nu - i)/2 would not be
  // positive and the draw would be singular.
  if (nu < p) err_msg("wishart", "nu=%d < p=%d: degrees of freedom too small.", nu, p);
  MVN_WORK wzeta, weps, wV, wLV;
  double* zeta = mvn_work_vector(&wzeta, p);
  double** eps = mvn_work_matrix(&weps, p);
  double** V = mvn_work_matrix(&wV, p);
  double** LV = mvn_work_matrix(&wLV, p);

  // Row by row: the chi-square of the diagonal, then the normals of row i
  // from its diagonal on.  eps[i][i] is drawn and never used, but it keeps
  // its place in the random stream.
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

  mvn_work_release(&wLV);
  mvn_work_release(&wV);
  mvn_work_release(&weps);
  mvn_work_release(&wzeta);
}
