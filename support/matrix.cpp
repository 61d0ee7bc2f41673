// Cholesky factor, symmetric positive-definite inverse and triangular
// inverse over LAPACK (dpotrf, dpotri, dtrtri), and the two compositions
// cdinv and invcd.
//
// Each wrapper copies the row-pointer matrix row by row into a contiguous
// buffer.  LAPACK reads that buffer column-major and so sees the transpose;
// the triangle flags below refer to that transposed view: 'U' works on the
// lower triangle of the row-pointer matrix, 'L' on its upper triangle.  The
// copy-back undoes the transposition without any explicit transpose.
#include "support/matrix.h"

#include <cstddef>
#include <cstdio>

#include "support/mess.h"
#include "support/nrutil.h"

// LAPACK's native entry points, gfortran calling convention: every argument
// by address, the lengths of the character arguments appended at the end.
extern "C" {
void dpotrf_(const char* uplo, const int* n, double* a, const int* lda, int* info, std::size_t uplo_len);
void dpotri_(const char* uplo, const int* n, double* a, const int* lda, int* info, std::size_t uplo_len);
void dtrtri_(const char* uplo, const char* diag, const int* n, double* a, const int* lda, int* info,
             std::size_t uplo_len, std::size_t diag_len);
}

namespace {

// Work storage: the contiguous buffer that LAPACK works in (n * n values),
// and the intermediate matrix of the two compositions.
SCRATCH lapack_work = {-1, 0, 1, {}, {}};
SCRATCH composition_work = {-1, 1, 0, {}, {}};

// buffer[n*i + j] = a_in[i][j]
double* buffer_load(int n, double** a_in) {
  scratch_len(&lapack_work, n * n);
  double* a = lapack_work.vec[0];
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++) a[n * i + j] = a_in[i][j];
  return a;
}

}  // namespace

void lp_error(const char* proc, const char* act, const char* lpfct, int info) {
  std::fprintf(stderr, "\n ** Error ");
  if (*proc) std::fprintf(stderr, " in function '%s', ", proc);
  if (*act) std::fprintf(stderr, " trying to  %s", act);
  if (*lpfct)
    std::fprintf(stderr, "\n ** using the LAPACK function '%s' ", lpfct);
  else
    std::fprintf(stderr, ", ");
  std::fprintf(stderr, "(info=%d),", info);
  std::fprintf(stderr, "\n ** .. exiting program");
  std::fprintf(stderr, " (from a function in 'matrix').\n");
  fatal_exit(stderr);
}

// Upper factor U with a_in = U'U, zeros below the diagonal.  dpotrf on the
// transposed view leaves U in its upper triangle, i.e. buffer[n*i + j] for
// j <= i holds U_ji.
int d_chol_decomp(int n, double** a_in, double** v_out) {
  double* a = buffer_load(n, a_in);
  int info = 0;
  dpotrf_("U", &n, a, &n, &info, 1);
  for (int i = 0; i < n; i++) {
    for (int j = 0; j < i; j++) {
      v_out[j][i] = a[n * i + j];
      v_out[i][j] = 0.0;
    }
    v_out[i][i] = a[n * i + i];
  }
  if (info != 0) {
    std::printf("\n****** spurious chol decomp \n");
    lp_error("d_chol_decomp", "compute choleski decomp", "dpotrf", info);
  }
  return info;
}

// Both triangles are written from the one triangle dpotri produces, so the
// inverse is exactly symmetric.
int d_invert(int n, double** a_in, double** v_out) {
  double* a = buffer_load(n, a_in);
  int info_factor = 0, info_inverse = 0;
  dpotrf_("U", &n, a, &n, &info_factor, 1);
  dpotri_("U", &n, a, &n, &info_inverse, 1);
  for (int i = 0; i < n; i++)
    for (int j = 0; j <= i; j++) v_out[i][j] = v_out[j][i] = a[n * i + j];
  if (info_factor != 0) lp_error("d_invert", "invert a matrix", "dpotrf", info_factor);
  if (info_inverse != 0) lp_error("d_invert", "invert a matrix", "dpotri", info_inverse);
  return info_inverse;
}

// dtrtri inverts one triangle of the buffer in place and leaves the other
// untouched; the full copy-back carries that other triangle over unchanged.
int invtr(int n, double** a_in, double** v_out, char uplo) {
  double* a = buffer_load(n, a_in);
  int info = 0;
  dtrtri_(&uplo, "N", &n, a, &n, &info, 1, 1);
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++) v_out[i][j] = a[n * i + j];
  if (info != 0) lp_error("d_invtr", "invert a triang matrix", "dtrtri", info);
  return info;
}

// 'L' in the transposed view is the upper triangle of a_in.
int d_inv_triang(int n, double** a_in, double** v_out) { return invtr(n, a_in, v_out, 'L'); }

void cdinv(int p, double** A, double** L) {
  scratch_dim(&composition_work, p);
  double** W = composition_work.mat[0];
  d_chol_decomp(p, A, W);
  d_inv_triang(p, W, L);
}

void invcd(int p, double** A, double** L) {
  scratch_dim(&composition_work, p);
  double** W = composition_work.mat[0];
  d_invert(p, A, W);
  d_chol_decomp(p, W, L);
}
