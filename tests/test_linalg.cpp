// Dense linear algebra: the LAPACK-backed factorisations with their worked
// examples, triangle conventions and failure reports, and the arithmetic
// routines whose accumulation order, aliasing or tie rules matter.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "support/matrix.h"
#include "support/nrutil.h"
#include "support/vector.h"
#include "tests/helpers/testutil.h"

namespace {

using Rows = std::vector<std::vector<double>>;

// Owning row-pointer matrix for the tests.
struct Mat {
  int r, c;
  double** m;
  // dmatrix takes inclusive index bounds, so a 2 x 3 matrix is requested as 0..1 by 0..2, and the
  // destructor must pass the same bounds back. The entries are not set here; they are filled by
  // the caller or by a routine that uses the matrix as output.
  Mat(int rows, int cols) : r(rows), c(cols), m(dmatrix(0, rows - 1, 0, cols - 1)) {}
  // The column count comes from the first row, so v needs at least one row, and no later row may
  // be shorter than the first.
  explicit Mat(const Rows& v) : Mat(static_cast<int>(v.size()), static_cast<int>(v[0].size())) {
    for (int i = 0; i < r; i++)
      for (int j = 0; j < c; j++) m[i][j] = v[i][j];
  }
  // The destructor frees m, so a copied Mat would release the same storage twice.
  Mat(const Mat&) = delete;
  Mat& operator=(const Mat&) = delete;
  ~Mat() { free_dmatrix(m, 0, r - 1, 0, c - 1); }
  double* operator[](int i) const { return m[i]; }
};

// The loops follow the shape of a, so want must cover at least that shape. With tol = 0 the
// comparison is exact.
void expect_near(const Mat& a, const Rows& want, double tol = 1e-14) {
  for (int i = 0; i < a.r; i++)
    for (int j = 0; j < a.c; j++) EXPECT_NEAR(a[i][j], want[i][j], tol) << "element " << i << "," << j;
}

// Deterministic symmetric positive-definite matrices: G G' + p I with the
// entries of G from a 64-bit linear congruential generator.
struct Lcg {
  std::uint64_t s;
  // The product wraps modulo 2^64, which is well defined for unsigned integers. The shift keeps
  // the top 53 bits, as many as a double holds exactly; dividing by 2^53 gives [0, 1), and the
  // rest maps that to [-1, 1). A shifted value of 2^52 gives 0.5 and then 0.
  double next() {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(s >> 11) / 9007199254740992.0 * 2.0 - 1.0;
  }
};

// A must be square, as its column count is not read. G G' has no negative eigenvalue, so adding p
// to the diagonal lifts the smallest one to about p or more and keeps A far from singular. A call
// takes p * p values from g, so the result depends on the draws made before it.
void random_spd(Lcg* g, const Mat& A) {
  int p = A.r;
  Mat G(p, p);
  for (int i = 0; i < p; i++)
    for (int j = 0; j < p; j++) G[i][j] = g->next();
  ABt(G.m, p, p, G.m, p, p, A.m);
  for (int i = 0; i < p; i++) A[i][i] += p;
}

void expect_identity(const Mat& a, double tol) {
  for (int i = 0; i < a.r; i++)
    for (int j = 0; j < a.c; j++) EXPECT_NEAR(a[i][j], i == j ? 1.0 : 0.0, tol) << i << "," << j;
}

// Exact zeros are required here, so a rounding residue or a leftover input value below the
// diagonal fails.
void expect_strict_lower_zero(const Mat& a) {
  for (int i = 0; i < a.r; i++)
    for (int j = 0; j < i; j++) EXPECT_EQ(a[i][j], 0.0) << i << "," << j;
}

}  // namespace

// ------------------------------------------------------- worked examples

TEST(Factorisations, WorkedExamples) {
  struct Case {
    Rows a, chol, cd_inv, inverse, inv_cd;
  };
  const double r = 1.0 / std::sqrt(7.0);
  // For [[4,2],[2,5]]: inverse [[5,-2],[-2,4]]/16, whose upper Cholesky
  // factor is [[sqrt(5)/4, -1/(2 sqrt 5)], [0, 1/sqrt 5]].
  const double s5 = std::sqrt(5.0);
  // For the second matrix, U = [[2,1],[0,2]] gives U'U = [[4,2],[2,5]], and cd_inv is U^-1. The
  // two factors of the inverse differ in order: cd_inv times its transpose gives it, while for
  // inv_cd the transpose comes first, e.g. (sqrt(5)/4)^2 = 5/16 in the corner.
  const Case cases[] = {
      {{{7.0}}, {{std::sqrt(7.0)}}, {{r}}, {{1.0 / 7.0}}, {{r}}},
      {{{4, 2}, {2, 5}},
       {{2, 1}, {0, 2}},
       {{0.5, -0.25}, {0, 0.5}},
       {{5.0 / 16, -1.0 / 8}, {-1.0 / 8, 1.0 / 4}},
       {{s5 / 4, -1 / (2 * s5)}, {0, 1 / s5}}},
  };
  for (const Case& c : cases) {
    int p = static_cast<int>(c.a.size());
    // The four calls share out, so an entry left unwritten would still show the previous result.
    // They also share A, which therefore has to survive each call unchanged.
    Mat A(c.a), out(p, p);
    EXPECT_EQ(d_chol_decomp(p, A.m, out.m), 0);
    expect_near(out, c.chol);
    cdinv(p, A.m, out.m);
    expect_near(out, c.cd_inv);
    EXPECT_EQ(d_invert(p, A.m, out.m), 0);
    expect_near(out, c.inverse);
    invcd(p, A.m, out.m);
    expect_near(out, c.inv_cd);
  }
}

TEST(Factorisations, ReadOnlyLowerTriangleAndAllowInPlace) {
  Mat A({{4, 99}, {2, 5}});  // the 99 must be ignored
  Mat out({{-1, -1}, {-1, -1}});
  d_chol_decomp(2, A.m, out.m);
  expect_near(out, {{2, 1}, {0, 2}});
  d_invert(2, A.m, out.m);
  expect_near(out, {{5.0 / 16, -1.0 / 8}, {-1.0 / 8, 1.0 / 4}});
  // Exact equality: the two halves must hold the same value, not merely two values within the
  // tolerance.
  EXPECT_EQ(out[0][1], out[1][0]);

  // A holds its factor after this call and no longer the original matrix, so the in-place
  // inversion below starts from a fresh B.
  d_chol_decomp(2, A.m, A.m);  // output over its own input
  expect_near(A, {{2, 1}, {0, 2}});
  Mat B({{4, -7}, {2, 5}});
  d_invert(2, B.m, B.m);
  expect_near(B, {{5.0 / 16, -1.0 / 8}, {-1.0 / 8, 1.0 / 4}});
}

TEST(Factorisations, TriangularInverseKeepsStrictLowerTriangle) {
  Mat U({{2, 1, 4}, {7, 4, -2}, {8, 9, 0.5}});  // 7, 8, 9 lie below the diagonal
  Mat out(3, 3);
  // Back substitution gives the last column: 1/0.5 = 2, then 2*2/4 = 1, then -(1*1 + 4*2)/2 =
  // -4.5. The 7, 8 and 9 expected in out can only come from U, so they must be copied and not
  // zeroed.
  EXPECT_EQ(d_inv_triang(3, U.m, out.m), 0);
  // Upper triangle: inverse of [[2,1,4],[0,4,-2],[0,0,0.5]].
  expect_near(out, {{0.5, -0.125, -4.5}, {7, 0.25, 1}, {8, 9, 2}});
}

TEST(Factorisations, CompositionIdentitiesOnRandomMatrices) {
  // One generator serves all orders, so changing the list of orders changes the matrices that
  // follow.
  Lcg g{20240611};
  // Orders beyond 16 use heap scratch instead of stack scratch.
  for (int p : {1, 2, 3, 5, 8, 17}) {
    Mat A(p, p), L(p, p), T(p, p), P(p, p), Ainv(p, p);
    random_spd(&g, A);
    d_invert(p, A.m, Ainv.m);
    AB(A.m, p, p, Ainv.m, p, p, P.m);
    expect_identity(P, 1e-12);
    for (int i = 0; i < p; i++)
      for (int j = 0; j < p; j++) EXPECT_EQ(Ainv[i][j], Ainv[j][i]);

    // cdinv: L'AL = I with L upper triangular.
    cdinv(p, A.m, L.m);
    expect_strict_lower_zero(L);
    Mat Lt(p, p);
    // L' is needed as the left factor, whereas ABt transposes the right one, so the transpose is
    // formed explicitly.
    At(L.m, Lt.m, p);
    AB(Lt.m, p, p, A.m, p, p, T.m);
    AB(T.m, p, p, L.m, p, p, P.m);
    expect_identity(P, 1e-12);

    // invcd: L'L = A^-1, so L A L' = I, and prod diag L = det(A)^(-1/2).
    invcd(p, A.m, L.m);
    expect_strict_lower_zero(L);
    AB(L.m, p, p, A.m, p, p, T.m);
    ABt(T.m, p, p, L.m, p, p, P.m);
    expect_identity(P, 1e-12);
    Mat U(p, p);
    d_chol_decomp(p, A.m, U.m);
    // det(A) is the square of the product of the Cholesky diagonal, so this product is
    // det(A)^(1/2) and must cancel the one from invcd. For [[4,2],[2,5]] the two are 2*2 = 4 and
    // (sqrt(5)/4)*(1/sqrt(5)) = 1/4.
    double det_sqrt = prod_diag(U.m, p);
    EXPECT_NEAR(prod_diag(L.m, p) * det_sqrt, 1.0, 1e-12);
  }
}

// ------------------------------------------------------------- failures

TEST(Factorisations, FailuresReportInfoAndExit) {
  struct Case {
    const char* name;
    int (*fn)(int, double**, double**);
    Rows a;
    const char* out;
    const char* err;
  };
  // All three inputs fail at the second pivot, hence info=2. Eliminating [[1,2],[2,1]] leaves 1 -
  // 2*2 = -3, which has no real square root, and the triangular matrix has a zero as its second
  // diagonal element.
  const Case cases[] = {
      {"chol", d_chol_decomp, {{1, 2}, {2, 1}}, "\n****** spurious chol decomp \n",
       "\n ** Error  in function 'd_chol_decomp',  trying to  compute choleski decomp"
       "\n ** using the LAPACK function 'dpotrf' (info=2),\n ** .. exiting program"
       " (from a function in 'matrix').\n"},
      {"invert", d_invert, {{1, 2}, {2, 1}}, "",
       "\n ** Error  in function 'd_invert',  trying to  invert a matrix"
       "\n ** using the LAPACK function 'dpotrf' (info=2),\n ** .. exiting program"
       " (from a function in 'matrix').\n"},
      {"triang", d_inv_triang, {{1, 2}, {0, 0}}, "",
       "\n ** Error  in function 'd_invtr',  trying to  invert a triang matrix"
       "\n ** using the LAPACK function 'dtrtri' (info=2),\n ** .. exiting program"
       " (from a function in 'matrix').\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mat A(c.a), out(2, 2);
    auto r = testutil::capture([&] { c.fn(2, A.m, out.m); });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(Factorisations, LpErrorOmitsEmptyPieces) {
  auto r = testutil::capture([] { lp_error("", "", "", -3); });
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.err, "\n ** Error , (info=-3),\n ** .. exiting program (from a function in 'matrix').\n");
}

// ------------------------------------------------------------ arithmetic

TEST(Arithmetic, MaximumKeepsFirstIndexAndIgnoresNaN) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::vector<double> x;
    double max;
    int index;
  };
  // A tie keeps the earlier index, so {1,3,2,3} reports 1 and not 3. A comparison with NaN is
  // false, so a NaN after the first element cannot displace the maximum; the first element is a
  // number in these cases.
  const Case cases[] = {
      {{1, 3, 2, 3}, 3, 1},
      {{5, 5, 5}, 5, 0},
      {{-2}, -2, 0},
      {{1, nan, 4, nan}, 4, 2},
      {{-1, -0.5, -3}, -0.5, 1},
  };
  for (const Case& c : cases) {
    int i = -1;
    EXPECT_EQ(x_max(c.x.data(), &i, static_cast<int>(c.x.size())), c.max);
    EXPECT_EQ(i, c.index);
  }
  int iv[] = {2, 9, 9, 1};
  int i = -1;
  EXPECT_EQ(i_max(iv, &i, 4), 9.0);
  EXPECT_EQ(i, 1);
}

TEST(Arithmetic, GridIsARunningSum) {
  // The -1 entries reveal writes past the requested length. With one point the grid is just its
  // lower end, and a step of (8 - 3)/(1 - 1) must not come into play.
  double x[4] = {-1, -1, -1, -1};
  grid(3.0, 8.0, 1, x);
  EXPECT_EQ(x[0], 3.0);
  EXPECT_EQ(x[1], -1.0);
  grid(0.0, 1.0, 3, x);
  EXPECT_EQ(x[0], 0.0);
  EXPECT_EQ(x[1], 0.5);
  EXPECT_EQ(x[2], 1.0);
  EXPECT_EQ(x[3], -1.0);
  // Ten steps of 0.1 accumulate to just below 1, where 0 + 10 * 0.1 would
  // give 1 exactly.
  double g[11];
  grid(0.0, 1.0, 11, g);
  // The step (1 - 0)/10 rounds to the same double as the literal 0.1, so repeating the ten
  // additions in order must reproduce g[10] exactly.
  double sum = 0.0;
  for (int i = 1; i < 11; i++) sum += 0.1;
  EXPECT_EQ(g[10], sum);
  EXPECT_LT(g[10], 1.0);
}

TEST(Arithmetic, ProductsOnRectangularShapes) {
  Mat A({{1, 2, 3}, {4, 5, 6}});          // 2 x 3
  Mat B({{1, 0}, {0, 1}, {2, -1}});       // 3 x 2
  Mat C(2, 2);
  // The top left element is 1*1 + 2*0 + 3*2 = 7. Small integers are exact in doubles, so the
  // tolerance can be 0.
  AB(A.m, 2, 3, B.m, 3, 2, C.m);
  expect_near(C, {{7, -1}, {16, -1}}, 0);
  Mat D({{1, 1, 1}, {0, 1, -1}});         // 2 x 3, used transposed
  ABt(A.m, 2, 3, D.m, 2, 3, C.m);
  expect_near(C, {{6, -1}, {15, -1}}, 0);
}

// AB needs the columns of the first factor to match the rows of the second (2 against 3 here),
// while ABt compares the two column counts (2 against 1). The 9s in C show that nothing was
// written before the exit.
TEST(Arithmetic, ProductDimensionGuardsStopBeforeWriting) {
  Mat A({{1, 2}, {3, 4}}), C({{9, 9}, {9, 9}});
  auto r = testutil::capture([&] { AB(A.m, 2, 2, A.m, 3, 2, C.m); });
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.out, "\n *** ERROR # 1 in AB***\n dimensions don't match exiting program \n");
  r = testutil::capture([&] { ABt(A.m, 2, 2, A.m, 2, 1, C.m); });
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.out, "\n *** ERROR # 1 in ABt***\n dimensions don't match exiting program \n");
  expect_near(C, {{9, 9}, {9, 9}}, 0);
}

TEST(Arithmetic, MatrixVectorFormulas) {
  Mat A({{1, 2}, {3, 4}}), B({{0, 1}, {1, 0}});
  double x[] = {1, -1}, y[] = {10, 20}, z[2];
  Ax(A.m, x, z, 2);
  EXPECT_EQ(z[0], -1.0);
  EXPECT_EQ(z[1], -1.0);
  A_xminusy(A.m, y, x, z, 2);  // A (y - x) = A (9, 21)
  EXPECT_EQ(z[0], 51.0);
  EXPECT_EQ(z[1], 111.0);
  // 2 A x = (-2, -2) and 3 B y = 3 (20, 10) = (60, 30), which add up to (58, 28).
  rAx_plus_sBy(2.0, A.m, x, 3.0, B.m, y, z, 2);  // 2 A x + 3 B y
  EXPECT_EQ(z[0], 58.0);
  EXPECT_EQ(z[1], 28.0);
  double w[] = {10, 20};
  Ax_plus_y(A.m, x, w, w, 2);  // result over y
  EXPECT_EQ(w[0], 9.0);
  EXPECT_EQ(w[1], 19.0);

  Mat C(2, 2);
  A_plus_rxxt(A.m, 0.5, y, C.m, 2);
  expect_near(C, {{51, 102}, {103, 204}}, 0);
  // From here on A is overwritten step by step and each expected value builds on the one before,
  // so these calls cannot be reordered. Here x x' = [[1,-1],[-1,1]] is added to [[1,2],[3,4]].
  A_plus_rxxt(A.m, 1.0, x, A.m, 2);  // in place
  expect_near(A, {{2, 1}, {2, 5}}, 0);
  rA_plus_sB(2.0, A.m, -1.0, B.m, A.m, 2);
  expect_near(A, {{4, 1}, {3, 10}}, 0);
  AplusBr(A.m, B.m, 0.5, A.m, 2);
  expect_near(A, {{4, 1.5}, {3.5, 10}}, 0);
  rA(2.0, A.m, A.m, 2, 2);
  expect_near(A, {{8, 3}, {7, 20}}, 0);
  At(A.m, C.m, 2);
  expect_near(C, {{8, 7}, {3, 20}}, 0);
  EXPECT_EQ(prod_diag(C.m, 2), 160.0);
  A_swap_B(A.m, B.m, 2, 2);
  expect_near(B, {{8, 3}, {7, 20}}, 0);
  expect_near(A, {{0, 1}, {1, 0}}, 0);
  // The destination comes first: C receives the values of A.
  B_assgn_A(C.m, A.m, 2);
  expect_near(C, {{0, 1}, {1, 0}}, 0);
  A_zero(C.m, 2);
  expect_near(C, {{0, 0}, {0, 0}}, 0);
}

TEST(Arithmetic, VectorFormulas) {
  double x[] = {1, 2, 3}, y[] = {4, 5, 6}, v;
  xtx(x, &v, 3);
  EXPECT_EQ(v, 14.0);
  sumx(y, &v, 3);
  EXPECT_EQ(v, 15.0);
  // The steps below reuse their results: y becomes (3,3,3), x becomes (4,5,6) and then (2,2.5,3),
  // and the swap exchanges the two.
  x_min_y(y, x, y, 3);  // in place
  EXPECT_EQ(y[0], 3.0);
  EXPECT_EQ(y[2], 3.0);
  x_plus_y(x, y, x, 3);
  EXPECT_EQ(x[1], 5.0);
  x_div_r(x, 2.0, x, 3);
  EXPECT_EQ(x[2], 3.0);
  x_swap_y(x, y, 3);
  EXPECT_EQ(x[0], 3.0);
  EXPECT_EQ(y[0], 2.0);
  y_assgn_x(y, x, 3);
  EXPECT_EQ(y[2], 3.0);
  x_zero(y, 3);
  EXPECT_EQ(y[1], 0.0);
  double a = 1, b = 2;
  r_swap_s(&a, &b);
  EXPECT_EQ(a, 2.0);
  EXPECT_EQ(sqr(-3.0), 9.0);
  double q[] = {1, 1};
  // A zero divisor is not trapped; IEEE division turns 1/0 into infinity.
  x_div_r(q, 0.0, q, 2);
  EXPECT_TRUE(std::isinf(q[0]));
}
