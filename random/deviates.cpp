// Standard deviates of Ahrens and Dieter, in single precision, from ranf():
//   snorm  - standard normal, algorithm FL (1973, Math. Comp. 27, 927-937)
//            with 32 intervals and a separate tail;
//   sexpo  - standard exponential (mean 1), algorithm SA (1972, Comm. ACM
//            15, 873-882);
//   sgamma - gamma with shape a and scale 1, algorithm GD (1982, Comm. ACM
//            25, 47-54) for a >= 1 and GS (1974, Computing 12, 223-246)
//            for a < 1.
// The step numbers in the comments are those of the published algorithms.
//
// Rounding: every state variable, table entry and result is a float.  Each
// right-hand side is evaluated in double from widened operands (hence the
// explicit dbl(...) on every float operand: float op float would round
// after each operation) and rounded to float once, at the assignment.
// Comparisons are made on the double values of their two sides.  The
// order in which uniforms are drawn fixes the random stream.
#include "random/deviates.h"

#include <cmath>

#include "random/uniform.h"

namespace {

using dbl = double;

// FL tables.  a[i] = quantile of 1/2 + i/64; t[i] = (a[i+1]^2 - a[i]^2)/2,
// the largest value of (x^2 - a[i]^2)/2 on interval i; h[i] = (a[i+1] -
// a[i])/(1 - t[i]); d[i] (i >= 5) = width of the tail piece between the
// quantiles of 1 - 2^-(i+1) and 1 - 2^-(i+2).  Published seven-digit values.
const float a[32] = {
    0.0000000f, 0.03917609f, 0.07841241f, 0.1177699f,
    0.1573107f, 0.19709910f, 0.23720210f, 0.2776904f,
    0.3186394f, 0.36012990f, 0.40225010f, 0.4450965f,
    0.4887764f, 0.53340970f, 0.57913220f, 0.6260990f,
    0.6744898f, 0.72451440f, 0.77642180f, 0.8305109f,
    0.8871466f, 0.94678180f, 1.00999000f, 1.0775160f,
    1.1503490f, 1.22985900f, 1.31801100f, 1.4177970f,
    1.5341210f, 1.67594000f, 1.86273200f, 2.1538750f};

const float d[31] = {
    0.0000000f, 0.0000000f, 0.0000000f, 0.0000000f,
    0.0000000f, 0.2636843f, 0.2425085f, 0.2255674f,
    0.2116342f, 0.1999243f, 0.1899108f, 0.1812252f,
    0.1736014f, 0.1668419f, 0.1607967f, 0.1553497f,
    0.1504094f, 0.1459026f, 0.1417700f, 0.1379632f,
    0.1344418f, 0.1311722f, 0.1281260f, 0.1252791f,
    0.1226109f, 0.1201036f, 0.1177417f, 0.1155119f,
    0.1134023f, 0.1114027f, 0.1095039f};

const float t[31] = {
    7.673828e-4f, 0.002306870f, 0.003860618f, 0.005438454f,
    0.007050699f, 0.008708396f, 0.010423570f, 0.012209530f,
    0.014081250f, 0.016055790f, 0.018152900f, 0.020395730f,
    0.022811770f, 0.025434070f, 0.028302960f, 0.031468220f,
    0.034992330f, 0.038954830f, 0.043458780f, 0.048640350f,
    0.054683340f, 0.061842220f, 0.070479830f, 0.081131950f,
    0.094624440f, 0.112300100f, 0.136498000f, 0.171688600f,
    0.227624100f, 0.330498000f, 0.584703100f};

const float h[31] = {
    0.03920617f, 0.03932705f, 0.03950999f, 0.03975703f,
    0.04007093f, 0.04045533f, 0.04091481f, 0.04145507f,
    0.04208311f, 0.04280748f, 0.04363863f, 0.04458932f,
    0.04567523f, 0.04691571f, 0.04833487f, 0.04996298f,
    0.05183859f, 0.05401138f, 0.05654656f, 0.05953130f,
    0.06308489f, 0.06737503f, 0.07264544f, 0.07926471f,
    0.08781922f, 0.09930398f, 0.11555990f, 0.14043440f,
    0.18361420f, 0.27900160f, 0.70104740f};

// SA table: q[k-1] = sum_{i=1..k} (ln 2)^i / i!, the last entry set to 1 so
// that the minimum search of step 4 always ends.
const float q[8] = {0.6931472f, 0.9333737f, 0.9888778f, 0.9984959f,
                    0.9998293f, 0.9999833f, 0.9999986f, 1.0f};

// GD constants: q1..q7 expand q0 in 1/a, a1..a7 expand ln(1 + v), e1..e5
// expand e^q - 1.
const float q1 = 4.166669E-2f, q2 = 2.083148E-2f, q3 = 8.01191E-3f, q4 = 1.44121E-3f,
            q5 = -7.388E-5f, q6 = 2.4511E-4f, q7 = 2.424E-4f;
const float a1 = 0.3333333f, a2 = -0.250003f, a3 = 0.2000062f, a4 = -0.1662921f,
            a5 = 0.1423657f, a6 = -0.1367177f, a7 = 0.1233795f;
const float e1 = 1.0f, e2 = 0.4999897f, e3 = 0.166829f, e4 = 4.07753E-2f, e5 = 1.0293E-2f;
const float sqrt32 = 5.656854f;

// Set-up of sgamma, kept between calls.  aa: shape for which s2, s, d hold
// (reset to 0 by a GS draw); aaa: shape for which q0, b, si, c hold.  GS
// keeps its bound 1 + a/e in the same b and leaves aaa alone, so a GD draw
// at shape aaa after a GS draw rejects with GS's b.  Later gamma deviates
// depend on this shared bound, so it is kept as it is, deliberately (the
// tests of the standard deviates pin it).
float aa = 0.0f, s2, s, dd;
float aaa = 0.0f, q0, b, si, c;

// q of steps 6 and 9: the log of the ratio of the gamma density to the
// normal envelope at t; a series in v for small |v|.
float gd_q(float tv, float v) {
  if (std::fabs(dbl(v)) <= 0.25)
    return (float)(dbl(q0) + 0.5 * dbl(tv) * dbl(tv) *
                                 ((((((dbl(a7) * dbl(v) + dbl(a6)) * dbl(v) + dbl(a5)) * dbl(v) +
                                     dbl(a4)) * dbl(v) + dbl(a3)) * dbl(v) + dbl(a2)) * dbl(v) +
                                  dbl(a1)) * dbl(v));
  return (float)(dbl(q0) - dbl(s) * dbl(tv) + 0.25 * dbl(tv) * dbl(tv) +
                 (dbl(s2) + dbl(s2)) * std::log(1.0 + dbl(v)));
}

// Step 4: the constants of the rejection step for shape ash.
void gd_setup(float ash) {
  aaa = ash;
  float r = (float)(1.0 / dbl(ash));
  q0 = (float)(((((((dbl(q7) * dbl(r) + dbl(q6)) * dbl(r) + dbl(q5)) * dbl(r) + dbl(q4)) * dbl(r) +
                  dbl(q3)) * dbl(r) + dbl(q2)) * dbl(r) + dbl(q1)) * dbl(r));
  if (dbl(ash) <= 3.686) {
    b = (float)(0.463 + dbl(s) - 0.178 * dbl(s2));
    si = (float)1.235;
    c = (float)(0.195 / dbl(s) - 0.079 + 0.016 * dbl(s));
  } else if (dbl(ash) <= 13.022) {
    b = (float)(1.654 + 0.0076 * dbl(s2));
    si = (float)(1.68 / dbl(s) + 0.275);
    c = (float)(0.062 / dbl(s) + 0.024);
  } else {
    b = (float)1.77;
    si = (float)0.75;
    c = (float)(0.1515 / dbl(s));
  }
}

// Algorithm GS for shape ash < 1 (steps 12 to 15).
float gs_draw(float ash) {
  aa = 0.0f;
  b = (float)(1.0 + 0.3678794 * dbl(ash));
  for (;;) {
    float p = (float)(dbl(b) * dbl(ranf()));
    if (dbl(p) < 1.0) {
      // Step 14: below 1 the density is x^(a-1), the envelope e^-x.
      float x = (float)std::exp(std::log(dbl(p)) / dbl(ash));
      if (!(dbl(sexpo()) < dbl(x))) return x;
    } else {
      // Step 15: above 1 the density is e^-x, the envelope x^(a-1).
      float x = (float)(-std::log((dbl(b) - dbl(p)) / dbl(ash)));
      if (!(dbl(sexpo()) < (1.0 - dbl(ash)) * std::log(dbl(x)))) return x;
    }
  }
}

}  // namespace

float snorm() {
  float u, ustar, w, tt, aa0;
  int i, sgn;

  // Step 1: one uniform picks the sign and the interval.
  u = ranf();
  sgn = (dbl(u) > 0.5) ? 1 : 0;
  u = (float)(dbl(u) + (dbl(u) - sgn));
  u = (float)(32.0 * dbl(u));
  i = (int)u;
  // u = 0.5 and u = 1 (ranf can return 1) both give 32; they are kept in
  // the last interval, deliberately, rather than read past the tables.
  if (i == 32) i = 31;
  if (i == 0) goto tail;

  // Step 2: centre, interval i - 1, with u* its fractional position.
  ustar = (float)(dbl(u) - i);
  aa0 = a[i - 1];
loop_a:
  // Step 3.
  if (dbl(ustar) > dbl(t[i - 1])) {
    w = (float)((dbl(ustar) - dbl(t[i - 1])) * dbl(h[i - 1]));
    goto done;
  }
  u = ranf();
  w = (float)(dbl(u) * (dbl(a[i]) - dbl(aa0)));
  tt = (float)((dbl(w) / 2.0 + dbl(aa0)) * dbl(w));
loop_b:
  if (dbl(ustar) > dbl(tt)) goto done;
  u = ranf();
  if (dbl(ustar) >= dbl(u)) {
    tt = u;
    ustar = ranf();
    goto loop_b;
  }
  ustar = ranf();
  goto loop_a;

tail:
  // Step 5: each doubling of u that stays below 1 moves one tail piece out.
  i = 6;
  aa0 = a[31];
  for (;;) {
    u = (float)(dbl(u) + dbl(u));
    if (dbl(u) >= 1.0) break;
    aa0 = (float)(dbl(aa0) + dbl(d[i - 1]));
    i = i + 1;
  }
  u = (float)(dbl(u) - 1.0);
loop_c:
  // Step 6.
  w = (float)(dbl(u) * dbl(d[i - 1]));
  tt = (float)((dbl(w) / 2.0 + dbl(aa0)) * dbl(w));
loop_d:
  // Step 7.
  ustar = ranf();
  if (dbl(ustar) > dbl(tt)) goto done;
  u = ranf();
  if (dbl(ustar) >= dbl(u)) {
    tt = u;
    goto loop_d;
  }
  u = ranf();
  goto loop_c;

done:
  // Step 4.
  float y = (float)(dbl(aa0) + dbl(w));
  return (sgn == 1) ? -y : y;
}

float sexpo() {
  // Step 1.
  float acc = 0.0f;
  float u = ranf();
  // Step 2: every doubling that stays at or below 1 adds ln 2.
  u = (float)(dbl(u) + dbl(u));
  while (dbl(u) <= 1.0) {
    acc = (float)(dbl(acc) + dbl(q[0]));
    u = (float)(dbl(u) + dbl(u));
  }
  u = (float)(dbl(u) - 1.0);
  // Step 3.
  if (dbl(u) <= dbl(q[0])) return (float)(dbl(acc) + dbl(u));
  // Step 4: the minimum of a geometric-like number of uniforms.
  int i = 1;
  float ustar = ranf();
  float umin = ustar;
  do {
    ustar = ranf();
    if (dbl(ustar) < dbl(umin)) umin = ustar;
    i = i + 1;
  } while (dbl(u) > dbl(q[i - 1]));
  return (float)(dbl(acc) + dbl(umin) * dbl(q[0]));
}

float sgamma(float ash) {
  // Step 1.
  if (ash != aa) {
    if (dbl(ash) < 1.0) return gs_draw(ash);
    aa = ash;
    s2 = (float)(dbl(ash) - 0.5);
    s = (float)std::sqrt(dbl(s2));
    dd = (float)(dbl(sqrt32) - 12.0 * dbl(s));
  }
  // Step 2: x = s + t/2 with t standard normal; immediate acceptance.
  float tv = snorm();
  float x = (float)(dbl(s) + dbl(tv) / 2.0);
  float result = (float)(dbl(x) * dbl(x));
  if (dbl(tv) >= 0.0) return result;
  // Step 3: squeeze acceptance.
  float u = ranf();
  if (dbl(dd) * dbl(u) <= dbl(tv) * dbl(tv) * dbl(tv)) return result;
  // Step 4.
  if (ash != aaa) gd_setup(ash);
  float v, qv, e, w;
  // Steps 5 to 7: quotient acceptance (ln(1 - u) is -inf for u = 1).
  if (dbl(x) > 0.0) {
    v = (float)(dbl(tv) / (dbl(s) + dbl(s)));
    qv = gd_q(tv, v);
    if (std::log(1.0 - dbl(u)) <= dbl(qv)) return result;
  }
  for (;;) {
    // Step 8: double-exponential sample t = b +- si * e.
    do {
      e = sexpo();
      u = ranf();
      u = (float)(dbl(u) + (dbl(u) - 1.0));
      tv = (float)(dbl(b) + dbl(fsign((float)(dbl(si) * dbl(e)), u)));
    } while (dbl(tv) < -0.7187449);
    // Step 9.
    v = (float)(dbl(tv) / (dbl(s) + dbl(s)));
    qv = gd_q(tv, v);
    // Step 10.
    if (dbl(qv) <= 0.0) continue;
    if (dbl(qv) <= 0.5)
      w = (float)((((((dbl(e5) * dbl(qv) + dbl(e4)) * dbl(qv) + dbl(e3)) * dbl(qv) + dbl(e2)) *
                        dbl(qv) + dbl(e1)) * dbl(qv)));
    else
      w = (float)(std::exp(dbl(qv)) - 1.0);
    // Step 11: hat acceptance.
    if (dbl(c) * std::fabs(dbl(u)) > dbl(w) * std::exp(dbl(e) - dbl(tv) * dbl(tv) / 2.0)) continue;
    x = (float)(dbl(s) + dbl(tv) / 2.0);
    return (float)(dbl(x) * dbl(x));
  }
}

float gennor(float av, float sd) { return (float)(dbl(sd) * dbl(snorm()) + dbl(av)); }

// a is the rate, r the shape.
float gengam(float a, float r) { return (float)(dbl(sgamma(r)) / dbl(a)); }

float fsign(float num, float sign) {
  if ((sign > 0.0f && num < 0.0f) || (sign < 0.0f && num > 0.0f)) return -num;
  return num;
}

void get_gamma_setup(GAMMA_SETUP* g) { *g = {aa, s2, s, dd, aaa, q0, b, si, c}; }

void set_gamma_setup(const GAMMA_SETUP* g) {
  aa = g->aa;
  s2 = g->s2;
  s = g->s;
  dd = g->dd;
  aaa = g->aaa;
  q0 = g->q0;
  b = g->b;
  si = g->si;
  c = g->c;
}
