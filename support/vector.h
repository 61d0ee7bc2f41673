// Plain arithmetic on small dense vectors (contiguous arrays) and square
// row-pointer matrices.  Dimensions are always passed, never stored.
// Every product accumulates from 0 (or from y) in increasing index order.
#ifndef PPMCOV_SUPPORT_VECTOR_H
#define PPMCOV_SUPPORT_VECTOR_H

double sqr(double x);
void r_swap_s(double* r, double* s);
void x_zero(double* x, int p);
void i_zero(int* x, int p);
// Returns the largest of the p elements and stores its position in *i.
double x_max(const double* x, int* i, int p);
double i_max(const int* x, int* i, int p);
void y_assgn_x(double* y, const double* x, int p);
void x_swap_y(double* x, double* y, int p);
void xtx(const double* x, double* value, int p);
void sumx(const double* x, double* value, int p);
void x_plus_y(const double* x, const double* y, double* z, int p);
void x_min_y(const double* x, const double* y, double* z, int p);
void x_div_r(const double* x, double r, double* z, int p);
// Writes n points starting at x0, with spacing (xn - x0) / (n - 1); n below 1 leaves x untouched.
void grid(double x0, double xn, int n, double* x);

void A_zero(double** A, int p);
// p counts the rows and q the columns.
void A_swap_B(double** A, double** B, int p, int q);
void At(double** A, double** B, int p);
void B_assgn_A(double** B, double** A, int p);
void AplusBr(double** A, double** B, double r, double** C, int p);
void rA_plus_sB(double r, double** A, double s, double** B, double** C, int p);
// A is p x q, B is r x s and the caller's C is p x s; q must equal r.
void AB(double** A, int p, int q, double** B, int r, int s, double** C);
// Here C is p x r, and the column counts q and s must agree.
void ABt(double** A, int p, int q, double** B, int r, int s, double** C);
// This is the determinant only for a triangular or diagonal A.
double prod_diag(double** A, int p);
void Ax(double** A, const double* x, double* z, int p);
void rA(double r, double** A, double** B, int p, int q);
void Ax_plus_y(double** A, const double* x, const double* y, double* z, int p);
// Computes z = r A x + s B y in one pass; z must share no storage with x or y.
void rAx_plus_sBy(double r, double** A, const double* x, double s, double** B, const double* y,
                  double* z, int p);
// Computes C = A + r x x'; C may be A.
void A_plus_rxxt(double** A, double r, const double* x, double** C, int p);
void A_xminusy(double** A, const double* x, const double* y, double* z, int p);

#endif
