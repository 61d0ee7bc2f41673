// Independent references for the random-engine tests: the two congruential
// components in plain 64-bit arithmetic, seeds that make the first draw hit
// a chosen integer, and the distribution functions and Kolmogorov-Smirnov
// distance used by the statistical checks.
#ifndef PPMCOV_TESTS_RANDOM_REF_H
#define PPMCOV_TESTS_RANDOM_REF_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

namespace ref {

const int64_t m1 = 2147483563, m2 = 2147483399;
const int64_t a1 = 40014, a2 = 40692;

// Generator 1 of the engine, reference form: exact products mod m.
struct Stream {
  int64_t s1, s2;
  int32_t next() {
    s1 = a1 * s1 % m1;
    s2 = a2 * s2 % m2;
    int64_t z = s1 - s2;
    if (z < 1) z += m1 - 1;
    return (int32_t)z;
  }
};

inline float uniform_of(int32_t z) { return (float)((double)z * 4.656613057e-10); }

inline std::vector<float> uniforms(int64_t seed1, int64_t seed2, int n) {
  Stream st{seed1, seed2};
  std::vector<float> u(n);
  for (int i = 0; i < n; i++) u[i] = uniform_of(st.next());
  return u;
}

inline int64_t powmod(int64_t b, int64_t e, int64_t m) {
  int64_t r = 1;
  b %= m;
  while (e > 0) {
    if (e & 1) r = r * b % m;
    b = b * b % m;
    e >>= 1;
  }
  return r;
}

// Seeds (for setall) whose first draw of generator 1 is z: pick the second
// component's state after one step, solve for the first's, and step both
// back by the inverse multipliers (the moduli are prime).
inline void seeds_for_first_z(int32_t z, int32_t* seed1, int32_t* seed2) {
  const int64_t s2 = 1000;
  int64_t s1 = (int64_t)z + s2;
  if (s1 > m1 - 1) s1 -= m1 - 1;
  *seed1 = (int32_t)(s1 * powmod(a1, m1 - 2, m1) % m1);
  *seed2 = (int32_t)(s2 * powmod(a2, m2 - 2, m2) % m2);
}

// The smallest integer z whose uniform is at least u (exactly u when the
// conversion can produce u).
inline int32_t z_for_uniform(float u) {
  int64_t z = (int64_t)((double)u / 4.656613057e-10) - 1000;
  if (z < 1) z = 1;
  while (uniform_of((int32_t)z) < u) z++;
  return (int32_t)z;
}

inline double normal_cdf(double x) { return (double)(0.5L * std::erfc(-(long double)x / std::sqrt(2.0L))); }

// Regularized lower incomplete gamma P(a, x): series below a + 1,
// continued fraction (modified Lentz) above.
inline double gamma_p(double a, double x) {
  if (x <= 0) return 0.0;
  double lpre = -x + a * std::log(x) - std::lgamma(a);
  if (x < a + 1) {
    double term = 1.0 / a, sum = term;
    for (int n = 1; n < 10000 && std::fabs(term) > 1e-17 * std::fabs(sum); n++) {
      term *= x / (a + n);
      sum += term;
    }
    return sum * std::exp(lpre);
  }
  const double tiny = 1e-300;
  double b = x + 1 - a, c = 1 / tiny, d = 1 / b, h = d;
  for (int i = 1; i < 10000; i++) {
    double an = -i * (i - a);
    b += 2;
    d = an * d + b;
    if (std::fabs(d) < tiny) d = tiny;
    c = b + an / c;
    if (std::fabs(c) < tiny) c = tiny;
    d = 1 / d;
    double del = d * c;
    h *= del;
    if (std::fabs(del - 1) < 1e-16) break;
  }
  return 1.0 - std::exp(lpre) * h;
}

// sup |F_n - F| over the sample.
inline double ks_distance(std::vector<double> x, const std::function<double(double)>& cdf) {
  std::sort(x.begin(), x.end());
  double n = (double)x.size(), dmax = 0;
  for (size_t i = 0; i < x.size(); i++) {
    double f = cdf(x[i]);
    dmax = std::max(dmax, std::max(f - i / n, (i + 1) / n - f));
  }
  return dmax;
}

// KS bound that a correct generator exceeds with probability about 1e-7.
inline double ks_bound(size_t n) { return std::sqrt(-0.5 * std::log(0.5e-7) / (double)n); }

struct Moments {
  double mean, var;
};
inline Moments moments(const std::vector<double>& x) {
  double s = 0, ss = 0;
  for (double v : x) s += v;
  double m = s / x.size();
  for (double v : x) ss += (v - m) * (v - m);
  return {m, ss / (x.size() - 1)};
}

}  // namespace ref

#endif
