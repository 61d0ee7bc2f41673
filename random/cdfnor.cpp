// The standard normal distribution function and its inverse, in double
// precision.
//   cumnor - Phi and 1 - Phi by Cody's rational Chebyshev approximations
//            (Cody 1969, Math. Comp. 23, 631-637; the routine ANORM of
//            SPECFUN, Cody 1993, ACM Trans. Math. Software 19, 22-32), each
//            computed directly so that both tails keep full relative
//            accuracy;
//   dinvnr - Phi^-1 by Newton's method from the start of Odeh and Evans
//            (1974, Algorithm AS 70, Appl. Statist. 23, 96-97);
//   cdfnor - solves Phi((x - mean)/sd) = p for one of p, x, mean, sd.
// ipmpar/spmpar describe the IEEE platform through a fixed table.
#include "random/cdfnor.h"

#include <cmath>
#include <cstdint>
#include <utility>

namespace {

// Cody's ANORM coefficients; the last entry of a, c and p multiplies the
// highest power.
const double a[5] = {2.2352520354606839287, 161.02823106855587881, 1067.6894854603709582,
                     18154.981253343561249, 0.065682337918207449113};
const double b[4] = {47.20258190468824187, 976.09855173777669322, 10260.932208618978205,
                     45507.789335026729956};
const double c[9] = {0.39894151208813466764, 8.8831497943883759412, 93.506656132177855979,
                     597.27027639480026226,  2494.5375852903726711, 6848.1904505362823326,
                     11602.651437647350124,  9842.7148383839780218, 1.0765576773720192317e-8};
const double d[8] = {22.266688044328115691, 235.38790178262499861, 1519.377599407554805,
                     6485.558298266760755,  18615.571640885098091, 34900.952721145977266,
                     38912.003286093271411, 19685.429676859990727};
const double p[6] = {0.21589853405795699,   0.1274011611602473639, 0.022235277870649807,
                     0.001421619193227893466, 2.9112874951168792e-5, 0.02307344176494017303};
const double q[5] = {1.28426009614491121, 0.468238212480865118, 0.0659881378689285515,
                     0.00378239633202758244, 7.29751555083966205e-5};

const double thrsh = 0.66291;       // upper end of the central range
const double root32 = 5.656854248;  // upper end of the middle range
// Scale of the split y^2 = xsq^2 + del that evaluates exp(-y^2/2) as a
// product of two exponentials, xsq having few significant bits.
const double sixten = 1.6;
const double sqrpi = 0.3989422804014327;  // 1/sqrt(2 pi)
const double half = 0.5;
const double one = 1.0;

// Odeh-Evans start values: numerator and denominator in increasing powers.
const double xnum[5] = {-0.322232431088, -1.0, -0.342242088547, -0.0204231210245,
                        -4.53642210148E-5};
const double xden[5] = {0.099348462606, 0.588581570495, 0.531103462366, 0.10353775285,
                        0.0038560700634};

// The numerator and denominator of one of Cody's ratios at x, by Horner's
// rule in his order:
//   top    = (...((num[k+1] x + num[0]) x + num[1]) x ... + num[k-1]) x + num[k],
//   bottom = (...((x + den[0]) x + den[1]) x ... + den[k-1]) x + den[k].
// The caller forms the quotient, so that each range keeps its own order of
// multiplication and division.
void cody_terms(const double* num, const double* den, int k, double x, double* top, double* bottom) {
  double xnm = num[k + 1] * x;
  double xdn = x;
  for (int i = 0; i < k; i++) {
    xnm = (xnm + num[i]) * x;
    xdn = (xdn + den[i]) * x;
  }
  *top = xnm + num[k];
  *bottom = xdn + den[k];
}

// exp(-u^2/2) * r for the tails, with u = |x| or x (same square).
double times_gauss(double u, double r) {
  double xsq = fifdint(u * sixten) / sixten;
  double del = (u - xsq) * (u + xsq);
  return std::exp(-xsq * xsq * half) * std::exp(-del * half) * r;
}

}  // namespace

int ipmpar(int* i) {
  // base and digits of int; floating base; single precision digits and
  // exponent range; double precision digits and exponent range.
  static const int imach[11] = {0, 2, 31, 2147483647, 2, 24, -125, 128, 53, -1021, 1024};
  return imach[*i];
}

// 1: machine epsilon 2^(1-53); 2: smallest positive normal number 2^-1022;
// 3: largest finite number.
double spmpar(int* i) {
  int k_base = 4, k_digits = 8, k_emin = 9, k_emax = 10;
  double bb = ipmpar(&k_base);
  int m = ipmpar(&k_digits);
  if (*i == 1) return std::pow(bb, (double)(1 - m));
  if (*i == 2) {
    int emin = ipmpar(&k_emin);
    double binv = one / bb;
    double w = std::pow(bb, (double)(emin + 2));
    return w * binv * binv * binv;
  }
  int emax = ipmpar(&k_emax);
  double z = std::pow(bb, (double)(m - 1));
  double w = ((z - one) * bb + (bb - one)) / (bb * z);
  z = std::pow(bb, (double)(emax - 2));
  return w * z * bb * bb;
}

double fifdint(double x) {
  // Truncation through a 32-bit integer; outside its range (never reached
  // here with a finite meaningful result) the conversion is pinned to the
  // integer-indefinite value instead of being left undefined.
  if (!(x > -2147483649.0 && x < 2147483648.0)) return -2147483648.0;
  return (double)(int32_t)x;
}

double devlpl(const double aa[], int* n, double* x) {
  double term = aa[*n - 1];
  for (int i = *n - 2; i >= 0; i--) term = aa[i] + term * *x;
  return term;
}

double stvaln(double* pr) {
  double sign, z;
  if (*pr <= 0.5) {
    sign = -1.0;
    z = *pr;
  } else {
    sign = 1.0;
    z = one - *pr;
  }
  double y = std::sqrt(-2.0 * std::log(z));
  int k5 = 5;
  return sign * (y + devlpl(xnum, &k5, &y) / devlpl(xden, &k5, &y));
}

void cumnor(double* arg, double* result, double* ccum) {
  int k1 = 1, k2 = 2;
  double eps = spmpar(&k1) * half;
  double min = spmpar(&k2);
  double x = *arg;
  double y = std::fabs(x);
  double xsq, top, bottom, r;

  if (y <= thrsh) {
    // Central range: Phi(x) - 1/2 = x R(x^2).
    xsq = (y > eps) ? x * x : 0.0;
    cody_terms(a, b, 3, xsq, &top, &bottom);
    r = x * top / bottom;
    *result = half + r;
    *ccum = half - r;
  } else if (y <= root32) {
    // Middle range: 1 - Phi(y) = exp(-y^2/2) R(y).
    cody_terms(c, d, 7, y, &top, &bottom);
    r = top / bottom;
    r = times_gauss(y, r);
    *result = r;
    *ccum = one - r;
    if (x > 0.0) std::swap(*result, *ccum);
  } else {
    // Far range: 1 - Phi(y) = exp(-y^2/2) (1/sqrt(2 pi) - R(1/y^2)/y^2) / y.
    xsq = one / (x * x);
    cody_terms(p, q, 4, xsq, &top, &bottom);
    r = xsq * top / bottom;
    r = (sqrpi - r) / y;
    r = times_gauss(x, r);
    *result = r;
    *ccum = one - r;
    if (x > 0.0) std::swap(*result, *ccum);
  }
  if (*result < min) *result = 0.0;
  if (*ccum < min) *ccum = 0.0;
}

double dinvnr(double* pr, double* qr) {
  const int maxit = 100;
  const double eps = 1.0e-13;
  const double r2pi = 0.3989422804014326;
  // Work in the lower tail, where the quantile is <= 0, and mirror.
  bool lower = *pr <= *qr;
  double pp = lower ? *pr : *qr;
  double strtx = stvaln(&pp);
  double xcur = strtx;
  for (int i = 1; i <= maxit; i++) {
    double cum, ccum;
    cumnor(&xcur, &cum, &ccum);
    double dx = (cum - pp) / (r2pi * std::exp(-0.5 * xcur * xcur));
    xcur = xcur - dx;
    if (std::fabs(dx / xcur) < eps) return lower ? xcur : -xcur;
  }
  return lower ? strtx : -strtx;
}

// which = 1: p, q from x; 2: x from p, q; 3: mean; 4: sd.  status 0 on
// success; otherwise the failed check is reported through status and
// bound and the outputs are left alone.
void cdfnor(int* which, double* pr, double* qr, double* x, double* mean, double* sd, int* status,
            double* bound) {
  int k1 = 1;
  *status = 0;
  if (*which < 1 || *which > 4) {
    *status = -1;
    *bound = (*which < 1) ? 1.0 : 4.0;
    return;
  }
  if (*which != 1) {
    if (!(*pr > 0.0 && *pr <= 1.0)) {
      *status = -2;
      *bound = (*pr <= 0.0) ? 0.0 : 1.0;
      return;
    }
    if (!(*qr > 0.0 && *qr <= 1.0)) {
      *status = -3;
      *bound = (*qr <= 0.0) ? 0.0 : 1.0;
      return;
    }
    double pq = *pr + *qr;
    if (std::fabs(pq - 0.5 - 0.5) > 3.0 * spmpar(&k1)) {
      *status = 3;
      *bound = (pq < 0.0) ? 0.0 : 1.0;
      return;
    }
  }
  if (*which != 4 && *sd <= 0.0) {
    *status = -6;
    *bound = 0.0;
    return;
  }
  if (*which == 1) {
    double z = (*x - *mean) / *sd;
    cumnor(&z, pr, qr);
  } else {
    double z = dinvnr(pr, qr);
    if (*which == 2)
      *x = *sd * z + *mean;
    else if (*which == 3)
      *mean = *x - *sd * z;
    else
      *sd = (*x - *mean) / z;
  }
}
