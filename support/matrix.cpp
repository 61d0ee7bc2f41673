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

// Response dimensions are a handful, so the buffer of these orders lives on
// the stack; larger orders take it from the heap.
constexpr int kStackOrder = 16;

struct Buffer {
  double local[kStackOrder * kStackOrder];
  double* a;
  int n;
};

// buffer[n*i + j] = a_in[i][j]
void buffer_load(Buffer* b, int n, double** a_in) {
  b->n = n;
  b->a = n <= kStackOrder ? b->local : dvector(0, n * n - 1);
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++) b->a[n * i + j] = a_in[i][j];
}

void buffer_release(Buffer* b) {
  if (b->a != b->local) free_dvector(b->a, 0, b->n * b->n - 1);
}

// Row-pointer scratch matrix for the compositions, on the stack for small
// orders like the LAPACK buffer.
struct Scratch {
  double block[kStackOrder * kStackOrder];
  double* rows[kStackOrder];
  double** m;
  int p;
};

double** scratch_make(Scratch* w, int p) {
  w->p = p;
  if (p > kStackOrder) return w->m = dmatrix(0, p - 1, 0, p - 1);
  for (int i = 0; i < p; i++) w->rows[i] = w->block + p * i;
  return w->m = w->rows;
}

void scratch_release(Scratch* w) {
  if (w->m != w->rows) free_dmatrix(w->m, 0, w->p - 1, 0, w->p - 1);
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
  Buffer b;
  buffer_load(&b, n, a_in);
  int info = 0;
  dpotrf_("U", &n, b.a, &n, &info, 1);
  for (int i = 0; i < n; i++) {
    for (int j = 0; j < i; j++) {
      v_out[j][i] = b.a[n * i + j];
      v_out[i][j] = 0.0;
    }
    v_out[i][i] = b.a[n * i + i];
  }
  buffer_release(&b);
  if (info != 0) {
    std::printf("\n****** spurious chol decomp \n");
    lp_error("d_chol_decomp", "compute choleski decomp", "dpotrf", info);
  }
  return info;
}

// Both triangles are written from the one triangle dpotri produces, so the
// inverse is exactly symmetric.
int d_invert(int n, double** a_in, double** v_out) {
  Buffer b;
  buffer_load(&b, n, a_in);
  int info_factor = 0, info_inverse = 0;
  dpotrf_("U", &n, b.a, &n, &info_factor, 1);
  dpotri_("U", &n, b.a, &n, &info_inverse, 1);
  for (int i = 0; i < n; i++)
    for (int j = 0; j <= i; j++) v_out[i][j] = v_out[j][i] = b.a[n * i + j];
  buffer_release(&b);
  if (info_factor != 0) lp_error("d_invert", "invert a matrix", "dpotrf", info_factor);
  if (info_inverse != 0) lp_error("d_invert", "invert a matrix", "dpotri", info_inverse);
  return info_inverse;
}

// dtrtri inverts one triangle of the buffer in place and leaves the other
// untouched; the full copy-back carries that other triangle over unchanged.
int invtr(int n, double** a_in, double** v_out, char uplo) {
  Buffer b;
  buffer_load(&b, n, a_in);
  int info = 0;
  dtrtri_(&uplo, "N", &n, b.a, &n, &info, 1, 1);
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++) v_out[i][j] = b.a[n * i + j];
  buffer_release(&b);
  if (info != 0) lp_error("d_invtr", "invert a triang matrix", "dtrtri", info);
  return info;
}

// 'L' in the transposed view is the upper triangle of a_in.
int d_inv_triang(int n, double** a_in, double** v_out) { return invtr(n, a_in, v_out, 'L'); }

void cdinv(int p, double** A, double** L) {
  Scratch w;
  double** W = scratch_make(&w, p);
  d_chol_decomp(p, A, W);
  d_inv_triang(p, W, L);
  scratch_release(&w);
}

void invcd(int p, double** A, double** L) {
  Scratch w;
  double** W = scratch_make(&w, p);
  d_invert(p, A, W);
  d_chol_decomp(p, W, L);
  scratch_release(&w);
}
