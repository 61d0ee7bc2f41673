// Plain arithmetic on small dense vectors and square row-pointer matrices.
// Every sum starts from 0 (or from y in Ax_plus_y) and runs in increasing
// index order, writing the destination element as it accumulates; this
// fixes the rounding and is why the products need distinct storage.
#include "support/vector.h"

#include "support/mess.h"

double sqr(double x) { return x * x; }

void r_swap_s(double* r, double* s) {
  double t = *r;
  *r = *s;
  *s = t;
}

void x_zero(double* x, int p) {
  for (int i = 0; i < p; i++) x[i] = 0.0;
}

void i_zero(int* x, int p) {
  for (int i = 0; i < p; i++) x[i] = 0;
}

namespace {

// Only a strictly greater element replaces the current maximum: ties keep
// the lowest index and a NaN never wins a comparison.
template <typename T>
T max_with_index(const T* x, int* i, int p) {
  // x[0] is read unconditionally, so p must be at least 1. A NaN here stays the result, because no
  // later comparison with it is true.
  T m = x[0];
  *i = 0;
  for (int j = 1; j < p; j++)
    if (x[j] > m) {
      m = x[j];
      *i = j;
    }
  return m;
}

}  // namespace

double x_max(const double* x, int* i, int p) { return max_with_index(x, i, p); }

// The int maximum is widened to double, which is exact for a 32-bit int: {3, 7, 7} returns 7.0 and
// sets *i to 1.
double i_max(const int* x, int* i, int p) { return max_with_index(x, i, p); }

void y_assgn_x(double* y, const double* x, int p) {
  for (int i = 0; i < p; i++) y[i] = x[i];
}

void x_swap_y(double* x, double* y, int p) {
  for (int i = 0; i < p; i++) r_swap_s(&x[i], &y[i]);
}

// The sum builds up in *value itself, so value must not point into x: that element would be
// cleared before it is read.
void xtx(const double* x, double* value, int p) {
  *value = 0.0;
  for (int i = 0; i < p; i++) *value += x[i] * x[i];
}

void sumx(const double* x, double* value, int p) {
  *value = 0.0;
  for (int i = 0; i < p; i++) *value += x[i];
}

// Each element is read before the same position is written, so z may be x or y.
void x_plus_y(const double* x, const double* y, double* z, int p) {
  for (int i = 0; i < p; i++) z[i] = x[i] + y[i];
}

void x_min_y(const double* x, const double* y, double* z, int p) {
  for (int i = 0; i < p; i++) z[i] = x[i] - y[i];
}

void x_div_r(const double* x, double r, double* z, int p) {
  for (int i = 0; i < p; i++) z[i] = x[i] / r;
}

// Running sum with one step size, so the last point may differ from xn by
// the accumulated rounding.
void grid(double x0, double xn, int n, double* x) {
  if (n < 1) return;
  x[0] = x0;
  if (n == 1) return;
  // n points span n - 1 steps, and the return for n == 1 keeps this from dividing by zero. From 0
  // to 1 with n = 5, dx is 0.25 and the points are 0, 0.25, 0.5, 0.75, 1.
  double dx = (xn - x0) / (n - 1);
  for (int i = 1; i < n; i++) x[i] = x[i - 1] + dx;
}

void A_zero(double** A, int p) {
  for (int i = 0; i < p; i++) x_zero(A[i], p);
}

// Exchanges the elements, not the row pointers, so pointers to rows held elsewhere stay valid but
// see the other matrix's values.
void A_swap_B(double** A, double** B, int p, int q) {
  for (int i = 0; i < p; i++) x_swap_y(A[i], B[i], q);
}

// B must not be A: writing B[0][1] would destroy the value that B[1][0] needs later.
void At(double** A, double** B, int p) {
  for (int i = 0; i < p; i++)
    for (int j = 0; j < p; j++) B[i][j] = A[j][i];
}

void B_assgn_A(double** B, double** A, int p) {
  for (int i = 0; i < p; i++) y_assgn_x(B[i], A[i], p);
}

void AplusBr(double** A, double** B, double r, double** C, int p) {
  for (int i = 0; i < p; i++)
    for (int j = 0; j < p; j++) C[i][j] = A[i][j] + r * B[i][j];
}

void rA_plus_sB(double r, double** A, double s, double** B, double** C, int p) {
  for (int i = 0; i < p; i++)
    for (int j = 0; j < p; j++) C[i][j] = r * A[i][j] + s * B[i][j];
}

void AB(double** A, int p, int q, double** B, int r, int s, double** C) {
  if (q != r) error("AB", "dimensions don't match", 1);
  for (int i = 0; i < p; i++)
    for (int j = 0; j < s; j++) {
      C[i][j] = 0.0;
      for (int k = 0; k < q; k++) C[i][j] += A[i][k] * B[k][j];
    }
}

// Multiplies by the transpose without forming it: entry (i, j) is row i of A times row j of B,
// hence the test of q against s.
void ABt(double** A, int p, int q, double** B, int r, int s, double** C) {
  if (q != s) error("ABt", "dimensions don't match", 1);
  for (int i = 0; i < p; i++)
    for (int j = 0; j < r; j++) {
      C[i][j] = 0.0;
      for (int k = 0; k < q; k++) C[i][j] += A[i][k] * B[j][k];
    }
}

double prod_diag(double** A, int p) {
  // Starting from 1 makes the product for p = 0 equal to 1.
  double d = 1.0;
  for (int i = 0; i < p; i++) d *= A[i][i];
  return d;
}

void Ax(double** A, const double* x, double* z, int p) {
  for (int i = 0; i < p; i++) {
    z[i] = 0.0;
    for (int j = 0; j < p; j++) z[i] += A[i][j] * x[j];
  }
}

void rA(double r, double** A, double** B, int p, int q) {
  for (int i = 0; i < p; i++)
    for (int j = 0; j < q; j++) B[i][j] = r * A[i][j];
}

void Ax_plus_y(double** A, const double* x, const double* y, double* z, int p) {
  for (int i = 0; i < p; i++) {
    // Only y[i] is read for z[i], so z may be y. It may not be x, whose elements every later row
    // still needs.
    z[i] = y[i];
    for (int j = 0; j < p; j++) z[i] += A[i][j] * x[j];
  }
}

void rAx_plus_sBy(double r, double** A, const double* x, double s, double** B, const double* y,
                  double* z, int p) {
  for (int i = 0; i < p; i++) {
    z[i] = 0.0;
    for (int j = 0; j < p; j++) z[i] += r * A[i][j] * x[j] + s * B[i][j] * y[j];
  }
}

// Rank-one update: x = (1, 2) with r = 3 adds the rows (3, 6) and (6, 12). The product is taken as
// (x[i] * r) * x[j], so mirrored entries can differ by rounding.
void A_plus_rxxt(double** A, double r, const double* x, double** C, int p) {
  for (int i = 0; i < p; i++)
    for (int j = 0; j < p; j++) C[i][j] = A[i][j] + x[i] * r * x[j];
}

void A_xminusy(double** A, const double* x, const double* y, double* z, int p) {
  for (int i = 0; i < p; i++) {
    z[i] = 0.0;
    // The difference is formed inside the sum, which spares a work vector but repeats the
    // subtraction for every row.
    for (int j = 0; j < p; j++) z[i] += A[i][j] * (x[j] - y[j]);
  }
}
