// L'Ecuyer's (1988, Comm. ACM 31, 742-749) combined multiplicative
// congruential generator, in the package form of L'Ecuyer and Cote (1991,
// ACM Trans. Math. Software 17, 98-111): two components with prime
// moduli near 2^31, combined by subtraction, and 32 virtual generators
// whose streams start 2^50 values apart (v = 20, w = 30).
//
// A draw stays inside signed 32-bit arithmetic (Schrage's factorisation);
// the seed jumps of setall take one exact 64-bit product each.  Only the
// conversion to a uniform uses floating point, formed in double and stored
// in single precision.
#include "random/uniform.h"

#include <cstdio>
#include <cstdlib>

namespace {

void (*fatal_hook)() = nullptr;

[[noreturn]] void random_fatal() {
  if (fatal_hook) fatal_hook();
  std::fflush(stdout);
  std::fflush(stderr);
  std::exit(1);
}

const int numg = 32;

// Constants, set by inrgcm.
int32_t Xm1, Xm2, Xa1, Xa2, Xa1vw, Xa2vw, Xa1w, Xa2w;

// Seeds per generator; entry g - 1 belongs to generator g.
int32_t Xig1[numg], Xig2[numg];  // initial seeds
int32_t Xlg1[numg], Xlg2[numg];  // seeds at the start of the current block
int32_t Xcg1[numg], Xcg2[numg];  // current seeds

}  // namespace

void set_random_fatal(void (*hook)()) { fatal_hook = hook; }

void gscgn(int32_t getset, int32_t* g) {
  static int32_t curntg = 1;
  if (getset == 0)
    *g = curntg;
  else
    curntg = *g;
}

void gsrgs(int32_t getset, int32_t* qvalue) {
  static int32_t qinit = 0;
  if (getset == 0)
    *qvalue = qinit;
  else
    qinit = *qvalue;
}

void gssst(int32_t getset, int32_t* qset) {
  static int32_t qstate = 0;
  if (getset != 0)
    qstate = 1;  // seeding can only be marked, never undone
  else
    *qset = qstate;
}

void inrgcm() {
  Xm1 = 2147483563;
  Xm2 = 2147483399;
  Xa1 = 40014;
  Xa2 = 40692;
  Xa1w = 1033780774;   // Xa1^(2^30) mod Xm1: one block
  Xa2w = 1494757890;   // Xa2^(2^30) mod Xm2
  Xa1vw = 2082007225;  // Xa1^(2^50) mod Xm1: one stream
  Xa2vw = 784306273;   // Xa2^(2^50) mod Xm2
  int32_t qinit = 1;
  gsrgs(1, &qinit);
}

// isdtyp = -1: back to the initial seed; 0: back to the start of the
// current block; 1: on to the start of the next block.
void initgn(int32_t isdtyp) {
  int32_t g;
  gscgn(0, &g);
  int32_t i = g - 1;
  if (isdtyp == -1) {
    Xlg1[i] = Xig1[i];
    Xlg2[i] = Xig2[i];
  } else if (isdtyp == 1) {
    Xlg1[i] = mltmod(Xa1w, Xlg1[i], Xm1);
    Xlg2[i] = mltmod(Xa2w, Xlg2[i], Xm2);
  }
  Xcg1[i] = Xlg1[i];
  Xcg2[i] = Xlg2[i];
}

void setall(int32_t iseed1, int32_t iseed2) {
  int32_t dummy = 1;
  gssst(1, &dummy);
  int32_t ocgn;
  gscgn(0, &ocgn);
  int32_t qinit;
  gsrgs(0, &qinit);
  if (!qinit) inrgcm();

  // Generator 1 starts from the pair itself; generator g from generator
  // g - 1's seed jumped ahead by one stream.
  Xig1[0] = iseed1;
  Xig2[0] = iseed2;
  initgn(-1);
  for (int32_t g = 2; g <= numg; g++) {
    Xig1[g - 1] = mltmod(Xa1vw, Xig1[g - 2], Xm1);
    Xig2[g - 1] = mltmod(Xa2vw, Xig2[g - 2], Xm2);
    gscgn(1, &g);
    initgn(-1);
  }
  gscgn(1, &ocgn);
}

int32_t ignlgi() {
  int32_t qinit;
  gsrgs(0, &qinit);
  if (!qinit) inrgcm();
  int32_t qstate;
  gssst(0, &qstate);
  if (!qstate) setall(1234567890, 123456789);

  int32_t g;
  gscgn(0, &g);
  int32_t s1 = Xcg1[g - 1];
  int32_t s2 = Xcg2[g - 1];

  // 40014 * s1 mod 2147483563, with 53668 = m1 div a1 and 12211 = m1 mod a1.
  int32_t k = s1 / 53668;
  s1 = Xa1 * (s1 - k * 53668) - k * 12211;
  if (s1 < 0) s1 += Xm1;
  // 40692 * s2 mod 2147483399, with 52774 = m2 div a2 and 3791 = m2 mod a2.
  k = s2 / 52774;
  s2 = Xa2 * (s2 - k * 52774) - k * 3791;
  if (s2 < 0) s2 += Xm2;

  Xcg1[g - 1] = s1;
  Xcg2[g - 1] = s2;
  int32_t z = s1 - s2;
  if (z < 1) z += Xm1 - 1;
  return z;
}

float ranf() {
  // The constant is slightly above 1/2147483563, so the largest values of
  // z round to exactly 1.0 in single precision; z >= 1 keeps 0 out.
  return (float)((double)ignlgi() * 4.656613057e-10);
}

float genunf(float low, float high) {
  if (low > high) {
    std::printf("LOW > HIGH in GENUNF: LOW %16.6E HIGH: %16.6E\n", (double)low, (double)high);
    std::printf("Abort\n");
    random_fatal();
  }
  return (float)((double)low + ((double)high - (double)low) * (double)ranf());
}

// a * s mod m, exact for every 0 < a, s < m < 2^31.  The product of two
// 31-bit residues fits in 62 bits, so one 64-bit product and remainder give
// the same residue as L'Ecuyer and Cote's splitting of a at 2^15 in 32-bit
// arithmetic; it runs only while seeding.
int32_t mltmod(int32_t a, int32_t s, int32_t m) {
  if (a <= 0 || a >= m || s <= 0 || s >= m) {
    std::printf(" a, m, s out of order in mltmod - ABORT!\n");
    std::printf(" a = %12ld s = %12ld m = %12ld\n", (long)a, (long)s, (long)m);
    std::printf(" mltmod requires: 0 < a < m; 0 < s < m\n");
    random_fatal();
  }
  return (int32_t)((int64_t)a * s % m);
}

void advance_streams(int32_t streams, int32_t* iseed1, int32_t* iseed2) {
  int32_t qinit;
  gsrgs(0, &qinit);
  if (!qinit) inrgcm();
  int32_t jump1 = Xa1vw, jump2 = Xa2vw;
  for (int32_t s = streams; s > 0; s >>= 1) {
    if (s & 1) {
      *iseed1 = mltmod(jump1, *iseed1, Xm1);
      *iseed2 = mltmod(jump2, *iseed2, Xm2);
    }
    jump1 = mltmod(jump1, jump1, Xm1);
    jump2 = mltmod(jump2, jump2, Xm2);
  }
}

void get_engine(RANDOM_ENGINE* e) {
  for (int g = 0; g < numg; g++) {
    e->ig1[g] = Xig1[g];
    e->ig2[g] = Xig2[g];
    e->lg1[g] = Xlg1[g];
    e->lg2[g] = Xlg2[g];
    e->cg1[g] = Xcg1[g];
    e->cg2[g] = Xcg2[g];
  }
  gscgn(0, &e->curntg);
  gsrgs(0, &e->qinit);
  gssst(0, &e->qstate);
}

void set_engine(const RANDOM_ENGINE* e) {
  // The constants are the same in every process; the flag that says they
  // are set is restored with them.
  inrgcm();
  for (int g = 0; g < numg; g++) {
    Xig1[g] = e->ig1[g];
    Xig2[g] = e->ig2[g];
    Xlg1[g] = e->lg1[g];
    Xlg2[g] = e->lg2[g];
    Xcg1[g] = e->cg1[g];
    Xcg2[g] = e->cg2[g];
  }
  int32_t g = e->curntg, q = e->qinit;
  gscgn(1, &g);
  gsrgs(1, &q);
  // Seeding can only be marked: a saved engine that was never seeded has
  // drawn nothing, and its first draw seeds it with the default pair.
  if (e->qstate) {
    int32_t one = 1;
    gssst(1, &one);
  }
}
