// Factorisations over LAPACK (dpotrf, dpotri, dtrtri).  The Cholesky
// factor of a symmetric positive-definite A is the upper-triangular U with
// A = U'U.  Inputs are read from their lower triangle and diagonal.
#ifndef PPMCOV_SUPPORT_MATRIX_H
#define PPMCOV_SUPPORT_MATRIX_H

int d_chol_decomp(int n, double** a_in, double** v_out);
int d_invert(int n, double** a_in, double** v_out);
int d_inv_triang(int n, double** a_in, double** v_out);
int invtr(int n, double** a_in, double** v_out, char uplo);
// L = inverse of the Cholesky factor of A: upper triangular, L L' = A^-1.
void cdinv(int p, double** A, double** L);
// L = Cholesky factor of A^-1: upper triangular, L'L = A^-1.
void invcd(int p, double** A, double** L);

[[noreturn]] void lp_error(const char* proc, const char* act, const char* lpfct, int info);

#endif
