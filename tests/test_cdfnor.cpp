// The normal distribution function and its inverse: accuracy of both tails
// against an extended-precision reference, the range borders, underflow,
// the Newton inverse, and the argument checks of cdfnor.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

#include "random/cdfnor.h"

namespace {

// Exercises the normal distribution routines through pointers to local variables, comparing
// results with an erfc reference, with tabulated numbers, or with each other. Results of dinvnr
// are fed back to cumnor, stvaln is compared with dinvnr, and cdfnor solves in turn for each part
// of one consistent problem. The reference applies erfc to the negated argument, so a small lower
// tail is computed directly and not as a difference from 1; calling it with -x gives the upper
// tail equally well.
long double phi_ld(long double x) { return 0.5L * std::erfc(-x / std::sqrt(2.0L)); }

TEST(Cumnor, ZeroIsExactlyOneHalf) {
  // The outputs start at -1, which is no probability, so a result that is never written fails the
  // comparison.
  double x = 0, r = -1, c = -1;
  cumnor(&x, &r, &c);
  EXPECT_EQ(r, 0.5);
  EXPECT_EQ(c, 0.5);
}

TEST(Cumnor, BothTailsToFullRelativeAccuracy) {
  // Across the three ranges and their borders (0.66291 and 5.656854248
  // belong to the lower range), and where 1 - Phi is far below 1 - eps.
  const double xs[] = {1e-300, 1e-17, 0.3, 0.66291, 0.6629100000000001, 1, 1.96, 2.5, 3.3,
                       5.656854248, 5.656854249, 6, 10, 20, 37};
  for (double ax : xs) {
    for (int sign = -1; sign <= 1; sign += 2) {
      double x = sign * ax, r, c;
      cumnor(&x, &r, &c);
      long double pr = phi_ld(x), pc = phi_ld(-x);
      // The ratio is tested because an absolute tolerance would accept anything in the far tail:
      // at x = -37 the lower tail is only about 6e-300.
      EXPECT_NEAR(r / pr, 1.0, 1e-15) << x;
      EXPECT_NEAR(c / pc, 1.0, 1e-15) << x;
    }
  }
}

TEST(Cumnor, PublishedValues) {
  const struct {
    double x, p, q;
  } cases[] = {{1, 0.8413447460685429, 0.15865525393145705},
               {-1.96, 0.024997895148220435, 0.9750021048517795},
               {6, 0.9999999990134123, 9.865876450376981e-10}};
  for (const auto& c : cases) {
    double x = c.x, r, cc;
    cumnor(&x, &r, &cc);
    // The tolerance scales with the expected value; for the upper tail at 6 it is about 8.8e-25.
    EXPECT_NEAR(r, c.p, 4 * DBL_EPSILON * c.p) << c.x;
    EXPECT_NEAR(cc, c.q, 4 * DBL_EPSILON * c.q) << c.x;
  }
}

TEST(Cumnor, UnderflowBeyond37AndAHalf) {
  // Below 2^-1022 a tail is returned as exactly 0.
  const double xs[] = {-37.6, -38, -100, -1e10};
  for (double ax : xs) {
    double x = ax, r, c;
    cumnor(&x, &r, &c);
    EXPECT_EQ(r, 0.0) << x;
    EXPECT_EQ(c, 1.0) << x;
    x = -ax;
    cumnor(&x, &r, &c);
    EXPECT_EQ(r, 1.0) << x;
    EXPECT_EQ(c, 0.0) << x;
  }
  // Together with -37.6 above, this brackets the cut: here the tail must still be positive.
  double x = -37.5, r, c;
  cumnor(&x, &r, &c);
  EXPECT_GT(r, 0.0);
  EXPECT_LT(r, 1e-307);
}

TEST(Dinvnr, QuantilesAndSymmetry) {
  double p = 0.975, q = 0.025;
  double z = dinvnr(&p, &q);
  EXPECT_NEAR(z, 1.959963984540054, 1e-13 * 1.96);
  // Swapping the two tails must flip the sign exactly, with no rounding difference.
  EXPECT_EQ(dinvnr(&q, &p), -z);
  p = 0.5;
  q = 0.5;
  EXPECT_NEAR(dinvnr(&p, &q), 0.0, 1e-15);
  // Its start value is a tiny negative number.
  double s = stvaln(&p);
  EXPECT_LT(s, 0.0);
  EXPECT_GT(s, -1e-6);
}

TEST(Dinvnr, InvertsCumnor) {
  const double ps[] = {1e-300, 1e-100, 1e-20, 1e-10, 2.86e-7, 1e-3, 0.025, 0.2, 0.4999, 0.5001,
                       0.8,    0.975,  0.999, 1 - 1e-10};
  for (double pv : ps) {
    double p = pv, q = 1 - pv;
    double x = dinvnr(&p, &q), r, c;
    cumnor(&x, &r, &c);
    // Only the smaller tail is informative. For p = 1 - 1e-10 the lower tail is nearly 1 for many
    // x, so c is compared with q, the very value passed in, and rounding in 1 - pv does no harm.
    double got = (pv <= 0.5) ? r : c, want = (pv <= 0.5) ? p : q;
    EXPECT_NEAR(got / want, 1.0, 1e-11) << pv;
  }
}

TEST(Stvaln, OdehEvansStartIsClose) {
  // AS 70 is accurate to about 1.5e-8 over 1e-20 < p < 1/2.
  const double ps[] = {1e-20, 1e-5, 0.01, 0.3, 0.7, 0.99};
  for (double pv : ps) {
    double p = pv, q = 1 - pv;
    EXPECT_NEAR(stvaln(&p), dinvnr(&p, &q), 1.5e-7) << pv;
  }
}

TEST(Helpers, PolynomialAndMachineConstants) {
  const double coef[] = {1, 2, 3};
  int n = 3;
  double x = 2;
  // Coefficients run from the constant term upwards: 1 + 2*2 + 3*4 = 17.
  EXPECT_EQ(devlpl(coef, &n, &x), 17.0);
  const int table[] = {2, 31, 2147483647, 2, 24, -125, 128, 53, -1021, 1024};
  for (int i = 1; i <= 10; i++) EXPECT_EQ(ipmpar(&i), table[i - 1]) << i;
  int i1 = 1, i2 = 2, i3 = 3;
  EXPECT_EQ(spmpar(&i1), 2.220446049250313E-16);
  EXPECT_EQ(spmpar(&i2), 2.2250738585072014E-308);
  EXPECT_EQ(spmpar(&i3), DBL_MAX);
  const double tr[][2] = {{2.7, 2}, {-2.7, -2}, {0.99, 0}, {-0.5, 0}, {9.0, 9}};
  // Truncation is towards zero, so -2.7 gives -2 where a floor would give -3.
  for (const auto& t : tr) EXPECT_EQ(fifdint(t[0]), t[1]) << t[0];
}

TEST(Cdfnor, SolvesEachDirection) {
  int status = 99;
  // (3 - 1) / 2 = 1, so the expected tails are those of the standard normal at 1.
  double bound = -1, p = 0, q = 0, x = 3, mean = 1, sd = 2;
  int which = 1;
  cdfnor(&which, &p, &q, &x, &mean, &sd, &status, &bound);
  EXPECT_EQ(status, 0);
  EXPECT_NEAR(p, 0.8413447460685429, 1e-15);
  EXPECT_NEAR(q, 0.15865525393145705, 1e-15);

  // From here the calls build on each other: this p and q also serve the next two solves, and the
  // mean found by the third is an input of the fourth.
  which = 2;
  p = 0.975;
  q = 0.025;
  x = 0;
  cdfnor(&which, &p, &q, &x, &mean, &sd, &status, &bound);
  EXPECT_EQ(status, 0);
  EXPECT_NEAR(x, 1 + 2 * 1.959963984540054, 1e-12);

  which = 3;
  x = 1 + 2 * 1.959963984540054;
  mean = 0;
  cdfnor(&which, &p, &q, &x, &mean, &sd, &status, &bound);
  EXPECT_EQ(status, 0);
  EXPECT_NEAR(mean, 1, 1e-12);

  which = 4;
  sd = -7;  // ignored when solving for sd
  cdfnor(&which, &p, &q, &x, &mean, &sd, &status, &bound);
  EXPECT_EQ(status, 0);
  EXPECT_NEAR(sd, 2, 1e-12);
}

TEST(Cdfnor, ArgumentChecksLeaveOutputsAlone) {
  // Each row holds the inputs, then the expected status and the violated limit. For instance which
  // = 5 gives -1 with bound 4, p = 1.5 gives -2 with bound 1, and p + q = 0.6 gives status 3 with
  // bound 1.
  const struct {
    int which;
    double p, q, sd;
    int status;
    double bound;
  } cases[] = {
      {0, 0.5, 0.5, 1, -1, 1},     {5, 0.5, 0.5, 1, -1, 4},    {2, 0, 1, 1, -2, 0},
      {2, -0.1, 1, 1, -2, 0},      {3, 1.5, 0.5, 1, -2, 1},    {2, 0.5, 0, 1, -3, 0},
      {4, 0.5, 1.2, 1, -3, 1},     {2, 0.3, 0.3, 1, 3, 1},     {2, 0.5, 0.5, 0, -6, 0},
      {1, 0.25, 0.75, 0, -6, 0},   {1, 0.25, 0.75, -1, -6, 0}, {3, 0.5, 0.5, -1, -6, 0},
  };
  for (const auto& c : cases) {
    // Neither 99 nor the -9 in bound occurs among the expected results, so both outputs must
    // really be written.
    int which = c.which, status = 99;
    double p = c.p, q = c.q, x = 1.5, mean = 0.25, sd = c.sd, bound = -9;
    cdfnor(&which, &p, &q, &x, &mean, &sd, &status, &bound);
    EXPECT_EQ(status, c.status) << "which " << c.which << " p " << c.p << " q " << c.q;
    EXPECT_EQ(bound, c.bound) << "which " << c.which << " p " << c.p << " q " << c.q;
    EXPECT_EQ(p, c.p);
    EXPECT_EQ(q, c.q);
    EXPECT_EQ(x, 1.5);
    EXPECT_EQ(mean, 0.25);
    EXPECT_EQ(sd, c.sd);
  }
}

}  // namespace
